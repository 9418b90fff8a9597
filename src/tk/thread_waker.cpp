#include "tk/thread_waker.h"

#include <tcl.h>

#include <atomic>
#include <exception>
#include <utility>

#include "tk/interp.h"

namespace wendral::tk {

struct ThreadWakeState {
  Tcl_ThreadId thread = nullptr;
  std::atomic<bool> queued{false};
  std::atomic<bool> alive{true};
  Interp* interp = nullptr;    // these two are used on the Tk thread only
  std::function<void()> wake;
};

namespace {

// Tcl frees the event itself after the handler returns 1; the state it names is ours to free.
struct WakeEvent {
  Tcl_Event header;
  std::shared_ptr<ThreadWakeState>* state;
};

int run_wake(Tcl_Event* event, int flags) {
  // Serviced like a file event: loops that take only window or timer events leave it queued.
  if ((flags & TCL_FILE_EVENTS) == 0) return 0;
  auto* wake_event = reinterpret_cast<WakeEvent*>(event);
  const std::shared_ptr<ThreadWakeState> state = std::move(*wake_event->state);
  delete wake_event->state;
  state->queued.store(false, std::memory_order_release);
  if (!state->alive.load(std::memory_order_acquire) || !state->wake) return 1;
  // No C++ error may unwind through Tcl.
  try {
    state->wake();
  } catch (const std::exception& error) {
    state->interp->report_background_error(error.what(), "");
  } catch (...) {
    state->interp->report_background_error("unknown error", "");
  }
  return 1;
}

}  // namespace

ThreadWaker::ThreadWaker(Interp& interp, std::function<void()> wake)
    : state_(std::make_shared<ThreadWakeState>()) {
  interp.check_thread();
  state_->thread = Tcl_GetCurrentThread();
  state_->interp = &interp;
  state_->wake = std::move(wake);
}

ThreadWaker::~ThreadWaker() { state_->alive.store(false, std::memory_order_release); }

std::function<void()> ThreadWaker::function() const {
  return [state = state_] {
    if (!state->alive.load(std::memory_order_acquire)) return;
    if (state->queued.exchange(true, std::memory_order_acq_rel)) return;
    auto* event = static_cast<WakeEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(WakeEvent))));
    event->header.proc = run_wake;
    event->header.nextPtr = nullptr;
    event->state = new std::shared_ptr<ThreadWakeState>(state);
    Tcl_ThreadQueueEvent(state->thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(state->thread);
  };
}

}  // namespace wendral::tk
