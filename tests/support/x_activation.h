// The request a pager or a taskbar sends the window manager for a window to be activated
// (_NET_ACTIVE_WINDOW from the user's own action, carrying the time of the click that asked for
// it), sent to the root window; it leaves once the caller flushes the connection. X11 only
// (header only).
#pragma once

#include <X11/Xlib.h>

namespace wendral::test_support {

// The server's time now, as an input event would carry it: from a property change's report.
// The caller reads no other events of its connection on another thread.
inline Time server_time(Display* display) {
  const Window clock = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, clock, PropertyChangeMask);
  const long value = 1;
  XChangeProperty(display, clock, XInternAtom(display, "WENDRAL_TEST_TIME", False),
                  XInternAtom(display, "CARDINAL", False), 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XEvent event;
  XWindowEvent(display, clock, PropertyChangeMask, &event);
  XDestroyWindow(display, clock);
  return event.xproperty.time;
}

// With the time of the user's click: a manager whose focus follows the pointer (xfwm4) moves the
// keys for no request without one. Returns that time.
inline Time send_activation_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the source: a pager, that is the user
  const Time time = server_time(display);
  event.xclient.data.l[1] = static_cast<long>(time);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return time;
}

}  // namespace wendral::test_support
