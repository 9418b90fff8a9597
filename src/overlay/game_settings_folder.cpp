#include "overlay/game_settings_folder.h"

#include <cstdlib>
#include <mutex>

#include "overlay/fullscreen_warning.h"
#include "overlay/game_map_key.h"

namespace wendral::overlay {

std::optional<std::filesystem::path> game_local_app_data(
    const std::shared_ptr<platform::DesktopWindows>& windows) {
  DesktopKeyboardBackend game(windows);
  std::vector<WindowHandle> candidates{game.foreground_window()};
  for (const WindowHandle window : windows->visible_windows()) candidates.push_back(window);
  for (const WindowHandle window : candidates) {
    if (window == 0 || !game.is_game_window(window)) continue;
    if (auto folder = windows->program_local_app_data(game.root_window(window))) return folder;
  }
  return std::nullopt;
}

namespace {

// The folders that hold the settings files saved_display_mode considers, and their parent, where
// a missing one appears.
std::vector<std::filesystem::path> settings_folders(
    const std::optional<std::filesystem::path>& local_app_data) {
  std::filesystem::path folder;
  if (local_app_data) {
    folder = *local_app_data;
  } else if (const char* variable = std::getenv("LOCALAPPDATA")) {
    folder = variable;
  }
  if (folder.empty()) return {};
  const std::filesystem::path config = folder / "SCUM" / "Saved" / "Config";
  return {config, config / "WindowsNoEditor", config / "Windows"};
}

}  // namespace

std::optional<int> game_display_mode() {
#if defined(_WIN32)
  return saved_display_mode();
#else
  const auto windows = std::make_shared<platform::NativeDesktopWindows>();
  if (!windows->connected()) return saved_display_mode();
  return saved_display_mode(game_local_app_data(windows));
#endif
}

struct GameSettingsWatch::Reading {
  std::mutex mutex;
  std::shared_ptr<platform::NativeDesktopWindows> windows;  // the reading thread's own
  std::vector<std::filesystem::path> folders;               // those the last reading used
  std::uint64_t readings = 0;

  std::optional<int> read() {
    std::optional<std::filesystem::path> local_app_data;
#if !defined(_WIN32)
    if (!windows || !windows->connected()) {
      windows = std::make_shared<platform::NativeDesktopWindows>();
    }
    if (windows->connected()) {
      local_app_data = game_local_app_data(windows);
    } else {
      windows.reset();
    }
#endif
    {
      const std::lock_guard lock(mutex);
      folders = settings_folders(local_app_data);
      ++readings;
    }
    return saved_display_mode(local_app_data);
  }
};

GameSettingsWatch::GameSettingsWatch(tk::Interp& interp)
    : reading_(std::make_shared<Reading>()), folders_(std::make_shared<platform::FolderChanges>()) {
  if (folders_->event_descriptor() >= 0) {
    events_.emplace(interp, folders_->event_descriptor(),
                    [folders = folders_] { folders->handle_events(); });
  }
}

GameSettingsWatch::~GameSettingsWatch() = default;

std::function<std::optional<int>()> GameSettingsWatch::reader() const {
  // One reading thread at a time uses the connection; the lock guards only the folders.
  return [reading = reading_] { return reading->read(); };
}

std::uint64_t GameSettingsWatch::changes() {
  std::vector<std::filesystem::path> wanted;
  {
    const std::lock_guard lock(reading_->mutex);
    if (reading_->readings == aimed_at_) return folders_->generation();
    aimed_at_ = reading_->readings;
    wanted = reading_->folders;
  }
  // The folders that exist are watched; one that appears later shows in its parent's changes,
  // and the reading that follows aims the watch at it.
  if (wanted != folders_->folders()) folders_->watch(wanted);
  return folders_->generation();
}

bool GameSettingsWatch::watching() const { return folders_->event_descriptor() >= 0; }

}  // namespace wendral::overlay
