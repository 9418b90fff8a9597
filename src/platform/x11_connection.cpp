#include "platform/x11_connection.h"

// POSIX and X11 only; the Windows build has its own in windows/.
#if !defined(_WIN32)

#include <X11/Xlib.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace wendral::platform {

namespace {

std::mutex trap_mutex;
// Each trapped connection's first error since its innermost trap began (or took it), and how
// many traps of it live.
struct Trapped {
  int error = 0;
  int traps = 0;
};
std::map<Display*, Trapped>& trapped() {
  static std::map<Display*, Trapped> displays;
  return displays;
}
// The handler ours passes other connections' errors to, and the one that was there before ours
// first went in (Xlib's own), for an error that comes back to ours through the other one.
std::mutex handler_mutex;
std::atomic<XErrorHandler> previous_handler{nullptr};
std::atomic<XErrorHandler> first_handler{nullptr};
thread_local bool passing_on = false;

// Connections whose loss the process survives, with the flag each sets.
std::map<Display*, std::atomic<bool>*>& survivors() {
  static std::map<Display*, std::atomic<bool>*> displays;
  return displays;
}
XIOErrorHandler previous_io_handler = nullptr;

int survive_io_error(Display* display) {
  {
    std::lock_guard lock(trap_mutex);
    const auto found = survivors().find(display);
    if (found != survivors().end()) {
      found->second->store(true);
      return 0;
    }
  }
  return previous_io_handler != nullptr ? previous_io_handler(display) : 0;
}

// Xlib ends the process after the I/O error handler returns unless the connection has a handler
// of its own for that step.
void stay_alive(Display*, void*) {}

int trap_errors(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(trap_mutex);
    const auto found = trapped().find(display);
    if (found != trapped().end()) {
      if (found->second.error == 0) found->second.error = event->error_code;
      return 0;
    }
  }
  // Tk's handler passes an error it has no handler for to the one it replaced, ours.
  if (passing_on) {
    const XErrorHandler first = first_handler.load();
    return first != nullptr ? first(display, event) : 0;
  }
  const XErrorHandler previous = previous_handler.load();
  if (previous == nullptr) return 0;
  passing_on = true;
  const int result = previous(display, event);
  passing_on = false;
  return result;
}

// Tk puts its own handler in front the first time it needs one, and that handler looks the
// connection up in Tk's lists, from whatever thread the error came on, before it passes the
// error on: a worker's trapped error would run Tk's code there. Ours goes back in front at
// each trap, and passes the errors of connections it does not trap to the one it replaced.
void install_trap() {
  const std::lock_guard lock(handler_mutex);
  const XErrorHandler replaced = XSetErrorHandler(trap_errors);
  if (replaced == trap_errors) return;
  if (first_handler.load() == nullptr) first_handler.store(replaced);
  previous_handler.store(replaced);
}

}  // namespace

void DisplayCloser::operator()(XDisplay* display) const {
  if (display == nullptr) return;
  {
    std::lock_guard lock(trap_mutex);
    survivors().erase(display);
  }
  XCloseDisplay(display);
}

void survive_connection_loss(XDisplay* display, std::atomic<bool>& lost) {
  static std::once_flag once;
  std::call_once(once, [] { previous_io_handler = XSetIOErrorHandler(survive_io_error); });
  {
    std::lock_guard lock(trap_mutex);
    survivors()[display] = &lost;
  }
  XSetIOErrorExitHandler(display, stay_alive, nullptr);
}

XWaitEnd wait_for_events(XDisplay* display, int other_fd) {
  XFlush(display);
  if (XQLength(display) > 0) return XWaitEnd::events;
  std::array<pollfd, 2> waits{{{ConnectionNumber(display), POLLIN, 0}, {other_fd, POLLIN, 0}}};
  if (::poll(waits.data(), waits.size(), -1) < 0) return XWaitEnd::failed;
  return (waits[1].revents & POLLIN) != 0 ? XWaitEnd::other : XWaitEnd::events;
}

DisplayHandle open_display(const std::optional<std::string>& name) {
  install_trap();
  return DisplayHandle(XOpenDisplay(name ? name->c_str() : nullptr));
}

XErrorTrap::XErrorTrap(Display* display) : display_(display) {
  install_trap();
  bool nested = false;
  {
    std::lock_guard lock(trap_mutex);
    nested = trapped().contains(display_);
  }
  // What the enclosing trap's requests caused is its own: answered before this one begins.
  if (nested) XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  Trapped& trap = trapped()[display_];
  outer_error_ = std::exchange(trap.error, 0);
  ++trap.traps;
}

XErrorTrap::~XErrorTrap() {
  XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  Trapped& trap = trapped()[display_];
  if (--trap.traps == 0) {
    trapped().erase(display_);
  } else {
    trap.error = outer_error_;
  }
}

int XErrorTrap::sync() {
  XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  return trapped()[display_].error;
}

int XErrorTrap::take() {
  XSync(display_, False);
  std::lock_guard lock(trap_mutex);
  return std::exchange(trapped()[display_].error, 0);
}

std::optional<unsigned long> parent_window(XDisplay* display, unsigned long window) {
  XErrorTrap trap(display);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  const Status status = XQueryTree(display, window, &root, &parent, &children, &count);
  if (children != nullptr) XFree(children);
  if (status == 0 || trap.sync() != 0) return std::nullopt;
  return parent == root ? 0 : parent;
}

std::vector<unsigned long> root_children(XDisplay* display) {
  std::vector<unsigned long> list;
  if (display == nullptr) return list;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    list.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return list;
}

unsigned long root_child_of(XDisplay* display, unsigned long window) {
  if (display == nullptr || window == 0) return 0;
  unsigned long current = window;
  for (int depth = 0; depth < 64; ++depth) {
    const std::optional<unsigned long> parent = parent_window(display, current);
    if (!parent) return 0;
    if (*parent == 0) return current;
    current = *parent;
  }
  return 0;
}

unsigned long input_focus(XDisplay* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus == None || focus == PointerRoot ? 0 : focus;
}

unsigned long pointer_child(XDisplay* display) {
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y,
                &mask);
  return child;
}

void send_protocol_message(XDisplay* display, unsigned long window, const char* protocol,
                           unsigned long time) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  event.xclient.data.l[1] = static_cast<long>(time);
  XSendEvent(display, window, False, NoEventMask, &event);
}

void send_manager_request(XDisplay* display, unsigned long window, const char* request,
                          std::initializer_list<long> items) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, request, False);
  event.xclient.format = 32;
  std::size_t at = 0;
  for (const long item : items) {
    if (at == 5) break;
    event.xclient.data.l[at++] = item;
  }
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

bool manager_caught_up(XDisplay* display, std::chrono::milliseconds limit) {
  const Window root = DefaultRootWindow(display);
  XErrorTrap trap(display);
  const Window probe = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, probe, PropertyChangeMask);
  send_manager_request(display, probe, "_NET_REQUEST_FRAME_EXTENTS", {});
  XFlush(display);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  const auto until = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  while (!answered) {
    XEvent event{};
    if (XCheckTypedWindowEvent(display, probe, PropertyNotify, &event)) {
      answered = event.xproperty.atom == extents;
      continue;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(left.count())) > 0) {
      XEventsQueued(display, QueuedAfterReading);
    }
  }
  XDestroyWindow(display, probe);
  trap.sync();
  return answered;
}

std::string XErrorTrap::describe(int code) const {
  char text[256] = {};
  XGetErrorText(display_, code, text, sizeof text);
  return text;
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
