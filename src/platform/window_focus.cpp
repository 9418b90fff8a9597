#include "platform/window_focus.h"

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#endif

#include <utility>

#include "platform/os_error.h"

namespace wendral::platform {

#if !defined(_WIN32)

namespace {

// Error codes of our own, beside the X protocol's (which are below 128).
constexpr int WINDOW_GONE = 1000;

// Whether the window's input region is empty: clicks pass through it to the windows below.
bool takes_no_clicks(Display* display, Window window) {
  int event_base = 0;
  int error_base = 0;
  if (!XShapeQueryExtension(display, &event_base, &error_base)) return false;
  XErrorTrap trap(display);
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  if (rectangles != nullptr) XFree(rectangles);
  return trap.sync() == 0 && count == 0;
}

}  // namespace

LinuxWindowFocus::LinuxWindowFocus(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

XDisplay* LinuxWindowFocus::display() {
  if (!opened_) {
    opened_ = true;
    display_ = open_display(display_name_);
  }
  return display_.get();
}

WindowHandle LinuxWindowFocus::focused() {
  Display* connection = display();
  return connection == nullptr ? 0 : input_focus(connection);
}

void LinuxWindowFocus::take(WindowHandle window, unsigned long time) {
  Display* connection = display();
  if (connection == nullptr || window == 0) return;
  const Window top = root_child_of(connection, window);
  if (top == 0) throw SystemCallError(WINDOW_GONE, "the window is gone");
  XWindowAttributes attributes{};
  {
    XErrorTrap trap(connection);
    const Status status = XGetWindowAttributes(connection, top, &attributes);
    if (status == 0 || trap.sync() != 0) throw SystemCallError(WINDOW_GONE, "the window is gone");
  }
  // The window manager focuses the windows it manages, by the user's rules.
  if (attributes.override_redirect == False) return;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(connection, &focus, &revert);
  if (focus == top || takes_no_clicks(connection, top)) return;
  // Without a window manager the keys follow the pointer (PointerRoot): a click into the window
  // gives it the keys already, and setting the focus would keep them from the window the user
  // clicks next.
  if (time != 0 && focus == PointerRoot) return;
  XErrorTrap trap(connection);
  XSetInputFocus(connection, top, RevertToParent, time);
  if (const int code = trap.sync(); code != 0) throw SystemCallError(code, trap.describe(code));
}

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
