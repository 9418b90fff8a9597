/*
 * Searches header lists in order and keeps one process-wide hook, with hook_mutex guarding both
 * its installation and its reading.
 */
#include "core/http_exchange.h"

#include <mutex>

#include "core/ascii_case.h"

namespace wendral::core {
namespace {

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
  // The returned copy is made under the lock and shares ownership, so the caller uses the hook
  // without holding the mutex.
  return installed_hook;
}

}  // namespace wendral::core
