// The hand-back on a desktop without a window manager, to windows of wine's.
// gtest first: Xlib's macros (None, Bool) would otherwise break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <string>
#include <vector>

#include "platform/desktop_windows.h"
#include "platform/private_x_server.h"
#include "support/eventually.h"
#include "wine/wine_desktop.h"

namespace wendral::testing {
namespace {

// Two windows of wine's on a server without a window manager: each takes the keys it is handed,
// though wine moves its own keyboard focus only when told that it may (WM_TAKE_FOCUS), as a
// manager would tell it.
TEST(BareDesktopGameTest, WithNoWindowManagerEachWineWindowTakesTheKeysItIsHanded) {
  if (const auto why = test_support::WineGame::unavailable()) GTEST_SKIP() << *why;
  platform::testing::PrivateXServer server;
  ASSERT_FALSE(server.name().empty());
  // Not the shared game: a window of the same wineserver on another desktop, which its window
  // manager may activate at any time, would take the foreground from these two.
  test_support::WineGame::Options options = game_options();
  options.display = server.name();
  test_support::WineGame game(options);
  ASSERT_TRUE(game.ready()) << game.error();
  options.title = "launcher";
  options.executable = "launcher.exe";
  options.x = 900;
  test_support::WineGame launcher(options);
  ASSERT_TRUE(launcher.ready()) << launcher.error();
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const auto type_w = [&] {
    const KeyCode w = XKeysymToKeycode(display, XK_w);
    XTestFakeKeyEvent(display, w, True, CurrentTime);
    XTestFakeKeyEvent(display, w, False, CurrentTime);
    XSync(display, False);
  };
  platform::LinuxDesktopWindows windows(server.name());
  for (test_support::WineGame* target : {&launcher, &game, &launcher}) {
    test_support::WineGame* other = target == &game ? &launcher : &game;
    ASSERT_TRUE(windows.focus(target->window()));
    ASSERT_TRUE(test_support::eventually([&] {
      // The X server sends the keys where its focus is, not only where wine says.
      return target->has_keyboard() && target->x_focus_in();
    })) << target->options().title;
    target->keys();
    other->keys();
    type_w();
    EXPECT_EQ(target->keys(), std::vector<std::string>{"W"}) << target->options().title;
    EXPECT_EQ(other->keys(), std::vector<std::string>{}) << other->options().title;
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace wendral::testing
