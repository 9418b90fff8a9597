#include "platform/desktop_windows.h"

#if !defined(_WIN32)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/unicode_text.h"

namespace wendral::platform {

const std::set<std::string>& game_executables() {
  static const std::set<std::string> names{"scum.exe", "scum-win64-shipping.exe"};
  return names;
}

bool is_game_executable(const std::optional<std::string>& path) {
  if (!path || path->empty()) return false;
  std::string_view name = *path;
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) {
    name = name.substr(slash + 1);
  } else if (name.size() >= 2 && name[1] == ':' &&
             ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
    name = name.substr(2);
  }
  return game_executables().contains(core::case_fold(name));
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

}  // namespace

std::optional<std::string> process_image_path(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink(folder / "exe", error);
  if (!error && !exe.empty()) return exe.string();
  std::ifstream cmdline(folder / "cmdline", std::ios::binary);
  if (!cmdline) return std::nullopt;
  std::string first;
  std::getline(cmdline, first, '\0');
  if (first.empty()) return std::nullopt;
  return first;
}

LinuxDesktopWindows::LinuxDesktopWindows(std::optional<std::string> display_name)
    : display_(open_display(display_name)) {}

std::optional<unsigned long> LinuxDesktopWindows::cardinal_property(WindowHandle window,
                                                                    const char* name) {
  Display* display = display_.get();
  XErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display, name, False);
  const int status = XGetWindowProperty(display, window, atom, 0, 1, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data);
  std::optional<unsigned long> value;
  if (status == Success && data != nullptr && count >= 1 && format == 32) {
    value = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data != nullptr) XFree(data);
  if (trap.sync() != 0) return std::nullopt;
  return value;
}

std::vector<unsigned long> LinuxDesktopWindows::window_list_property(const char* name) {
  Display* display = display_.get();
  XErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> list;
  const Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 65536, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    list.assign(items, items + count);
  }
  if (data != nullptr) XFree(data);
  trap.sync();
  return list;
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
  const unsigned long under = keys_follow_pointer() ? pointer_top_level() : 0;
  return under == 0 ? 0 : top_level(under);
}

bool LinuxDesktopWindows::keys_follow_pointer() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display_.get(), &focus, &revert);
  return focus == PointerRoot &&
         !cardinal_property(DefaultRootWindow(display_.get()), "_NET_SUPPORTING_WM_CHECK");
}

unsigned long LinuxDesktopWindows::pointer_top_level() {
  Window root = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(display_.get(), DefaultRootWindow(display_.get()), &root, &child, &root_x, &root_y,
                &x, &y, &mask);
  return child;
}

std::optional<std::string> LinuxDesktopWindows::process_image(WindowHandle window) {
  if (!display_ || window == 0) return std::nullopt;
  const auto pid = cardinal_property(window, "_NET_WM_PID");
  if (!pid) return std::nullopt;
  return process_image_path(static_cast<long>(*pid));
}

std::vector<WindowHandle> LinuxDesktopWindows::visible_windows() {
  std::vector<WindowHandle> windows;
  if (!display_) return windows;
  const std::vector<unsigned long> stacking = window_list_property("_NET_CLIENT_LIST_STACKING");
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

bool LinuxDesktopWindows::focus(WindowHandle window) {
  if (!display_ || window == 0) return false;
  XErrorTrap trap(display_.get());
  // With no manager, keys given back to the window under the pointer follow the pointer again,
  // as they did before the program took them; set on the window, they would stay there for good.
  const bool under_pointer =
      !cardinal_property(DefaultRootWindow(display_.get()), "_NET_SUPPORTING_WM_CHECK") &&
      pointer_top_level() == root_child_of(display_.get(), window);
  if (under_pointer) {
    XSetInputFocus(display_.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  } else {
    XSetInputFocus(display_.get(), window, RevertToParent, CurrentTime);
  }
  return trap.sync() == 0;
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
