#include "platform/window_focus.h"

#if !defined(_WIN32)
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#endif

#include <algorithm>
#include <atomic>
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
// How long after the program took the keys a manager's reaction to that is undone: mutter moves
// them about a third of a second after a click (wine's game window a little sooner), after the
// user may have typed into the phone already. Later, any change of the focus is the user's.
constexpr auto RETAKE_MOMENT = std::chrono::milliseconds(1000);
// How long the program's end waits at most for the manager to handle its windows' going.
constexpr auto END_SETTLE = std::chrono::milliseconds(500);

// How often the program handed the keys back itself (note_keys_handed_back).
std::atomic<unsigned long> keys_handed_back{0};

// Whether a take-back armed when the count of hand-backs was `hand_backs` no longer holds: the
// program handed the keys back itself since, or its moment (until `until`) is over.
bool take_back_lapsed(unsigned long hand_backs, std::chrono::steady_clock::time_point until) {
  return keys_handed_back.load(std::memory_order_relaxed) != hand_backs ||
         std::chrono::steady_clock::now() >= until;
}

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

// Whether the running manager answers a request for a frame's extents (not every one does).
bool answers_frame_extents(Display* display) {
  if (!manager_runs(display)) return false;
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const std::optional<std::vector<unsigned long>> supported =
      property_items(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
  return supported && std::find(supported->begin(), supported->end(), request) != supported->end();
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
// (its frame holds a client with WM_STATE; some managers make their frames override-redirect),
// or an ordinary window where none runs; not a menu, a tooltip or a popup.
bool application_window(Display* display, Window top, const XWindowAttributes& attributes) {
  if (attributes.override_redirect == False) return true;
  return first_item(display, client_of(display, top), "WM_STATE").has_value();
}

bool overlaps(const XWindowAttributes& a, const XWindowAttributes& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whether the key `keycode` is a modifier (Alt, Shift, ...) in the keyboard's first group.
bool modifier_key(Display* display, int keycode) {
  const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
  return IsModifierKey(keysym);
}

// Whether a click gives the managed client window `client` the keys: one that takes them (its
// WM_HINTS input not off) and is no panel or dock, whose clicks are its own buttons'.
bool takes_keys_on_click(Display* display, Window client) {
  XErrorTrap trap(display);
  bool takes = true;
  if (XWMHints* hints = XGetWMHints(display, client); hints != nullptr) {
    takes = (hints->flags & InputHint) == 0 || hints->input != False;
    XFree(hints);
  }
  const Atom dock = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  const std::optional<unsigned long> type = first_item(display, client, "_NET_WM_WINDOW_TYPE");
  return trap.sync() == 0 && takes && type != dock;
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

void note_keys_handed_back() { keys_handed_back.fetch_add(1, std::memory_order_relaxed); }

LinuxWindowFocus::LinuxWindowFocus(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

LinuxWindowFocus::~LinuxWindowFocus() {
  Display* connection = display_.get();
  if (connection == nullptr || !watching_) return;
  // What the server reported before (the windows' closing among them) comes first.
  XSync(connection, False);
  handle_events();
  const unsigned long focus = input_focus(connection);
  const Window top = focus == 0 ? 0 : root_child_of(connection, focus);
  if (const auto found = came_from_.find(top); top != 0 && found != came_from_.end()) {
    hand_back_to(found->second);
  }
  settle_end_hand_back();
  XSync(connection, False);
}

// The manager's own reaction to the program's windows going (the focus that reverted to the root,
// the stand-in's unmapping) may reach the server after the hand-back, and put the keys on no
// window or on one of the manager's own (xfwm4 with the focus following the mouse, under load):
// the program ends only once the manager has handled all that (at most END_SETTLE), and hands the
// keys back once more if they went nowhere.
void LinuxWindowFocus::settle_end_hand_back() {
  if (handed_back_to_ == 0 || handed_back_to_ == POINTER_ROOT ||
      std::chrono::steady_clock::now() - handed_back_at_ >= RETAKE_MOMENT) {
    return;
  }
  Display* connection = display();
  // The stand-in goes first: the manager reacts to its unmapping too.
  stand_in_.reset();
  if (answers_frame_extents(connection)) manager_caught_up(connection, END_SETTLE);
  if (keys_nowhere()) give_to(handed_back_to_);
}

// Whether the keys typed now reach no window the user works in: none, the root, PointerRoot, or,
// where a manager runs, a window of another's that it does not manage (one of its own).
bool LinuxWindowFocus::keys_nowhere() {
  Display* connection = display();
  const unsigned long focus = input_focus(connection);
  if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(connection)) return true;
  const Window top = root_child_of(connection, focus);
  if (top == 0) return true;
  if (ours(top)) return false;
  if (manager_runs(connection)) {
    return !first_item(connection, client_of(connection, top), "WM_STATE").has_value();
  }
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
  return attributes && !application_window(connection, top, *attributes);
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
  // The root's focus changes too: where a manager's own change lands, after the focus went
  // through the root or PointerRoot.
  XSelectInput(connection, DefaultRootWindow(connection), SubstructureNotifyMask | FocusChangeMask);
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

// Raw presses are asked for only while they can change something: while the program holds the
// keys (a click elsewhere gives them away) or may still take them (input elsewhere ends that).
void LinuxWindowFocus::select_raw_input() {
  if (input_opcode_ < 0) return;
  unsigned mask = 0;
  if (holding_ || foreground_rights_) mask |= 1U << XI_RawButtonPress;
  // Keys, while the program may still take the keyboard or undo a manager's late change: a key
  // the user presses meanwhile is input of the user's. And while it holds them: a switcher's
  // second Tab may come before the program reads that the switcher's grab took the keys, and
  // only a selection made before it reports it.
  if (foreground_rights_ || holding_ || switcher_grab_ || retake_ != 0 || pointer_retake_ != 0 ||
      switch_back_to_ != 0) {
    mask |= 1U << XI_RawKeyPress;
  }
  // A switch judged at its end: the modifier's release wakes the program for it.
  if (switch_check_due_) mask |= 1U << XI_RawKeyRelease;
  if (mask == raw_mask_) return;
  raw_mask_ = mask;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  if ((mask & (1U << XI_RawButtonPress)) != 0) XISetMask(bits, XI_RawButtonPress);
  if ((mask & (1U << XI_RawKeyPress)) != 0) XISetMask(bits, XI_RawKeyPress);
  if ((mask & (1U << XI_RawKeyRelease)) != 0) XISetMask(bits, XI_RawKeyRelease);
  XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display(), DefaultRootWindow(display()), &events, 1);
  XFlush(display());
}

bool LinuxWindowFocus::ours(unsigned long top) const { return own_.contains(top); }

bool LinuxWindowFocus::holds_keys() {
  const unsigned long focus = input_focus(display());
  return focus != 0 && ours(root_child_of(display(), focus));
}

void LinuxWindowFocus::take(WindowHandle window, unsigned long time) {
  Display* connection = display();
  if (connection == nullptr || window == 0) return;
  watch_desktop();
  // What the server reported before comes first (a request for another window, a click).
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
  // A window manager focuses the windows it manages, by the user's rules; with none, nothing
  // focuses any window but the program itself.
  if (attributes->override_redirect == False && manager_runs(connection)) {
    pointer_retake_ = client_of(connection, top);
    {
      // Its focus changes tell when the keys leave it, for the pointer or another window.
      XErrorTrap trap(connection);
      XSelectInput(connection, pointer_retake_, FocusChangeMask);
      trap.sync();
    }
    pointer_retake_until_ = std::chrono::steady_clock::now() + RETAKE_MOMENT;
    pointer_hand_backs_ = keys_handed_back.load(std::memory_order_relaxed);
    // Tk's hand-over to the pointer may have come before this.
    pointer_retake_due_ = true;
    return;
  }
  watch_window(top);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(connection, &focus, &revert);
  if (focus == top || takes_no_clicks(connection, top)) return;
  // Without a window manager the keys follow the pointer (PointerRoot): a click into the window
  // gives it the keys already, and setting the focus would keep them from the window the user
  // clicks next.
  if (time != 0 && focus == PointerRoot) return;
  const bool from_own =
      focus != None && focus != PointerRoot && ours(root_child_of(connection, focus));
  // Windows gives a program the foreground only while it has it or got the user's last input.
  if (time == 0 && !foreground_rights_ && !from_own) return;
  {
    XErrorTrap trap(connection);
    XSetInputFocus(connection, top, RevertToParent, time);
    if (const int code = trap.sync(); code != 0) throw SystemCallError(code, trap.describe(code));
  }
  // The server drops a take at the click's time when a focus change of a later time came first:
  // a manager's answer, stamped when it sent it, to a request made before the click (fluxbox's
  // to a task list's request that reached it late). With no input of the user's after the click
  // and the pointer still on the window, the click is the last word.
  if (time != 0 && root_child_of(connection, input_focus(connection)) != top &&
      !input_after(time) && pointer_child(connection) == top) {
    set_focus(connection, top, CurrentTime);
  }
  came_from_[top] = holder_before(focus);
  arm_retake(top, from_own ? std::nullopt : std::optional<unsigned long>(came_from_[top]));
  left_program_ = false;
  switcher_grab_ = false;
  holding_ = true;
  foreground_rights_ = true;
}

// A take from another program's window arms the retake for a moment; one from a window of the
// program's own (a popup over the phone) moves an armed retake on to the new window, so that a
// manager's late change, which lands on the other program's window still, is undone there too.
void LinuxWindowFocus::arm_retake(unsigned long top, std::optional<unsigned long> from) {
  if (!from) {
    if (retake_ != 0 && std::chrono::steady_clock::now() < retake_until_) retake_ = top;
    return;
  }
  retake_ = top;
  retake_from_ = *from;
  retake_until_ = std::chrono::steady_clock::now() + RETAKE_MOMENT;
  retaken_in_passing_ = false;
  hand_backs_ = keys_handed_back.load(std::memory_order_relaxed);
  // Where the manager's focus follows the pointer, the pointer's entry into that window moves the
  // keys there: the user's own move.
  if (const Window other = root_child_of(display(), *from); other != 0 && !ours(other)) {
    XErrorTrap trap(display());
    XSelectInput(display(), other, FocusChangeMask | EnterWindowMask);
    trap.sync();
    retake_from_top_ = other;
  }
}

// The manager focused the stand-in, on the user's request, while a window of the program held the
// keys: its switcher's next entry after the window it still counts active (Alt+Tab), or the
// task list's button of the window in front, which Windows answers by going back to the window
// before. The keys go back to the other program's window the manager named active last.
void LinuxWindowFocus::on_own_entry_chosen_while_holding() {
  Display* connection = display();
  const unsigned long previous = last_other_active_;
  const Window top = previous == 0 ? 0 : root_child_of(connection, previous);
  const std::optional<XWindowAttributes> attributes =
      top == 0 ? std::nullopt : attributes_of(connection, top);
  if (!attributes || attributes->map_state != IsViewable || ours(top)) {
    on_stand_in_activated();
    return;
  }
  stand_in_->set_restored();
  drop_take_backs();
  foreground_rights_ = false;
  came_from_.clear();
  give_to(previous);
}

// A switcher's grab took the keys from the program's top-level `top`: unless the user goes on to
// pick another entry, the switch is back to the other program's window they came from, as
// Windows' Alt+Tab goes back to the window used before.
void LinuxWindowFocus::begin_switch(unsigned long top) {
  const auto found = came_from_.find(top);
  switch_back_to_ = 0;
  if (found == came_from_.end() || found->second == POINTER_ROOT) return;
  const Window from = root_child_of(display(), found->second);
  if (from != 0 && !ours(from)) switch_back_to_ = found->second;
}

// Whether `top` is the root window's child that holds the stand-in (a manager's frame for it).
bool LinuxWindowFocus::stand_in_top(unsigned long top) {
  return stand_in_ && top != 0 && root_child_of(display(), stand_in_->window()) == top;
}

// What the keys go back to when a window of the program that took them from `focus` closes.
unsigned long LinuxWindowFocus::holder_before(unsigned long focus) const {
  // The stand-in holds them only on its way to the listed window: they came from before it.
  if (stand_in_ && focus == stand_in_->window()) focus = last_other_active_;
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
  // The root window's properties tell when a manager starts (its check window) and which
  // window it names active.
  XSelectInput(connection, DefaultRootWindow(connection),
               SubstructureNotifyMask | PropertyChangeMask | FocusChangeMask);
  on_active_changed();
  sync_stand_in();
  handle_events();
}

// The stand-in while the listed window is viewable and a manager runs; none else. A new one
// for each showing, so that no manager meets a window it withdrew mapped again behind its back.
void LinuxWindowFocus::sync_stand_in() {
  stand_in_due_ = false;
  if (listed_ == 0) return;
  Display* connection = display();
  manager_check_ = running_manager(connection);
  listed_top_ = root_child_of(connection, listed_);
  unsigned long shown = 0;
  if (manager_check_ != 0 && listed_top_ != 0) {
    const std::optional<XWindowAttributes> attributes = attributes_of(connection, listed_top_);
    // A window the manager manages is in its lists already.
    if (attributes && attributes->map_state == IsViewable && attributes->override_redirect) {
      shown = listed_top_;
    }
  }
  if (stand_in_ && stand_in_->shown() == shown) return;
  stand_in_.reset();
  if (shown != 0) make_stand_in(shown);
}

void LinuxWindowFocus::make_stand_in(unsigned long shown) {
  stand_in_.emplace(display(), shown,
                    manager_check_ != 0 && manager_check_ == keys_from_mapping_under_
                        ? TaskbarStandIn::KeysFrom::mapping
                        : TaskbarStandIn::KeysFrom::management);
  if (!stand_in_->created()) stand_in_.reset();
}

// The manager restored the stand-in and gave it the keys: the user asked for the listed window.
void LinuxWindowFocus::on_stand_in_activated() {
  Display* connection = display();
  stand_in_->set_restored();
  const Window top = stand_in_->shown();
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
  if (!attributes || attributes->map_state != IsViewable) return;
  watch_window(top);
  foreground_rights_ = true;
  drop_take_backs();
  {
    XErrorTrap trap(connection);
    XRaiseWindow(connection, top);
    // Its click-through form too: that form keeps the pointer's clicks, not the user's request.
    XSetInputFocus(connection, top, RevertToParent, CurrentTime);
    if (trap.sync() != 0) return;
  }
  came_from_[top] = holder_before(last_other_active_);
  holding_ = true;
  // The program's windows kept above it go back above it, in their order.
  restack_due_ = true;
  select_raw_input();
}

// A close from the task list, passed on as the manager would have sent it to the listed window.
void LinuxWindowFocus::on_stand_in_closed(unsigned long time) {
  Display* connection = display();
  XErrorTrap trap(connection);
  send_protocol_message(connection, stand_in_->shown(), "WM_DELETE_WINDOW", time);
  trap.sync();
}

// The manager named another window active. Once it is another program's, the restored stand-in
// is minimized again: the manager, which no longer counts it focused, hands nothing on for it.
void LinuxWindowFocus::on_active_changed() {
  Display* connection = display();
  const unsigned long active = active_window(connection);
  if (!names_another_program(active)) return;
  if (switch_back_to_ != 0) {
    switch_check_due_ = true;
    return;
  }
  note_other_active(active);
}

// Whether the manager's active window `active` is another program's: not none, the stand-in, or
// the override-redirect window of the program's that holds the keys, which some managers name.
bool LinuxWindowFocus::names_another_program(unsigned long active) {
  if (active == 0 || (stand_in_ && active == stand_in_->window())) return false;
  return !ours(root_child_of(display(), active));
}

void LinuxWindowFocus::note_other_active(unsigned long active) {
  last_other_active_ = active;
  left_program_ = false;  // the keys reached that window
  if (stand_in_ && stand_in_->restored()) stand_in_->minimize();
}

// Whether the switch the manager's naming of a window came in is over: no modifier key is down
// (the round trip also brings in every report made before it, a second Tab's among them).
bool LinuxWindowFocus::switch_ended() {
  Display* connection = display();
  char keys[32] = {};
  XQueryKeymap(connection, keys);
  for (int keycode = 8; keycode < 256; ++keycode) {
    const bool down = (static_cast<unsigned char>(keys[keycode / 8]) & (1U << (keycode % 8))) != 0;
    if (down && modifier_key(connection, keycode)) return false;
  }
  return XQLength(connection) == 0;
}

// The switch ended with the window the manager names active now: where the keys go unless the
// user picked it (a further Tab, a click, a request cleared the switch back).
void LinuxWindowFocus::end_switch() {
  switch_check_due_ = false;
  const unsigned long back = std::exchange(switch_back_to_, 0);
  Display* connection = display();
  const unsigned long active = active_window(connection);
  if (!names_another_program(active)) return;
  if (back != 0 && root_child_of(connection, back) != root_child_of(connection, active)) {
    // The switcher's pick from the program's window went elsewhere than where the keys came
    // from: the manager counted another window as the one in front, or none.
    const Window top = root_child_of(connection, back);
    const std::optional<XWindowAttributes> attributes =
        top == 0 ? std::nullopt : attributes_of(connection, top);
    if (attributes && attributes->map_state == IsViewable) {
      // And directly, after the request: xfwm4, where its focus follows the pointer, leaves the
      // keys where its switcher put them.
      give_to(back);
      set_focus(connection, back, CurrentTime);
      return;
    }
  }
  note_other_active(active);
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
        // only reaches it through the pointer), the state the manager gives it, and a close.
        if (event.type == FocusIn && event.xfocus.mode != NotifyGrab &&
            event.xfocus.mode != NotifyUngrab && event.xfocus.detail != NotifyPointer &&
            event.xfocus.detail != NotifyInferior) {
          if (std::exchange(left_program_, false) && std::exchange(switcher_grab_, false)) {
            on_own_entry_chosen_while_holding();
          } else {
            on_stand_in_activated();
          }
        } else if (event.type == PropertyNotify && event.xproperty.atom == wm_state) {
          if (!stand_in_->on_state_changed()) {
            // Restored where it should lie minimized: one that the manager minimizes instead.
            keys_from_mapping_under_ = manager_check_;
            const unsigned long shown = stand_in_->shown();
            stand_in_.reset();
            make_stand_in(shown);
          }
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
          // A grab of the keyboard by another client (a manager's Alt+Tab or another key it acts
          // on) is the user's input: what the manager does with the keys then is the user's.
          if (event.xfocus.mode == NotifyGrab) {
            if (ours(event.xfocus.window)) {
              switcher_grab_ = false;  // the program's own (a menu's)
            } else {
              drop_take_backs();
            }
            break;
          }
          if (event.xfocus.window == root) {
            if (pointer_retake_ != 0) pointer_retake_due_ = true;
            // The focus landed in a window below the root: a manager's change that went through
            // the root or PointerRoot ends there.
            if (retake_ != 0 && (event.xfocus.detail == NotifyVirtual ||
                                 event.xfocus.detail == NotifyNonlinearVirtual)) {
              retake_check_due_ = true;
            }
            break;
          }
          if (event.xfocus.detail == NotifyPointer) break;
          // The keys landed on a window the program watches: another program's, or back on its own.
          left_program_ = false;
          if (!ours(event.xfocus.window)) {
            if (retake_ != 0) retake_check_due_ = true;
            break;
          }
          holding_ = true;
          break;
        case FocusOut:
          if (pointer_retake_ != 0 && event.xfocus.window == pointer_retake_) {
            pointer_retake_due_ = true;
          }
          if (event.xfocus.window == root || !ours(event.xfocus.window)) break;
          if (event.xfocus.detail != NotifyPointer && event.xfocus.detail != NotifyInferior) {
            // A grab of the keyboard away from the program's window: a switcher's, unless the
            // program's own (its window reports that next).
            if (event.xfocus.mode == NotifyGrab) {
              switcher_grab_ = true;
              begin_switch(event.xfocus.window);
            }
            holding_ = false;
            left_program_ = true;
            if (event.xfocus.mode == NotifyNormal && event.xfocus.window == retake_) {
              retake_check_due_ = true;
            }
          }
          break;
        case EnterNotify:
          // The pointer entered the window the keys came from: where the manager's focus follows
          // the pointer, it gives that window the keys now, on the user's move.
          if (event.xcrossing.window == retake_from_top_ && event.xcrossing.mode == NotifyNormal &&
              event.xcrossing.detail != NotifyInferior) {
            retake_ = 0;
          }
          break;
        case PropertyNotify:
          if (event.xproperty.window == root && event.xproperty.atom == manager_check) {
            stand_in_due_ = true;
          } else if (event.xproperty.window == root && event.xproperty.atom == activate) {
            on_active_changed();
          }
          break;
        case ClientMessage:
          if (event.xclient.message_type == activate && event.xclient.window != root) {
            on_activation_request(
                event.xclient.window, event.xclient.data.l[0],
                static_cast<unsigned long>(event.xclient.data.l[1]) & 0xFFFFFFFFUL);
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
              // Keys typed into the program's window are no input elsewhere. Where the keys were
              // then is what the reports before this one told: the focus read now may have moved
              // on since (a manager's late change, queued behind the keys).
              if (!holding_) {
                drop_take_backs();
                foreground_rights_ = false;
                // A key of the switcher's beyond the first Tab (another Tab, an arrow): the user
                // picks the window, the program's own entry too.
                if (!modifier_key(connection, raw->detail)) {
                  switch_back_to_ = 0;
                  switcher_grab_ = false;
                }
              }
            }
            XFreeEventData(connection, &event.xcookie);
          }
          break;
        default:
          break;
      }
    }
    if (retake_check_due_) check_focus_taken_back();
    if (pointer_retake_due_) check_keys_left_to_pointer();
    if (stand_in_due_) sync_stand_in();
    if (restack_due_) restack();
    if (retake_ != 0 && std::chrono::steady_clock::now() >= retake_until_) retake_ = 0;
    if (pointer_retake_ != 0 && std::chrono::steady_clock::now() >= pointer_retake_until_) {
      pointer_retake_ = 0;
    }
    select_raw_input();
    // After the selection, so that a modifier's release after the check reports.
    if (switch_check_due_ && XQLength(connection) == 0 && switch_ended()) end_switch();
  } while (XQLength(connection) > 0);
  handling_ = false;
}

// A press anywhere on the screen, as the server reports it to every client that asks.
// Whether the user pressed a button or a key (as far as the raw reports read so far tell) after the
// server time `time`; times wrap around after 49 days.
bool LinuxWindowFocus::input_after(unsigned long time) const {
  return last_input_time_ != 0 &&
         static_cast<std::int32_t>(static_cast<std::uint32_t>(last_input_time_ - time)) > 0;
}

void LinuxWindowFocus::on_raw_press(unsigned long time) {
  last_input_time_ = time;
  // A click (on a task list among others) is no switcher's.
  switcher_grab_ = false;
  switch_back_to_ = 0;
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
  drop_take_backs();
  if (!holds_keys()) return;
  // The user went elsewhere: no window of the program that closes later pulls the keys back.
  came_from_.clear();
  holding_ = false;
  if (!manager_runs(connection)) {
    set_focus(connection, POINTER_ROOT, time);
  } else if (child != 0) {
    // A manager that believes the window focused already does nothing on the click. One that
    // names no window active may have learnt only from the click itself that the keys left it:
    // kwin reads the focus change of the take when its next event wakes it, and by then the
    // click went through to the window it still counted active, with no grab of its to act on.
    // One that names the program's window active may have set up its grab for clicks into the
    // other windows only after this click went through (mutter on a busy machine), and one that
    // names a third window active, after it moved its record there when the program took the keys
    // (fluxbox, to the window used before), may not act on it either. The focus is set at the
    // click's time, so that a manager's own answer to the click, made later, still decides.
    const Window client = client_of(connection, child);
    if (active_window(connection) == client || takes_keys_on_click(connection, client)) {
      set_focus(connection, client, time);
    }
  }
}

void LinuxWindowFocus::on_activation_request(unsigned long target, long source,
                                             unsigned long time) {
  switcher_grab_ = false;  // a task list's or a pager's request
  switch_back_to_ = 0;
  Display* connection = display();
  if (ours(root_child_of(connection, target))) return;
  // A request for the stand-in is one for the listed window: the manager, which focuses the
  // stand-in, hands it on.
  if (stand_in_ && target == stand_in_->window()) {
    foreground_rights_ = true;
    return;
  }
  foreground_rights_ = false;
  drop_take_backs();
  if (!holds_keys()) return;
  came_from_.clear();
  holding_ = false;
  // The user's own request (a taskbar, a pager), or one the manager ignores since its record
  // names the window focused already.
  // At the request's time, not now: read late (beside the press of a click into the program's
  // window that came after it), it must not outweigh that click's take.
  if (source == FROM_PAGER || active_window(connection) == target) {
    set_focus(connection, target, time);
  }
}

// A manager may finish a focus change of its own (begun for the window the program took the
// keys from) after the program took them, and mutter may do so twice: without any input of the
// user's since, the keys go back to the program's window, each time within the moment. Keys
// taken from the pointer go back once if they land on it again: Tk hands them to the pointer as
// it leaves a top-level of the program's that claimed them, and that request, asked for before
// the press that took them but sent over Tk's own connection, may reach the server after the take.
void LinuxWindowFocus::check_focus_taken_back() {
  const unsigned long top = retake_;
  // Input of the user's since (a switcher's grab among the reports) disarmed it already.
  if (top == 0) {
    retake_check_due_ = false;
    return;
  }
  // The program gave the keys away itself since it took them: they stay where it gave them. And
  // past the moment after the take, a change is no reaction to it.
  if (take_back_lapsed(hand_backs_, retake_until_)) {
    retake_ = 0;
    retake_check_due_ = false;
    return;
  }
  const std::optional<unsigned long> read = holder_after_reports();
  if (!read) return;
  retake_check_due_ = false;
  Display* connection = display();
  // On its way still (the root, PointerRoot, a manager's own window): the root's focus change
  // tells where it lands.
  const Window holder = *read;
  if (retake_from_ == POINTER_ROOT) {
    // The take's own report leaves it armed; the keys landing anywhere else disarm it.
    if (holder == 0 || holder == DefaultRootWindow(connection)) {
      retake_in_passing(top);
      retake_ = 0;
    } else if (!ours(holder)) {
      retake_ = 0;
    }
    return;
  }
  const std::optional<XWindowAttributes> held =
      holder == 0 ? std::nullopt : attributes_of(connection, holder);
  if (holder == 0 || holder == DefaultRootWindow(connection) || !held ||
      !application_window(connection, holder, *held) || stand_in_top(holder)) {
    // And the window it came from tells when it lands there (arm_retake).
    // Keys left on the root or PointerRoot may stay there (some managers move them on, some
    // never do): the program's window takes them back at once, the first time; a manager that
    // moves them on later is still undone where they land.
    if (holder == 0 || holder == DefaultRootWindow(connection)) retake_in_passing(top);
    return;
  }
  // Landed on another window: the manager's own doing for the user, or another program's.
  if (holder != root_child_of(connection, retake_from_)) {
    retake_ = 0;
    return;
  }
  retake_now(top);
}

// The root window's child that holds the keys now (0 for none or PointerRoot); none while reports
// made before the reading wait. The reading is a round trip: reports made before it (a switcher's
// grab, the user's keys) are in the queue now, and come first; the keys are looked for again
// after them.
std::optional<unsigned long> LinuxWindowFocus::holder_after_reports() {
  Display* connection = display();
  const unsigned long focus = input_focus(connection);
  if (XQLength(connection) > 0) return std::nullopt;
  return focus == 0 ? 0 : root_child_of(connection, focus);
}

// Keys that reached the root or PointerRoot after the program focused a managed top-level go
// back to it once; keys that reached any other window end the watch.
void LinuxWindowFocus::check_keys_left_to_pointer() {
  const unsigned long client = pointer_retake_;
  if (client == 0 || take_back_lapsed(pointer_hand_backs_, pointer_retake_until_)) {
    pointer_retake_ = 0;
    pointer_retake_due_ = false;
    return;
  }
  const std::optional<unsigned long> read = holder_after_reports();
  if (!read) return;
  pointer_retake_due_ = false;
  Display* connection = display();
  const Window holder = *read;
  if (holder != 0 && holder != DefaultRootWindow(connection)) {
    if (holder != root_child_of(connection, client)) pointer_retake_ = 0;
    return;
  }
  pointer_retake_ = 0;
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, client);
  if (attributes && attributes->map_state == IsViewable) set_focus(connection, client, CurrentTime);
}

