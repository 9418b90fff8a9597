#include "platform/system_proxy.h"

#include <cstddef>

#include "core/ascii_case.h"
#include "core/split_text.h"
#include "core/unicode_text.h"

namespace wendral::platform {
namespace {

// The whole of `text` against a pattern of * (any run) and ? (one character), any letter case.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() &&
        (pattern[p] == '?' || core::ascii_lower(pattern[p]) == core::ascii_lower(text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool bypassed(std::string_view bypass, std::string_view host) {
  for (const std::string_view entry : core::split_at(bypass, ';')) {
    const std::string pattern = core::strip(entry);
    if (pattern.empty()) continue;
    if (pattern == "<local>") {
      if (host.find('.') == std::string_view::npos) return true;
    } else if (glob_match(pattern, host)) {
      return true;
    }
  }
  return false;
}

std::string with_scheme(std::string_view address, std::string_view scheme) {
  if (address.find("://") != std::string_view::npos) return std::string(address);
  return std::string(scheme) + "://" + std::string(address);
}

}  // namespace

std::string manual_proxy_for(const ManualProxySettings& settings, std::string_view scheme,
                             std::string_view host) {
  if (bypassed(settings.bypass, host)) return {};
  const std::string wanted = core::ascii_lower(scheme);
  std::string own;
  std::string every;
  std::string socks;
  for (const std::string_view entry : core::split_at(settings.servers, ';')) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      const std::string address = core::strip(entry);
      if (!address.empty() && every.empty()) every = with_scheme(address, "http");
      continue;
    }
    const std::string protocol = core::ascii_lower(core::strip(entry.substr(0, equals)));
    const std::string address = core::strip(entry.substr(equals + 1));
    if (address.empty()) continue;
    if (protocol == wanted && own.empty()) own = with_scheme(address, "http");
    if (protocol == "socks" && socks.empty()) socks = with_scheme(address, "socks4");
  }
  if (!own.empty()) return own;
  if (!every.empty()) return every;
  return socks;
}

#if !defined(_WIN32)
// libcurl reads the standard variables itself, exactly as its documentation says.
std::optional<std::string> system_proxy(std::string_view, std::string_view) { return std::nullopt; }
#endif

}  // namespace wendral::platform
