// Where the game keeps its saved settings: under the local application data folder of the game's
// program. On Windows that is the user's own (LOCALAPPDATA). On Linux the game runs under Wine,
// which keeps the folder in the game's prefix: the program of the game's window tells it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/desktop_windows.h"
#include "platform/folder_changes.h"
#include "tk/file_watch.h"

namespace wendral::overlay {

// The local application data folder of the game's program where it is not the user's own: the
// game's window in front, else the frontmost visible one, asked for its program's folder. None
// when no game window tells one.
std::optional<std::filesystem::path> game_local_app_data(
    const std::shared_ptr<platform::DesktopWindows>& windows);

// The full-screen warning's reading: saved_display_mode of the game's own folder where its
// program tells one, else of LOCALAPPDATA. Opens a window-system connection of its own per call
// (on Windows it reads LOCALAPPDATA only).
std::optional<int> game_display_mode();

// The full-screen warning's reading as the program repeats it: game_display_mode on a
// window-system connection kept from one reading to the next, and the folders of the settings
// files the last reading looked at watched for changes on the owner's thread. A reading is then
// wanted only after the desktop or those files changed (`changes`), so an unchanged desktop and
// game cost nothing. On Windows it reads LOCALAPPDATA and watches nothing.
class GameSettingsWatch {
 public:
  explicit GameSettingsWatch(tk::Interp& interp);
  ~GameSettingsWatch();
  GameSettingsWatch(const GameSettingsWatch&) = delete;
  GameSettingsWatch& operator=(const GameSettingsWatch&) = delete;

  // The reading, for one reading thread at a time; it may outlive the object.
  std::function<std::optional<int>()> reader() const;
  // The changes of the watched files so far; first aims the watch at the folders the last
  // reading used. The owner's thread only.
  std::uint64_t changes();
  // Whether the files' changes are watched at all (false on Windows).
  bool watching() const;

  struct Reading;  // shared with the reading threads

 private:
  std::shared_ptr<Reading> reading_;
  std::shared_ptr<platform::FolderChanges> folders_;
  std::optional<tk::FileWatch> events_;
  std::uint64_t aimed_at_ = 0;  // the readings the watch's folders follow
};

}  // namespace wendral::overlay
