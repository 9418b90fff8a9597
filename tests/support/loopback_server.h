// The skeleton of a loopback TCP server for tests, on Linux and on Windows alike: it listens on
// 127.0.0.1, hands each connection it accepts to a thread of its own running `serve`, and shuts
// down every socket it tracks when it ends, so that no connection thread stays blocked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wendral::test_support {

class LoopbackServer {
 public:
  // `serve` owns the client socket it is given: it ends with `untrack(client)`. `name` goes in
  // the error thrown when no port can be had. Declare the server after whatever `serve` uses, so
  // that its connections end first.
  LoopbackServer(const char* name, std::function<void(std::intptr_t client)> serve);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const;
  // A socket a connection opens (its upstream), to shut down with the rest; one tracked while
  // the server stops is shut down at once.
  void track(std::intptr_t sock);
  // Forgets and closes a tracked socket.
  void untrack(std::intptr_t sock);
  // Shuts down every tracked socket open now; later connections are served as before.
  void shut_down_all();

 private:
  void accept_loop();

  std::function<void(std::intptr_t)> serve_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  int accepted_ = 0;
  std::vector<std::intptr_t> open_;  // sockets of live connections
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// Copies bytes from one socket to the other until either side ends, then ends both, so that the
// relay of the other direction ends too. While `*drop` is set, what is read is thrown away.
void relay_bytes(std::intptr_t from, std::intptr_t to, const std::atomic<bool>* drop = nullptr);

}  // namespace wendral::test_support
