// The game's window as the program finds it when the game runs under wine: by the Windows image
// wine runs (its path as wine leaves it on the command line, Windows or Unix form), in front or
// not, and the game's own settings folder in its prefix.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "overlay/game_map_key.h"
#include "platform/desktop_windows.h"
#include "wine/wine_desktop.h"

namespace wendral::testing {
namespace {

// The prefix's one user folder (wine names it after the account that made the prefix).
std::filesystem::path prefix_user(const std::filesystem::path& prefix) {
  std::vector<std::filesystem::path> users;
  for (const auto& entry : std::filesystem::directory_iterator(prefix / "drive_c" / "users")) {
    if (entry.path().filename() != "Public") users.push_back(entry.path());
  }
  EXPECT_EQ(users.size(), 1U);
  return users.empty() ? std::filesystem::path() : users.front();
}

TEST(GameWindowUnderWineTest, TheWindowIsTheGamesByTheImageWineRunsInFrontOrNot) {
  test_support::WineGame& game = shared_game();
  WENDRAL_GAME_OR_SKIP(game);
  ASSERT_TRUE(game.take_focus());
  auto windows = std::make_shared<platform::LinuxDesktopWindows>();
  overlay::DesktopKeyboardBackend keys(windows);
  EXPECT_EQ(windows->process_image(game.window()), game.windows_image());
  EXPECT_TRUE(keys.is_game_window(game.window()));
  EXPECT_EQ(overlay::foreground_game_window(), game.window());
  EXPECT_EQ(windows->program_local_app_data(game.window()),
            prefix_user(game.options().prefix) / "AppData" / "Local");

  // Started by its Unix path, under the shipping executable's name: wine leaves that path.
  test_support::WineGame::Options options = game.options();
  options.executable = "SCUM-Win64-Shipping.exe";
  options.title = "SCUM shipping";
  options.by_windows_path = false;
  options.x = 300;
  test_support::WineGame shipping(options);
  ASSERT_TRUE(shipping.ready()) << shipping.error();
  EXPECT_EQ(windows->process_image(shipping.window()), shipping.unix_image().string());
  EXPECT_TRUE(keys.is_game_window(shipping.window()));
  // The first game, no longer in front, is still the game's window.
  ASSERT_TRUE(shipping.take_focus());
  EXPECT_EQ(overlay::foreground_game_window(), shipping.window());
  EXPECT_TRUE(keys.is_game_window(game.window()));
}

}  // namespace
}  // namespace wendral::testing
