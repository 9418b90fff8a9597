/*
 * Records events and faults in the core diagnostics and then passes the same record to an optional
 * observer. The observer's callbacks sit in one process-wide slot guarded by a mutex, so recording
 * and swapping observers may happen on different threads.
 */
#include "app/host_diagnostics.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "core/wendral_diagnostics.h"

namespace wendral::app {
namespace {

struct ObserverSlot {
  std::mutex mutex;
  DiagnosticsObserver::Fn fn;
  DiagnosticsObserver::SourceFn on_source;
};

// Created on first use, so it is ready however early an event is recorded.
ObserverSlot& observer_slot() {
  static ObserverSlot slot;
  return slot;
}

void observe(std::string_view name, std::string_view message, const std::source_location& caller) {
  ObserverSlot& slot = observer_slot();
  // The lock is held while the callbacks run, so a callback must not record events or create or
  // destroy an observer: the mutex is not recursive.
  std::lock_guard lock(slot.mutex);
  if (slot.fn) slot.fn(std::string(name), std::string(message));
  if (slot.on_source) slot.on_source(std::string(name), caller);
}

}  // namespace

DiagnosticsObserver::DiagnosticsObserver(Fn fn, SourceFn on_source) {
  std::lock_guard lock(observer_slot().mutex);
  observer_slot().fn = std::move(fn);
  observer_slot().on_source = std::move(on_source);
}

// Waits for a running callback to finish; afterwards none is called.
DiagnosticsObserver::~DiagnosticsObserver() {
  std::lock_guard lock(observer_slot().mutex);
  observer_slot().fn = nullptr;
  observer_slot().on_source = nullptr;
}

void record_event(std::string_view name, std::source_location caller) {
  core::diagnostics::event(name, core::Json::object(), caller);
  observe(name, "", caller);
}

void record_event(std::string_view name, const core::Json& fields, std::source_location caller) {
  core::diagnostics::event(name, fields, caller);
  observe(name, fields.dump(), caller);
}

void record_fault(std::string_view name, const std::exception& error,
                  std::source_location caller) {
  core::diagnostics::fault(name, error, {}, caller);
  observe(name, error.what(), caller);
}

void install_callback_error_hook(tk::Interp& interp) {
  interp.set_background_error_hook([](const std::string& message, const std::string& trace) {
    // The message is wrapped because record_fault takes an exception; the Tcl trace goes only to
    // the error stream.
    record_fault("error.tk_callback", std::runtime_error(message));
    std::fprintf(stderr, "background error: %s\n%s\n", message.c_str(), trace.c_str());
  });
}

}  // namespace wendral::app
