#include "platform/desktop_windows.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#endif

#include <array>
#include <chrono>

#include "core/unicode_text.h"
#if !defined(_WIN32)
#include "platform/wine_process.h"
#include "platform/x11_properties.h"
#endif

namespace wendral::platform {

const std::set<std::string>& game_executables() {
  static const std::set<std::string> names{"scum.exe", "scum-win64-shipping.exe"};
  return names;
}

std::string_view windows_file_name(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) return path.substr(slash + 1);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return path.substr(2);
  }
  return path;
}

bool is_game_executable(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  return game_executables().contains(core::case_fold(windows_file_name(*path)));
}

#if !defined(_WIN32)

namespace {

// The keysyms of a virtual key, for the few keys the keyboard queries ask about.
std::vector<KeySym> keysyms_of(int virtual_key) {
  switch (virtual_key) {
    case virtual_key::SHIFT:
      return {XK_Shift_L, XK_Shift_R};
    case virtual_key::CONTROL:
      return {XK_Control_L, XK_Control_R};
    case virtual_key::ALT:
      return {XK_Alt_L, XK_Alt_R};
    case virtual_key::LEFT_WIN:
      return {XK_Super_L};
    case virtual_key::RIGHT_WIN:
      return {XK_Super_R};
    default:
      break;
  }
  if ((virtual_key >= 'A' && virtual_key <= 'Z') || (virtual_key >= '0' && virtual_key <= '9')) {
    return {static_cast<KeySym>(virtual_key >= 'A' ? virtual_key - 'A' + 'a' : virtual_key)};
  }
  return {};
}

// Whether the window refuses an X focus set on it from outside (WM_HINTS input False): told it
// may take the focus, its program sets it itself (ICCCM's globally active model, Wine's windows).
bool refuses_input(Display* display, Window window) {
  XErrorTrap trap(display);
  XWMHints* hints = XGetWMHints(display, window);
  const bool refuses = hints != nullptr && (hints->flags & InputHint) != 0 && hints->input == 0;
  if (hints != nullptr) XFree(hints);
  return trap.sync() == 0 && refuses;
}

}  // namespace

std::optional<std::string> process_image_path(long pid) {
  const std::optional<ProcessView> process = read_process(pid);
  if (!process) return std::nullopt;
  return running_image(*process);
}

LinuxDesktopWindows::LinuxDesktopWindows(std::optional<std::string> display_name)
    : display_(open_display(display_name)) {}

std::optional<unsigned long> LinuxDesktopWindows::cardinal_property(WindowHandle window,
                                                                    const char* name) {
  return first_item(display_.get(), window, name);
}

std::vector<unsigned long> LinuxDesktopWindows::window_list_property(const char* name) {
  return root_list_property(name, XA_WINDOW);
}

std::vector<unsigned long> LinuxDesktopWindows::root_list_property(const char* name,
                                                                   unsigned long wanted) {
  return property_items(display_.get(), DefaultRootWindow(display_.get()), name, wanted)
      .value_or(std::vector<unsigned long>{});
}

bool LinuxDesktopWindows::has_property(WindowHandle window, const char* name) {
  Display* display = display_.get();
  XErrorTrap trap(display);
  int count = 0;
  Atom* atoms = XListProperties(display, window, &count);
  const Atom wanted = XInternAtom(display, name, True);
  bool found = false;
  for (int i = 0; i < count && wanted != None; ++i) found = found || atoms[i] == wanted;
  if (atoms != nullptr) XFree(atoms);
  return trap.sync() == 0 && found;
}

WindowHandle LinuxDesktopWindows::top_level(WindowHandle window) {
  if (!display_ || window == 0) return 0;
  Window current = window;
  // Walk up to the client window the window manager knows (WM_STATE), else to the root's child.
  for (int depth = 0; depth < 64; ++depth) {
    if (has_property(current, "WM_STATE")) return current;
    const std::optional<unsigned long> parent = parent_window(display_.get(), current);
    if (!parent) return 0;
    if (*parent == 0) return current;
    current = *parent;
  }
  return 0;
}

WindowHandle LinuxDesktopWindows::foreground() {
  if (!display_) return 0;
  // While a window the manager does not manage (the phone, its popups) holds the X focus, some
  // managers name no window active and others still the one they focused last; with no manager
  // there is none to name anything: the X focus tells then.
  const unsigned long focus = input_focus(display_.get());
  if (focus != 0) {
    const unsigned long outer = root_child_of(display_.get(), focus);
    XErrorTrap trap(display_.get());
    XWindowAttributes attributes{};
    if (outer != 0 && XGetWindowAttributes(display_.get(), outer, &attributes) != 0 &&
        trap.sync() == 0 && attributes.override_redirect == True) {
      return top_level(focus);
    }
  }
  const auto active = cardinal_property(DefaultRootWindow(display_.get()), "_NET_ACTIVE_WINDOW");
  if (active && *active != 0) return top_level(*active);
  if (focus != 0) return top_level(focus);
  // No manager, keys that follow the pointer: the window under it has them.
  const unsigned long under = keys_follow_pointer() ? pointer_child(display_.get()) : 0;
  return under == 0 ? 0 : top_level(under);
}

