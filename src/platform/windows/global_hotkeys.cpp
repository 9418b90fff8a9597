/*
 * Runs global shortcuts on one thread's message queue. That thread calls prepare first, registers
 * its keys and then loops on next_message, since Windows delivers WM_HOTKEY to the thread that
 * registered the key. Other threads can use the id that prepare returned to post a rebind request,
 * or the quit message that ends the loop.
 */
#include "platform/global_hotkeys.h"

#include "platform/os_error.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {

namespace {

[[noreturn]] void refuse() {
  const DWORD code = GetLastError();
  throw SystemCallError(static_cast<int>(code), windows::error_text(code));
}

}  // namespace

// DestroyWindow works only on the thread that created the window, so the object has to be
// destroyed on the thread that ran prepare.
WindowsHotkeyBackend::~WindowsHotkeyBackend() {
  if (window_ != nullptr) DestroyWindow(static_cast<HWND>(window_));
}

std::uint64_t WindowsHotkeyBackend::prepare() {
  // A message-only window gives the thread its message queue before anyone posts to it.
  window_ = CreateWindowExW(0, L"STATIC", L"wendral shortcuts", 0, 0, 0, 0, 0, HWND_MESSAGE,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window_ == nullptr) refuse();
  MSG message{};
  PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  return GetCurrentThreadId();
}

void WindowsHotkeyBackend::register_hotkey(int identifier, unsigned modifiers,
                                           unsigned virtual_key) {
  // Registered for the thread (no window): WM_HOTKEY goes to its queue.
  if (!RegisterHotKey(nullptr, identifier, modifiers, virtual_key)) refuse();
}

void WindowsHotkeyBackend::unregister_hotkey(int identifier) {
  UnregisterHotKey(nullptr, identifier);
}

std::optional<HotkeyMessage> WindowsHotkeyBackend::next_message() {
  for (;;) {
    MSG message{};
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW has three outcomes, so a plain truth test would take the error value -1 for a
    // message.
    if (got == -1) refuse();
    if (got == 0) return std::nullopt;  // WM_QUIT
    if (message.message == WM_HOTKEY || message.message == REBIND_MESSAGE) {
      HotkeyMessage delivered{message.message, static_cast<std::int64_t>(message.wParam), {}};
      // In WM_HOTKEY, wParam is the registered identifier and lParam packs the modifiers and the
      // key. A rebind request is posted with zeros, so its lparam keeps the initial value.
      if (message.message == WM_HOTKEY) {
        delivered.lparam = static_cast<std::int64_t>(message.lParam);
      }
      return delivered;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void WindowsHotkeyBackend::post_rebind(std::uint64_t thread_id) {
  if (!PostThreadMessageW(static_cast<DWORD>(thread_id), REBIND_MESSAGE, 0, 0)) refuse();
}

void WindowsHotkeyBackend::stop(std::uint64_t thread_id) {
  PostThreadMessageW(static_cast<DWORD>(thread_id), WM_QUIT, 0, 0);
}

}  // namespace wendral::platform
