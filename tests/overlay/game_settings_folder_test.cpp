/*
 * Tests which local application data folder is used for the game's settings. The folder comes from
 * a game window that can tell one, the focused game first and then the others from front to back;
 * with no game window the user's own folder is read.
 */
#include "overlay/game_settings_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/scoped_environment.h"
#include "support/test_paths.h"

namespace wendral::overlay {
namespace {

// Two games' windows (one under Wine, one whose program tells no folder of its own) and a
// browser's; the frontmost first.
TEST(GameLocalAppDataTest, TheFolderOfTheGameInFrontElseOfTheFrontmostGameThatTellsOne) {
  constexpr platform::WindowHandle NATIVE_GAME = 0x400;
  constexpr platform::WindowHandle WINE_GAME = 0x500;
  constexpr platform::WindowHandle BROWSER = 0x600;
  const auto windows = std::make_shared<platform::FakeDesktopWindows>();
  windows->windows[NATIVE_GAME] = {0, "/opt/scum/SCUM.exe", true, {}};
  windows->windows[WINE_GAME] = {0, "C:\\Games\\SCUM\\SCUM.exe", true, {}};
  windows->windows[BROWSER] = {0, "/usr/bin/firefox", true, {}};
  const std::filesystem::path prefix = "/home/ansel/.wine/drive_c/users/ansel/AppData/Local";
  windows->program_folders[WINE_GAME] = prefix;
  // The browser has a folder and is in front, yet it must be passed over because it is not the
  // game.
  windows->program_folders[BROWSER] = "/home/ansel/browser";
  windows->stacking = {BROWSER, NATIVE_GAME, WINE_GAME};
  windows->focused = BROWSER;
  EXPECT_EQ(game_local_app_data(windows), prefix);
  windows->focused = WINE_GAME;
  EXPECT_EQ(game_local_app_data(windows), prefix);
  // The Wine game leaves the stacking order but keeps its entry and folder, so the empty result
  // shows that only stacked windows are considered.
  windows->stacking = {BROWSER, NATIVE_GAME};
  windows->focused = NATIVE_GAME;
  EXPECT_EQ(game_local_app_data(windows), std::nullopt);
}

// Beside no game (this display has none) the reading is the user's own folder's.
TEST(GameDisplayModeTest, WithoutAGameWindowTheModeIsReadUnderLocalAppData) {
  const std::filesystem::path own = test_support::per_test_path("wendral-own-local");
  const std::filesystem::path folder = own / "SCUM" / "Saved" / "Config" / "WindowsNoEditor";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(folder / "GameUserSettings.ini")
      << "[/Script/Engine.GameUserSettings]\nFullscreenMode=1\n";
  platform::testing::ScopedEnvironment environment;
  environment.set("LOCALAPPDATA", own.string());
  EXPECT_EQ(game_display_mode(), 1);
  std::filesystem::remove_all(own);
}

}  // namespace
}  // namespace wendral::overlay
