// The game's stand-in under wine, as the tests see it: a managed window of the wine process, the
// keys typed while it has the keyboard, and a window it moves itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "wine/wine_desktop.h"

namespace wendral::testing {
namespace {

TEST(WineGameTest, TheGamesWindowTakesTheKeysTypedAndMovesOnRequest) {
  test_support::WineGame& game = shared_game();
  WENDRAL_GAME_OR_SKIP(game);
  test_support::WindowManagerDesktop& desktop = wine_desktop();
  ASSERT_TRUE(game.take_focus());
  EXPECT_EQ(desktop.top_level_of(desktop.focus_window()), desktop.top_level_of(game.window()));
  game.keys();
  desktop.type("w7");
  EXPECT_EQ(game.keys(), (std::vector<std::string>{"W", "7"}));

  ASSERT_TRUE(game.move(200, 150));
  const auto where = game.position();
  ASSERT_TRUE(where);
  // The window's client area lies inside its frame, just right of and below the corner.
  EXPECT_GE(where->first, 200);
  EXPECT_LT(where->first, 240);
  EXPECT_GE(where->second, 150);
  EXPECT_LT(where->second, 200);
}

// A game that wine cannot start fails with what the cause shows in: how wine ended it, what it
// wrote, and whether the server of its start still serves the prefix.
TEST(WineGameTest, AGameThatWineCannotStartSaysHowWineEndedItAndWhatWineWrote) {
  if (const auto why = test_support::WineGame::unavailable()) GTEST_SKIP() << *why;
  test_support::WineGame::Options options = game_options();
  options.executable = "absent\\SCUM.exe";  // in a folder the prefix does not have
  const test_support::WineGame game(options);
  ASSERT_FALSE(game.ready());
  for (const std::string part :
       {"wine ended it with exit code ", "wine wrote: wine: failed to open",
        "; the wineserver of its start (process ", ") runs still"}) {
    EXPECT_NE(game.error().find(part), std::string::npos) << part << " in " << game.error();
  }
}

// Wine now and then ends a start at once, with exit code 1 and no word, while its server runs
// on: such a start is made once more, for the prefix's set-up and the game's start alike, and
// only once (a wine in front of the real one ends its first and third starts so).
TEST(WineGameTest, AStartThatWineEndsAtOnceWithoutAWordIsMadeOnceMore) {
  if (const auto why = test_support::WineGame::unavailable()) GTEST_SKIP() << *why;
  const test_support::TempDir folder;
  const std::filesystem::path wine = folder.path() / "wine";
  const std::filesystem::path count = folder.path() / "count";
  {
    std::ofstream script(wine);
    script << "#!/bin/sh\n"
           << "n=$(($(cat '" << count.string() << "' 2>/dev/null || echo 0) + 1))\n"
           << "echo $n > '" << count.string() << "'\n"
           << "if [ $n = 1 ] || [ $n = 3 ]; then exit 1; fi\n"
           << "PATH=${PATH#" << folder.path().string() << ":} exec wine \"$@\"\n";
  }
  std::filesystem::permissions(wine, std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH");
  setenv("PATH", (folder.path().string() + ":" + path).c_str(), 1);
  {
    test_support::WineGame::Options options = game_options();
    options.title = "Started twice";
    const test_support::WineGame game(options);
    EXPECT_TRUE(game.ready()) << game.error();
  }
  setenv("PATH", path.c_str(), 1);
  std::ifstream starts(count);
  int made = 0;
  starts >> made;
  EXPECT_EQ(made, 4);
}

}  // namespace
}  // namespace wendral::testing
