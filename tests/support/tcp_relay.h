// A loopback TCP relay in front of a port on 127.0.0.1, on Linux and on Windows alike, for tests
// of a connection that stalls or breaks under a client: every connection it accepts is passed on
// to the target port, both ways, until cut.
//
//   TcpRelay relay(broker.port());
//   ... connect to relay.port() ...
//   relay.drop_upstream(true);  // what the client sends from now on is read and thrown away
//   relay.cut();                // every connection open now ends; new ones are relayed again
#pragma once

#include <atomic>
#include <cstdint>

#include "support/loopback_server.h"

namespace wendral::test_support {

class TcpRelay {
 public:
  explicit TcpRelay(int target_port);
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return server_.port(); }
  // While set, the bytes clients send are read and dropped instead of passed on.
  void drop_upstream(bool drop);
  // Ends every connection open now, both sides.
  void cut();
  // Connections accepted so far.
  int connections() const;

 private:
  void serve(std::intptr_t client);

  int target_;
  std::atomic<bool> dropping_ = false;
  LoopbackServer server_;  // last: its connections end before the members they use
};

}  // namespace wendral::test_support
