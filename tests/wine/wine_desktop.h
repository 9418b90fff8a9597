// The desktop every test of this program runs on, and the game under wine on it, each started
// once for the program (which runs as one process): the window manager of the run (one run for
// each) on an X server of the program's own, made the display of everything the tests and the
// program open, and the game's stand-in in a prefix of the run's own, so that runs under different
// managers go side by side.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/program_desktop.h"
#include "support/wine_game.h"

namespace wendral::testing {

inline test_support::WindowManagerDesktop& wine_desktop() {
  return test_support::program_desktop();
}

// How the shared game starts: at (1100, 200) on the desktop, in the run's prefix.
inline test_support::WineGame::Options game_options() {
  test_support::WineGame::Options options;
  options.display = wine_desktop().name();
  options.prefix = test_support::WineGame::build_prefix(
      "wine-tests-" + std::string(test_support::window_manager_name(wine_desktop().manager())));
  options.x = 1100;
  options.y = 200;
  options.width = 640;
  options.height = 480;
  return options;
}

// The game, started at the first call; it ends before the desktop (static objects end in reverse
// order). Tests that move it or take its keyboard leave it so.
inline test_support::WineGame& shared_game() {
  static test_support::WineGame game(game_options());
  return game;
}

// Skips a test where no game can run under wine, and fails it where one should but did not.
#define WENDRAL_GAME_OR_SKIP(game)                                                    \
  do {                                                                                \
    if (const auto why = test_support::WineGame::unavailable()) GTEST_SKIP() << *why; \
    ASSERT_TRUE((game).ready()) << (game).error();                                    \
  } while (false)

}  // namespace wendral::testing
