#include "app/host_diagnostics.h"

#include <cstdio>
#include <mutex>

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

// Until the diagnostics recorder is part of the build, records go to the error stream.
void record_event(std::string_view name) {
  std::fprintf(stderr, "wendral: %.*s\n", static_cast<int>(name.size()), name.data());
  observe(name, "");
}

void record_fault(std::string_view name, const std::exception& error) {
  std::fprintf(stderr, "wendral: %.*s: %s\n", static_cast<int>(name.size()), name.data(),
               error.what());
  observe(name, error.what());
}

}  // namespace wendral::app