void LinuxWindowFocus::drop_take_backs() {
  retake_ = 0;
  pointer_retake_ = 0;
}

// The program's window `top` takes the keys back, if it still shows.
void LinuxWindowFocus::retake_now(unsigned long top) {
  Display* connection = display();
  const std::optional<XWindowAttributes> attributes = attributes_of(connection, top);
  if (attributes && attributes->map_state == IsViewable) {
    set_focus(connection, top, CurrentTime);
    holding_ = true;
  }
}

// Keys left on the root or PointerRoot are taken back at once, the first time only.
void LinuxWindowFocus::retake_in_passing(unsigned long top) {
  if (std::exchange(retaken_in_passing_, true)) return;
  retake_now(top);
}

void LinuxWindowFocus::on_closed(unsigned long top) {
  if (retake_ == top) retake_ = 0;
  const auto found = came_from_.find(top);
  if (found == came_from_.end()) return;
  const unsigned long previous = found->second;
  came_from_.erase(found);
  for (auto& [window, before] : came_from_) {
    if (before == top || root_child_of(display(), before) == top) before = previous;
  }
  // Keys that went nowhere are handed back: the focus reverted to the root, or a manager put it
  // on a window of its own; a window the user works in keeps them.
  Display* connection = display();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(connection, &focus, &revert);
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
  hand_back_to(previous);
}

// The keys go back to `window` as a top-level of the program's goes; the program's end may give
// them once more (settle_end_hand_back).
void LinuxWindowFocus::hand_back_to(unsigned long window) {
  give_to(window);
  handed_back_to_ = window;
  handed_back_at_ = std::chrono::steady_clock::now();
}

void LinuxWindowFocus::give_to(unsigned long window) {
  Display* connection = display();
  if (window == POINTER_ROOT) {
    set_focus(connection, POINTER_ROOT, CurrentTime);
    holding_ = false;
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
  if (holding_ || !manager_runs(connection) || active_window(connection) == window) {
    set_focus(connection, window, CurrentTime);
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
