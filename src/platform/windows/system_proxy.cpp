#include "platform/system_proxy.h"

#include <windows.h>
#include <winhttp.h>  // after windows.h, whose types it uses

#include <cstdlib>

#include "platform/windows/windows_text.h"

namespace wendral::platform {
namespace {

// The variables that make the environment decide, as it does on Linux. Names are not case
// sensitive here.
bool environment_names_a_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The text WinHTTP handed over, which the caller frees.
std::string taken(LPWSTR text) {
  if (text == nullptr) return {};
  std::string value = windows::narrow(text);
  GlobalFree(text);
  return value;
}

}  // namespace

// Only the manual settings count: a proxy script or automatic detection is not run.
std::optional<std::string> system_proxy(std::string_view scheme, std::string_view host) {
  if (environment_names_a_proxy()) return std::nullopt;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return std::nullopt;
  const bool manual = config.lpszProxy != nullptr;
  ManualProxySettings settings;
  settings.servers = taken(config.lpszProxy);
  settings.bypass = taken(config.lpszProxyBypass);
  if (config.lpszAutoConfigUrl != nullptr) GlobalFree(config.lpszAutoConfigUrl);
  if (!manual) return std::nullopt;
  return manual_proxy_for(settings, scheme, host);
}

}  // namespace wendral::platform
