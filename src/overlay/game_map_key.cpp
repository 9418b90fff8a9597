/*
 * Answers questions about the game window's focus, sends the map key to it, and watches for the
 * player's own presses of that key. The free functions use a given backend or make one for the
 * call, and turn the expected platform failures into false or 0. GameMapKeyMonitor runs a backend
 * on a worker thread, where each fresh press is matched to the game or an overlay window and
 * queued for next_event. Worker and owner share one State under its mutex, and the worker keeps it
 * alive until it ends.
 */
#include "overlay/game_map_key.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "core/unicode_text.h"
#include "core/worker.h"
#include "platform/platform_unavailable.h"

namespace wendral::overlay {

namespace {

#if !defined(_WIN32)
std::atomic<std::uint64_t> next_thread_id{1};
#endif

// Runs a focus function; the four kinds of failure the platform may answer with give `fallback`.
template <class T, class F>
T guarded(T fallback, F&& f) {
  try {
    return f();
  } catch (const platform::PlatformUnavailable&) {
  } catch (const core::OsError&) {
  } catch (const core::TypeError&) {
  } catch (const core::ValueError&) {
  }
  return fallback;
}

// A backend made here lives just for this call, so f must not keep the reference. Making one can
// throw PlatformUnavailable, which is why the callers wrap this in guarded.
template <class F>
auto with_backend(KeyboardBackend* backend, F&& f) {
  if (backend != nullptr) return f(*backend);
  const std::unique_ptr<KeyboardBackend> own = make_keyboard_backend();
  return f(*own);
}

}  // namespace

const std::set<std::string>& game_executables() { return platform::game_executables(); }

bool is_scum_executable(const std::optional<std::string>& path) {
  return platform::is_game_executable(path);
}

DesktopKeyboardBackend::DesktopKeyboardBackend(std::shared_ptr<platform::DesktopWindows> windows)
    : windows_(std::move(windows)) {}

#if defined(_WIN32)
std::uint64_t DesktopKeyboardBackend::prepare() { return platform::WindowsKeyboardHook::prepare(); }

void DesktopKeyboardBackend::install(Listener listener, ErrorFn on_error) {
  hook_.install(
      {VK_M},
      [listener = std::move(listener)](const platform::KeyboardEvent& event) {
        listener(event.virtual_key, event.down, event.injected);
      },
      std::move(on_error));
}

void DesktopKeyboardBackend::uninstall() { hook_.uninstall(); }

bool DesktopKeyboardBackend::next_message() {
  return platform::WindowsKeyboardHook::wait_message();
}

void DesktopKeyboardBackend::stop(std::uint64_t thread_id) {
  platform::WindowsKeyboardHook::post_quit(thread_id);
}
#else
std::uint64_t DesktopKeyboardBackend::prepare() {
  std::lock_guard lock(mutex_);
  // A new number per call lets stop tell the current run from an earlier one.
  thread_id_ = next_thread_id.fetch_add(1);
  return thread_id_;
}

void DesktopKeyboardBackend::install(Listener, ErrorFn) {
  // The monitor's worker catches this and records it, so on these systems the shortcut is reported
  // as unavailable and the focus functions still work.
  throw platform::PlatformUnavailable("no pass-through keyboard hook on this system");
}

void DesktopKeyboardBackend::uninstall() {}

bool DesktopKeyboardBackend::next_message() {
  std::unique_lock lock(mutex_);
  // Waiting on the flag and not on the signal alone means a stop that comes before the wait is not
  // lost.
  wake_.wait(lock, [this] { return quit_; });
  // Cleared so that the backend can wait again in a later run; false tells the worker to leave its
  // loop.
  quit_ = false;
  return false;
}

void DesktopKeyboardBackend::stop(std::uint64_t thread_id) {
  {
    std::lock_guard lock(mutex_);
    if (thread_id != thread_id_) throw core::OsError("[Error 1444] Invalid thread identifier.");
    quit_ = true;
  }
  wake_.notify_all();
}

#endif

WindowHandle DesktopKeyboardBackend::root_window(WindowHandle window) {
  return window == 0 ? 0 : windows_->top_level(window);
}

// The result is a top-level window, so handles compared with it have to go through root_window
// first.
WindowHandle DesktopKeyboardBackend::foreground_window() {
  return root_window(windows_->foreground());
}

bool DesktopKeyboardBackend::modifiers_down() {
  for (const int key :
       {platform::virtual_key::SHIFT, platform::virtual_key::CONTROL, platform::virtual_key::ALT,
        platform::virtual_key::LEFT_WIN, platform::virtual_key::RIGHT_WIN}) {
    if (windows_->key_down(key)) return true;
  }
  return false;
}

bool DesktopKeyboardBackend::map_key_down() { return windows_->key_down(VK_M); }

bool DesktopKeyboardBackend::is_game_window(WindowHandle window) {
  // A child window belongs to the program of its top-level window.
  const WindowHandle top = root_window(window);
  if (top == 0) return false;
  return is_scum_executable(windows_->process_image(top));
}

bool DesktopKeyboardBackend::focus(WindowHandle window) { return windows_->focus(window); }

bool DesktopKeyboardBackend::send_map_key(WindowHandle window) {
  // The handle must be the top-level one, since foreground_window returns that. Checking right
  // before sending keeps the key out of another program that has come to the front.
  if (foreground_window() != window || !is_game_window(window)) return false;
  // A held Shift or Control would turn the key into a combination, and an M already down would
  // make the sent press look like a repeat.
  if (modifiers_down() || map_key_down()) return false;
  return windows_->send_key(window, VK_M);
}

std::unique_ptr<KeyboardBackend> make_keyboard_backend() {
  auto windows = std::make_shared<platform::NativeDesktopWindows>();
  if (!windows->connected()) {
    throw platform::PlatformUnavailable("no X display could be opened");
  }
  return std::make_unique<DesktopKeyboardBackend>(std::move(windows));
}

WindowHandle foreground_game_window(KeyboardBackend* backend) {
  // The type is spelled out because a plain 0 would make T an int, and the handle would be
  // converted to it.
  return guarded<WindowHandle>(0, [&] {
    return with_backend(backend, [](KeyboardBackend& keys) -> WindowHandle {
      const WindowHandle front = keys.foreground_window();
      return front != 0 && keys.is_game_window(front) ? front : 0;
    });
  });
}

bool game_or_overlay_focused(WindowHandle game_hwnd,
                             const std::vector<WindowHandle>& overlay_windows,
                             KeyboardBackend* backend) {
  return guarded(false, [&] {
    return with_backend(backend, [&](KeyboardBackend& keys) {
      const WindowHandle game = keys.root_window(game_hwnd);
      // The game is checked first: once its window is gone or belongs to another program, the
      // answer is false even with an overlay in front.
      if (game == 0 || !keys.is_game_window(game)) return false;
      const WindowHandle front = keys.foreground_window();
      if (front == 0) return false;
      if (front == game) return true;
      for (const WindowHandle window : overlay_windows) {
        if (window != 0 && keys.root_window(window) == front) return true;
      }
      return false;
    });
  });
}

bool restore_game_focus(WindowHandle game_hwnd, KeyboardBackend* backend) {
  return guarded(false, [&] {
    return with_backend(backend, [&](KeyboardBackend& keys) {
      const WindowHandle game = keys.root_window(game_hwnd);
      if (game == 0 || !keys.is_game_window(game)) return false;
      keys.focus(game);
      // Success is judged by what is in front afterwards, not by the result of focus. The owner is
      // checked again, as the window may have changed hands meanwhile.
      return keys.foreground_window() == game && keys.is_game_window(game);
    });
  });
}

// True for the first press after a release, so the repeats of a held key count once: down, down,
// up, down gives true, false, false, true. Injected keys leave the state untouched.
bool MapKeyState::consume(int virtual_key, bool down, bool injected, bool modified) {
  if (virtual_key != VK_M || injected) return false;
  if (!down) {
    held = false;
    return false;
  }
  const bool was_held = held;
  // Set for a modified press too. If Control is let go while M stays down, the following repeats
  // are not taken for a plain press.
  held = true;
  return !was_held && !modified;
}

struct GameMapKeyMonitor::State {
  std::shared_ptr<KeyboardBackend> supplied;
  BackendFactory factory;
  std::shared_ptr<KeyboardBackend> backend;  // in use; set by the worker
  core::BoundedQueue<MapKeyEvent> events{1 << 16};
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> failures;
  std::optional<std::uint64_t> thread_id;
  std::set<WindowHandle> overlay_windows;
  MapKeyState key_state;
  WindowHandle last_game = 0;
  std::atomic<bool> running{false};
  bool stop_requested = false;
  bool ready = false;
  bool started = false;
  bool finished = true;
  std::thread::id worker_id;

