#include "platform/window_focus.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#endif

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/os_error.h"
#if !defined(_WIN32)
#include "platform/x11_properties.h"
#endif

namespace wendral::platform {

#if !defined(_WIN32)

namespace {

// Error codes of our own, beside the X protocol's (which are below 128).
constexpr int WINDOW_GONE = 1000;
// The window that held the keys before the program took them, when no window did (the keys
// followed the pointer, or the focus had reverted to the root).
constexpr unsigned long POINTER_ROOT = PointerRoot;
// A kept window is raised at most this often a second: a window of another program that puts
// itself back on top each time is given up on for the rest of the second rather than fought.
constexpr int RAISES_PER_SECOND = 20;
// _NET_ACTIVE_WINDOW's source indication for a pager or taskbar (the user's own request).
constexpr long FROM_PAGER = 2;
// How long after a take from the pointer Tk's hand-back to the pointer is undone.
constexpr auto POINTER_RETAKE_MOMENT = std::chrono::milliseconds(1000);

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

std::optional<XWindowAttributes> attributes_of(Display* display, Window window) {
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.sync() != 0) {
    return std::nullopt;
  }
  return attributes;
}

bool manager_runs(Display* display) {
  return first_item(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK").has_value();
}

// The check window of the manager that runs now, 0 for none: the root window's
// _NET_SUPPORTING_WM_CHECK names it, and it names itself as long as its manager lives (a manager
// that ended leaves the root window's property behind).
unsigned long running_manager(Display* display) {
  const std::optional<unsigned long> check =
      first_item(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
  if (!check || *check == 0) return 0;
  return first_item(display, *check, "_NET_SUPPORTING_WM_CHECK") == check ? *check : 0;
}

unsigned long active_window(Display* display) {
  return first_item(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW").value_or(0);
}

// The client window (the one the manager gave WM_STATE) in the top-level `top`, else `top`.
Window client_of(Display* display, Window top) {
  std::vector<Window> level{top};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (const Window window : level) {
      if (first_item(display, window, "WM_STATE")) return window;
      XErrorTrap trap(display);
      Window root = 0;
      Window parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        next.insert(next.end(), children, children + count);
      }
      if (children != nullptr) XFree(children);
    }
    level = std::move(next);
  }
  return top;
}

// Whether the root window's child `top` is a window the user works in: one a manager manages
// (its frame holds a client whose WM_STATE says so; some managers make their frames
// override-redirect), or an ordinary window where none runs; not a menu, a tooltip or a popup.
bool application_window(Display* display, Window top, const XWindowAttributes& attributes) {
  if (attributes.override_redirect == False) return true;
  return managed_by_window_manager(display, client_of(display, top));
}

// Whether the server time `time` comes after `than`; times wrap around after 49 days.
bool later(unsigned long time, unsigned long than) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(time - than)) > 0;
}

bool overlaps(const XWindowAttributes& a, const XWindowAttributes& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The window that holds the X focus: None, PointerRoot, or a window.
Window focus_window(Display* display) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

void set_focus(Display* display, Window window, unsigned long time) {
  XErrorTrap trap(display);
  if (window == POINTER_ROOT) {
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, time);
  } else {
    XSetInputFocus(display, window, RevertToParent, time);
  }
  trap.sync();
}

}  // namespace

LinuxWindowFocus::LinuxWindowFocus(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

LinuxWindowFocus::~LinuxWindowFocus() {
  Display* connection = display_.get();
  if (connection == nullptr || !watching_) return;
  // What the server reported before (the windows' closing among them) comes first.
  XSync(connection, False);
  handle_events();
  if (manager_runs(connection)) return;
  const unsigned long focus = input_focus(connection);
  const Window top = focus == 0 ? 0 : root_child_of(connection, focus);
  if (const auto found = came_from_.find(top); top != 0 && found != came_from_.end()) {
    give_to(found->second);
  }
  XSync(connection, False);
}

XDisplay* LinuxWindowFocus::display() {
  if (!opened_) {
    opened_ = true;
    display_ = open_display(display_name_);
  }
  return display_.get();
}

// Every public call that talks to the server ends with the reports its round trips read in
// handled: Tk waits on the descriptor, which no longer shows what Xlib's queue holds.
WindowHandle LinuxWindowFocus::focused() {
  Display* connection = display();
  if (connection == nullptr) return 0;
  const WindowHandle focus = input_focus(connection);
  handle_events();
  return focus;
}

WindowHandle LinuxWindowFocus::key_window() { return stand_in_ ? stand_in_->window() : 0; }

int LinuxWindowFocus::event_descriptor() {
  Display* connection = display();
  if (connection == nullptr) return -1;
  watch_desktop();
  handle_events();
  return ConnectionNumber(connection);
}

// The root window's structure (restacks, maps, activation requests sent to the manager) and,
// through the input extension, the raw button and key presses that go to other programs.
void LinuxWindowFocus::watch_desktop() {
  if (watching_) return;
  watching_ = true;
  Display* connection = display();
  XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask);
  int event_base = 0;
  int error_base = 0;
  int major = 2;
  int minor = 2;
  if (XQueryExtension(connection, "XInputExtension", &input_opcode_, &event_base, &error_base) &&
      XIQueryVersion(connection, &major, &minor) != Success) {
    input_opcode_ = -1;
  }
  select_raw_input();
}

