// The host's one door to the diagnostics recorder. Every event and fault of the host goes through
// these two functions, so the recorder is wired in one place.
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "tk/interp.h"

namespace wendral::app {

// Each record names its caller as its source, not this door.
void record_event(std::string_view name,
                  std::source_location caller = std::source_location::current());
// An event with fields; only the recorder's whitelisted fields are kept.
void record_event(std::string_view name, const core::Json& fields,
                  std::source_location caller = std::source_location::current());
void record_fault(std::string_view name, const std::exception& error,
                  std::source_location caller = std::source_location::current());

// Errors that escape Tk callbacks (bindings, timers, menu commands) are recorded as
// "error.tk_callback" and then reported on the error stream as Tk always did; the main loop goes
// on with the next event.
void install_callback_error_hook(tk::Interp& interp);

// Sees every record while it exists (tests check what was recorded); one at a time. `on_source`,
// when given, also sees the place each record names as its source.
class DiagnosticsObserver {
 public:
  using Fn = std::function<void(const std::string& name, const std::string& message)>;
  using SourceFn = std::function<void(const std::string& name, const std::source_location& source)>;
  explicit DiagnosticsObserver(Fn fn, SourceFn on_source = nullptr);
  ~DiagnosticsObserver();
  DiagnosticsObserver(const DiagnosticsObserver&) = delete;
  DiagnosticsObserver& operator=(const DiagnosticsObserver&) = delete;
};

}  // namespace wendral::app
