/*
 * Checks the arithmetic that puts a rectangle on one of several monitors, and the probe that finds
 * the monitor the game is on. The first four tests work on plain values; the probe tests run on
 * fake windows and displays shared with the probe, so a test can change the desktop between two
 * snapshots. A boolean coordinate is judged differently by each function: monitor_for reads it as
 * a number, display_bounds throws, and saved_rectangle and scaled_default give no rectangle.
 */
#include "overlay/display_layout.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/errors.h"

namespace wendral::overlay {
namespace {

using core::Json;

// The fields are Json, not numbers, so that a case can pass text, a boolean or an infinity.
Json rect(const Json& x, const Json& y, const Json& width, const Json& height) {
  return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

// The two cases at 3945, 1145 overlap neither monitor. The big one is straight above, 145 pixels
// away, and the small one is 145 off on both axes, so the big one is nearer although its centre is
// much farther. Listing them in reverse shows that order does not decide here. A rectangle that
// cannot be read gets the first monitor.
TEST(MonitorForTest, OverlapThenDistanceToTheMonitorThenOrder) {
  const std::vector<Rect> pair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
  const std::vector<Rect> far{{0, 0, 4000, 1000}, {4100, 1300, 200, 200}};
  const std::vector<Rect> left{{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}};
  const struct {
    Json rect;
    std::vector<Rect> monitors;
    Rect want;
  } cases[] = {
      {rect(1800, 100, 300, 600), pair, pair[1]},  // 108,000 against 72,000
      {rect(1770, 100, 300, 600), pair, pair[0]},  // a tie on the seam: the first
      {rect(5000, 200, 300, 600), pair, pair[1]},  // nearest edge, not nearest centre
      {rect(3945, 1145, 10, 10), far, far[0]},
      {rect(3945, 1145, 10, 10), {far[1], far[0]}, far[0]},
      {rect(-1500, 10, 300, 600), left, left[1]},
      {Json{{"x", 1}, {"y", 1}, {"width", 1}}, pair, pair[0]},
      {rect("left", 0, 300, 600), pair, pair[0]},
      {rect(INFINITY, 0, 300, 600), pair, pair[0]},
      {nullptr, pair, pair[0]},
      {rect("1800", true, 300, 600), pair, pair[1]},  // text and booleans read as numbers here
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_for(c.rect, c.monitors), c.want) << c.rect.dump();
  // With no monitors there is no first one to fall back on, so this throws.
  EXPECT_THROW(monitor_for(rect(0, 0, 1, 1), {}), std::invalid_argument);
}

TEST(DisplayBoundsTest, FourFiniteNumbersWithAPositiveSize) {
  EXPECT_EQ(display_bounds(Json::array({0, 0, 1920, 1080})), (Rect{0, 0, 1920, 1080}));
  // Halves round to the even number: 0.5 gives 0 and 1.5 gives 2.
  EXPECT_EQ(display_bounds(Json::array({0.5, 1.5, 1920, 1080})), (Rect{0, 2, 1920, 1080}));
  const auto message = [](const Json& value) {
    try {
      display_bounds(value);
    } catch (const core::ValueError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(message(Json::array({0, 0, 0, 1080})), "Invalid display dimensions");
  EXPECT_EQ(message(Json::array({true, 0, 1920, 1080})), "Invalid display bounds");
  EXPECT_EQ(message(Json::array({0, 0, 1920})), "Invalid display bounds");
  // A value that is no array at all is a different error type from an array with bad contents.
  EXPECT_THROW(display_bounds(5), core::TypeError);
}

// The height follows the width in the proportion 240 by 483, so a saved 300 by 620 becomes 300 by
// 604 (603.75 rounded). On the second monitor, which ends at 3200 and 1024, it is then pushed back
// to 2900, 420. A width of 100 is raised to 228, or to 360 by 372 when expanded.
TEST(SavedRectangleTest, KeepsItsPlaceOnTheBestMonitorWithTheShapesMinimum) {
  const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(saved_rectangle(rect(3000, 900, 300, 620), monitors), (Rect{2900, 420, 300, 604}));
  EXPECT_EQ(saved_rectangle(rect(10, 10, 100, 100), monitors), (Rect{10, 10, 228, 459}));
  EXPECT_EQ(saved_rectangle(rect(10, 10, 100, 100), monitors, true), (Rect{10, 10, 360, 372}));
  EXPECT_EQ(saved_rectangle(rect(true, 0, 300, 620), monitors), std::nullopt);
  EXPECT_EQ(saved_rectangle(Json::object(), monitors), std::nullopt);
  EXPECT_EQ(saved_rectangle(nullptr, monitors), std::nullopt);
}

// The place is kept as a share of the free margin, not as scaled pixels. In the 2560 to 1920 case
// the width 340 becomes 255, leaving a margin of 1665; 2200 / 2220 of that is 1650, and the
// monitor starts at 1920, hence 3570. In the centred case the height ratio of 1 holds the size,
// not the width ratio of 1.921.
TEST(ScaledDefaultTest, ScalesOntoTheMonitorAndKeepsTheMarginFractions) {
  const Json reference{{"width", 1920}, {"height", 1080}};
  const Json minimap = rect(1640, 520, 240, 483);
  const struct {
    Json rect;
    Json reference;
    Rect monitor;
    bool expanded;
    std::optional<Rect> want;
  } cases[] = {
      {minimap, reference, {0, 0, 1920, 1080}, false, Rect{1640, 520, 240, 483}},
      {minimap, reference, {-2560, 0, 2560, 1440}, false, Rect{-373, 693, 320, 644}},
      // The worked example: 2200 of a 2220 margin on a 2560 reference, onto the right monitor.
      {rect(2200, 0, 340, 684),
       Json{{"width", 2560}, {"height", 1440}},
       {1920, 0, 1920, 1080},
       false,
       Rect{3570, 0, 255, 513}},
      // A default as wide as the reference is centred: 460.5 goes to the even 460.
      {rect(0, 0, 1000, 2013),
       Json{{"width", 1000}, {"height", 2013}},
       {0, 0, 1921, 2013},
       false,
       Rect{460, 0, 1000, 2013}},
      {rect(-50, 0, 240, 483), reference, {0, 0, 1920, 1080}, false, Rect{0, 0, 240, 483}},
      // No usable reference: the default unscaled, clamped onto the monitor.
      {rect(1800, 900, 240, 483),
       Json{{"width", 0}, {"height", 1080}},
       {0, 0, 1920, 1080},
       false,
       Rect{1680, 597, 240, 483}},
      {rect(1800, 900, 240, 483), nullptr, {0, 0, 1920, 1080}, false, Rect{1680, 597, 240, 483}},
      {rect(true, 0, 240, 483), reference, {0, 0, 1920, 1080}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaled_default(c.rect, c.reference, c.monitor, c.expanded), c.want) << c.rect.dump();
  }
}

// A desktop with two monitors, a game window, a browser and the overlay.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The game sits on the second monitor, which is not the primary, so finding it and falling
    // back give different targets.
    windows->windows[GAME] = {0,
                              "C:\\Games\\SCUM\\Binaries\\Win64\\SCUM-Win64-Shipping.exe",
                              true,
                              {2000, 100, 1600, 900}};
    windows->windows[BROWSER] = {0, "/usr/bin/firefox", true, {0, 0, 800, 600}};
    // The browser is listed first, so a walk has to pass over a window that is not the game.
    windows->stacking = {BROWSER, GAME};
    displays->monitor_list = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true, "DP-1"},
                              {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1080}, false, "DP-2"}};
  }
  // The probe holds the same fakes as the fixture, so changes made after this call still reach it.
  DesktopDisplayProbe probe() {
    return DesktopDisplayProbe(displays, std::make_shared<DesktopKeyboardBackend>(windows),
                               windows);
  }

