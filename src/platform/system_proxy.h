// The proxy that the user's system settings give for an HTTP request, for the requests that follow
// those settings. On Linux they are the standard proxy environment variables, which the HTTP
// client reads itself; on Windows the user's own proxy settings (the system's Internet options),
// unless the environment names a proxy, which then decides as on Linux.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

// What the system's settings give for a request to `host` over `scheme` ("https", "http"):
// none where the standard proxy environment variables decide (http_proxy, https_proxy,
// all_proxy, no_proxy, read by the HTTP client itself); an empty text for a direct connection;
// otherwise the proxy's address ("http://proxy.example:8080"). Cheap enough for every request:
// a changed setting counts from the next one.
std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host);

// A manual proxy set-up as Windows keeps it: the server list, one "host:port" for every protocol
// or entries such as "http=host:port;https=host:port;socks=host:port", and the bypass list
// ("*.corp.example;10.*;<local>").
struct ManualProxySettings {
  std::string servers;
  std::string bypass;
};

// The proxy those settings give for a request to `host` over `scheme`: the scheme's own entry,
// else the SOCKS entry (as SOCKS 4), else none; an address without a scheme of its own is an
// HTTP proxy. A host that a bypass pattern matches as a whole (* and ?, any letter case;
// "<local>" for a name without a dot) goes direct. Empty for direct.
std::string manual_proxy_for(const ManualProxySettings& settings, std::string_view scheme,
                             std::string_view host);

}  // namespace wendral::platform
