// Plain loopback sockets for tests that need a port which never answers or a check that
// something listens, on Linux and on Windows alike.
#pragma once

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

}  // namespace wendral::test_support
