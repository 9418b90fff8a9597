#include "core/worker.h"

#include <pthread.h>

#include "core/wendral_diagnostics.h"

namespace wendral::core {

std::string thread_name(std::string_view name) {
  if (name.size() <= THREAD_NAME_BYTES) return std::string(name);
  std::size_t cut = THREAD_NAME_BYTES;
  // Back to the first byte of the character that does not fit whole.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  pthread_setname_np(pthread_self(), thread_name(name).c_str());
}

void record_thread_error(const std::exception_ptr& error, std::source_location caller) {
  diagnostics::thread_error(error, caller);
}

std::string error_message(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
  }
  return "unknown error";
}

}  // namespace wendral::core