  void record_error(const std::string& text) {
    std::lock_guard lock(mutex);
    const std::string entry = "SCUM map shortcut unavailable: " + text;
    // Repeats of the latest entry are dropped, so a failure that keeps coming does not fill the
    // list.
    if (failures.empty() || failures.back() != entry) failures.push_back(entry);
  }

  // Runs for each key the hook reports. The mutex is held just around shared fields and not while
  // the backend is asked about windows.
  void handle_key(int virtual_key, bool down, bool injected) {
    if (virtual_key != VK_M || injected) return;
    const bool modified = down && backend->modifiers_down();
    std::set<WindowHandle> named;
    {
      std::lock_guard lock(mutex);
      if (!key_state.consume(virtual_key, down, false, modified)) return;
      named = overlay_windows;
    }
    const WindowHandle front = backend->foreground_window();
    if (front == 0) return;
    if (backend->is_game_window(front)) {
      {
        std::lock_guard lock(mutex);
        // Remembered for presses made while an overlay is in front, where the front window does
        // not tell which game is meant.
        last_game = front;
      }
      events.try_push({front, true});
      return;
    }
    WindowHandle game = 0;
    {
      std::lock_guard lock(mutex);
      game = last_game;
    }
    for (const WindowHandle window : named) {
      if (backend->root_window(window) == front) {
        // The flag is false because an overlay, not the game, had the focus. Before a first press
        // in the game there is no remembered window, and nothing is queued; the same goes for one
        // that is no longer the game's.
        if (game != 0 && backend->is_game_window(game)) events.try_push({game, false});
        return;
      }
    }
  }

