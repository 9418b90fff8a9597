// A loopback HTTP proxy for CONNECT tunnels that counts what passes through it, on Linux and on
// Windows alike. It opens a tunnel only to a port on 127.0.0.1 (where the HTTP layer's test route
// sends the build's hosts, so the tunnel's target is the loopback server), relays the bytes both
// ways and records every tunnel. Anything but CONNECT, or a target off loopback, gets 403.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace wendral::test_support {

class ConnectProxy {
 public:
  ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", the form the proxy environment variables take.
  std::string address() const;
  // The target of every tunnel opened so far, in order ("127.0.0.1:41234").
  std::vector<std::string> tunnels() const;

 private:
  void serve(std::intptr_t client);

  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  LoopbackServer server_;  // last: its connections end before the members they use
};

// Names `address` in the standard proxy environment variables while it lives (`names`, by default
// all of them), and removes them all again at its end.
class ProxyEnvironment {
 public:
  explicit ProxyEnvironment(const std::string& address,
                            const std::vector<std::string>& names = every_name());
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  // The variables libcurl reads for a proxy: http_proxy, https_proxy, HTTPS_PROXY, all_proxy,
  // ALL_PROXY.
  static const std::vector<std::string>& every_name();
};

}  // namespace wendral::test_support
