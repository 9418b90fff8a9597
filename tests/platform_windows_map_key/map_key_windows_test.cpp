// The game's map key on Windows: the monitor on the pass-through hook, and M sent to the game,
// against the system itself (run under wine).
#include <gtest/gtest.h>

#include "overlay/game_map_key.h"
#include "platform_windows/keyboard_test_windows.h"

namespace wendral::overlay {
namespace {

using platform::test::GameWindow;
using platform::test::KEY_M;
using platform::test::settle;

TEST(WindowsMapKey, TheMonitorIgnoresInjectedPressesAndSendsMOnlyToTheGameInFront) {
  GameMapKeyMonitor monitor;
  monitor.start();
  ASSERT_TRUE(monitor.running()) << monitor.error().value_or("");
  GameWindow game(KEY_M);
  auto backend = make_keyboard_backend();
  ASSERT_TRUE(backend->is_game_window(game.handle()));
  ASSERT_EQ(backend->foreground_window(), game.handle());
  EXPECT_TRUE(backend->send_map_key(game.handle()));
  settle();
  // The pair is injected input: the monitor does not count its own kind.
  EXPECT_EQ(monitor.next_event(), std::nullopt);
  EXPECT_FALSE(backend->map_key_down());
  EXPECT_FALSE(backend->send_map_key(0));
  // One press of M reached the game.
  EXPECT_EQ(game.close(), 1U);
  EXPECT_FALSE(backend->is_game_window(game.handle()));
  EXPECT_EQ(backend->root_window(game.handle()), 0U);
  monitor.stop();
  EXPECT_FALSE(monitor.running());
  EXPECT_EQ(monitor.error(), std::nullopt);
}

}  // namespace
}  // namespace wendral::overlay
