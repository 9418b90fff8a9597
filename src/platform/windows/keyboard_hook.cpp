/*
 * Watches chosen keys through a low-level keyboard hook and injects keys by scan code. Windows
 * calls the hook on the thread that installed it, while that thread retrieves messages, so the
 * same thread has to install, keep calling pump or wait_message, and uninstall. An event goes from
 * hook_procedure to observe, which filters it and calls the listener. The injection helpers share
 * no state with the hook.
 */
#include "platform/keyboard_hook.h"

#include <exception>
#include <utility>

#include "platform/os_error.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {
namespace {

// A low-level hook procedure carries no context: it runs on the installing thread, so the hook
// of that thread is found here.
thread_local WindowsKeyboardHook* thread_hook = nullptr;

// A negative code must be passed on without being processed. Each event goes on to CallNextHookEx,
// so this hook only watches and holds back no key. That call ignores its first argument, so null
// will do while the handle is not stored yet.
LRESULT CALLBACK hook_procedure(int code, WPARAM kind, LPARAM record) {
  WindowsKeyboardHook* const hook = thread_hook;
  if (code >= 0 && hook != nullptr) {
    hook->observe(kind, reinterpret_cast<const void*>(record));
  }
  return CallNextHookEx(hook != nullptr ? static_cast<HHOOK>(hook->handle()) : nullptr, code, kind,
                        record);
}

[[noreturn]] void throw_last_error() {
  const DWORD code = GetLastError();
  throw SystemCallError(static_cast<int>(code), windows::error_text(code));
}

}  // namespace

WindowsKeyboardHook::~WindowsKeyboardHook() { uninstall(); }

std::uint64_t WindowsKeyboardHook::prepare() {
  MSG message{};
  PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
  return GetCurrentThreadId();
}

void WindowsKeyboardHook::install(std::set<int> keys, Listener listener, ErrorFn on_error) {
  // The two checks differ: hook_ catches a second install of this object, and thread_hook catches
  // another object on the same thread, whose events would otherwise be redirected here.
  if (hook_ != nullptr || thread_hook != nullptr) {
    throw SystemCallError(ERROR_HOOK_NOT_INSTALLED, "A keyboard hook is already installed");
  }
  keys_ = std::move(keys);
  listener_ = std::move(listener);
  on_error_ = std::move(on_error);
  // Published before the hook exists: the system may call the procedure at once.
  thread_hook = this;
  HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_procedure, GetModuleHandleW(nullptr), 0);
  if (hook == nullptr) {
    const DWORD code = GetLastError();
    thread_hook = nullptr;
    throw SystemCallError(static_cast<int>(code), windows::error_text(code));
  }
  hook_ = hook;
}

void WindowsKeyboardHook::uninstall() {
  if (hook_ != nullptr) {
    UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
    hook_ = nullptr;
  }
  // The comparison protects another object's entry: destroying an object that was never installed
  // must not silence the hook this thread has.
  if (thread_hook == this) thread_hook = nullptr;
}

// The system calls in here through a C callback, which no exception may cross. Listener failures
// are therefore turned into on_error_ calls, and an exception from on_error_ itself is dropped.
void WindowsKeyboardHook::observe(std::uintptr_t kind, const void* record) noexcept {
  try {
    if (kind != WM_KEYDOWN && kind != WM_SYSKEYDOWN && kind != WM_KEYUP && kind != WM_SYSKEYUP) {
      return;
    }
    const auto& event = *static_cast<const KBDLLHOOKSTRUCT*>(record);
    const int key = static_cast<int>(event.vkCode);
    if (!keys_.contains(key) || !listener_) return;
    // Windows repeats the down event while a key is held, so the listener can see several presses
    // before one release.
    listener_(KeyboardEvent{key, kind == WM_KEYDOWN || kind == WM_SYSKEYDOWN,
                            (event.flags & (LLKHF_INJECTED | LLKHF_LOWER_IL_INJECTED)) != 0});
  } catch (const std::exception& failure) {
    try {
      if (on_error_) on_error_(failure.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      if (on_error_) on_error_("Unknown failure in the keyboard listener");
    } catch (...) {
    }
  }
}

int WindowsKeyboardHook::pump(int limit) {
  MSG message{};
  int handled = 0;
  while (handled < limit && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
    ++handled;
  }
  return handled;
}

bool WindowsKeyboardHook::wait_message() {
  MSG message{};
  const BOOL result = GetMessageW(&message, nullptr, 0, 0);
  if (result == -1) throw_last_error();
  if (result == 0) return false;
  TranslateMessage(&message);
  DispatchMessageW(&message);
  return true;
}

void WindowsKeyboardHook::post_quit(std::uint64_t thread) {
  if (!PostThreadMessageW(static_cast<DWORD>(thread), WM_QUIT, 0, 0)) throw_last_error();
}

unsigned scan_code(int virtual_key) {
  return MapVirtualKeyW(static_cast<UINT>(virtual_key), MAPVK_VK_TO_VSC);
}

bool send_scan_codes(const std::vector<ScanCodeEvent>& events) {
  if (events.empty()) return true;
  std::vector<INPUT> inputs;
  inputs.reserve(events.size());
  for (const ScanCodeEvent& event : events) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = 0;
    input.ki.wScan = static_cast<WORD>(event.scan_code);
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (event.down ? 0U : KEYEVENTF_KEYUP);
    inputs.push_back(input);
  }
  // SendInput returns how many events it inserted. With a press and a release, a count of 1 gives
  // false although the press has already gone out.
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

}  // namespace wendral::platform
