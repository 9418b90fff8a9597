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
};

ObserverSlot& observer_slot() {
  static ObserverSlot slot;
  return slot;
}

void observe(std::string_view name, std::string_view message) {
  ObserverSlot& slot = observer_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.fn) slot.fn(std::string(name), std::string(message));
}

}  // namespace

DiagnosticsObserver::DiagnosticsObserver(Fn fn) {
  std::lock_guard lock(observer_slot().mutex);
  observer_slot().fn = std::move(fn);
}

DiagnosticsObserver::~DiagnosticsObserver() {
  std::lock_guard lock(observer_slot().mutex);
  observer_slot().fn = nullptr;
}

void record_event(std::string_view name) {
  core::diagnostics::event(name);
  observe(name, "");
}

void record_event(std::string_view name, const core::Json& fields) {
  core::diagnostics::event(name, fields);
  observe(name, fields.dump());
}

void record_fault(std::string_view name, const std::exception& error) {
  core::diagnostics::fault(name, error);
  observe(name, error.what());
}

void install_callback_error_hook(tk::Interp& interp) {
  interp.set_background_error_hook([](const std::string& message, const std::string& trace) {
    record_fault("error.tk_callback", std::runtime_error(message));
    std::fprintf(stderr, "background error: %s\n%s\n", message.c_str(), trace.c_str());
  });
}

}  // namespace wendral::app
