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
#include "platform/x11_connection.h"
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
  // Whose window holds the X focus: a game's title, else the server's name for it.
  const auto x_focus = [&] {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None) return std::string("none");
    if (focus == PointerRoot) return std::string("PointerRoot");
    if (focus == DefaultRootWindow(display)) return std::string("the root");
    for (test_support::WineGame* each : {&game, &launcher}) {
      if (platform::root_child_of(display, focus) == platform::root_child_of(display, each->window()))
        return each->options().title;
    }
    return "window " + std::to_string(focus);
  };
  platform::LinuxDesktopWindows windows(server.name());
  for (test_support::WineGame* target : {&launcher, &game, &launcher}) {
    test_support::WineGame* other = target == &game ? &launcher : &game;
    target->reports();
    other->reports();
    ASSERT_TRUE(windows.focus(target->window()));
    ASSERT_TRUE(test_support::eventually([&] {
      // The other window first reads what the X server told it, its focus leaving among it (Wine
      // may move its foreground then). The X server sends the keys where its focus is, not only
      // where wine says.
      other->keys();
      return target->has_keyboard() && target->x_focus_in();
    })) << target->options().title << ": " << target->foreground() << " in wine's foreground";
    target->keys();
    const std::string front_before = target->foreground();
    const KeyCode w = XKeysymToKeycode(display, XK_w);
    XTestFakeKeyEvent(display, w, True, CurrentTime);
    XTestFakeKeyEvent(display, w, False, CurrentTime);
    XSync(display, False);
    const std::string focus_at_w = x_focus();
    const std::string front_after = target->foreground();
    const std::vector<std::string> target_keys = target->keys();
    const std::vector<std::string> other_keys = other->keys();
    // Where the keys were when the "W" was typed, and what each window said since the hand-back.
    const auto joined = [](const std::vector<std::string>& lines) {
      std::string text;
      for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
      return text.empty() ? std::string("nothing") : text;
    };
    const std::string seen = "handed to " + target->options().title +
                             "; the X focus at the W: " + focus_at_w +
                             "; wine's foreground before and after the W: " + front_before + ", " +
                             front_after + "; " + target->options().title +
                             " reported: " + joined(target->reports()) + "; " +
                             other->options().title + " reported: " + joined(other->reports());
    EXPECT_EQ(target_keys, std::vector<std::string>{"W"}) << seen;
    EXPECT_EQ(other_keys, std::vector<std::string>{}) << seen;
  }
  XCloseDisplay(display);
}

}  // namespace
}  // namespace wendral::testing
