// The keyboard focus and the stacking of the program's own top-level windows where the window
// system would not give them: Windows activates a window on a forced focus or a click into it,
// keeps a topmost window above the others, and activates the window the user clicks next; on
// X11 no window manager does any of that for a window it does not manage (override-redirect: the
// phone and its popups), and none moves the X focus away from one either.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/taskbar_stand_in.h"
#include "platform/window_styles.h"
#include "platform/x11_connection.h"

namespace wendral::platform {

class WindowFocus {
 public:
  virtual ~WindowFocus() = default;
  // Gives the keyboard to the top-level window holding `window` (any window inside it), as a
  // forced focus or a click would on Windows. `time` is the server time of the input event that
  // asks, 0 when none does (a forced focus). A top-level that takes no clicks (an empty input
  // region: the click-through form) is left alone, as is one that already holds the focus, and a
  // click leaves keys that follow the pointer (no window manager) as they are. A forced focus is
  // refused quietly, as Windows refuses a background program the foreground, unless the program
  // holds the keyboard or the user's last input went to it (its start, a click into one of its
  // windows, a shortcut: `grant_foreground`). Throws SystemCallError when the system refuses (the
  // window is not viewable or is gone); the focus then stays where it was.
  virtual void take(WindowHandle window, unsigned long time) = 0;
  // Keeps the top-level holding `window` above every other program's window while `on` (a
  // topmost window); one kept later lies above those kept before, as a newer topmost popup lies
  // above the phone on Windows.
  virtual void keep_on_top(WindowHandle window, bool on) = 0;
  // The user's input reached the program (a global shortcut): its next forced focus may take the
  // keyboard from another program.
  virtual void grant_foreground() = 0;
  // Gives the top-level holding `window` a button in the desktop's task lists while it is shown,
  // as a window with a taskbar button has one on Windows. Activating the button (a task list, a
  // pager, the window manager's switcher) is the user's own request: the window comes above the
  // other windows and takes the keys, also in its click-through form. Closing it there closes the
  // window.
  virtual void list_in_taskbar(WindowHandle window) = 0;
  // The managed window of the program's own on which the keys of its top-levels that no window
  // manager manages rest while they hold them (X11 with a manager running: the task-list
  // stand-in); 0 for none. Its key and focus reports are the program's: Tk takes them as its own
  // top-level's (`tk::route_keys_from`).
  virtual WindowHandle key_window() { return 0; }
  // A descriptor that becomes readable when events wait for `handle_events`; -1 for none. The
  // owner's event loop watches it and calls `handle_events` then; nothing else drives the object.
  virtual int event_descriptor() = 0;
  virtual void handle_events() = 0;
};

#if !defined(_WIN32)
// X11, over a connection of its own, opened at first use (without a display it does nothing).
// Where a window manager runs, the keys of the program's override-redirect top-levels (the phone,
// its popups) rest on a window the manager manages, the task-list stand-in, while they hold them:
// the manager then names the program's window active, as for any window it focused, and its
// switcher, task list, click-to-focus, new windows and workspace switches work as they do for
// every other program. Tk takes the stand-in's keys as its own (`key_window`). With no manager the
// X focus is set on the top-level itself, and a click into another window gives the keys back to
// the pointer.
// - `take` on a managed top-level of the program's is left to Tk and the manager.
// - Until the stand-in is managed and shown (the program's start), the keys are set on the
//   top-level itself, and move to the stand-in once it shows.
// - A top-level that took the keys and closes while they rest on it (or on the stand-in for it)
//   gives them back to the window that held them before, through the manager where one runs.
// - Kept top-levels are raised again, in their order, when the server reports that another
//   top-level covers one of them (a restack, a map, a visibility change): never polled. A kept
//   window that a manager stacks (one the manager manages) cannot be raised this way: the ones
//   kept before it that it overlaps go just below it instead, where it lies above every other
//   window that overlaps them.
// - The listed top-level has its stand-in while it is viewable (or the keys rest on the stand-in
//   for another top-level of the program's) and a window manager runs. The manager's focus on the
//   stand-in with no take of the program's (its task list's button) raises the listed window; a
//   close request for it goes to the listed window.
class LinuxWindowFocus final : public WindowFocus {
 public:
  explicit LinuxWindowFocus(std::optional<std::string> display_name = std::nullopt);
  // The program's end with no manager: keys a window of the program's still holds go back to the
  // window they came from (the server would leave them to the root). Where a manager runs, the
  // stand-in's going is the manager's to answer, as any focused window's.
  ~LinuxWindowFocus() override;
  LinuxWindowFocus(const LinuxWindowFocus&) = delete;
  LinuxWindowFocus& operator=(const LinuxWindowFocus&) = delete;

