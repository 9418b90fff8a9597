/*
 * Tests how the game's window is recognised, how focus and the map key are handed back to it, and
 * how presses of the map key turn into events. A fake desktop holds windows, focus and held keys;
 * the keyboard backend reads it through a shared pointer, so a test changes the desktop and the
 * next query sees it. The free helpers ask the backend, and the monitor combines it with a press
 * filter and the last game window it saw. Focus and keys go only to a window that has been
 * verified as the game.
 */
#include "overlay/game_map_key.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/platform_unavailable.h"

namespace wendral::overlay {
namespace {

// The name after the last slash, backslash or drive colon is compared without regard to case, and
// both kinds of slash count on every system. A trailing backslash leaves an empty last component,
// and a folder named scum.exe does not make its contents the game.
TEST(GameExecutableTest, WholeLastComponentsOnly) {
  const struct {
    std::optional<std::string> path;
    bool want;
  } cases[] = {
      {"C:\\Program Files\\SCUM\\Binaries\\Win64\\ScUm-WiN64-Shipping.EXE", true},
      {"C:/Games/SCUM/scum.exe", true},
      {"SCUM.EXE", true},
      {"D:scum.exe", true},
      {"/home/player/.steam/SCUM-Win64-Shipping.exe", true},
      {"", false},
      {std::nullopt, false},
      {"C:\\SCUM\\scum.exe.bak", false},
      {"C:\\SCUM\\notscum.exe", false},
      {"C:\\scum.exe\\launcher.exe", false},
      {"C:\\Games\\scum.exe\\", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_scum_executable(c.path), c.want) << c.path.value_or("(none)");
}

// The game's window 0x500 with a child 0x501, a browser 0x600 and the overlay 0x700.
class GameFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    windows->windows[GAME] = {0, "/opt/scum/SCUM.exe", true, {0, 0, 1920, 1080}};
    // The child names the game as its parent and has no program path, so it can be recognised as
    // the game only through its top-level window.
    windows->windows[GAME_CHILD] = {GAME, std::nullopt, true, {0, 0, 10, 10}};
    windows->windows[BROWSER] = {0, "/usr/bin/firefox", true, {0, 0, 800, 600}};
    windows->windows[OVERLAY] = {0, "/opt/wendral/wendral", true, {0, 0, 300, 620}};
    windows->windows[POPUP] = {0, "/opt/wendral/wendral", true, {0, 0, 200, 100}};
  }

