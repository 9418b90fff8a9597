#include "core/http_exchange.h"

#include <algorithm>
#include <mutex>

namespace wendral::core {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

std::mutex hook_mutex;
std::shared_ptr<HttpExchangeHook> installed_hook;

}  // namespace

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (equal_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

bool install_http_exchange_hook(std::shared_ptr<HttpExchangeHook> hook) {
  std::lock_guard lock(hook_mutex);
  if (installed_hook) return false;
  installed_hook = std::move(hook);
  return true;
}

std::shared_ptr<HttpExchangeHook> http_exchange_hook() {
  std::lock_guard lock(hook_mutex);
  return installed_hook;
}

}  // namespace wendral::core
