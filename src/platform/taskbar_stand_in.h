// The program's own managed window for a window no window manager manages: it stands in for that
// window in the manager's task list (_NET_CLIENT_LIST), with its name, class and icon, and the
// keys of the program's override-redirect top-levels rest on it while they hold them, so that the
// manager names it active then and treats it as any other program's window it focused (its
// switcher, its task list's buttons, a click elsewhere, a new window). It never shows: it has no
// decorations and an empty shape (nothing is drawn and no click lands on it), one pixel under the
// corner of the window it stands for. It takes no keys until the manager manages it, so that
// mapping it takes nobody's keys. Linux only; `LinuxWindowFocus` drives it from the server's
// reports.
#pragma once

#if !defined(_WIN32)

#include "platform/x11_connection.h"

namespace wendral::platform {

class TaskbarStandIn {
 public:
  // Makes the stand-in on `display` for the root window's child `shown`, copying that window's
  // names, class and icon, and maps it at that window's corner. `created()` is false when the
  // server refused.
  TaskbarStandIn(XDisplay* display, unsigned long shown);
  // Destroyed, it leaves every task list.
  ~TaskbarStandIn();
  TaskbarStandIn(const TaskbarStandIn&) = delete;
  TaskbarStandIn& operator=(const TaskbarStandIn&) = delete;

  bool created() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  unsigned long shown() const { return shown_; }
  // Its WM_STATE changed: the first change is the manager starting to manage it, from when on it
  // takes the keys the manager or the program gives it.
  void on_state_changed();
  // Whether the manager manages it (it has its WM_STATE) and shows it: the keys may rest on it.
  bool ready();
  // Asks the manager to show it again where it minimized it (ICCCM: a mapping of an iconic
  // window); nothing else.
  void restore();
  // The user's input that gives it the keys came at the server time `time` (0: now): a manager
  // that keeps a window from taking the keys from a window used later (kwin) lets it have them.
  // The time noted.
  unsigned long note_user_time(unsigned long time);

 private:
  XDisplay* display_;
  unsigned long window_ = 0;
  unsigned long shown_;
  bool managed_ = false;
};

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
