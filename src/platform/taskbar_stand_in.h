// A button in the desktop's task lists for a window no window manager lists. Managers list only
// the windows they manage (_NET_CLIENT_LIST), never an override-redirect one such as the phone;
// a managed top-level of the program's own stands in for it there, with its name, class and
// icon. The stand-in never shows: it has no decorations and an empty shape (nothing is drawn and
// no click lands on it, also once a manager maps it), and it starts minimized and takes no keys
// until the manager manages it, so that mapping it takes nobody's keys. Linux only;
// `LinuxWindowFocus` drives it from the server's reports.
#pragma once

#if !defined(_WIN32)

#include "platform/x11_connection.h"

namespace wendral::platform {

class TaskbarStandIn {
 public:
  // When the manager may give it the keys: once it manages the stand-in (jwm focuses a window it
  // starts to manage, a minimized one too, and leaves the keys on the root window then), or from
  // its mapping on (for a manager that restores a window it may not focus as it maps it: mutter,
  // kwin).
  enum class KeysFrom { management, mapping };
  // Makes the stand-in on `display` for the root window's child `shown`, copying that window's
  // names, class and icon, and maps it minimized. `created()` is false when the server refused.
  TaskbarStandIn(XDisplay* display, unsigned long shown, KeysFrom keys_from);
  // Destroyed, it leaves every task list.
  ~TaskbarStandIn();
  TaskbarStandIn(const TaskbarStandIn&) = delete;
  TaskbarStandIn& operator=(const TaskbarStandIn&) = delete;

  bool created() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  unsigned long shown() const { return shown_; }
  // Whether the manager may have it in its normal (restored) form: from an activation until
  // `minimize` (a manager that minimized it itself ignores the request then).
  bool restored() const { return restored_; }
  void set_restored() { restored_ = true; }
  // Asks the manager to minimize it again (ICCCM's WM_CHANGE_STATE).
  void minimize();
  // Its WM_STATE changed: the first change is the manager starting to manage it, from when on it
  // takes the keys the manager gives it. False when the manager restored one that takes keys
  // only from then: the owner makes one that takes them from its mapping instead.
  bool on_state_changed();

 private:
  XDisplay* display_;
  unsigned long window_ = 0;
  unsigned long shown_;
  KeysFrom keys_from_;
  bool restored_ = false;
  bool managed_ = false;
};

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
