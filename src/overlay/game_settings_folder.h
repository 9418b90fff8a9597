// Where the game keeps its saved settings: under the local application data folder of the game's
// program. On Windows that is the user's own (LOCALAPPDATA). On Linux the game runs under Wine,
// which keeps the folder in the game's prefix: the program of the game's window tells it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/desktop_windows.h"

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

}  // namespace wendral::overlay