  static constexpr WindowHandle GAME = 0x500;
  static constexpr WindowHandle BROWSER = 0x600;
  std::shared_ptr<platform::FakeDesktopWindows> windows =
      std::make_shared<platform::FakeDesktopWindows>();
  std::shared_ptr<platform::FakeDisplaySystem> displays =
      std::make_shared<platform::FakeDisplaySystem>();
};

TEST_F(ProbeTest, FindsTheGameWindowAndItsMonitorAndKeepsItWhileItLives) {
  DesktopDisplayProbe system = probe();
  windows->focused = GAME;
  const Displays found = system.snapshot();
  EXPECT_EQ(found.game_hwnd, GAME);
  EXPECT_EQ(found.target, (Rect{1920, 0, 1920, 1080}));
  EXPECT_EQ(found.monitors.size(), 2U);
  windows->focused = BROWSER;  // sticky while the remembered window is still the game's
  EXPECT_EQ(system.snapshot(GAME).game_hwnd, GAME);
  windows->windows.erase(GAME);  // closed: nothing found, the primary monitor
  const Displays none = system.snapshot(GAME);
  EXPECT_EQ(none.game_hwnd, 0U);
  EXPECT_EQ(none.target, (Rect{0, 0, 1920, 1080}));
  // No error occurs here, so detect_displays returns just what snapshot did.
  EXPECT_EQ(detect_displays(0, &system), none);
}

// The previous handle 0 names no window and the browser has the focus, which leaves only the walk
// to find the game.
TEST_F(ProbeTest, WalksTheWindowsWhenNeitherFrontNorPreviousIsTheGame) {
  windows->focused = BROWSER;
  EXPECT_EQ(probe().snapshot(0).game_hwnd, GAME);
  displays->monitor_list.clear();
  DesktopDisplayProbe empty = probe();
  // Without monitors snapshot throws, and detect_displays turns that same failure into an empty
  // result.
  EXPECT_THROW(empty.snapshot(0), core::OsError);
  EXPECT_EQ(detect_displays(0, &empty), std::nullopt);
}

}  // namespace
}  // namespace wendral::overlay
