// A loopback TCP relay in front of a port on 127.0.0.1, on Linux and on Windows alike, for tests
// of a connection that stalls or breaks under a client: every connection it accepts is passed on
// to the target port, both ways, until cut.
//
//   TcpRelay relay(broker.port());
//   ... connect to relay.port() ...
//   relay.drop_upstream(true);  // what the client sends from now on is read and thrown away
//   relay.cut();                // every connection open now ends; new ones are relayed again
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace wendral::test_support {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // While set, the bytes clients send are read and dropped instead of passed on.
  void drop_upstream(bool drop);
  // Ends every connection open now, both sides.
  void cut();
  // Connections accepted so far.
  int connections() const;

 private:
  void accept_loop();
  void serve(std::intptr_t client);
  void pump(std::intptr_t from, std::intptr_t to, bool upstream);

  int target_;
  std::intptr_t listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  bool dropping_ = false;
  int accepted_ = 0;
  std::vector<std::intptr_t> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace wendral::test_support