  void run(const std::shared_ptr<State>& self) {
    try {
      std::shared_ptr<KeyboardBackend> chosen = supplied;
      if (!chosen)
        chosen = factory ? std::shared_ptr<KeyboardBackend>(factory())
                         : std::shared_ptr<KeyboardBackend>(make_keyboard_backend());
      {
        std::lock_guard lock(mutex);
        // Stored before the id below, so when stop finds an id it also finds the backend to send
        // it to.
        backend = chosen;
      }
      const std::uint64_t id = chosen->prepare();
      bool stopping = false;
      {
        std::lock_guard lock(mutex);
        // Publishing the id and reading stop_requested under one lock closes a gap: either stop
        // sees the id and can wake the thread, or this thread sees the request and skips the hook.
        thread_id = id;
        stopping = stop_requested;
      }
      if (!stopping) {
        // The state owns the backend, which may hold these callbacks; strong pointers in them
        // would form a cycle that keeps all of it alive.
        std::weak_ptr<State> weak = self;
        chosen->install(
            [weak](int key, bool down, bool injected) {
              if (auto state = weak.lock()) state->handle_key(key, down, injected);
            },
            [weak](const std::string& text) {
              if (auto state = weak.lock()) state->record_error(text);
            });
        running = true;
        {
          std::lock_guard lock(mutex);
          ready = true;
        }
        changed.notify_all();
        while (true) {
          {
            std::lock_guard lock(mutex);
            if (stop_requested) break;
          }
          if (!chosen->next_message()) break;
        }
      }
    } catch (const std::exception& error) {
      record_error(error.what());
    }
    std::shared_ptr<KeyboardBackend> used;
    {
      std::lock_guard lock(mutex);
      used = backend;
    }
    if (used) {
      try {
        // Also runs after a failed install, so uninstall has to cope with a hook that was not set.
        used->uninstall();
      } catch (const core::OsError& error) {
        record_error(error.what());
      }
    }
    running = false;
    {
      std::lock_guard lock(mutex);
      thread_id.reset();
      // Set on failure as well, so that start returns at once instead of waiting out its second.
      ready = true;
      finished = true;
    }
    changed.notify_all();
  }
};

GameMapKeyMonitor::GameMapKeyMonitor(std::shared_ptr<KeyboardBackend> backend,
                                     BackendFactory backend_factory)
    : state_(std::make_shared<State>()) {
  state_->supplied = std::move(backend);
  state_->factory = std::move(backend_factory);
}

GameMapKeyMonitor::~GameMapKeyMonitor() { stop(); }

void GameMapKeyMonitor::set_overlay_windows(const std::vector<WindowHandle>& windows) {
  std::set<WindowHandle> named;
  for (const WindowHandle window : windows) {
    // Handles are kept as given and resolved to their top-level window at each press.
    if (window != 0) named.insert(window);
  }
  std::lock_guard lock(state_->mutex);
  state_->overlay_windows = std::move(named);
}

GameMapKeyMonitor& GameMapKeyMonitor::start() {
  {
    std::lock_guard lock(state_->mutex);
    // A worker that has not finished is left alone, so repeated calls do not set a second hook.
    if (state_->started && !state_->finished) return *this;
    state_->failures.clear();
    state_->stop_requested = false;
    state_->ready = false;
    // A release that came while no hook was set would leave the key marked as held, and the next
    // real press would be lost.
    state_->key_state = MapKeyState{};
    state_->last_game = 0;
    state_->started = true;
    state_->finished = false;
  }
  // Touches nothing but the shared state; stop waits for it, and so does the end of the process.
  core::start_thread("minimap-game-map-key", [state = state_] {
    {
      std::lock_guard lock(state->mutex);
      state->worker_id = std::this_thread::get_id();
    }
    state->run(state);
  });
  std::unique_lock lock(state_->mutex);
  // The wait is at most a second and its outcome is not reported here; running() and error() tell
  // how the start went.
  state_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return state_->ready; });
  return *this;
}

