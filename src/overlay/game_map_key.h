// The game's window and its map key. The game is recognised by the executable of the process that
// owns a window, never by title, class or memory. Three focus functions hand the keyboard back to
// a verified game window; a monitor can observe the game's own map key (M) without intercepting
// it. The host uses the focus functions only; nothing starts the monitor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/mailbox.h"
#include "platform/desktop_windows.h"
#include "platform/keyboard_hook.h"

namespace wendral::overlay {

using platform::WindowHandle;

inline constexpr int VK_M = platform::virtual_key::M;

// The game's executable names in lower case.
const std::set<std::string>& game_executables();
// Whether the last component of `path` (Windows rules: either slash, a drive prefix is no part of
// it) is one of the game's executables after case folding. Whole names only.
bool is_scum_executable(const std::optional<std::string>& path);

// The window, keyboard and process queries of the game-window features, and the pass-through
// keyboard hook of the map key monitor.
class KeyboardBackend {
 public:
  // Virtual key, key-down flag, injected flag.
  using Listener = std::function<void(int virtual_key, bool down, bool injected)>;
  using ErrorFn = std::function<void(const std::string& text)>;

  virtual ~KeyboardBackend() = default;
  // Hook operations, all on one thread but stop(): prepare, install, next_message until false,
  // uninstall. install throws when no hook can be installed.
  virtual std::uint64_t prepare() = 0;
  virtual void install(Listener listener, ErrorFn on_error) = 0;
  virtual void uninstall() = 0;
  virtual bool next_message() = 0;
  virtual void stop(std::uint64_t thread_id) = 0;
  // Queries: 0 or false for windows that are gone and for refused requests.
  virtual WindowHandle root_window(WindowHandle window) = 0;
  virtual WindowHandle foreground_window() = 0;
  virtual bool modifiers_down() = 0;
  virtual bool map_key_down() = 0;
  virtual bool is_game_window(WindowHandle window) = 0;
  virtual bool focus(WindowHandle window) = 0;
  virtual bool send_map_key(WindowHandle window) = 0;
};

// The backend over the desktop's windows. On Windows the hook is a pass-through low-level keyboard
// hook on the worker's thread; there is none on X11, so install throws
// platform::PlatformUnavailable there.
class DesktopKeyboardBackend final : public KeyboardBackend {
 public:
  explicit DesktopKeyboardBackend(std::shared_ptr<platform::DesktopWindows> windows);

  std::uint64_t prepare() override;
  void install(Listener listener, ErrorFn on_error) override;
  void uninstall() override;
  bool next_message() override;
  void stop(std::uint64_t thread_id) override;
  WindowHandle root_window(WindowHandle window) override;
  WindowHandle foreground_window() override;
  bool modifiers_down() override;
  bool map_key_down() override;
  bool is_game_window(WindowHandle window) override;
  bool focus(WindowHandle window) override;
  bool send_map_key(WindowHandle window) override;

 private:
  std::shared_ptr<platform::DesktopWindows> windows_;
#if defined(_WIN32)
  platform::WindowsKeyboardHook hook_;
#endif
  std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  std::uint64_t thread_id_ = 0;
};

// The backend of this system on its own display connection; throws
// platform::PlatformUnavailable when no display answers.
std::unique_ptr<KeyboardBackend> make_keyboard_backend();

// The focus functions. Without a backend each call makes its own; a platform that is missing or
// refuses gives 0 or false.
WindowHandle foreground_game_window(KeyboardBackend* backend = nullptr);
bool game_or_overlay_focused(WindowHandle game_hwnd,
                             const std::vector<WindowHandle>& overlay_windows = {},
                             KeyboardBackend* backend = nullptr);
bool restore_game_focus(WindowHandle game_hwnd, KeyboardBackend* backend = nullptr);

struct MapKeyEvent {
  WindowHandle game_hwnd = 0;
  bool from_game = false;  // false: the press went to a named overlay window
  bool operator==(const MapKeyEvent&) const = default;
};

// One event per physical press of M: repeats, injected events and presses with a modifier down
// never count; only the physical release re-arms it.
struct MapKeyState {
  bool held = false;
  bool consume(int virtual_key, bool down, bool injected = false, bool modified = false);
};

class GameMapKeyMonitor {
 public:
  using BackendFactory = std::function<std::unique_ptr<KeyboardBackend>()>;

  explicit GameMapKeyMonitor(std::shared_ptr<KeyboardBackend> backend = nullptr,
                             BackendFactory backend_factory = {});
  ~GameMapKeyMonitor();
  GameMapKeyMonitor(const GameMapKeyMonitor&) = delete;
  GameMapKeyMonitor& operator=(const GameMapKeyMonitor&) = delete;

  // The windows on which M counts once the game has been seen (as a rule only the map window;
  // never a text-entry popup). Zero entries are dropped.
  void set_overlay_windows(const std::vector<WindowHandle>& windows);
  GameMapKeyMonitor& start();
  void stop();

  bool running() const;
  std::optional<std::string> error() const;
  std::vector<std::string> failures() const;
  std::optional<MapKeyEvent> next_event();

  // The hook's listener, run on the worker thread.
  void handle_key(int virtual_key, bool down, bool injected = false);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Whether M is physically held; false where the platform cannot tell.
bool map_key_down(KeyboardBackend* backend = nullptr);
// Forwards one M press to the game after M and every modifier were released; true when sent.
// Never for a press that already reached the game.
bool close_game_map(WindowHandle game_hwnd, KeyboardBackend* backend = nullptr);

}  // namespace wendral::overlay
