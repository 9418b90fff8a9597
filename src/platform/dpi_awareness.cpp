/*
 * Tries the DPI calls it is handed in turn until one gives a deciding answer; the overload without
 * arguments passes in the system's own set, which is empty outside Windows.
 */
#include "platform/dpi_awareness.h"

namespace wendral::platform {

namespace {

template <class Result>
std::optional<Result> call(const std::function<std::optional<Result>()>& entry) {
  // Calling an empty std::function would throw std::bad_function_call.
  return entry ? entry() : std::nullopt;
}

}  // namespace

bool enable_dpi_awareness(const DpiAwarenessCalls& calls) {
  if (const auto context = call(calls.set_awareness_context)) {
    if (context->succeeded) return true;
    if (context->last_error == AWARENESS_ALREADY_SET) return false;
  }
  if (const auto status = call(calls.set_process_awareness)) return *status == 0;
  if (const auto aware = call(calls.set_dpi_aware)) return *aware;
  return false;
}

bool enable_dpi_awareness() { return enable_dpi_awareness(system_dpi_awareness_calls()); }

#if !defined(_WIN32)
DpiAwarenessCalls system_dpi_awareness_calls() { return {}; }
#endif

}  // namespace wendral::platform
