// The GPS popup (a window the window manager does not manage) on the desktop with openbox while
// another program holds the keyboard: opened, it takes the keyboard, and the keys reach its
// destination list, not the other program. The popup opens only on a host without a navigation
// page, so it is opened here on the GPS tests' host, with the platform's keyboard taker the
// program installs and its reports read as the program reads them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "focus/focus_desktop.h"
#include "gps/gps_fixture.h"
#include "platform/window_focus.h"
#include "support/keyboard_taker.h"
#include "tk/file_watch.h"
#include "tk/keyboard_focus.h"
#include "tk/widgets.h"

namespace wendral::gps::test {
namespace {

class GpsPopupFocusTest : public GpsFixture {
 protected:
  void SetUp() override {
    terminal.emplace(desktop, 200, 150, "terminal");
    ASSERT_TRUE(terminal->ready());
    focus_events = test_support::take_keys_like_the_program(interp, focus);
  }
  void TearDown() override {
    tk::set_keyboard_taker(interp, nullptr);
    focus_events.reset();
    GpsFixture::TearDown();
    terminal.reset();
  }

  test_support::WindowManagerDesktop& desktop = wendral::testing::focus_desktop();
  platform::LinuxWindowFocus focus;
  std::unique_ptr<tk::FileWatch> focus_events;
  std::optional<test_support::FocusHolder> terminal;
};

TEST_F(GpsPopupFocusTest, TheOpenedPopupTakesTheKeysForItsDestinationList) {
  GPSController& controller = make();
  controller.set_identity(identity("1"));
  controller.save_waypoint("Base", 10, 20);
  std::vector<std::string> keys;
  controller.toggle_popup();
  ASSERT_TRUE(controller.popup().has_value());
  ASSERT_TRUE(controller.combo().has_value());
  interp.bind_add(controller.combo()->path(), "<KeyPress>",
                  [&](const tk::Event& event) { keys.push_back(event.keysym); });
  const unsigned long popup = desktop.top_level_of(
      std::stoul(tk::winfo(interp, "id", controller.popup()->path()).to_string(), nullptr, 0));
  const auto popup_has_keys = [&] {
    interp.update();
    return desktop.keys_reach(popup);
  };
  EXPECT_TRUE(test_support::eventually(popup_has_keys));
  // A manager may finish a focus change of its own a little later (mutter on a busy machine),
  // which the program undoes as it reads the server's reports: the keys must be there after it.
  const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < settled) interp.update();
  EXPECT_TRUE(test_support::eventually(popup_has_keys));
  desktop.press_key("Down");
  EXPECT_TRUE(test_support::eventually([&] {
    interp.update();
    return !keys.empty();
  }));
  EXPECT_EQ(keys, std::vector<std::string>{"Down"});
  EXPECT_EQ(terminal->keys(), std::vector<std::string>{});
  save_screen();
}

}  // namespace
}  // namespace wendral::gps::test