bool LinuxDesktopWindows::keys_follow_pointer() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_.get(), &focus, &revert);
  return focus == PointerRoot &&
         !cardinal_property(DefaultRootWindow(display_.get()), "_NET_SUPPORTING_WM_CHECK");
}

std::optional<std::string> LinuxDesktopWindows::process_image(WindowHandle window) {
  if (!display_ || window == 0) return std::nullopt;
  const auto pid = cardinal_property(window, "_NET_WM_PID");
  if (!pid) return std::nullopt;
  return process_image_path(static_cast<long>(*pid));
}

std::optional<std::filesystem::path> LinuxDesktopWindows::program_local_app_data(
    WindowHandle window) {
  if (!display_ || window == 0) return std::nullopt;
  const auto pid = cardinal_property(window, "_NET_WM_PID");
  if (!pid) return std::nullopt;
  return process_local_app_data(static_cast<long>(*pid));
}

std::vector<WindowHandle> LinuxDesktopWindows::visible_windows() {
  std::vector<WindowHandle> windows;
  if (!display_) return windows;
  std::vector<unsigned long> stacking = window_list_property("_NET_CLIENT_LIST_STACKING");
  // With no window manager there is no task list: the root's children are the programs'
  // windows, in the server's stacking order (menus and popups, override-redirect, are none).
  if (stacking.empty() &&
      !cardinal_property(DefaultRootWindow(display_.get()), "_NET_SUPPORTING_WM_CHECK")) {
    XErrorTrap trap(display_.get());
    for (const unsigned long window : root_children(display_.get())) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_.get(), window, &attributes) != 0 &&
          attributes.override_redirect == False) {
        stacking.push_back(window);
      }
    }
    trap.sync();
  }
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    XErrorTrap trap(display_.get());
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_.get(), *it, &attributes) != 0 && trap.sync() == 0 &&
        attributes.map_state == IsViewable) {
      windows.push_back(*it);
    }
  }
  return windows;
}

std::optional<Rect> LinuxDesktopWindows::window_rect(WindowHandle window) {
  if (!display_ || window == 0) return std::nullopt;
  Display* display = display_.get();
  XErrorTrap trap(display);
  XWindowAttributes attributes{};
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XGetWindowAttributes(display, window, &attributes) == 0 ||
      !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) ||
      trap.sync() != 0) {
    return std::nullopt;
  }
  return Rect{x, y, attributes.width, attributes.height};
}

bool LinuxDesktopWindows::manager_activates(WindowHandle window) {
  if (!managed_by_window_manager(display_.get(), window)) return false;
  const Atom active = XInternAtom(display_.get(), "_NET_ACTIVE_WINDOW", False);
  for (const unsigned long atom : root_list_property("_NET_SUPPORTED", XA_ATOM)) {
    if (atom == active) return true;
  }
  return false;
}

bool LinuxDesktopWindows::takes_focus_itself(WindowHandle window) {
  Display* display = display_.get();
  XErrorTrap trap(display);
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    const Atom take_focus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    for (int i = 0; i < count; ++i) found = found || protocols[i] == take_focus;
  }
  if (protocols != nullptr) XFree(protocols);
  return trap.sync() == 0 && found;
}

