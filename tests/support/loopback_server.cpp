/*
 * One acceptor thread takes connections and starts a thread for each, which runs the caller's
 * function on the client socket. The socket list, the stop flag and the count share one mutex, so
 * that a stop can shut down the listed sockets and wake the threads blocked on them. Connection
 * threads are joined only in the destructor.
 */
#include "support/loopback_server.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "support/loopback_socket.h"

namespace wendral::test_support {

LoopbackServer::LoopbackServer(const char* name, std::function<void(std::intptr_t)> serve)
    : serve_(std::move(serve)), listener_(open_tcp_socket()) {
  port_ = listen_on_loopback(listener_, 16);
  if (port_ == 0) {
    // The destructor does not run when the constructor throws, so the socket is closed here.
    if (listener_ >= 0) close_socket(listener_);
    throw std::runtime_error(std::string(name) + ": cannot listen on loopback");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::intptr_t sock : open_) shut_down(sock);
  }
  // A connection of its own wakes the acceptor, on every system alike.
  const std::intptr_t waker = open_tcp_socket();
  connect_to_loopback(waker, port_);
  // Only the acceptor adds to connections_, so it must have ended before that vector is walked
  // without the lock.
  acceptor_.join();
  close_socket(waker);
  for (std::thread& connection : connections_) connection.join();
  close_socket(listener_);
}

int LoopbackServer::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void LoopbackServer::accept_loop() {
  while (true) {
    const std::intptr_t client = accept_connection(listener_);
    // Taken after the blocking accept: a client is either listed before the destructor's sweep or
    // sees stopping_ and is closed here.
    std::lock_guard lock(mutex_);
    if (stopping_ || client < 0) {
      if (client >= 0) close_socket(client);
      return;
    }
    ++accepted_;
    open_.push_back(client);
    connections_.emplace_back([this, client] { serve_(client); });
  }
}

void LoopbackServer::track(std::intptr_t sock) {
  std::lock_guard lock(mutex_);
  open_.push_back(sock);
  // The destructor's sweep has already passed, so this socket would otherwise stay open and block
  // its thread.
  if (stopping_) shut_down(sock);
}

void LoopbackServer::untrack(std::intptr_t sock) {
  {
    std::lock_guard lock(mutex_);
    // Leaves the list before it is closed, since the system may give the same number to a new
    // socket, which a later sweep would then shut down.
    open_.erase(std::remove(open_.begin(), open_.end(), sock), open_.end());
  }
  close_socket(sock);
}

void LoopbackServer::shut_down_all() {
  std::lock_guard lock(mutex_);
  for (const std::intptr_t sock : open_) shut_down(sock);
}

void relay_bytes(std::intptr_t from, std::intptr_t to, const std::atomic<bool>* drop) {
  std::array<char, 16384> buffer{};
  while (true) {
    const std::size_t n = receive_some(from, buffer.data(), buffer.size());
    if (n == 0) break;
    // Reading goes on while dropping, so the sender does not stall on a full buffer.
    if (drop != nullptr && drop->load()) continue;
    if (!send_all(to, buffer.data(), n)) break;
  }
  shut_down(from);
  shut_down(to);
}

}  // namespace wendral::test_support
