// The game's saved display mode where the game under wine keeps it: in its prefix's local
// application data folder, whatever this program's LOCALAPPDATA says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "overlay/game_settings_folder.h"
#include "platform/desktop_windows.h"
#include "platform/scoped_environment.h"
#include "support/test_paths.h"
#include "wine/wine_desktop.h"

namespace wendral::testing {
namespace {

// Writes GameUserSettings.ini with `mode` under a local application data folder.
void write_mode(const std::filesystem::path& local_app_data, int mode) {
  const std::filesystem::path folder =
      local_app_data / "SCUM" / "Saved" / "Config" / "WindowsNoEditor";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "GameUserSettings.ini")
      << "[/Script/Engine.GameUserSettings]\nFullscreenMode=" << mode << "\n";
}

TEST(GameSettingsUnderWineTest, TheDisplayModeIsTheOneSavedInTheGamesPrefix) {
  test_support::WineGame& game = shared_game();
  WENDRAL_GAME_OR_SKIP(game);
  const auto windows = std::make_shared<platform::LinuxDesktopWindows>();
  const std::optional<std::filesystem::path> folder = overlay::game_local_app_data(windows);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->parent_path().parent_path().parent_path(),
            game.options().prefix / "drive_c" / "users");
  // This program's own folder says windowed; the game's says exclusive full screen.
  const std::filesystem::path own = test_support::per_test_path("wendral-own-local");
  write_mode(own, 2);
  platform::testing::ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", own.string());
  write_mode(*folder, 0);
  EXPECT_EQ(overlay::game_display_mode(), 0);
  // Without a saved mode in the game's folder there is no reading.
  std::filesystem::remove_all(*folder / "SCUM");
  EXPECT_EQ(overlay::game_display_mode(), std::nullopt);
  std::filesystem::remove_all(own);
}

}  // namespace
}  // namespace wendral::testing
