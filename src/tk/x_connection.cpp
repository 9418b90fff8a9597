#include "tk/x_connection.h"

#include <tk.h>

#include "tk/interp_data.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#endif

namespace wendral::tk {

#if !defined(_WIN32)
namespace {

// Room for a few frames of the largest phone window; the kernel caps it at its own limit.
constexpr int SEND_BUFFER_BYTES = 4 << 20;

constexpr const char* MARK_PROPERTY = "_WENDRAL_REQUESTS_MARK";

// The mark's PropertyNotify only has to reach Xlib, which notes its sequence number.
void ignore_event(ClientData, XEvent*) {}

bool unanswered(Display* display) {
  return LastKnownRequestProcessed(display) < NextRequest(display) - 1;
}

// Tk answers a wake-up for data it already read with a no-op request of its own, which leaves
// Xlib one request short again; the mark is sent again a few times, shortly after.
constexpr int RECHECK_MS = 4;
constexpr int RECHECKS = 3;

// The interpreter's pending mark, kept as its associated data (deleted with it).
struct MarkState {
  Tcl_Interp* interp = nullptr;
  bool idle_pending = false;
  Tcl_TimerToken recheck = nullptr;
  int rechecks_left = 0;

  ~MarkState() { cancel(); }
  void cancel();
};

constexpr const char* MARK_STATE_KEY = "wendral::x_request_mark";

// True when a mark went out; nothing is sent while every request is answered.
bool send_mark(MarkState& state) {
  Tk_Window main = Tk_MainWindow(state.interp);
  if (main == nullptr) return false;
  Display* display = Tk_Display(main);
  if (!unanswered(display)) return false;
  // A withdrawn main window may never have been made on the server.
  Tk_MakeWindowExist(main);
  // The same handler again only keeps the mask; the server reports changes to the selecting
  // client alone.
  Tk_CreateEventHandler(main, PropertyChangeMask, ignore_event, nullptr);
  // Replacing a property reports the change even when the value stays the same.
  const long value = 1;
  XChangeProperty(display, Tk_WindowId(main), Tk_InternAtom(main, MARK_PROPERTY), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XFlush(display);
  return true;
}

// Looks again shortly after a mark went out: a step that drew nothing sends none and so arms no
// timer, and the Tk thread sleeps until its next own timer.
void arm_recheck(MarkState& state);

void recheck(ClientData data) {
  auto& state = *static_cast<MarkState*>(data);
  state.recheck = nullptr;
  if (send_mark(state) && --state.rechecks_left > 0) arm_recheck(state);
}

void arm_recheck(MarkState& state) {
  state.recheck = Tcl_CreateTimerHandler(RECHECK_MS, recheck, &state);
}

void on_idle(ClientData data) {
  auto& state = *static_cast<MarkState*>(data);
  state.idle_pending = false;
  if (state.recheck != nullptr) Tcl_DeleteTimerHandler(state.recheck);
  state.recheck = nullptr;
  if (!send_mark(state)) return;
  state.rechecks_left = RECHECKS;
  arm_recheck(state);
}

void MarkState::cancel() {
  if (idle_pending) Tcl_CancelIdleCall(on_idle, this);
  idle_pending = false;
  if (recheck != nullptr) Tcl_DeleteTimerHandler(recheck);
  recheck = nullptr;
}

MarkState& mark_state(Tcl_Interp* interp) {
  return interp_data<MarkState>(interp, MARK_STATE_KEY, [&] { return MarkState{interp}; });
}

}  // namespace

void enlarge_x_send_buffer(Tcl_Interp* interp) {
  Tk_Window main = Tk_MainWindow(interp);
  if (main == nullptr) return;
  const int size = SEND_BUFFER_BYTES;
  // Best effort: a refusal leaves the default buffer, which only costs waits.
  setsockopt(ConnectionNumber(Tk_Display(main)), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void mark_x_requests_when_idle(Tcl_Interp* interp) {
  MarkState& state = mark_state(interp);
  // Behind whatever this step made idle work of.
  if (state.idle_pending) Tcl_CancelIdleCall(on_idle, &state);
  state.idle_pending = true;
  Tcl_DoWhenIdle(on_idle, &state);
}

void cancel_x_request_mark(Tcl_Interp* interp) {
  if (MarkState* state = find_interp_data<MarkState>(interp, MARK_STATE_KEY)) state->cancel();
}

#else

void enlarge_x_send_buffer(Tcl_Interp*) {}
void mark_x_requests_when_idle(Tcl_Interp*) {}
void cancel_x_request_mark(Tcl_Interp*) {}

#endif

}  // namespace wendral::tk
