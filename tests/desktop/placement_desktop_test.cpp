// The placement pickers on two monitors side by side, as a user sees them: another program's
// window (the game) fills the left monitor, the phone sits on the right one, the primary. The
// instructions belong on the primary monitor; the game and the folded phone stay in view under
// the picker with or without a compositing manager; the unfolded pick hides the phone alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/host_fixture.h"
#include "desktop/two_monitor_desktop.h"
#include "overlay/picker_marks.h"
#include "support/screen_files.h"

namespace wendral::app {
namespace {

using testing::LEFT_MONITOR;
using testing::PRIMARY_MONITOR;

constexpr std::uint32_t GAME = 0x3c8c50;
constexpr std::uint32_t SHEET = 0x061322;
constexpr double SHEET_ALPHA = 0.55;
// The phone's folded rectangle on the primary monitor, and a point of its frame.
const Rect PHONE{3500, 300, 240, 483};
constexpr int PHONE_X = 3500 + 4;
constexpr int PHONE_Y = 300 + 240;
// A point of the game no guide line crosses in these tests.
constexpr int GAME_X = 1500;
constexpr int GAME_Y = 800;

// `over` drawn at SHEET_ALPHA on `under`, channel by channel, as the compositor blends them.
bool blended(std::uint32_t seen, std::uint32_t over, std::uint32_t under) {
  for (int shift : {0, 8, 16}) {
    const double a = (over >> shift) & 0xff;
    const double b = (under >> shift) & 0xff;
    const double expected = SHEET_ALPHA * a + (1 - SHEET_ALPHA) * b;
    if (std::abs(static_cast<double>((seen >> shift) & 0xff) - expected) > 2) return false;
  }
  return true;
}

class PlacementDesktopTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    game = desktop.open_window(LEFT_MONITOR, GAME);
  }
  void TearDown() override {
    HostFixture::TearDown();
    desktop.close_window(game);
    desktop.stop_helpers();
  }

  // The phone, folded on the primary monitor, drawn.
  void start_phone() {
    start_without_desktop(MAP_CONFIG, core::Json{{"x", PHONE.x},
                                                 {"y", PHONE.y},
                                                 {"width", PHONE.width},
                                                 {"height", PHONE.height},
                                                 {"show_usage_guide", false}}
                                          .dump());
    ASSERT_TRUE(wait_for([&] { return host->current_rectangle() == PHONE; }));
    phone_window = std::stoul(tk::winfo(interp, "id", ".host").to_string(), nullptr, 0);
    ASSERT_TRUE(wait_for([&] { return desktop.viewable(phone_window); }));
    interp.update();
    phone_colour = desktop.pixel(PHONE_X, PHONE_Y);
  }

  Rect on_screen(const std::string& path) const {
    const auto value = [&](const char* what) {
      return static_cast<int>(tk::winfo(interp, what, path).to_int());
    };
    return {value("rootx"), value("rooty"), value("width"), value("height")};
  }
  unsigned long window_id(const std::string& path) const {
    return std::stoul(tk::winfo(interp, "id", path).to_string(), nullptr, 0);
  }

  // The whole screen, both monitors, as <Suite>.<Test>.<label>.png.
  void save_desktop(const std::string& label) {
    interp.update();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    test_support::save_screen_area(
        {0, 0, 3840, 1080}, test_support::screens_dir() / test_support::screen_file_name(
                                                              std::string(info->test_suite_name()) +
                                                              "." + info->name() + "." + label));
  }

  testing::TwoMonitorDesktop& desktop = testing::two_monitor_desktop();
  unsigned long game = 0;
  unsigned long phone_window = 0;
  std::uint32_t phone_colour = 0;
};

using test_support::WindowManager;
std::string manager_name(WindowManager manager) {
  switch (manager) {
    case WindowManager::none:
      return "NoWindowManager";
    case WindowManager::openbox:
      return "Openbox";
    case WindowManager::kwin:
      return "Kwin";
    default:
      return std::string(test_support::window_manager_name(manager));
  }
}

// Under no window manager and under one: the picker's windows and its pointer grab are the
// server's business, which a manager does not change.
class ManagedDesktopTest : public PlacementDesktopTest,
                           public ::testing::WithParamInterface<WindowManager> {
 protected:
  void start_manager() {
    if (GetParam() != WindowManager::none) {
      ASSERT_TRUE(desktop.start_window_manager(GetParam())) << desktop.error();
    }
  }
};

