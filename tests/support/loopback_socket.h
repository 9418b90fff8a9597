// Plain loopback sockets for tests that need a port which never answers or a check that
// something listens, on Linux and on Windows alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wendral::test_support {

// A loopback port that takes connections into its backlog and never speaks.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  std::intptr_t socket_ = -1;
  int port_ = 0;
};

// Whether something on 127.0.0.1 accepts a TCP connection on `port`.
bool accepts_connections(int port);

// The plain socket calls the fixtures share on both systems. A socket is an integer here (a
// descriptor on Linux, a SOCKET on Windows); -1 and false mean failure.
std::intptr_t open_tcp_socket();
void close_socket(std::intptr_t sock);
// Binds to a free port on 127.0.0.1, listens and gives the port (0 on failure).
int listen_on_loopback(std::intptr_t sock, int backlog);
bool connect_to_loopback(std::intptr_t sock, int port);
std::intptr_t accept_connection(std::intptr_t listener);
// Ends both directions, which wakes a thread blocked on the socket.
void shut_down(std::intptr_t sock);
// One read (up to `size` bytes; 0 at the end or on failure) and a whole write.
std::size_t receive_some(std::intptr_t sock, char* data, std::size_t size);
bool send_all(std::intptr_t sock, const char* data, std::size_t size);

}  // namespace wendral::test_support
