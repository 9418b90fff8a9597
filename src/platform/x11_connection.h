// An X connection of the platform layer's own (never Tk's), and a trap for the protocol errors
// it causes: Xlib's default handler would end the process on a BadWindow or BadAccess.
#pragma once

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's connection type, declared here so that headers stay free of Xlib's macros.
struct _XDisplay;

namespace wendral::platform {

using XDisplay = ::_XDisplay;

struct DisplayCloser {
  void operator()(XDisplay* display) const;
};
using DisplayHandle = std::unique_ptr<XDisplay, DisplayCloser>;

// Opens `name` ($DISPLAY when none); null when no display answers. Installs the error trap once.
DisplayHandle open_display(const std::optional<std::string>& name = std::nullopt);

// For a connection kept open for a long time: when its server goes away, Xlib's fatal I/O error
// sets `lost` and returns instead of ending the process; the connection then does nothing and is
// only closed. Connections not marked (Tk's) keep the handler that was there before. Closing the
// handle forgets the mark.
void survive_connection_loss(XDisplay* display, std::atomic<bool>& lost);

// The parent of `window`, 0 for the root; none when the window is gone.
std::optional<unsigned long> parent_window(XDisplay* display, unsigned long window);

// The root window's children, bottom to top (the server's stacking order).
std::vector<unsigned long> root_children(XDisplay* display);

// The root window's child that holds `window` (itself for such a child): the top-level as the
// server sees it, Tk's wrapper for a window no window manager reparents. 0 when it is gone.
unsigned long root_child_of(XDisplay* display, unsigned long window);

// The window that holds the X focus; 0 for none and for PointerRoot (the keys follow the pointer).
unsigned long input_focus(XDisplay* display);

// The root window's child under the pointer; 0 for none (the pointer is over the root window or
// on another screen).
unsigned long pointer_child(XDisplay* display);

// Sends `window` the window manager's message WM_PROTOCOLS naming `protocol` (WM_TAKE_FOCUS,
// WM_DELETE_WINDOW) at `time`, as a manager does; it leaves once the caller flushes.
void send_protocol_message(XDisplay* display, unsigned long window, const char* protocol,
                           unsigned long time);

// Asks the window manager for `request` (_NET_ACTIVE_WINDOW, _NET_WM_DESKTOP, _NET_WM_STATE) on
// `window`'s behalf with up to five items, as EWMH has a client ask it: a message to the root
// window that only the manager takes. It leaves once the caller flushes.
void send_manager_request(XDisplay* display, unsigned long window, const char* request,
                          std::initializer_list<long> items);

// Returns true once the window manager has handled every event the server made before the call
// (it answered a request for the extents of a frame for a probe window, sent after them), false
// once `limit` has passed. Only for a manager that answers that request.
bool manager_caught_up(XDisplay* display, std::chrono::milliseconds limit);

// What ended a wait_for_events.
enum class XWaitEnd {
  events,  // the server sent something, or Xlib holds events already: XPending tells
  other,   // `other_fd` is readable
  failed,  // the wait failed; errno tells why (EINTR for a signal)
};

// Sends the requests made so far and waits until an event can be taken from `display` or
// `other_fd` becomes readable. Sending also reads what the server sent meanwhile into Xlib's
// queue, where the socket no longer shows it: an event held there ends the wait at once.
XWaitEnd wait_for_events(XDisplay* display, int other_fd);

// While alive, protocol errors of `display` are recorded here instead of reaching the process's
// handler; errors of other connections (Tk's) go on to the handler that was there before. Traps
// of one connection nest: an inner one keeps the errors made while it lives, and the outer one
// traps again once it ends.
class XErrorTrap {
 public:
  explicit XErrorTrap(XDisplay* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server's answer to every request so far; the first error code, 0 for none.
  int sync();
  // As `sync`, and forgets the error: a trap kept for a connection's whole life tells each
  // checked step its own error.
  int take();
  std::string describe(int code) const;

 private:
  XDisplay* display_;
  int outer_error_ = 0;  // the enclosing trap's error, given back at the end
};

}  // namespace wendral::platform
