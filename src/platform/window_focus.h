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
  // A descriptor that becomes readable when events wait for `handle_events`; -1 for none. The
  // owner's event loop watches it and calls `handle_events` then; nothing else drives the object.
  virtual int event_descriptor() = 0;
  virtual void handle_events() = 0;
};

#if !defined(_WIN32)
// X11, over a connection of its own, opened at first use (without a display it does nothing):
// - `take` sets the X focus (reverting to the parent) on the top-level X window, the root
//   window's child that holds `window`, when that window is override-redirect or no window
//   manager runs; a managed window is left to Tk and the manager, which focus it by their rules.
//   A take at a click's time that the server drops for a focus change stamped later (a manager's
//   answer, at its own time, to a request made before the click) is made without a time when no
//   press of the user's came after the click and the pointer is still on the window.
// - While the program holds the keys, a click into another program's window gives them to that
//   window (the server's raw button events, on the root window): with no window manager the
//   keys follow the pointer again; a manager whose own record names that window focused already
//   (it never saw the program take the keys) and so does nothing on the click gets the focus set
//   directly, as does a taskbar's activation request (`_NET_ACTIVE_WINDOW`) it would ignore (at
//   the request's time: read late, it must not outweigh a later click into the program); so
//   does one that names no window active (kwin, which reads the take's focus change only when
//   the click wakes it, too late to act on that click).
// - A switcher's grab (Alt+Tab) that takes the keys from the program's window goes back to the
//   other program's window they came from, as on Windows: a manager that counted another window
//   in front, or none, picks the one after it (an editor used before the terminal); where it names
//   another window active, with no click, activation request or further key of the switcher's
//   since, the keys go on to the window they came from.
// - Tk hands the keys to the pointer (PointerRoot) when the pointer leaves a top-level of the
//   program's that it believes claimed them from the pointer, a belief that outlives the keys'
//   move to another window; a managed top-level the program focuses may appear under the pointer
//   just then. Keys that land on PointerRoot or the root within a moment after the program
//   focused such a top-level, with no input of the user's or hand-back since, go back to it once.
// - A top-level the program gave the keys to that closes while it holds them gives them back to
//   the window that held them before it, as does one that holds them at the object's end (the
//   program's). A manager that gives them back to that window itself
//   (finishing a focus change it began before, also by way of the root, PointerRoot or a window
//   of its own) within a moment after the take, with no input of the user's that moves the keys
//   since (a click or a key elsewhere, an activation request, a keyboard grab of another
//   client's such as a manager's Alt+Tab, the pointer's entry into that window where the
//   manager's focus follows the pointer) and no hand-back of the program's own, is undone (each
//   time: mutter may move them twice); keys typed into the program's windows meanwhile change
//   nothing.
// - A manager that still counts the other program's window active after the program took the
//   keys lists the program's own entry (the stand-in) next in its switcher: the switcher's choice
//   of it while the program holds the keys (a keyboard grab took them first) gives the keys to
//   the other program's window the manager named active last.
// - Kept top-levels are raised again, in their order, when the server reports that another
//   top-level covers one of them (a restack, a map, a visibility change): never polled. A kept
//   window that a manager stacks (one the manager manages) cannot be raised this way: the ones
//   kept before it that it overlaps go just below it instead, where it lies above every other
//   window that overlaps them.
// - The listed top-level, which no manager lists (override-redirect), has a `TaskbarStandIn`
//   while it is viewable and a window manager runs (one that starts or ends later is followed):
//   with none, nothing could list it. A manager restores and focuses the stand-in when the user
//   activates its button; the keys then go on to the listed window, which is raised. The stand-in
//   stays restored (minimized at once, it would make the manager hand its keys to another window)
//   until the manager names another program's window active. A close request for it goes to the
//   listed window.
//
// The program's own hand-back of the keys (to the game, on the user's action) goes through
// `DesktopWindows::focus` on a connection of its own, where the server tells nobody who moved
// the focus: `note_keys_handed_back` tells every LinuxWindowFocus, so that none takes the keys
// back as it would from a manager's late change. Any thread may call it.
void note_keys_handed_back();

class LinuxWindowFocus final : public WindowFocus {
 public:
  explicit LinuxWindowFocus(std::optional<std::string> display_name = std::nullopt);
  // The program's end: keys a window of the program's still holds go back to the window they
  // came from before the process ends (the server would leave them to the root, and a manager
  // to a window of its own).
  ~LinuxWindowFocus() override;
  LinuxWindowFocus(const LinuxWindowFocus&) = delete;
  LinuxWindowFocus& operator=(const LinuxWindowFocus&) = delete;

