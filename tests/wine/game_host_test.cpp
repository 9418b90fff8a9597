// The signed-in host beside the game under wine, on a desktop with a window manager: the keyboard
// goes back to the game when the phone's clicks are turned off and when the phone folds after
// the full map, the phone follows the game from one monitor to the other, and the game's window
// is the one steering assistance would key.
// gtest first: Xlib's macros (None, Bool) would otherwise break its templates.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/host_fixture.h"
#include "overlay/game_settings_folder.h"
#include "support/program_keys.h"
#include "support/screen_files.h"
#include "tk/widgets.h"
#include "wine/wine_desktop.h"

namespace wendral::app {
namespace {

using test_support::WineGame;

// Two monitors side by side on the desktop's one screen, 960 x 1080 each, the left one primary,
// for as long as the object lives: the server forgets a client's monitors with its connection.
class TwoMonitors {
 public:
  static constexpr Rect LEFT{0, 0, 960, 1080};
  static constexpr Rect RIGHT{960, 0, 960, 1080};

  explicit TwoMonitors(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    int count = 0;
    XRRMonitorInfo* current = XRRGetMonitors(display_, root, True, &count);
    if (current == nullptr || count != 1 || current[0].noutput != 1) return;
    // The left one takes the screen's output, which replaces the output's own monitor.
    XRRMonitorInfo* left = XRRAllocateMonitor(display_, 1);
    left->outputs[0] = current[0].outputs[0];
    XRRMonitorInfo* right = XRRAllocateMonitor(display_, 0);
    for (auto [monitor, rect, monitor_name] :
         {std::tuple{left, LEFT, "left"}, std::tuple{right, RIGHT, "right"}}) {
      monitor->name = XInternAtom(display_, monitor_name, False);
      monitor->x = rect.x;
      monitor->y = rect.y;
      monitor->width = rect.width;
      monitor->height = rect.height;
      monitor->mwidth = 254;
      monitor->mheight = 286;
      monitor->primary = monitor == left;
      XRRSetMonitor(display_, root, monitor);
      XRRFreeMonitors(monitor);
    }
    XRRFreeMonitors(current);
    XSync(display_, False);
    ready_ = true;
  }
  ~TwoMonitors() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  TwoMonitors(const TwoMonitors&) = delete;
  TwoMonitors& operator=(const TwoMonitors&) = delete;

  bool ready() const { return ready_; }

 private:
  Display* display_;
  bool ready_ = false;
};

bool inside(const Rect& inner, const Rect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

class GameHostTest : public LauncherHostFixture {
 protected:
  void SetUp() override {
    LauncherHostFixture::SetUp();
    WENDRAL_GAME_OR_SKIP(game);
  }

  // The root window's child that holds the Tk window at `path`.
  unsigned long top_level(const std::string& path) {
    return desktop.top_level_of(std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0));
  }
  bool phone_holds_focus(const std::string& path) {
    return wait_for([&] {
      return test_support::program_keys_reach(desktop, interp, host->window_focus(), path);
    });
  }
  bool game_holds_focus() {
    return wait_for([&] {
      return desktop.focus_top_level() == desktop.top_level_of(game.window()) &&
             game.has_keyboard();
    });
  }

  // Whether the host holds its global shortcuts, so that a key pressed now reaches it.
  bool shortcuts_ready(const Zorazar& z) {
    return wait_for([&] {
      return z.hotkeys() != nullptr && z.hotkeys()->is_registered("interact") &&
             z.hotkeys()->is_registered("fold");
    });
  }

  // The whole desktop, the game beside the phone, as <Suite>.<Test>.<label>.png.
  void save_desktop(const std::string& label) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        std::string(test->test_suite_name()) + "." + test->name() + "." + label;
    interp.update();
    test_support::save_screen_area(
        {0, 0, 1920, 1080}, test_support::screens_dir() / test_support::screen_file_name(name));
  }

  test_support::WindowManagerDesktop& desktop = testing::wine_desktop();
  WineGame& game = testing::shared_game();
};

TEST_F(GameHostTest, TheKeyboardGoesBackToTheGameAfterThePhonesClicksAndAfterTheFullMap) {
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  ASSERT_TRUE(shortcuts_ready(z));
  ASSERT_TRUE(game.take_focus());

  // Clicks on the folded phone turned on by their shortcut with the game in front, and off again.
  desktop.press_key("F10");
  EXPECT_TRUE(phone_holds_focus(phone));
  game.keys();
  desktop.press_key("F10");
  EXPECT_TRUE(game_holds_focus());
  desktop.type("w");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"W"});

  // The full map opened from the game by its shortcut, a click into it, and folded again.
  desktop.press_key("F8");
  ASSERT_TRUE(wait_for([&] {
    return z.full_mode() && z.full_map_rectangle() &&
           z.current_rectangle() == *z.full_map_rectangle();
  }));
  const Rect full = z.current_rectangle();
  desktop.click(full.x + full.width / 2, full.y + full.height / 2);
  EXPECT_TRUE(phone_holds_focus(phone));
  desktop.press_key("F8");
  ASSERT_TRUE(wait_for([&] { return !z.full_mode(); }));
  EXPECT_TRUE(game_holds_focus());
  desktop.type("s");
  EXPECT_EQ(game.keys(), std::vector<std::string>{"S"});
  save_screen();
}