// Without a compositor: the picker's instructions sit on the primary monitor, the game and the
// phone stay in view around its thin marks, and real clicks on the game's monitor place the phone
// there.
TEST_P(ManagedDesktopTest, FoldedPickKeepsGameAndPhoneInViewAndClicksOnTheGamePlaceThePhone) {
  ASSERT_NO_FATAL_FAILURE(start_manager());
  ASSERT_NO_FATAL_FAILURE(start_phone());
  host->start_placement();
  overlay::PlacementPicker* picker = host->placement_picker();
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(picker->marks(), nullptr);
  EXPECT_TRUE(picker->pointer_grabbed());
  EXPECT_EQ(picker->desktop(), (Rect{0, 0, 3840, 1080}));
  desktop.move_pointer(300, 200);
  ASSERT_TRUE(wait_for(
      [&] { return tk::winfo(interp, "viewable", picker->marks()->windows()[0]).to_int() == 1; }));
  const Rect instructions = on_screen(picker->window_path());
  EXPECT_NEAR(instructions.x + instructions.width / 2.0, 1920 + 960, 1);
  EXPECT_GE(instructions.x, PRIMARY_MONITOR.x);
  EXPECT_LE(instructions.x + instructions.width, PRIMARY_MONITOR.x + PRIMARY_MONITOR.width);
  EXPECT_EQ(desktop.pixel(GAME_X, GAME_Y), GAME);
  EXPECT_EQ(desktop.pixel(PHONE_X, PHONE_Y), phone_colour);
  EXPECT_TRUE(desktop.viewable(phone_window));
  save_desktop("guides");

  desktop.click(300, 200);
  ASSERT_TRUE(wait_for([&] { return picker->first_corner().has_value(); }));
  desktop.move_pointer(700, 950);
  ASSERT_TRUE(wait_for(
      [&] { return tk::winfo(interp, "viewable", picker->marks()->windows()[2]).to_int() == 1; }));
  EXPECT_EQ(desktop.pixel(GAME_X, GAME_Y), GAME);
  save_desktop("preview");
  desktop.click(300, 200);
  ASSERT_TRUE(wait_for([&] { return host->placement_picker() == nullptr; }));
  EXPECT_TRUE(wait_for([&] { return host->current_rectangle() == Rect{300, 200, 228, 459}; }));
  EXPECT_TRUE(desktop.viewable(phone_window));
  EXPECT_EQ(host->notice(), "Map placement saved");
  save_desktop("placed");
}

// The unfolded rectangle is picked with the phone off the screen and the game in view; the back
// key, pressed for real, cancels and brings the phone back where it was.
TEST_P(ManagedDesktopTest, UnfoldedPickHidesOnlyThePhone) {
  ASSERT_NO_FATAL_FAILURE(start_manager());
  ASSERT_NO_FATAL_FAILURE(start_phone());
  host->start_full_map_placement();
  overlay::PlacementPicker* picker = host->placement_picker();
  ASSERT_NE(picker, nullptr);
  ASSERT_TRUE(wait_for([&] { return !desktop.viewable(phone_window); }));
  EXPECT_TRUE(desktop.viewable(window_id(picker->window_path())));
  const Rect instructions = on_screen(picker->window_path());
  EXPECT_NEAR(instructions.x + instructions.width / 2.0, 1920 + 960, 1);
  EXPECT_EQ(desktop.pixel(GAME_X, GAME_Y), GAME);
  EXPECT_NE(desktop.pixel(PHONE_X, PHONE_Y), phone_colour);
  save_desktop("picking");
  desktop.move_pointer(2000, 600);
  desktop.press_key("Escape");
  ASSERT_TRUE(wait_for([&] { return host->placement_picker() == nullptr; }));
  EXPECT_TRUE(wait_for([&] { return desktop.viewable(phone_window); }));
  EXPECT_TRUE(wait_for([&] { return host->current_rectangle() == PHONE; }));
  EXPECT_FALSE(host->full_map_rectangle());
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagedDesktopTest,
                         ::testing::Values(WindowManager::none, WindowManager::openbox,
                                           WindowManager::kwin),
                         [](const ::testing::TestParamInfo<WindowManager>& param) {
                           return manager_name(param.param);
                         });

// With a compositor the picker is the translucent sheet over both monitors: the game and the
// phone show through it, blended, and its instructions are centred on the primary monitor.
TEST_F(PlacementDesktopTest, WithACompositorTheGameAndThePhoneShowThroughTheSheet) {
  ASSERT_TRUE(desktop.start_compositor()) << desktop.error();
  ASSERT_NO_FATAL_FAILURE(start_phone());
  ASSERT_TRUE(wait_for([&] { return desktop.pixel(GAME_X, GAME_Y) == GAME; }));
  host->start_placement();
  overlay::PlacementPicker* picker = host->placement_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->marks(), nullptr);
  EXPECT_EQ(on_screen(picker->window_path()), (Rect{0, 0, 3840, 1080}));
  const tk::Coords prompt =
      picker->canvas().coords(picker->canvas().find_withtag("instructions")[0]);
  EXPECT_EQ(prompt[0], 1920 + 960);
  EXPECT_EQ(prompt[1], 65);
  // The compositor may show a frame of the window before its opacity: the sheet settles
  // translucent.
  EXPECT_TRUE(wait_for([&] {
    return blended(desktop.pixel(GAME_X, GAME_Y), SHEET, GAME) &&
           blended(desktop.pixel(PHONE_X, PHONE_Y), SHEET, phone_colour);
  })) << std::hex
      << desktop.pixel(GAME_X, GAME_Y) << " over " << GAME << ", "
      << desktop.pixel(PHONE_X, PHONE_Y) << " over " << phone_colour;
  save_desktop("sheet");
  picker->close();
  EXPECT_TRUE(wait_for([&] { return desktop.pixel(GAME_X, GAME_Y) == GAME; }));
}

}  // namespace
}  // namespace wendral::app
