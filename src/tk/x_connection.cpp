#include "tk/x_connection.h"

#include <tk.h>

#include "tk/event_notifier.h"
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

// A request sent after the last mark is marked again, up to a few times, just before the Tk thread
// next waits (never on a timer, which would wake it for nothing).
constexpr int REMARKS = 3;

// The interpreter's pending mark, kept as its associated data (deleted with it).
struct MarkState {
  Tcl_Interp* interp = nullptr;
  // A mark is asked for at the thread's next wait.
  bool due = false;
  bool hooked = false;
  int remarks_left = 0;
  // The request number of the last mark: until Xlib has seen it processed, the mark is on its way.
  unsigned long mark_request = 0;

  ~MarkState();
  void cancel();
};

constexpr const char* MARK_STATE_KEY = "wendral::x_request_mark";

// Tk answers the wake-up of the mark's report with a no-op request of its own (it finds the event
// already read), so one request after an answered mark is taken as that no-op: marking it would
// bring another report and another no-op, every tick, for ever. Were it a request of the program's,
// the cost is one sync with a server that has processed all else.
bool settled(const MarkState& state, Display* display) {
  return state.mark_request != 0 && LastKnownRequestProcessed(display) >= state.mark_request &&
         NextRequest(display) - 1 <= state.mark_request + 1;
}

// True when a mark went out; nothing is sent while every request is answered.
bool send_mark(MarkState& state) {
  Tk_Window main = Tk_MainWindow(state.interp);
  if (main == nullptr) return false;
  Display* display = Tk_Display(main);
  if (!unanswered(display) || settled(state, display)) return false;
  // A withdrawn main window may never have been made on the server.
  Tk_MakeWindowExist(main);
  // The same handler again only keeps the mask; the server reports changes to the selecting
  // client alone.
  Tk_CreateEventHandler(main, PropertyChangeMask, ignore_event, nullptr);
  // Replacing a property reports the change even when the value stays the same.
  const long value = 1;
  state.mark_request = NextRequest(display);
  XChangeProperty(display, Tk_WindowId(main), Tk_InternAtom(main, MARK_PROPERTY), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XFlush(display);
  return true;
}

// Just before the Tk thread waits, after the redisplays the loop ran: the mark asked for, or once
// the last mark is answered, a new one for a request sent since (Tk's no-op aside).
void before_wait(void* data) {
  auto& state = *static_cast<MarkState*>(data);
  if (state.due) {
    state.due = false;
    state.remarks_left = send_mark(state) ? REMARKS : 0;
    return;
  }
  if (state.remarks_left <= 0) return;
  Tk_Window main = Tk_MainWindow(state.interp);
  if (main == nullptr) return;
  Display* display = Tk_Display(main);
  if (LastKnownRequestProcessed(display) < state.mark_request) return;
  if (send_mark(state)) {
    --state.remarks_left;
  } else {
    state.remarks_left = 0;
  }
}

// The state last asked for on this thread: every tick asks for the same interpreter's, and the
// look-up by key touches Tcl's tables each time.
thread_local MarkState* last_mark_state = nullptr;

MarkState::~MarkState() {
  if (hooked) remove_before_block_hook(before_wait, this);
  if (last_mark_state == this) last_mark_state = nullptr;
}

void MarkState::cancel() {
  due = false;
  remarks_left = 0;
}

MarkState& mark_state(Tcl_Interp* interp) {
  if (last_mark_state != nullptr && last_mark_state->interp == interp) return *last_mark_state;
  last_mark_state =
      &interp_data<MarkState>(interp, MARK_STATE_KEY, [&] { return MarkState{interp}; });
  return *last_mark_state;
}

}  // namespace

void enlarge_x_send_buffer(Tcl_Interp* interp) {
  Tk_Window main = Tk_MainWindow(interp);
  if (main == nullptr) return;
  const int size = SEND_BUFFER_BYTES;
  // Best effort: a refusal leaves the default buffer, which only costs waits.
  setsockopt(ConnectionNumber(Tk_Display(main)), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void mark_x_requests_before_wait(Tcl_Interp* interp) {
  MarkState& state = mark_state(interp);
  state.due = true;
  if (!state.hooked) {
    add_before_block_hook(before_wait, &state);
    state.hooked = true;
  }
}

void cancel_x_request_mark(Tcl_Interp* interp) {
  if (MarkState* state = find_interp_data<MarkState>(interp, MARK_STATE_KEY)) state->cancel();
}

#else

void enlarge_x_send_buffer(Tcl_Interp*) {}
void mark_x_requests_before_wait(Tcl_Interp*) {}
void cancel_x_request_mark(Tcl_Interp*) {}

#endif

}  // namespace wendral::tk