void LinuxWindowFocus::watch_window(unsigned long top) {
  if (!own_.insert(top).second) return;
  XErrorTrap trap(display());
  XSelectInput(display(), top, FocusChangeMask | VisibilityChangeMask);
}

// Raw presses are asked for only while they can change something: while the program may still
// take the keys (input elsewhere ends that) or, with no manager, while it holds them (a click
// elsewhere gives them back to the pointer).
void LinuxWindowFocus::select_raw_input() {
  if (input_opcode_ < 0) return;
  unsigned mask = 0;
  if (holding_ || foreground_rights_) mask |= 1U << XI_RawButtonPress;
  if (foreground_rights_) mask |= 1U << XI_RawKeyPress;
  if (mask == raw_mask_) return;
  raw_mask_ = mask;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if ((mask & (1U << XI_RawButtonPress)) != 0) XISetMask(bits, XI_RawButtonPress);
  if ((mask & (1U << XI_RawKeyPress)) != 0) XISetMask(bits, XI_RawKeyPress);
  XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display(), DefaultRootWindow(display()), &events, 1);
  XFlush(display());
}

bool LinuxWindowFocus::ours(unsigned long top) const { return own_.contains(top); }

bool LinuxWindowFocus::holds_keys() {
  const unsigned long focus = input_focus(display());
  if (focus == 0) return false;
  if (stand_in_ && focus == stand_in_->window()) return true;
  return ours(root_child_of(display(), focus));
}

bool LinuxWindowFocus::stand_in_ready() { return stand_in_ && stand_in_->ready(); }

void LinuxWindowFocus::take(WindowHandle window, unsigned long time) {
  Display* connection = display();
  if (connection == nullptr || window == 0) return;
  watch_desktop();
  // What the server reported before comes first (a click elsewhere, the stand-in's state).
  handle_events();
  // And what it reported during the take, on every way out.
  try {
    take_top(window, time);
  } catch (...) {
    handle_events();
    throw;
  }
  handle_events();
}

