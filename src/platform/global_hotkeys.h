// System-wide shortcuts owned by one thread: registered there, delivered there as messages, and
// released there. Other threads only wake that thread (a rebind request) or end its loop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11_connection.h"

namespace wendral::platform {

// Message numbers of the shortcut thread's loop.
inline constexpr unsigned HOTKEY_MESSAGE = 786;    // a registered shortcut was pressed
inline constexpr unsigned REBIND_MESSAGE = 32769;  // rebind requests are queued
inline constexpr unsigned QUIT_MESSAGE = 18;

// Modifier bits of a registration, and the no-repeat flag added to every one.
inline constexpr unsigned MODIFIER_ALT = 1;
inline constexpr unsigned MODIFIER_CONTROL = 2;
inline constexpr unsigned MODIFIER_SHIFT = 4;
inline constexpr unsigned MODIFIER_WIN = 8;
inline constexpr unsigned MODIFIER_NOREPEAT = 0x4000;

struct HotkeyMessage {
  unsigned message = 0;
  std::int64_t wparam = 0;
  // For a press: the modifier bits in the low 16 bits and the virtual key above them. A backend
  // that has no details leaves it empty.
  std::optional<std::int64_t> lparam;
  bool operator==(const HotkeyMessage&) const = default;
};

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;
  // On the shortcut thread, first: readies its message queue; returns the thread's identifier.
  virtual std::uint64_t prepare() = 0;
  // Throws SystemCallError when the system refuses the shortcut (another program holds it).
  virtual void register_hotkey(int identifier, unsigned modifiers, unsigned virtual_key) = 0;
  // Never reports a failure.
  virtual void unregister_hotkey(int identifier) = 0;
  // Waits for the next message; none when the loop must end. Throws SystemCallError.
  virtual std::optional<HotkeyMessage> next_message() = 0;
  // From any thread. Throws SystemCallError when the message cannot be posted.
  virtual void post_rebind(std::uint64_t thread_id) = 0;
  // From any thread; failures are not reported.
  virtual void stop(std::uint64_t thread_id) = 0;
};

#if !defined(_WIN32)
// X11: XGrabKey on the root window of a connection of its own, once per lock-key state (NumLock
// and CapsLock on or off) so the shortcut works whatever they are; a grab another client holds
// is refused with BadAccess. A keyboard mapping change (another layout) moves each grab to the
// key that carries the shortcut's symbol then. A pipe wakes the loop for rebind requests and for
// stop. The constructor throws PlatformUnavailable when no display answers.
class X11HotkeyBackend final : public HotkeyBackend {
 public:
  explicit X11HotkeyBackend(std::optional<std::string> display_name = std::nullopt);
  ~X11HotkeyBackend() override;
  X11HotkeyBackend(const X11HotkeyBackend&) = delete;
  X11HotkeyBackend& operator=(const X11HotkeyBackend&) = delete;

  std::uint64_t prepare() override;
  void register_hotkey(int identifier, unsigned modifiers, unsigned virtual_key) override;
  void unregister_hotkey(int identifier) override;
  std::optional<HotkeyMessage> next_message() override;
  void post_rebind(std::uint64_t thread_id) override;
  void stop(std::uint64_t thread_id) override;

 private:
  struct Grab {
    unsigned modifiers = 0;  // registration bits without the no-repeat flag
    unsigned virtual_key = 0;
    unsigned long keysym = 0;
    unsigned keycode = 0;  // 0: the layout has no free key for it now
    unsigned x_modifiers = 0;
  };
  // Grabs the key in every lock state; the X error code, 0 for none (nothing stays grabbed
  // then).
  int grab_keycode(const Grab& grab);
  void ungrab(const Grab& grab);
  // Moves each grab to the key that carries its symbol in the keyboard's present mapping.
  void follow_mapping();
  void post(char what);

  DisplayHandle display_;
  int pipe_read_ = -1;
  int pipe_write_ = -1;
  std::uint64_t thread_id_ = 0;
  std::map<int, Grab> grabs_;
  std::set<unsigned> held_keycodes_;  // auto-repeat is ignored until the key is released
};

// Keysym names of the virtual keys a shortcut can use, and back ("F8" <-> 119, "q" <-> 81).
std::optional<std::string> keysym_name_of_virtual_key(unsigned virtual_key);
#else
// RegisterHotKey on the thread that called prepare(): WM_HOTKEY arrives in that thread's queue,
// which holds a message-only window so that the queue exists before the first registration.
class WindowsHotkeyBackend final : public HotkeyBackend {
 public:
  WindowsHotkeyBackend() = default;
  ~WindowsHotkeyBackend() override;
  WindowsHotkeyBackend(const WindowsHotkeyBackend&) = delete;
  WindowsHotkeyBackend& operator=(const WindowsHotkeyBackend&) = delete;

  std::uint64_t prepare() override;
  void register_hotkey(int identifier, unsigned modifiers, unsigned virtual_key) override;
  void unregister_hotkey(int identifier) override;
  std::optional<HotkeyMessage> next_message() override;
  void post_rebind(std::uint64_t thread_id) override;
  void stop(std::uint64_t thread_id) override;

 private:
  void* window_ = nullptr;  // the message-only window (HWND)
};
#endif

#if defined(_WIN32)
using NativeHotkeyBackend = WindowsHotkeyBackend;
#else
using NativeHotkeyBackend = X11HotkeyBackend;
#endif

}  // namespace wendral::platform
