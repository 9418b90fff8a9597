/*
 * Looks up windows through Win32 and sends key presses. Zero stands for no window. Other programs
 * own these windows and may close them at any moment, so the lookups by handle report failure as
 * zero or an empty optional instead of throwing. Nothing is cached between calls.
 */
#include "platform/desktop_windows.h"

#include "platform/keyboard_hook.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {

using windows::from_hwnd;
using windows::to_hwnd;

WindowHandle WindowsDesktopWindows::top_level(WindowHandle window) {
  if (window == 0 || !IsWindow(to_hwnd(window))) return 0;
  // GA_ROOT follows parents but not owners: a child control yields the window that contains it,
  // while an owned dialog yields itself.
  HWND root = GetAncestor(to_hwnd(window), GA_ROOT);
  return root != nullptr ? from_hwnd(root) : window;
}

WindowHandle WindowsDesktopWindows::foreground() { return from_hwnd(GetForegroundWindow()); }

std::optional<std::string> WindowsDesktopWindows::process_image(WindowHandle window) {
  DWORD process_id = 0;
  if (window == 0 || GetWindowThreadProcessId(to_hwnd(window), &process_id) == 0) {
    return std::nullopt;
  }
  // The limited query right is enough for the image path, and Windows grants it for more processes
  // than the full query right.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return std::nullopt;
  std::wstring path(32768, L'\0');
  // Goes in as the buffer's capacity in characters and comes back as the path's length without the
  // terminator, which is why the string is then cut to it.
  DWORD size = static_cast<DWORD>(path.size());
  const bool found = QueryFullProcessImageNameW(process, 0, path.data(), &size) != 0;
  CloseHandle(process);
  if (!found) return std::nullopt;
  path.resize(size);
  return windows::narrow(path);
}

namespace {

BOOL CALLBACK add_visible(HWND window, LPARAM list) {
  if (IsWindowVisible(window)) {
    reinterpret_cast<std::vector<WindowHandle>*>(list)->push_back(from_hwnd(window));
  }
  return TRUE;
}

}  // namespace

// EnumWindows walks the top-level windows in Z order, the frontmost first.
std::vector<WindowHandle> WindowsDesktopWindows::visible_windows() {
  std::vector<WindowHandle> list;
  EnumWindows(add_visible, reinterpret_cast<LPARAM>(&list));
  return list;
}

std::optional<Rect> WindowsDesktopWindows::window_rect(WindowHandle window) {
  RECT area{};
  if (window == 0 || !GetWindowRect(to_hwnd(window), &area)) return std::nullopt;
  // RECT holds edges, with right and bottom exclusive: left 100 and right 900 give a width of 800.
  return Rect{area.left, area.top, area.right - area.left, area.bottom - area.top};
}

bool WindowsDesktopWindows::focus(WindowHandle window) {
  return window != 0 && SetForegroundWindow(to_hwnd(window)) != 0;
}

bool WindowsDesktopWindows::key_down(int virtual_key) {
  // The high bit says that the key is down now. The low bit, which hints at a press since an
  // earlier call, is masked out.
  return (static_cast<unsigned short>(GetAsyncKeyState(virtual_key)) & 0x8000U) != 0;
}

// One press and release in a single call, by scan code as from a keyboard: the game reads the
// keyboard, not its window's messages. The caller checks that `window` is in front.
bool WindowsDesktopWindows::send_key(WindowHandle window, int virtual_key) {
  if (window == 0) return false;
  const unsigned scan = scan_code(virtual_key);
  return scan != 0 && send_scan_codes({{scan, true}, {scan, false}});
}

}  // namespace wendral::platform