// A click into the game gives it the keys back however soon it comes after the shortcut gave them
// to the phone: also within the moment in which the phone undoes a manager's own late move of
// them, and after it.
TEST_F(GameHostTest, AClickIntoTheGameSoonAfterTheShortcutGaveThePhoneTheKeysGivesThemBack) {
  Zorazar& z = start_signed_in();
  const std::string phone = z.root().path();
  ASSERT_TRUE(shortcuts_ready(z));
  ASSERT_TRUE(game.take_focus());
  for (const int delay : {50, 200, 500}) {
    SCOPED_TRACE("clicked " + std::to_string(delay) + " ms after the take");
    desktop.press_key("F10");
    ASSERT_TRUE(phone_holds_focus(phone));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    while (std::chrono::steady_clock::now() < until) interp.update();
    const std::optional<std::pair<int, int>> spot = game.open_point();
    ASSERT_TRUE(spot.has_value());
    // On kwin as a hand moves it: kwin acts on a click into a window only once an event woke it
    // to the take before, and a jump's crossing into the game comes with the click.
    if (desktop.manager() == test_support::WindowManager::kwin) {
      desktop.move_pointer_by_hand(spot->first, spot->second);
    }
    desktop.click(spot->first, spot->second);
    // With no manager the keys follow the pointer (the X focus is the pointer's root).
    if (desktop.managed()) {
      EXPECT_TRUE(game_holds_focus());
    } else {
      EXPECT_TRUE(wait_for(
          [&] { return desktop.keys_top_level() == desktop.top_level_of(game.window()); }));
    }
    game.keys();
    desktop.type("k");
    EXPECT_EQ(game.keys(), std::vector<std::string>{"K"});
    // The phone's clicks off again, the game keeping the keys.
    desktop.press_key("F10");
    ASSERT_TRUE(wait_for([&] { return !z.phone_interaction(); }));
    ASSERT_TRUE(game.take_focus());
  }
}

TEST_F(GameHostTest, ThePhoneFollowsTheGameToItsMonitorAndKnowsItsWindow) {
  TwoMonitors monitors(desktop.name());
  ASSERT_TRUE(monitors.ready());
  ASSERT_TRUE(game.move(1100, 200));  // on the right monitor
  track_the_desktop = true;
  Zorazar& z = start_signed_in();
  // The snapshot taken at start found the game, and placed the phone beside it.
  EXPECT_EQ(z.displays().game_hwnd, game.window());
  EXPECT_EQ(z.displays().target, TwoMonitors::RIGHT);
  EXPECT_TRUE(inside(z.mini_rectangle(), TwoMonitors::RIGHT));
  // Steering assistance keys the window of the host's snapshot.
  EXPECT_EQ(z.game_window(), game.window());
  save_desktop("right");

  ASSERT_TRUE(game.move(150, 300));
  // A probe every two seconds of the host's clock.
  ASSERT_TRUE(wait_for([&] {
    clock.advance(2.0);
    z.poll_displays();
    return z.displays().target == TwoMonitors::LEFT;
  }));
  EXPECT_EQ(z.displays().game_hwnd, game.window());
  EXPECT_TRUE(inside(z.mini_rectangle(), TwoMonitors::LEFT));
  EXPECT_TRUE(wait_for([&] { return z.current_rectangle() == z.mini_rectangle(); }));
  save_desktop("left");
}

// The host's warning reads the game's settings where the game under wine saved them.
TEST_F(GameHostTest, TheFullScreenWarningOpensForTheModeSavedInTheGamesPrefix) {
  const auto folder =
      overlay::game_local_app_data(std::make_shared<platform::LinuxDesktopWindows>());
  ASSERT_TRUE(folder);
  const std::filesystem::path config = *folder / "SCUM" / "Saved" / "Config" / "Windows";
  std::filesystem::create_directories(config);
  std::ofstream(config / "GameUserSettings.ini")
      << "[/Script/Engine.GameUserSettings]\nFullscreenMode=0\n";
  environment.unset("LOCALAPPDATA");
  Zorazar& z = start_signed_in();
  // The user turns the phone's clicks on: the phone takes the keys, and the warning comes.
  ASSERT_TRUE(shortcuts_ready(z));
  desktop.press_key("F10");
  const bool opened = wait_for([&] { return z.fullscreen_warning()->popup_open(); });
  std::filesystem::remove_all(*folder / "SCUM");
  EXPECT_TRUE(opened);
  save_desktop("warning");
}

}  // namespace
}  // namespace wendral::app
