// Escape for a menu Tk posts with its global grab (tk_popup on X11), such as the tray's: the grab
// takes the whole keyboard, but Tk hands a key only to a focus window of its own, and while
// another program holds the X focus it drops every key, so Escape would leave the menu up until a
// click elsewhere. The system's menus close on Escape (Windows' native popup menus do by
// themselves).
#pragma once

#include <functional>
#include <memory>

#include "tk/widgets.h"

namespace wendral::tk {

class EscapeCloser {
 public:
  // From now on, an Escape pressed while `menu` holds the keyboard runs `close` at the next idle
  // moment (never inside Tk's event handling) and goes nowhere else. No effect off X11.
  EscapeCloser(const Widget& menu, std::function<void()> close);
  ~EscapeCloser();
  EscapeCloser(const EscapeCloser&) = delete;
  EscapeCloser& operator=(const EscapeCloser&) = delete;

  struct Watch;  // what Tk's event handler reads

 private:
  std::unique_ptr<Watch> watch_;
};

}  // namespace wendral::tk