void LinuxWindowFocus::take_top(WindowHandle window, unsigned long time) {
  Display* connection = display();
  const Window top = root_child_of(connection, window);
  if (top == 0) throw SystemCallError(WINDOW_GONE, "the window is gone");
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
  if (!attributes) throw SystemCallError(WINDOW_GONE, "the window is gone");
  const bool managed = manager_runs(connection);
  // A window manager focuses the windows it manages, by the user's rules (some make their frames
  // override-redirect: the client's state tells); with none, nothing focuses any window but the
  // program itself.
  if (managed && (attributes->override_redirect == False ||
                  managed_by_window_manager(connection, client_of(connection, top)))) {
    return;
  }
  watch_window(top);
  if (takes_no_clicks(connection, top)) return;
  if (attributes->map_state != IsViewable) {
    throw SystemCallError(BadMatch, "the window is not viewable");
  }
  const unsigned long focus = focus_window(connection);
  const bool from_own = focus != 0 && focus != POINTER_ROOT &&
                        ((stand_in_ && focus == stand_in_->window()) ||
                         ours(root_child_of(connection, focus)));
  // Without a window manager the keys follow the pointer (PointerRoot): a click into the window
  // gives it the keys already, and setting the focus would keep them from the window the user
  // clicks next.
  if (!managed && time != 0 && focus == POINTER_ROOT) return;
  // Windows gives a program the foreground only while it has it or got the user's last input.
  if (time == 0 && !foreground_rights_ && !from_own) return;
  // Where a manager runs the keys rest on the stand-in, which it names active then; until it
  // shows (the program's start), on the top-level itself.
  if (managed && stand_in_) stand_in_->restore();
  const Window target = managed && stand_in_ready() ? stand_in_->window() : top;
  // A task list's request for another program's window made before the click, which the manager
  // has yet to answer, would move the keys there after the take (a busy manager): the click is
  // the later word, and the manager, asked for the stand-in too, handles that after it. Not
  // where the user's input came after the click.
  bool ask_manager = target != top && time != 0 && unanswered_request_ &&
                     !later(unanswered_request_->time, time) && !input_after(time);
  if (ask_manager && focus == target) stand_in_->note_user_time(time);
  // A take onto the stand-in of the program's own (no input of the user's asked for it) bears the
  // server's time now. The manager, asked without a time, reads one when it gets to the request:
  // on a busy machine that came after a click into another window that it handled next, and the
  // server refused the click's focus change as older than the manager's for the stand-in (mutter).
  unsigned long stamp = time;
  if (focus != target) {
    // Read before the keys move (see the request below).
    const bool named_active = target != top && active_window(connection) == target;
    ask_manager = ask_manager || (target != top && !named_active);
    if (target != top) stamp = stand_in_->note_user_time(stamp);
    XErrorTrap trap(connection);
    XSetInputFocus(connection, target, RevertToParent, stamp);
    if (const int code = trap.sync(); code != 0) throw SystemCallError(code, trap.describe(code));
    // The server drops a take at the click's time when a focus change of a later time came
    // first: a manager's answer, stamped when it sent it, to a request made before the click.
    // With no input of the user's after the click and the pointer still on the window, the click
    // is the last word.
    if (time != 0 && input_focus(connection) != target && !input_after(time) &&
        pointer_child(connection) == top) {
      set_focus(connection, target, CurrentTime);
    }
  }
  // And the manager is asked to activate it, as a task list would: fluxbox, which names a
  // window active that a client focused itself, moves it to the front of the order its
  // switcher follows only for a focus of its own. Judged by the name before the take: on a busy
  // machine fluxbox names the stand-in active for the take itself before the program reads it,
  // and its Alt+Tab then went to the window after the stand-in's old place in that order.
  if (ask_manager) {
    XErrorTrap request_trap(connection);
    send_manager_request(connection, target, "_NET_ACTIVE_WINDOW",
                         {FROM_PAGER, static_cast<long>(stamp)});
    request_trap.sync();
    unanswered_request_.reset();  // the manager reads it after that one
  }
  if (!managed && focus == POINTER_ROOT) {
    pointer_retake_ = top;
    pointer_retake_until_ = std::chrono::steady_clock::now() + POINTER_RETAKE_MOMENT;
    XErrorTrap trap(connection);
    XSelectInput(connection, DefaultRootWindow(connection),
                 SubstructureNotifyMask | FocusChangeMask | (listed_ != 0 ? PropertyChangeMask : 0));
    trap.sync();
  }
  if (!from_own || !came_from_.contains(top)) {
    came_from_[top] = from_own && resting_for_ != 0 ? resting_for_ : holder_before(focus);
  }
  if (target != top) resting_for_ = top;
  holding_ = true;
  foreground_rights_ = true;
}

// What the keys go back to when a window of the program that took them from `focus` closes.
unsigned long LinuxWindowFocus::holder_before(unsigned long focus) const {
  const bool none =
      focus == None || focus == PointerRoot || focus == DefaultRootWindow(display_.get());
  return none ? POINTER_ROOT : focus;
}

void LinuxWindowFocus::grant_foreground() {
  // Input the user gave another program before this one counts as older: it is read first (the
  // server sends every report before its answer to the sync).
  Display* connection = display();
  if (connection == nullptr || !watching_) {
    foreground_rights_ = true;  // no raw presses asked for before the watch
    return;
  }
  XSync(connection, False);
  handle_events();
  foreground_rights_ = true;
  handle_events();  // asks for the raw presses now due, and reads what that flush brings in
}

