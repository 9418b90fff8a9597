#include "support/tcp_relay.h"

#include <thread>

#include "support/loopback_socket.h"

namespace wendral::test_support {

TcpRelay::TcpRelay(int target_port)
    : target_(target_port), server_("TcpRelay", [this](std::intptr_t client) { serve(client); }) {}

void TcpRelay::drop_upstream(bool drop) { dropping_ = drop; }

void TcpRelay::cut() { server_.shut_down_all(); }

int TcpRelay::connections() const { return server_.accepted(); }

void TcpRelay::serve(std::intptr_t client) {
  const std::intptr_t upstream = open_tcp_socket();
  if (upstream >= 0) {
    server_.track(upstream);
    if (connect_to_loopback(upstream, target_)) {
      std::thread back([&] { relay_bytes(upstream, client); });
      relay_bytes(client, upstream, &dropping_);
      back.join();
    }
    server_.untrack(upstream);
  }
  server_.untrack(client);
}

}  // namespace wendral::test_support
