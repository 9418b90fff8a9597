#include "support/tcp_relay.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "support/loopback_socket.h"

namespace wendral::test_support {

TcpRelay::TcpRelay(int target_port) : target_(target_port), listener_(open_tcp_socket()) {
  port_ = listen_on_loopback(listener_, 16);
  if (port_ == 0) {
    if (listener_ >= 0) close_socket(listener_);
    throw std::runtime_error("TcpRelay: cannot listen on loopback");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

TcpRelay::~TcpRelay() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::intptr_t sock : open_) shut_down(sock);
  }
  // A connection of its own wakes the acceptor, on every system alike.
  const std::intptr_t waker = open_tcp_socket();
  connect_to_loopback(waker, port_);
  acceptor_.join();
  close_socket(waker);
  for (std::thread& connection : connections_) connection.join();
  close_socket(listener_);
}

void TcpRelay::drop_upstream(bool drop) {
  std::lock_guard lock(mutex_);
  dropping_ = drop;
}

void TcpRelay::cut() {
  std::lock_guard lock(mutex_);
  for (const std::intptr_t sock : open_) shut_down(sock);
}

int TcpRelay::connections() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void TcpRelay::accept_loop() {
  while (true) {
    const std::intptr_t client = accept_connection(listener_);
    std::lock_guard lock(mutex_);
    if (stopping_ || client < 0) {
      if (client >= 0) close_socket(client);
      return;
    }
    ++accepted_;
    open_.push_back(client);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void TcpRelay::serve(std::intptr_t client) {
  const std::intptr_t upstream = open_tcp_socket();
  bool relayed = false;
  if (upstream >= 0) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back(upstream);
    }
    relayed = connect_to_loopback(upstream, target_);
  }
  if (relayed) {
    std::thread back([&] { pump(upstream, client, false); });
    pump(client, upstream, true);
    back.join();
  }
  std::lock_guard lock(mutex_);
  for (const std::intptr_t sock : {client, upstream}) {
    if (sock < 0) continue;
    open_.erase(std::remove(open_.begin(), open_.end(), sock), open_.end());
    close_socket(sock);
  }
}

// Copies bytes until either side ends, then ends both, so that the other direction ends too.
void TcpRelay::pump(std::intptr_t from, std::intptr_t to, bool upstream) {
  std::array<char, 16384> buffer{};
  while (true) {
    const std::size_t n = receive_some(from, buffer.data(), buffer.size());
    if (n == 0) break;
    bool drop = false;
    {
      std::lock_guard lock(mutex_);
      drop = upstream && dropping_;
    }
    if (!drop && !send_all(to, buffer.data(), n)) break;
  }
  shut_down(from);
  shut_down(to);
}

}  // namespace wendral::test_support