void LinuxWindowFocus::keep_on_top(WindowHandle window, bool on) {
  Display* connection = display();
  if (connection == nullptr || window == 0) return;
  watch_desktop();
  auto found = std::find_if(kept_.begin(), kept_.end(),
                            [window](const Kept& kept) { return kept.asked == window; });
  if (found == kept_.end()) {
    if (!on) return;
    found = kept_.insert(kept_.end(), Kept{window, 0, true});
  }
  found->on = on;
  restack_due_ = on;
  handle_events();
}

void LinuxWindowFocus::list_in_taskbar(WindowHandle window) {
  Display* connection = display();
  if (connection == nullptr || window == 0) return;
  watch_desktop();
  listed_ = window;
  // The root window's properties tell when a manager starts (its check window).
  XSelectInput(connection, DefaultRootWindow(connection),
               SubstructureNotifyMask | PropertyChangeMask);
  sync_stand_in();
  handle_events();
}

// The stand-in from the listed window's first showing while a manager runs, until that window
// goes (or the manager): it stays through a withdrawal of the window (the phone hidden while the
// user picks its unfolded place), where the keys may rest on it still.
void LinuxWindowFocus::sync_stand_in() {
  stand_in_due_ = false;
  if (listed_ == 0) return;
  Display* connection = display();
  manager_check_ = running_manager(connection);
  listed_top_ = root_child_of(connection, listed_);
  if (manager_check_ == 0 || listed_top_ == 0) {
    stand_in_.reset();
    return;
  }
  if (stand_in_ && stand_in_->shown() == listed_top_) return;
  stand_in_.reset();
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, listed_top_);
  // A window the manager manages is in its lists already.
  if (attributes && attributes->map_state == IsViewable && attributes->override_redirect) {
    stand_in_.emplace(connection, listed_top_);
    if (!stand_in_->created()) stand_in_.reset();
  }
}

// The manager focused the stand-in. With no take of the program's before (its task list's button,
// its switcher), that is the user's request for the listed window: it comes above the others and
// takes the keys, also in its click-through form.
void LinuxWindowFocus::on_stand_in_focused() {
  holding_ = true;
  foreground_rights_ = true;
  if (resting_for_ != 0) {
    const std::optional<XWindowAttributes> attributes = attributes_of(display(), resting_for_);
    if (attributes && attributes->map_state == IsViewable) return;
  }
  const Window top = stand_in_->shown();
  resting_for_ = top;
  watch_window(top);
  {
    XErrorTrap trap(display());
    XRaiseWindow(display(), top);
    trap.sync();
  }
  // The program's windows kept above it go back above it, in their order.
  restack_due_ = true;
}

// Keys a top-level of the program's holds itself (taken before the stand-in showed, or handed back
// to it by an embedded page's helper) move onto the stand-in once it shows, managed.
void LinuxWindowFocus::on_stand_in_shown() {
  Display* connection = display();
  const unsigned long focus = input_focus(connection);
  if (focus == 0 || !stand_in_ready()) return;
  const Window top = root_child_of(connection, focus);
  // On a window inside it (an embedded page's), they stay where that page put them.
  if (top != focus || !ours(top)) return;
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
  if (!attributes || attributes->override_redirect == False) return;
  stand_in_->note_user_time(0);
  set_focus(connection, stand_in_->window(), CurrentTime);
  resting_for_ = top;
}

// A close from the task list, passed on as the manager would have sent it to the listed window.
void LinuxWindowFocus::on_stand_in_closed(unsigned long time) {
  Display* connection = display();
  XErrorTrap trap(connection);
  send_protocol_message(connection, stand_in_->shown(), "WM_DELETE_WINDOW", time);
  trap.sync();
}