  void take(WindowHandle window, unsigned long time) override;
  void keep_on_top(WindowHandle window, bool on) override;
  void grant_foreground() override;
  void list_in_taskbar(WindowHandle window) override;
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
  void on_raw_press(unsigned long time);
  void on_activation_request(unsigned long target, long source, unsigned long time);
  bool input_after(unsigned long time) const;
  void on_closed(unsigned long top);
  void check_focus_taken_back();
  void check_keys_left_to_pointer();
  // Input of the user's ends every take-back still armed: the keys stay where the user sent them.
  void drop_take_backs();
  std::optional<unsigned long> holder_after_reports();
  void retake_now(unsigned long top);
  void retake_in_passing(unsigned long top);
  void arm_retake(unsigned long top, std::optional<unsigned long> from);
  void on_own_entry_chosen_while_holding();
  void begin_switch(unsigned long top);
  bool stand_in_top(unsigned long top);
  void give_to(unsigned long window);
  void hand_back_to(unsigned long window);
  void on_top_level_configured(unsigned long top, const std::array<int, 4>& box);
  void restack();
  void on_stand_in_activated();
  void on_stand_in_closed(unsigned long time);
  void on_active_changed();
  bool names_another_program(unsigned long active);
  void note_other_active(unsigned long active);
  bool switch_ended();
  void end_switch();
  void sync_stand_in();
  void make_stand_in(unsigned long shown);
  unsigned long holder_before(unsigned long focus) const;
  void settle_end_hand_back();
  bool keys_nowhere();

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
  // The window a closing top-level of the program's handed the keys back to last, and when.
  unsigned long handed_back_to_ = 0;
  std::chrono::steady_clock::time_point handed_back_at_;
  std::set<unsigned long> own_;
  std::vector<Kept> kept_;
  // Whether a window of the program's holds the keys, as the reports read so far tell: what a key
  // reported next was typed into, whatever the focus is by the time it is read.
  bool holding_ = false;
  // The server time of the last button or key press of the user's the raw reports told of.
  unsigned long last_input_time_ = 0;
  // The top-level the program gave the keys to last, while no input of the user's came since,
  // the program did not hand the keys back itself (`hand_backs_` then: the count of
  // `note_keys_handed_back` calls at the take) and the moment after the take lasts (until
  // `retake_until_`); the other program's window they came from (1 for PointerRoot) and its
  // top-level, watched for the pointer's entry.
  unsigned long retake_ = 0;
  unsigned long retake_from_ = 0;
  unsigned long retake_from_top_ = 0;
  std::chrono::steady_clock::time_point retake_until_{};
  unsigned long hand_backs_ = 0;
  // Whether the keys left a window of the program's last, with no report since of them landing
  // on another program's window or back on the program's (the stand-in they may reach next
  // counts as neither), and whether a keyboard grab of another client's (a manager's switcher:
  // Alt+Tab) took them from the program's window before, with no click or activation request
  // since. Read from the reports in their order: a manager may pass the keys on through windows
  // of its own, so where they are when a report is read says little about where it sent them.
  bool left_program_ = false;
  bool switcher_grab_ = false;
  // The other program's window the keys came from to the top-level a switcher's grab took them
  // from, while no click, activation request or further key of the switcher's came since and the
  // manager named no window active after: where the switch goes (0: none pending).
  unsigned long switch_back_to_ = 0;
  // The manager named a window active while a switch is pending: the switch is judged once it has
  // ended, every report read and no modifier key held (a manager that activates each entry as the
  // user tabs through names the first one active before the second Tab reports).
  bool switch_check_due_ = false;
  // A report says the keys may have left the window `retake_` names: whether they go back is
  // decided once every report made before the focus is read has been handled (a grab among them
  // is the user's input).
  bool retake_check_due_ = false;
  // Whether the keys, on their way back after the take, were taken back from the root or
  // PointerRoot already (once: a manager's later change is undone where it lands).
  bool retaken_in_passing_ = false;
  // The client window of a managed top-level the program focused last (Tk sets its focus), while
  // the moment after that lasts (until `pointer_retake_until_`) and no input of the user's or
  // hand-back came since; and whether a report says the keys may have reached the root or
  // PointerRoot meanwhile.
  unsigned long pointer_retake_ = 0;
  std::chrono::steady_clock::time_point pointer_retake_until_{};
  unsigned long pointer_hand_backs_ = 0;
  bool pointer_retake_due_ = false;
  bool foreground_rights_ = true;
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
  // The check window of the manager that restored a stand-in it could not focus as it mapped
  // it: its stand-ins take the keys from their mapping on.
  unsigned long keys_from_mapping_under_ = 0;
  // The running manager's check window (0: none), whose end is the manager's.
  unsigned long manager_check_ = 0;
  // The other program's window the manager named active last: where the keys came from when the
  // stand-in is activated.
  unsigned long last_other_active_ = 0;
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