void GameMapKeyMonitor::stop() {
  std::shared_ptr<KeyboardBackend> backend;
  std::optional<std::uint64_t> thread_id;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop_requested = true;
    backend = state_->backend;
    thread_id = state_->thread_id;
  }
  if (backend && thread_id) {
    try {
      // Called without the mutex, which the worker needs in order to finish.
      backend->stop(*thread_id);
    } catch (const core::OsError& error) {
      state_->record_error(error.what());
    }
  }
  std::unique_lock lock(state_->mutex);
  // A stop called on the worker itself must not wait, because finished is set by that same thread
  // after the call returns.
  if (state_->started && state_->worker_id != std::this_thread::get_id()) {
    state_->changed.wait_for(lock, std::chrono::seconds(1), [this] { return state_->finished; });
  }
}

bool GameMapKeyMonitor::running() const { return state_->running; }

std::optional<std::string> GameMapKeyMonitor::error() const {
  std::lock_guard lock(state_->mutex);
  if (state_->failures.empty()) return std::nullopt;
  return state_->failures.back();
}

std::vector<std::string> GameMapKeyMonitor::failures() const {
  std::lock_guard lock(state_->mutex);
  return state_->failures;
}

std::optional<MapKeyEvent> GameMapKeyMonitor::next_event() { return state_->events.try_pop(); }

void GameMapKeyMonitor::handle_key(int virtual_key, bool down, bool injected) {
  {
    std::lock_guard lock(state_->mutex);
    // Lets a key be handled before start when a backend was supplied. With none supplied and none
    // chosen by a worker, the key is ignored.
    if (!state_->backend) state_->backend = state_->supplied;
  }
  if (state_->backend) state_->handle_key(virtual_key, down, injected);
}

bool map_key_down(KeyboardBackend* backend) {
  return guarded(false, [&] {
    return with_backend(backend, [](KeyboardBackend& keys) { return keys.map_key_down(); });
  });
}

bool close_game_map(WindowHandle game_hwnd, KeyboardBackend* backend) {
  return guarded(false, [&] {
    return with_backend(backend, [&](KeyboardBackend& keys) {
      // Tested before the focus is touched, so a refusal leaves the player's window in front.
      // send_map_key tests again, since keys may go down in between.
      if (keys.modifiers_down() || keys.map_key_down()) return false;
      const WindowHandle game = keys.root_window(game_hwnd);
      // The same backend is passed on so that no second one is opened. Failures inside come back
      // as false, and then no key is sent.
      if (!restore_game_focus(game, &keys)) return false;
      return keys.send_map_key(game);
    });
  });
}

}  // namespace wendral::overlay