void LinuxWindowFocus::handle_events() {
  Display* connection = display();
  if (connection == nullptr || handling_) return;
  handling_ = true;
  const Window root = DefaultRootWindow(connection);
  const Atom activate = XInternAtom(connection, "_NET_ACTIVE_WINDOW", False);
  const Atom manager_check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom protocols = XInternAtom(connection, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(connection, "WM_DELETE_WINDOW", False);
  const Atom wm_state = XInternAtom(connection, "WM_STATE", False);
  const auto kept = [this](Window window) {
    return std::any_of(kept_.begin(), kept_.end(),
                       [window](const Kept& one) { return one.top == window; });
  };
  // The round trips made while handling (and before) read later reports into Xlib's queue, where
  // the descriptor no longer shows them: the queue is emptied before returning.
  do {
    while (XPending(connection) > 0) {
      XEvent event;
      XNextEvent(connection, &event);
      if (stand_in_ && event.type != GenericEvent && event.xany.window == stand_in_->window()) {
        // Its own reports: the manager focusing it (not a grab's passing focus, nor one that
        // only reaches it through the pointer), the keys leaving it, its showing, the state the
        // manager gives it, and a close.
        if (event.type == FocusIn && event.xfocus.mode != NotifyGrab &&
            event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer &&
            event.xfocus.detail != NotifyInferior) {
          on_stand_in_focused();
        } else if (event.type == FocusOut && event.xfocus.mode != NotifyGrab &&
                   event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer &&
                   event.xfocus.detail != NotifyInferior) {
          holding_ = false;
          resting_for_ = 0;
          stand_in_due_ = true;
        } else if (event.type == MapNotify) {
          on_stand_in_shown();
        } else if (event.type == PropertyNotify && event.xproperty.atom == wm_state) {
          stand_in_->on_state_changed();
          on_stand_in_shown();
        } else if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
          on_stand_in_closed(static_cast<unsigned long>(event.xclient.data.l[1]));
        }
        continue;
      }
      switch (event.type) {
        case ConfigureNotify:
          if (event.xconfigure.event == root) {
            on_top_level_configured(event.xconfigure.window,
                                    {event.xconfigure.x, event.xconfigure.y, event.xconfigure.width,
                                     event.xconfigure.height});
          }
          break;
        case MapNotify:
          if (event.xmap.event == root) {
            restack_due_ = true;
            // The listed window's top-level may be one not met before (Tk makes it at its first
            // showing).
            if (listed_ != 0 && (!stand_in_ || event.xmap.window == listed_top_)) {
              stand_in_due_ = true;
            }
          }
          break;
        case UnmapNotify:
          if (event.xunmap.event == root && event.xunmap.window == listed_top_) {
            stand_in_due_ = true;
          }
          if (event.xunmap.event == root && ours(event.xunmap.window))
            on_closed(event.xunmap.window);
          break;
        case DestroyNotify:
          if (event.xdestroywindow.event == root &&
              (event.xdestroywindow.window == listed_top_ ||
               event.xdestroywindow.window == manager_check_)) {
            stand_in_due_ = true;
          }
          if (event.xdestroywindow.event == root && ours(event.xdestroywindow.window)) {
            const Window gone = event.xdestroywindow.window;
            on_closed(gone);
            own_.erase(gone);
            std::erase_if(kept_, [gone](const Kept& one) { return one.top == gone; });
          }
          break;
        case VisibilityNotify:
          if (event.xvisibility.state != VisibilityUnobscured && kept(event.xvisibility.window)) {
            restack_due_ = true;
          }
          break;
        case FocusIn:
          // The keys left to the pointer again right after a take from it, by Tk: taken back once.
          if (event.xfocus.window == root && event.xfocus.detail == NotifyPointerRoot &&
              pointer_retake_ != 0) {
            const unsigned long top = std::exchange(pointer_retake_, 0);
            const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
            if (std::chrono::steady_clock::now() < pointer_retake_until_ && attributes &&
                attributes->map_state == IsViewable) {
              set_focus(connection, top, CurrentTime);
            }
            break;
          }
          if (event.xfocus.mode != NotifyGrab && event.xfocus.detail != NotifyPointer &&
              ours(event.xfocus.window)) {
            holding_ = true;
            // Set on the top-level itself (an embedded page's helper handing the keys back):
            // they rest on the stand-in instead, once it shows.
            on_stand_in_shown();
          }
          break;
        case FocusOut:
          if (event.xfocus.mode != NotifyGrab && event.xfocus.detail != NotifyPointer &&
              event.xfocus.detail != NotifyInferior && ours(event.xfocus.window)) {
            holding_ = false;
          }
          break;
        case PropertyNotify:
          if (event.xproperty.window == root && event.xproperty.atom == manager_check) {
            stand_in_due_ = true;
          }
          if (event.xproperty.window == root && event.xproperty.atom == activate) {
            on_active_window_changed();
          }
          break;
        case ClientMessage:
          if (event.xclient.message_type == activate && event.xclient.window != root) {
            on_activation_request(event.xclient.window,
                                  static_cast<unsigned long>(event.xclient.data.l[1]));
          }
          break;
        case GenericEvent:
          if (event.xcookie.extension == input_opcode_ &&
              XGetEventData(connection, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            // The wheel (buttons 4 to 7) scrolls the window under the pointer; it activates none.
            if (event.xcookie.evtype == XI_RawButtonPress && (raw->detail < 4 || raw->detail > 7)) {
              on_raw_press(raw->time);
            } else if (event.xcookie.evtype == XI_RawKeyPress) {
              last_input_time_ = raw->time;
              pointer_retake_ = 0;
              // Keys typed into the program's windows are no input elsewhere.
              if (!holding_) foreground_rights_ = false;
            }
            XFreeEventData(connection, &event.xcookie);
          }
          break;
        default:
          break;
      }
    }
    if (stand_in_due_) sync_stand_in();
    if (restack_due_) restack();
    select_raw_input();
  } while (XQLength(connection) > 0);
  handling_ = false;
}

// Whether the user pressed a button or a key (as far as the raw reports read so far tell) after the
// server time `time`; times wrap around after 49 days.
bool LinuxWindowFocus::input_after(unsigned long time) const {
  return last_input_time_ != 0 && later(last_input_time_, time);
}

// A press anywhere on the screen, as the server reports it to every client that asks. A click
// into another program's window takes away the program's right to a forced focus; with no
// manager, it gives that window the keys the program holds (they follow the pointer again).
void LinuxWindowFocus::on_raw_press(unsigned long time) {
  last_input_time_ = time;
  pointer_retake_ = 0;
  Display* connection = display();
  const Window child = pointer_child(connection);
  // The program's own windows handle their clicks; an override-redirect window (a menu, a
  // tooltip, a popup) is no window a click activates.
  if (child != 0 && ours(child)) {
    foreground_rights_ = true;  // the user's input went to the program
    return;
  }
  if (child != 0) {
    const std::optional<XWindowAttributes> attributes = attributes_of(connection, child);
    if (!attributes || !application_window(connection, child, *attributes)) return;
  }
  foreground_rights_ = false;
  if (manager_runs(connection) || !holds_keys()) return;
  // The user went elsewhere: no window of the program that closes later pulls the keys back.
  came_from_.clear();
  holding_ = false;
  set_focus(connection, POINTER_ROOT, time);
}

// A task list's or a pager's request for another program's window: the user's input went there.
void LinuxWindowFocus::on_activation_request(unsigned long target, unsigned long time) {
  if (stand_in_ && target == stand_in_->window()) {
    foreground_rights_ = true;
    return;
  }
  if (ours(root_child_of(display(), target))) return;
  foreground_rights_ = false;
  came_from_.clear();
  // One without a time (the current time) may have come after a click the program reads late.
  if (time != 0) {
    unanswered_request_ = Request{target, time};
  } else {
    unanswered_request_.reset();
  }
}

// The manager named a window active: a request it answered is no longer on its way.
void LinuxWindowFocus::on_active_window_changed() {
  if (unanswered_request_ && active_window(display()) == unanswered_request_->window) {
    unanswered_request_.reset();
  }
}

// A top-level of the program's that closes while the keys rest on it (or on the stand-in for it)
// gives them back to the window that held them before; a window the user works in that took them
// meanwhile keeps them.
void LinuxWindowFocus::on_closed(unsigned long top) {
  const auto found = came_from_.find(top);
  const bool resting = resting_for_ == top;
  if (resting) resting_for_ = 0;
  if (found == came_from_.end()) return;
  const unsigned long previous = found->second;
  came_from_.erase(found);
  for (auto& [window, before] : came_from_) {
    if (before == top || root_child_of(display(), before) == top) before = previous;
  }
  Display* connection = display();
  const unsigned long focus = focus_window(connection);
  if (stand_in_ && focus == stand_in_->window()) {
    if (!resting) return;
    // Back to a top-level of the program's: the keys stay on the stand-in for it (Tk's focus
    // goes back to that window itself).
    const Window back = previous == POINTER_ROOT ? 0 : root_child_of(connection, previous);
    if (back != 0 && ours(back)) {
      resting_for_ = back;
      return;
    }
    give_to(previous);
    return;
  }
  // Keys that went nowhere are handed back: the focus reverted to the root, or a manager put it
  // on a window of its own; a window the user works in keeps them.
  if (focus != None && focus != PointerRoot && focus != DefaultRootWindow(connection) &&
      focus != top) {
    const Window holder = root_child_of(connection, focus);
    if (holder != top && holder != 0) {
      if (ours(holder)) return;
      const std::optional<XWindowAttributes> attributes = attributes_of(connection, holder);
      if (attributes && attributes->map_state == IsViewable &&
          application_window(connection, holder, *attributes)) {
        return;
      }
    }
  }
  give_to(previous);
}

void LinuxWindowFocus::give_to(unsigned long window) {
  Display* connection = display();
  if (window == POINTER_ROOT) {
    holding_ = false;
    // Where a manager runs, it picks the window for keys that went nowhere.
    if (!manager_runs(connection)) set_focus(connection, POINTER_ROOT, CurrentTime);
    return;
  }
  const Window top = root_child_of(connection, window);
  const std::optional<XWindowAttributes> attributes =
      top == 0 ? std::nullopt : attributes_of(connection, top);
  if (!attributes || attributes->map_state != IsViewable) {
    holding_ = false;
    if (!manager_runs(connection)) set_focus(connection, POINTER_ROOT, CurrentTime);
    return;
  }
  holding_ = ours(top);
  if (holding_ || !manager_runs(connection)) {
    const bool rest = holding_ && stand_in_ready();
    if (rest) stand_in_->note_user_time(0);
    set_focus(connection, rest ? stand_in_->window() : window, CurrentTime);
    return;
  }
  // Through the manager, which raises the window too, as a taskbar's request would.
  XErrorTrap trap(connection);
  send_manager_request(connection, window, "_NET_ACTIVE_WINDOW", {FROM_PAGER, CurrentTime});
  trap.sync();
}

// Another top-level's change may cover a kept one; a kept one's own restack (the program's raise)
// changes nothing, its move or resize may bring it over a dialog of the program's.
void LinuxWindowFocus::on_top_level_configured(unsigned long top, const std::array<int, 4>& box) {
  const auto found =
      std::find_if(kept_.begin(), kept_.end(), [top](const Kept& one) { return one.top == top; });
  if (found == kept_.end()) {
    restack_due_ = true;
    return;
  }
  // Only a window the manager stacks (never cached: it may be framed anew) can lie above it.
  const bool managed_kept = std::any_of(kept_.begin(), kept_.end(),
                                        [](const Kept& one) { return one.on && one.top == 0; });
  if (std::exchange(found->box, box) != box && managed_kept) restack_due_ = true;
}

// Kept windows lie above every window the user works in (`application_window`)
// that overlaps them, in the order they were kept; menus, tooltips and
// other programs' popups may lie above them. The program stacks the ones no manager manages
// itself; a managed one (a dialog kept above with the manager's help) keeps the place its
// manager gives it, and the ones kept before it that it overlaps go just below it, as long as it
// lies above whatever else overlaps them.
void LinuxWindowFocus::restack() {
  restack_due_ = false;
  Display* connection = display();
  const bool managed_here = running_manager(connection) != 0;
  struct Shown {
    Window top;
    XWindowAttributes attributes;
    bool stacked_by_manager;
  };
  std::vector<Shown> shown;  // the viewable kept windows, in the order they were kept
  for (Kept& kept : kept_) {
    if (kept.top != 0) {
      if (!kept.on) continue;
      const std::optional<XWindowAttributes> attributes = attributes_of(connection, kept.top);
      // A withdrawn one lies wherever it was left.
      if (attributes && attributes->map_state == IsViewable) {
        shown.push_back({kept.top, *attributes, false});
      }
      continue;
    }
    // A manager may frame a window anew: its top-level is looked up each time.
    const Window top = root_child_of(connection, kept.asked);
    const std::optional<XWindowAttributes> attributes =
        top == 0 ? std::nullopt : attributes_of(connection, top);
    if (!attributes || attributes->map_state != IsViewable) continue;
    if (attributes->override_redirect != False) {
      kept.top = top;
      watch_window(top);
    }
    if (kept.on) {
      shown.push_back({top, *attributes, attributes->override_redirect == False && managed_here});
    }
  }
  if (std::none_of(shown.begin(), shown.end(),
                   [](const Shown& one) { return !one.stacked_by_manager; })) {
    return;
  }
  const Window root = DefaultRootWindow(connection);
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  {
    XErrorTrap trap(connection);
    if (XQueryTree(connection, root, &root_return, &parent, &children, &count) == 0) return;
  }
  const std::vector<Window> order(children, children + count);
  if (children != nullptr) XFree(children);
  const auto position = [&order](Window window) {
    return std::find(order.begin(), order.end(), window) - order.begin();
  };
  const auto top_most = static_cast<std::ptrdiff_t>(order.size());
  // The other programs' windows the user works in, bottom to top; those below every kept one
  // neither cover one nor lie above a ceiling.
  auto lowest = top_most;
  for (const Shown& one : shown) lowest = std::min(lowest, position(one.top));
  std::vector<std::pair<std::ptrdiff_t, XWindowAttributes>> others;
  for (auto at = static_cast<std::size_t>(lowest) + 1; at < order.size(); ++at) {
    const Window window = order[at];
    if (std::any_of(shown.begin(), shown.end(),
                    [window](const Shown& one) { return one.top == window; })) {
      continue;
    }
    const std::optional<XWindowAttributes> other = attributes_of(connection, window);
    if (other && other->map_state == IsViewable && application_window(connection, window, *other)) {
      others.emplace_back(static_cast<std::ptrdiff_t>(at), *other);
    }
  }
  // Where each window the program stacks goes: just below `ceiling` (top_most: on top), never
  // above the one kept after it. What overlaps it and lies below the ceiling must lie below it.
  std::vector<std::ptrdiff_t> ceiling(shown.size(), top_most);
  std::ptrdiff_t next_ceiling = top_most;
  for (std::size_t i = shown.size(); i-- > 0;) {
    if (shown[i].stacked_by_manager) continue;
    std::ptrdiff_t anchor = top_most;
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      if (shown[j].stacked_by_manager && overlaps(shown[i].attributes, shown[j].attributes)) {
        anchor = std::min(anchor, position(shown[j].top));
      }
    }
    // A managed window kept before it, or another program's window, above the anchor: the
    // anchor cannot hold it above them.
    const auto above_anchor = [&](std::ptrdiff_t at, const XWindowAttributes& attributes) {
      return at > anchor && overlaps(shown[i].attributes, attributes);
    };
    for (std::size_t j = 0; j < i && anchor != top_most; ++j) {
      if (shown[j].stacked_by_manager &&
          above_anchor(position(shown[j].top), shown[j].attributes)) {
        anchor = top_most;
      }
    }
    for (const auto& [at, attributes] : others) {
      if (anchor != top_most && above_anchor(at, attributes)) anchor = top_most;
    }
    ceiling[i] = std::min(anchor, next_ceiling);
    next_ceiling = ceiling[i];
  }
  bool covered = false;
  std::optional<std::size_t> later;  // the one stacked by the program kept after the one looked at
  for (std::size_t i = shown.size(); i-- > 0 && !covered;) {
    if (shown[i].stacked_by_manager) continue;
    const std::ptrdiff_t at = position(shown[i].top);
    const auto covers = [&](std::ptrdiff_t other, const XWindowAttributes& attributes) {
      return other > at && other < ceiling[i] && overlaps(shown[i].attributes, attributes);
    };
    covered = at > ceiling[i] || (later && at > position(shown[*later].top));
    for (std::size_t j = 0; j < i && !covered; ++j) {
      covered = shown[j].stacked_by_manager && covers(position(shown[j].top), shown[j].attributes);
    }
    for (std::size_t k = 0; k < others.size() && !covered; ++k) {
      covered = covers(others[k].first, others[k].second);
    }
    later = i;
  }
  if (!covered) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - raise_second_ >= std::chrono::seconds(1)) {
    raise_second_ = now;
    raises_ = 0;
  }
  if (++raises_ > RAISES_PER_SECOND) return;
  XErrorTrap trap(connection);
  // The ones on top are raised in their order; the rest go, from the last kept down, each below
  // the one kept after it or below its ceiling where that lies lower.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!shown[i].stacked_by_manager && ceiling[i] == top_most)
      XRaiseWindow(connection, shown[i].top);
  }
  later.reset();
  for (std::size_t i = shown.size(); i-- > 0;) {
    if (shown[i].stacked_by_manager) continue;
    if (ceiling[i] != top_most) {
      XWindowChanges changes{};
      changes.stack_mode = Below;
      changes.sibling = later && ceiling[*later] == ceiling[i]
                            ? shown[*later].top
                            : order[static_cast<std::size_t>(ceiling[i])];
      XConfigureWindow(connection, shown[i].top, CWSibling | CWStackMode, &changes);
    }
    later = i;
  }
  trap.sync();
}

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
