#include "platform/window_styles.h"

#include "platform/windows/windows_text.h"

namespace wendral::platform {

using windows::to_hwnd;

WindowHandle WindowsWindowStyles::top_level(WindowHandle native) {
  HWND root = GetAncestor(to_hwnd(native), GA_ROOT);
  return root != nullptr ? windows::from_hwnd(root) : native;
}

long long WindowsWindowStyles::style(WindowHandle window) {
  SetLastError(0);
  const LONG_PTR value = GetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE);
  last_error_ = static_cast<int>(GetLastError());
  return static_cast<long long>(value);
}

// Like the system call: the previous bits, 0 with last_error() set on failure (a previous value
// of 0 is told apart by the error code, which is cleared first).
long long WindowsWindowStyles::set_style(WindowHandle window, long long value) {
  SetLastError(0);
  const LONG_PTR previous =
      SetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE, static_cast<LONG_PTR>(value));
  last_error_ = static_cast<int>(GetLastError());
  // A changed frame style takes effect only after the frame is recomputed.
  if (last_error_ == 0) {
    SetWindowPos(to_hwnd(window), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  return static_cast<long long>(previous);
}

void WindowsWindowStyles::clear_last_error() {
  SetLastError(0);
  last_error_ = 0;
}

std::string WindowsWindowStyles::error_text(int code) const {
  return windows::error_text(static_cast<DWORD>(code));
}

bool WindowsWindowStyles::visible(WindowHandle window) {
  return IsWindowVisible(to_hwnd(window)) != 0;
}

bool WindowsWindowStyles::minimized(WindowHandle window) { return IsIconic(to_hwnd(window)) != 0; }

void WindowsWindowStyles::show(WindowHandle window, ShowCommand command) {
  ShowWindow(to_hwnd(window), static_cast<int>(command));
}

std::optional<bool> WindowsWindowStyles::cursor_showing() {
  CURSORINFO info{};
  info.cbSize = sizeof(info);
  if (!GetCursorInfo(&info)) return std::nullopt;
  return (info.flags & CURSOR_SHOWING) != 0;
}

std::optional<ScreenPoint> WindowsWindowStyles::pointer_position() {
  POINT point{};
  if (!GetCursorPos(&point)) return std::nullopt;
  return ScreenPoint{point.x, point.y};
}

}  // namespace wendral::platform
