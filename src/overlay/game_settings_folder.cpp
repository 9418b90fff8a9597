#include "overlay/game_settings_folder.h"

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

std::optional<int> game_display_mode() {
#if defined(_WIN32)
  return saved_display_mode();
#else
  const auto windows = std::make_shared<platform::NativeDesktopWindows>();
  if (!windows->connected()) return saved_display_mode();
  return saved_display_mode(game_local_app_data(windows));
#endif
}

}  // namespace wendral::overlay