  void take(WindowHandle window, unsigned long time) override;
  void keep_on_top(WindowHandle window, bool on) override;
  void grant_foreground() override;
  void list_in_taskbar(WindowHandle window) override;
  WindowHandle key_window() override;
  int event_descriptor() override;
  void handle_events() override;

  // The window that holds the X focus now; 0 for none or PointerRoot (for tests and diagnostics).
  // The reports the reading brings in are handled, as every public call here handles them.
  WindowHandle focused();
  // The listed window's stand-in; 0 while it has none (for tests and diagnostics).
  WindowHandle taskbar_stand_in() const { return stand_in_ ? stand_in_->window() : 0; }

 private:
  // A window kept on top: as asked for, and its top-level once it is known (mapped).
  struct Kept {
    WindowHandle asked = 0;
    unsigned long top = 0;
    bool on = true;
    // Where it was last seen: a move or resize may bring it over a dialog that lies above it.
    std::array<int, 4> box{};
  };

  XDisplay* display();
  void watch_desktop();
  void take_top(WindowHandle window, unsigned long time);
  void watch_window(unsigned long top);
  void select_raw_input();
  bool ours(unsigned long top) const;
  bool holds_keys();
  bool stand_in_ready();
  void on_raw_press(unsigned long time);
  void on_activation_request(unsigned long target, unsigned long time);
  void on_active_window_changed();
  bool input_after(unsigned long time) const;
  void on_closed(unsigned long top);
  void on_stand_in_focused();
  void on_stand_in_shown();
  void on_stand_in_closed(unsigned long time);
  void give_to(unsigned long window);
  void on_top_level_configured(unsigned long top, const std::array<int, 4>& box);
  void restack();
  void sync_stand_in();
  unsigned long holder_before(unsigned long focus) const;

  std::optional<std::string> display_name_;
  DisplayHandle display_;
  bool opened_ = false;
  bool watching_ = false;
  bool handling_ = false;
  int input_opcode_ = -1;
  unsigned raw_mask_ = 0;
  // The top-levels the program gave the keys to, each with the window that held them before
  // (1 for PointerRoot), and every top-level of the program's this object has met.
  std::map<unsigned long, unsigned long> came_from_;
  std::set<unsigned long> own_;
  std::vector<Kept> kept_;
  // Whether a window of the program's (the stand-in among them) holds the keys, as the reports
  // read so far tell.
  bool holding_ = false;
  // The top-level of the program's the keys rest on the stand-in for (0: none): the one the
  // program gave them to last, or the listed one when the manager focused the stand-in itself.
  unsigned long resting_for_ = 0;
  // The server time of the last button or key press of the user's the raw reports told of.
  unsigned long last_input_time_ = 0;
  // A task list's request for another program's window, at the server time it carries, that the
  // manager has not answered yet as far as the reports read so far tell (it names another window
  // active): handled after a take, it moves the keys away from the program.
  struct Request {
    unsigned long window = 0;
    unsigned long time = 0;
  };
  std::optional<Request> unanswered_request_;
  bool foreground_rights_ = true;
  // With no manager: the top-level that took the keys from the pointer, while the moment after
  // that lasts and no input of the user's came since. Tk hands the keys back to the pointer as
  // the pointer leaves a top-level of the program's it claimed them for (keys that followed the
  // pointer into it), over its own connection, where that can reach the server after the take.
  unsigned long pointer_retake_ = 0;
  std::chrono::steady_clock::time_point pointer_retake_until_{};
  bool restack_due_ = false;
  // Raises in the current second: a window of another program that keeps itself on top as well
  // is given up on for the rest of that second rather than fought.
  std::chrono::steady_clock::time_point raise_second_{};
  int raises_ = 0;
  // The window given a taskbar button, its top-level as last found, and the stand-in.
  WindowHandle listed_ = 0;
  unsigned long listed_top_ = 0;
  std::optional<TaskbarStandIn> stand_in_;
  bool stand_in_due_ = false;
  // The running manager's check window (0: none), whose end is the manager's.
  unsigned long manager_check_ = 0;
};
#endif

#if defined(_WIN32)
// Windows activates the window itself on a forced focus and a click, keeps topmost windows on
// top and refuses a background program the foreground: nothing to add.
class NoWindowFocus final : public WindowFocus {
 public:
  void take(WindowHandle, unsigned long) override {}
  void keep_on_top(WindowHandle, bool) override {}
  void grant_foreground() override {}
  // The window's APPWINDOW style gives it its taskbar button there (PhoneInput).
  void list_in_taskbar(WindowHandle) override {}
  int event_descriptor() override { return -1; }
  void handle_events() override {}
};
using NativeWindowFocus = NoWindowFocus;
#else
using NativeWindowFocus = LinuxWindowFocus;
#endif

}  // namespace wendral::platform