  static constexpr WindowHandle GAME = 0x500;
  static constexpr WindowHandle GAME_CHILD = 0x501;
  static constexpr WindowHandle BROWSER = 0x600;
  static constexpr WindowHandle OVERLAY = 0x700;
  static constexpr WindowHandle POPUP = 0x701;
  std::shared_ptr<platform::FakeDesktopWindows> windows =
      std::make_shared<platform::FakeDesktopWindows>();
  // Built from the pointer above, which must therefore be declared first; both then share one
  // desktop.
  DesktopKeyboardBackend keys{windows};
};

TEST_F(GameFocusTest, TheForegroundGameWindowIsItsTopLevelWindow) {
  windows->focused = GAME_CHILD;
  EXPECT_EQ(foreground_game_window(&keys), GAME);
  windows->focused = BROWSER;
  EXPECT_EQ(foreground_game_window(&keys), 0U);
  EXPECT_TRUE(keys.is_game_window(GAME_CHILD));
  EXPECT_FALSE(keys.is_game_window(0));
  // A handle the desktop does not know has no top-level window and gives 0, the same value as for
  // no window.
  EXPECT_EQ(keys.root_window(0x999), 0U);
}

TEST_F(GameFocusTest, FocusIsOnTheGameOrANamedOverlayWindow) {
  windows->focused = GAME;
  EXPECT_TRUE(game_or_overlay_focused(GAME, {}, &keys));
  // A game handle of 0 never matches, even while the real game has the focus.
  EXPECT_FALSE(game_or_overlay_focused(0, {OVERLAY}, &keys));
  windows->focused = OVERLAY;
  EXPECT_TRUE(game_or_overlay_focused(GAME, {0, OVERLAY}, &keys));
  EXPECT_FALSE(game_or_overlay_focused(GAME, {}, &keys));
  windows->focused = POPUP;  // a text-entry popup is a window of its own
  EXPECT_FALSE(game_or_overlay_focused(GAME, {OVERLAY}, &keys));
  // The overlay counts only while the handle passed for the game still belongs to a game window,
  // so a stale handle makes the answer false although a named overlay window has the focus.
  windows->windows.erase(GAME);  // the game was restarted
  windows->focused = OVERLAY;
  EXPECT_FALSE(game_or_overlay_focused(GAME, {OVERLAY}, &keys));
}

TEST_F(GameFocusTest, RestoringFocusOnlyForAVerifiedGameWindow) {
  windows->focused = OVERLAY;
  // A child is accepted, but the focus goes to its top-level window.
  EXPECT_TRUE(restore_game_focus(GAME_CHILD, &keys));
  EXPECT_EQ(windows->focused, GAME);
  windows->focused = OVERLAY;
  windows->refuse_focus = true;
  EXPECT_FALSE(restore_game_focus(GAME, &keys));
  // Cleared so that the check below sees only requests made for the browser.
  windows->focus_requests.clear();
  EXPECT_FALSE(restore_game_focus(BROWSER, &keys));
  EXPECT_TRUE(windows->focus_requests.empty());  // never asked for a window that is not the game
}

// The helpers turn the exception into 0 or false, so their callers need no handling of their own
// on a system without these functions.
TEST_F(GameFocusTest, AMissingPlatformGivesNoWindowAndFalse) {
  // A backend whose every query fails as a platform without these functions does.
  struct Missing final : KeyboardBackend {
    std::uint64_t prepare() override { throw platform::PlatformUnavailable("gone"); }
    void install(Listener, ErrorFn) override { throw platform::PlatformUnavailable("gone"); }
    void uninstall() override {}
    bool next_message() override { return false; }
    void stop(std::uint64_t) override {}
    WindowHandle root_window(WindowHandle) override { throw platform::PlatformUnavailable("gone"); }
    WindowHandle foreground_window() override { throw platform::PlatformUnavailable("gone"); }
    bool modifiers_down() override { throw platform::PlatformUnavailable("gone"); }
    bool map_key_down() override { throw platform::PlatformUnavailable("gone"); }
    bool is_game_window(WindowHandle) override { throw platform::PlatformUnavailable("gone"); }
    bool focus(WindowHandle) override { throw platform::PlatformUnavailable("gone"); }
    bool send_map_key(WindowHandle) override { throw platform::PlatformUnavailable("gone"); }
  } missing;
  EXPECT_EQ(foreground_game_window(&missing), 0U);
  EXPECT_FALSE(game_or_overlay_focused(GAME, {OVERLAY}, &missing));
  EXPECT_FALSE(restore_game_focus(GAME, &missing));
  EXPECT_FALSE(map_key_down(&missing));
  EXPECT_FALSE(close_game_map(GAME, &missing));
}

TEST_F(GameFocusTest, TheMapKeyIsForwardedOnlyOnceEveryKeyIsReleased) {
  // Three conditions stop the key in turn: the map key itself still held, a modifier still held,
  // and a refused focus. The list of sent keys at the end has a single entry, "1280:77" (0x500 and
  // the code of M), which also shows that the failed attempts sent nothing.
  windows->focused = OVERLAY;
  windows->held = {platform::virtual_key::M};
  EXPECT_FALSE(close_game_map(GAME, &keys));
  windows->held = {platform::virtual_key::RIGHT_WIN};
  EXPECT_FALSE(close_game_map(GAME, &keys));
  windows->held.clear();
  windows->refuse_focus = true;
  EXPECT_FALSE(close_game_map(GAME, &keys));
  windows->refuse_focus = false;
  EXPECT_TRUE(close_game_map(GAME, &keys));
  EXPECT_EQ(windows->sent, (std::vector<std::string>{std::to_string(GAME) + ":77"}));
  // Only to the top-level game window in front.
  EXPECT_FALSE(keys.send_map_key(GAME_CHILD));
}

// The arguments are key, down, injected and modifier. A press counts only when the key was up
// before. A press with a modifier still marks the key as held, so letting go of the modifier first
// does not turn the repeats into a late press. An injected press leaves the held mark alone, so
// the next physical press counts. Other keys, such as 65, never count.
TEST(MapKeyStateTest, OnePressPerPhysicalPress) {
  MapKeyState state;
  EXPECT_TRUE(state.consume(VK_M, true));
  EXPECT_FALSE(state.consume(VK_M, true));  // auto-repeat
  EXPECT_FALSE(state.consume(VK_M, false));
  EXPECT_TRUE(state.consume(VK_M, true));
  state.consume(VK_M, false);
  EXPECT_FALSE(state.consume(VK_M, true, false, true));  // with a modifier: held, no event
  EXPECT_FALSE(state.consume(VK_M, true));               // modifier released first: still none
  state.consume(VK_M, false);
  EXPECT_FALSE(state.consume(VK_M, true, true));  // injected: ignored and not held
  EXPECT_TRUE(state.consume(VK_M, true));
  EXPECT_FALSE(state.consume(65, true));
}

TEST_F(GameFocusTest, TheMonitorReportsPressesOnTheGameOrANamedWindowAfterTheGame) {
  auto backend = std::make_shared<DesktopKeyboardBackend>(windows);
  GameMapKeyMonitor monitor(backend);
  // The 0 in the list stands for a window that does not exist yet and must match nothing.
  monitor.set_overlay_windows({0, OVERLAY});
  windows->focused = OVERLAY;  // no game seen yet
  monitor.handle_key(VK_M, true);
  // Each release is needed: without it the next press would pass for auto-repeat and give no
  // event, whatever window has the focus.
  monitor.handle_key(VK_M, false);
  EXPECT_EQ(monitor.next_event(), std::nullopt);
  windows->focused = GAME;
  monitor.handle_key(VK_M, true);
  monitor.handle_key(VK_M, true);  // repeat
  monitor.handle_key(VK_M, false);
  // The flag tells whether the game itself had the focus. A press on the overlay reports the same
  // game handle with false, because the monitor remembers the last game window it saw.
  EXPECT_EQ(monitor.next_event(), (MapKeyEvent{GAME, true}));
  EXPECT_EQ(monitor.next_event(), std::nullopt);
  windows->focused = OVERLAY;
  monitor.handle_key(VK_M, true);
  monitor.handle_key(VK_M, false);
  EXPECT_EQ(monitor.next_event(), (MapKeyEvent{GAME, false}));
  // This popup was not named to the monitor, so its presses are dropped like those on the browser.
  windows->focused = POPUP;
  monitor.handle_key(VK_M, true);
  monitor.handle_key(VK_M, false);
  windows->focused = BROWSER;
  monitor.handle_key(VK_M, true);
  monitor.handle_key(VK_M, false);
  monitor.handle_key(VK_M, true, true);
  EXPECT_EQ(monitor.next_event(), std::nullopt);
}

#if !defined(_WIN32)  // Windows has the hook (tests/platform_windows)
TEST_F(GameFocusTest, WithoutAKeyboardHookTheMonitorSaysWhy) {
  GameMapKeyMonitor monitor(std::make_shared<DesktopKeyboardBackend>(windows));
  monitor.start();
  EXPECT_FALSE(monitor.running());
  EXPECT_EQ(monitor.error(),
            "SCUM map shortcut unavailable: no pass-through keyboard hook on this system");
  monitor.start();  // a failed worker has ended: a new start begins afresh
  // Two starts have failed, but the list holds only the failure of the second.
  EXPECT_EQ(monitor.failures().size(), 1U);
  monitor.stop();
}
#endif

}  // namespace
}  // namespace wendral::overlay
