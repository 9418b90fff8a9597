#include "platform/steering_keys.h"

#include <stdexcept>
#include <utility>

#include "platform/desktop_windows.h"
#include "platform/keyboard_hook.h"
#include "platform/os_error.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {
namespace {

// A burst of messages must not stretch the worker's 10 ms pass.
constexpr int PUMP_LIMIT = 100;

// The worker's keys on Windows: its own thread holds the hook and retrieves the messages the hook
// needs; presses are scan codes in the input stream, so the game sees them as from a keyboard.
class WindowsSteeringBackend final : public SteeringBackend {
 public:
  WindowsSteeringBackend(std::set<int> manual_keys, std::set<int> listen_keys)
      : manual_keys_(std::move(manual_keys)), listen_keys_(std::move(listen_keys)) {}

  void install(KeyListener listener) override {
    WindowsKeyboardHook::prepare();
    hook_.install(
        listen_keys_,
        [listener = std::move(listener)](const KeyboardEvent& event) {
          if (event.down) listener(event.virtual_key, event.injected);
        },
        [this](const std::string&) { observer_failed_ = true; });
  }

  void pump() override {
    if (observer_failed_) throw SystemCallError(0, "Steering observer failed");
    WindowsKeyboardHook::pump(PUMP_LIMIT);
    if (observer_failed_) throw SystemCallError(0, "Steering observer failed");
  }

  WindowHandle foreground() override {
    const WindowHandle front = desktop_.foreground();
    if (front == 0 || !IsWindow(windows::to_hwnd(front))) return 0;
    return desktop_.top_level(front);
  }

  bool is_game(WindowHandle window) override {
    if (window == 0 || !IsWindow(windows::to_hwnd(window))) return false;
    return is_game_executable(desktop_.process_image(window));
  }

  bool steering_down() override {
    for (const int key : manual_keys_) {
      if (desktop_.key_down(key)) return true;
    }
    return false;
  }

  void send(int key, bool down, WindowHandle window) override {
    if (!manual_keys_.contains(key)) {
      throw std::invalid_argument("Input is outside this worker's control axis");
    }
    // A release goes out whatever is in front: a key must never stay down.
    if (down && (foreground() != window || !is_game(window))) {
      throw SystemCallError(0, "SCUM is not focused");
    }
    const unsigned scan = scan_code(key);
    if (scan == 0) throw SystemCallError(0, "Steering key unavailable");
    if (!send_scan_codes({{scan, down}})) throw SystemCallError(0, "Steering input unavailable");
  }

  void close() override { hook_.uninstall(); }

 private:
  const std::set<int> manual_keys_;
  const std::set<int> listen_keys_;
  WindowsDesktopWindows desktop_;
  WindowsKeyboardHook hook_;
  // Written by the hook's listener and read by pump, both on the worker's thread.
  bool observer_failed_ = false;
};

}  // namespace

std::unique_ptr<SteeringBackend> make_steering_backend(std::set<int> manual_keys,
                                                       std::set<int> listen_keys) {
  return std::make_unique<WindowsSteeringBackend>(std::move(manual_keys), std::move(listen_keys));
}

}  // namespace wendral::platform
