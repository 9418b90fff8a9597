// The keyboard focus for the program's own top-level windows where the window system would not
// give it: Windows activates a window on a forced focus or a click into it, but on X11 neither Tk
// nor any window manager moves the X focus to a window the manager does not manage
// (override-redirect: the phone and its popups).
#pragma once

#include <optional>
#include <string>

#include "platform/window_styles.h"
#include "platform/x11_connection.h"

namespace wendral::platform {

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  // Gives the keyboard to the top-level window holding `window` (any window inside it), as a
  // forced focus or a click would on Windows. `time` is the server time of the input event that
  // asks, 0 when none does. A top-level that takes no clicks (an empty input region: the
  // click-through form) is left alone, as is one that already holds the focus. Throws
  // SystemCallError when the system refuses (the window is not viewable or is gone); the focus
  // then stays where it was.
  virtual void take(WindowHandle window, unsigned long time) = 0;
};

#if !defined(_WIN32)
// X11: the X focus is set (XSetInputFocus, reverting to the parent) on the top-level X window,
// the root window's child that holds `window`, when that window is override-redirect. A managed
// window is left to Tk and the window manager, which focus it by their own rules. Opens its own
// connection at first use; without a display it does nothing.
class LinuxWindowFocus final : public WindowFocus {
 public:
  explicit LinuxWindowFocus(std::optional<std::string> display_name = std::nullopt);

  void take(WindowHandle window, unsigned long time) override;

  // The window that holds the X focus now; 0 for none or PointerRoot (for tests and diagnostics).
  WindowHandle focused();

 private:
  XDisplay* display();

  std::optional<std::string> display_name_;
  DisplayHandle display_;
  bool opened_ = false;
};
#endif

#if defined(_WIN32)
// Windows activates the window itself on a forced focus and a click: nothing to add.
class NoWindowFocus final : public WindowFocus {
 public:
  void take(WindowHandle, unsigned long) override {}
};
using NativeWindowFocus = NoWindowFocus;
#else
using NativeWindowFocus = LinuxWindowFocus;
#endif

}  // namespace wendral::platform
