#include "support/connect_proxy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "support/environment.h"
#include "support/loopback_socket.h"

namespace wendral::test_support {
namespace {

constexpr std::size_t MAX_HEAD_BYTES = 8192;
constexpr std::string_view ESTABLISHED = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr std::string_view FORBIDDEN =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view BAD_GATEWAY =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

bool send_text(std::intptr_t sock, std::string_view text) {
  return send_all(sock, text.data(), text.size());
}

// The loopback port of "CONNECT 127.0.0.1:<port> HTTP/1.1"; 0 for any other request line.
int loopback_target(std::string_view line) {
  constexpr std::string_view METHOD = "CONNECT ";
  if (!line.starts_with(METHOD)) return 0;
  line.remove_prefix(METHOD.size());
  const std::string_view target = line.substr(0, line.find(' '));
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view host = target.substr(0, colon);
  if (host != "127.0.0.1" && host != "localhost") return 0;
  int port = 0;
  const std::string_view digits = target.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
    return 0;
  }
  return port;
}

// Copies bytes from one socket to the other until either side ends, then ends both, so that the
// relay of the other direction ends too.
void relay(std::intptr_t from, std::intptr_t to) {
  std::array<char, 16384> buffer{};
  while (true) {
    const std::size_t n = receive_some(from, buffer.data(), buffer.size());
    if (n == 0 || !send_all(to, buffer.data(), n)) break;
  }
  shut_down(from);
  shut_down(to);
}

}  // namespace

ConnectProxy::ConnectProxy() : listener_(open_tcp_socket()) {
  port_ = listen_on_loopback(listener_, 16);
  if (port_ == 0) {
    if (listener_ >= 0) close_socket(listener_);
    throw std::runtime_error("ConnectProxy: cannot listen on loopback");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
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

std::string ConnectProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::accept_loop() {
  while (true) {
    const std::intptr_t client = accept_connection(listener_);
    std::lock_guard lock(mutex_);
    if (stopping_ || client < 0) {
      if (client >= 0) close_socket(client);
      return;
    }
    open_.push_back(client);
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::track(std::intptr_t sock) {
  std::lock_guard lock(mutex_);
  open_.push_back(sock);
  if (stopping_) shut_down(sock);
}

void ConnectProxy::untrack(std::intptr_t sock) {
  {
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), sock), open_.end());
  }
  close_socket(sock);
}

void ConnectProxy::serve(std::intptr_t client) {
  std::string head;
  std::array<char, 4096> buffer{};
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD_BYTES) {
    const std::size_t n = receive_some(client, buffer.data(), buffer.size());
    if (n == 0) break;
    head.append(buffer.data(), n);
  }
  const std::size_t head_end = head.find("\r\n\r\n");
  const int port =
      head_end == std::string::npos ? 0 : loopback_target(head.substr(0, head.find("\r\n")));
  if (port == 0) {
    send_text(client, FORBIDDEN);
    untrack(client);
    return;
  }
  const std::intptr_t upstream = open_tcp_socket();
  if (upstream < 0) {
    send_text(client, BAD_GATEWAY);
    untrack(client);
    return;
  }
  track(upstream);
  if (!connect_to_loopback(upstream, port)) {
    send_text(client, BAD_GATEWAY);
    untrack(upstream);
    untrack(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tunnels_.push_back("127.0.0.1:" + std::to_string(port));
  }
  const std::string early = head.substr(head_end + 4);  // bytes the client sent past the head
  if (send_text(client, ESTABLISHED) && send_all(upstream, early.data(), early.size())) {
    std::thread back([&] { relay(upstream, client); });
    relay(client, upstream);
    back.join();
  }
  untrack(upstream);
  untrack(client);
}

const std::vector<std::string>& ProxyEnvironment::every_name() {
  static const std::vector<std::string> names = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy", "ALL_PROXY"};
  return names;
}

ProxyEnvironment::ProxyEnvironment(const std::string& address,
                                   const std::vector<std::string>& names) {
  for (const std::string& name : names) set_environment(name, address);
}

ProxyEnvironment::~ProxyEnvironment() {
  for (const std::string& name : every_name()) unset_environment(name);
  unset_environment("no_proxy");
  unset_environment("NO_PROXY");
}

}  // namespace wendral::test_support
