// A pass-through observer of the whole desktop's keyboard, and the message loop it lives on. The
// steering assists and the game's map key listen through it; neither may block, alter or delay a
// key, so every event is handed on at once and nothing of it is kept. Windows only: X11 offers no
// such hook, and the Linux callers keep their stand-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace wendral::platform {

struct KeyboardEvent {
  int virtual_key = 0;
  bool down = false;      // a press (also with Alt held); false for a release
  bool injected = false;  // synthesized input, the program's own presses included
};

#if defined(_WIN32)
// A low-level keyboard hook, installed on the calling thread. The system calls it on that thread
// while the thread retrieves messages (pump or wait_message), so the listener runs there too. One
// hook per thread. A listener that throws never stops the event: its text goes to `on_error`.
class WindowsKeyboardHook {
 public:
  using Listener = std::function<void(const KeyboardEvent&)>;
  using ErrorFn = std::function<void(const std::string& text)>;

  WindowsKeyboardHook() = default;
  ~WindowsKeyboardHook();
  WindowsKeyboardHook(const WindowsKeyboardHook&) = delete;
  WindowsKeyboardHook& operator=(const WindowsKeyboardHook&) = delete;

  // Gives the calling thread its message queue, so that a quit posted before the loop starts
  // waits there; returns the thread's identifier for post_quit.
  static std::uint64_t prepare();
  // Reports presses and releases of `keys`; throws SystemCallError with the system's code when
  // the hook is refused.
  void install(std::set<int> keys, Listener listener, ErrorFn on_error);
  // Removes the hook; nothing happens without one. Call it on the installing thread.
  void uninstall();
  bool installed() const { return hook_ != nullptr; }

  // Dispatches at most `limit` waiting messages without waiting; returns how many.
  static int pump(int limit);
  // Waits for one message and dispatches it; false once the quit message arrives. Throws
  // SystemCallError when retrieval fails.
  static bool wait_message();
  // From any thread: ends wait_message on `thread`. Throws SystemCallError when it cannot post.
  static void post_quit(std::uint64_t thread);

  // The hook procedure's work for one event (public for the procedure only).
  void observe(std::uintptr_t kind, const void* record) noexcept;
  void* handle() const { return hook_; }

 private:
  std::set<int> keys_;
  Listener listener_;
  ErrorFn on_error_;
  void* hook_ = nullptr;
};

// The scan code of a virtual key in the current keyboard layout; 0 when the layout has none.
unsigned scan_code(int virtual_key);

struct ScanCodeEvent {
  unsigned scan_code = 0;
  bool down = false;
};
// Sends key events in one go by scan code, as a keyboard would (no virtual-key code, no extended
// flag); the system marks them injected. True when it took every one.
bool send_scan_codes(const std::vector<ScanCodeEvent>& events);
#endif

}  // namespace wendral::platform
