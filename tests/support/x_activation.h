// The request a pager or a taskbar sends the window manager for a window to be activated
// (_NET_ACTIVE_WINDOW from the user's own action, at no particular time), sent to the root window;
// it leaves once the caller flushes the connection. X11 only (header only).
#pragma once

#include <X11/Xlib.h>

namespace wendral::test_support {

inline void send_activation_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // the source: a pager, that is the user
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

}  // namespace wendral::test_support