bool LinuxDesktopWindows::focus(WindowHandle window) {
  if (!display_ || window == 0) return false;
  Display* display = display_.get();
  // A manager that names the window active already (it keeps its record while an override-redirect
  // window of ours holds the keys) would change nothing on a request: the focus is set directly.
  if (manager_activates(window) &&
      cardinal_property(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW") != window)
    return activate_through_manager(window);
  const bool takes_focus = takes_focus_itself(window);
  // A program that sets its focus itself is only told: Wine takes its own foreground first and
  // the X focus then. An X focus set ahead of that, taken from another window of the same Wine,
  // makes that window's Wine, seeing it leave, give the foreground to its desktop, and now and
  // then after the new window had it: the keys would reach no window.
  const bool sets_own_focus = takes_focus && refuses_input(display, window);
  XErrorTrap trap(display);
  // With no manager, keys given back to the window under the pointer follow the pointer again,
  // as they did before the program took them; set on the window, they would stay there for good.
  // A program that waits to be told it may take the focus (Wine's windows) is told instead.
  const bool under_pointer =
      !takes_focus && !cardinal_property(DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK") &&
      pointer_child(display) == root_child_of(display, window);
  if (under_pointer) {
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
  } else if (!sets_own_focus) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
  if (takes_focus) {
    // No manager tells it, as one would, that it may take the focus now.
    send_protocol_message(display, window, "WM_TAKE_FOCUS", CurrentTime);
  }
  return trap.sync() == 0;
}

// A window the manager manages is activated by the manager: a program that takes the focus when
// told (Wine's windows) ignores an X focus set behind the manager's back. The manager answers by
// naming the window active, which the wait sees in the root's property change (at most
// ACTIVATION_WAIT_MS; a manager that does not act by then refused).
bool LinuxDesktopWindows::activate_through_manager(WindowHandle window) {
  Display* display = display_.get();
  const Window root = DefaultRootWindow(display);
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  // Each request is answered within its own trap (traps do not nest); the wait makes none.
  const auto select_changes = [&](long mask) {
    XErrorTrap trap(display);
    XSelectInput(display, root, mask);
    return trap.sync() == 0;
  };
  bool sent = select_changes(PropertyChangeMask);
  if (sent) {
    XErrorTrap trap(display);
    // Fluxbox stamps the WM_TAKE_FOCUS it sends a program that takes the focus itself (Wine's
    // windows) with the time of the last event it read, which may be older than a focus it set
    // since (the stand-in's): the server then drops the program's focus at that time. A change
    // of the window's state, appending nothing and read before the request, brings that time up
    // to now.
    const Atom state = XInternAtom(display, "WM_STATE", False);
    XChangeProperty(display, window, state, state, 32, PropModeAppend, nullptr, 0);
    // On the user's behalf (2): the hand-back follows the user's action.
    send_manager_request(display, window, "_NET_ACTIVE_WINDOW", {2, CurrentTime});
    sent = trap.sync() == 0;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ACTIVATION_WAIT_MS);
  bool activated = sent && cardinal_property(root, "_NET_ACTIVE_WINDOW") == window;
  while (sent && !activated) {
    while (!activated && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      activated = event.type == PropertyNotify && event.xproperty.atom == active &&
                  cardinal_property(root, "_NET_ACTIVE_WINDOW") == window;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (activated || left.count() <= 0) break;
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    ::poll(&wait, 1, static_cast<int>(left.count()));
  }
  select_changes(NoEventMask);
  XSync(display, True);  // the changes reported meanwhile are of no further use
  return activated;
}

bool LinuxDesktopWindows::key_down(int virtual_key) {
  if (!display_) return false;
  std::array<char, 32> keys{};
  XQueryKeymap(display_.get(), keys.data());
  for (const KeySym keysym : keysyms_of(virtual_key)) {
    const KeyCode code = XKeysymToKeycode(display_.get(), keysym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

#endif  // !defined(_WIN32)

WindowHandle FakeDesktopWindows::top_level(WindowHandle window) {
  for (int depth = 0; window != 0 && depth < 64; ++depth) {
    const auto found = windows.find(window);
    if (found == windows.end()) return 0;
    if (found->second.parent == 0) return window;
    window = found->second.parent;
  }
  return 0;
}

std::optional<std::string> FakeDesktopWindows::process_image(WindowHandle window) {
  const auto found = windows.find(window);
  if (found == windows.end()) return std::nullopt;
  return found->second.image;
}

std::vector<WindowHandle> FakeDesktopWindows::visible_windows() {
  std::vector<WindowHandle> list;
  for (const WindowHandle window : stacking) {
    const auto found = windows.find(window);
    if (found != windows.end() && found->second.visible) list.push_back(window);
  }
  return list;
}

std::optional<std::filesystem::path> FakeDesktopWindows::program_local_app_data(
    WindowHandle window) {
  const auto found = program_folders.find(window);
  if (found == program_folders.end()) return std::nullopt;
  return found->second;
}

std::optional<Rect> FakeDesktopWindows::window_rect(WindowHandle window) {
  const auto found = windows.find(window);
  if (found == windows.end()) return std::nullopt;
  return found->second.rect;
}

bool FakeDesktopWindows::focus(WindowHandle window) {
  focus_requests.push_back(window);
  if (refuse_focus || !windows.contains(window)) return false;
  focused = window;
  return true;
}

bool FakeDesktopWindows::send_key(WindowHandle window, int virtual_key) {
  sent.push_back(std::to_string(window) + ":" + std::to_string(virtual_key));
  return true;
}

}  // namespace wendral::platform
