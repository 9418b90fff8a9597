/*
 * Accepts loopback clients, reads one CONNECT request from each and relays bytes between the
 * client and a local port. serve() handles a connection from start to end: it reads the head,
 * checks the target, connects upstream, records the tunnel, answers and then relays both ways.
 * Refused targets get 403 and failed connections 502. The list of tunnels is shared with the test
 * and guarded by mutex_. ProxyEnvironment is the other half, pointing the proxy variables at an
 * address.
 */
#include "support/connect_proxy.h"

#include <array>
#include <charconv>
#include <string_view>
#include <thread>

#include "support/environment.h"
#include "support/loopback_socket.h"

namespace wendral::test_support {
namespace {

// Checked before each read, not after, so a head can grow to 8191 + 4096 = 12287 bytes before
// reading stops.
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
  // The digits must be used up entirely, so "80x" is refused, and a number too large for an int
  // sets error. Port 0 is refused too, which leaves 0 free to mean no valid target.
  if (error != std::errc() || end != digits.data() + digits.size() || port <= 0 || port > 65535) {
    return 0;
  }
  return port;
}

}  // namespace

// server_ is the last member, so mutex_ and tunnels_ are already built when the first client
// reaches serve().
ConnectProxy::ConnectProxy()
    : server_("ConnectProxy", [this](std::intptr_t client) { serve(client); }) {}

std::string ConnectProxy::address() const {
  return "http://127.0.0.1:" + std::to_string(server_.port());
}

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::serve(std::intptr_t client) {
  std::string head;
  std::array<char, 4096> buffer{};
  // Searches the whole head each time, because the blank line may arrive split over two reads.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_HEAD_BYTES) {
    const std::size_t n = receive_some(client, buffer.data(), buffer.size());
    if (n == 0) break;
    head.append(buffer.data(), n);
  }
  const std::size_t head_end = head.find("\r\n\r\n");
  // A client that stops before the blank line, or exceeds the limit without one, is treated like a
  // bad target and gets 403.
  const int port =
      head_end == std::string::npos ? 0 : loopback_target(head.substr(0, head.find("\r\n")));
  if (port == 0) {
    send_text(client, FORBIDDEN);
    server_.untrack(client);
    return;
  }
  const std::intptr_t upstream = open_tcp_socket();
  if (upstream < 0) {
    send_text(client, BAD_GATEWAY);
    server_.untrack(client);
    return;
  }
  // From here on both sockets are tracked, so each way out has to untrack both.
  server_.track(upstream);
  if (!connect_to_loopback(upstream, port)) {
    send_text(client, BAD_GATEWAY);
    server_.untrack(upstream);
    server_.untrack(client);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    tunnels_.push_back("127.0.0.1:" + std::to_string(port));
  }
  const std::string early = head.substr(head_end + 4);  // bytes the client sent past the head
  // The early bytes go upstream before the relay starts; otherwise later bytes could overtake
  // them.
  if (send_text(client, ESTABLISHED) && send_all(upstream, early.data(), early.size())) {
    std::thread back([&] { relay_bytes(upstream, client); });
    relay_bytes(client, upstream);
    // The thread uses this frame's sockets by reference, so it must end before they are untracked
    // and the function returns.
    back.join();
  }
  server_.untrack(upstream);
  server_.untrack(client);
}

const std::vector<std::string>& ProxyEnvironment::every_name() {
  // HTTP_PROXY in capitals is left out because libcurl ignores it.
  static const std::vector<std::string> names = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                                 "all_proxy", "ALL_PROXY"};
  return names;
}

ProxyEnvironment::ProxyEnvironment(const std::string& address,
                                   const std::vector<std::string>& names) {
  for (const std::string& name : names) set_environment(name, address);
}

ProxyEnvironment::~ProxyEnvironment() {
  // Clears the full list whatever names the constructor was given, and the no_proxy pair that a
  // test may have set itself. Earlier values are not restored.
  for (const std::string& name : every_name()) unset_environment(name);
  unset_environment("no_proxy");
  unset_environment("NO_PROXY");
}

}  // namespace wendral::test_support
