/*
 * Checks how a battery charge is rounded for display, how its colour is chosen, and which canvas
 * items the glyph is made of. The first two tests are plain tables over functions that need no
 * window. The others draw on a real Tk canvas and read the items back by tag, relying on their
 * order: cell, terminal, then the fill or the marks.
 */
#include "phone/phone_battery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

TEST(BatteryPercentTest, DisplayedPercentRoundsHalfToEvenAndNeverShowsZeroForACharge) {
  // 0.5 and 2.5 both round down to the even neighbour, but 0.5 still shows 1 because a positive
  // charge may not read as 0. Finite values are clamped, so 150 gives 100, while infinity and NaN
  // count as no reading.
  const struct {
    std::optional<double> value;
    std::optional<int> shown;
  } cases[] = {
      {0.4, 1},
      {0.5, 1},
      {1.5, 2},
      {2.5, 2},
      {99.5, 100},
      {150, 100},
      {-5, 0},
      {0, 0},
      {std::nullopt, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    // The -1 only labels a missing value in the failure message.
    EXPECT_EQ(displayed_percent(c.value), c.shown) << c.value.value_or(-1);
  }
}

// The state outranks the number: 55 percent is normal when on, yet empty with a dead battery. 20
// still counts as low and 20.01 does not.
TEST(BatteryPercentTest, ColourBoundsAreInclusiveAndADeadBatteryIsEmpty) {
  const struct {
    std::optional<double> percent;
    const char* state;
    std::string_view color;
  } cases[] = {
      {std::nullopt, "on", BATTERY_MUTED},
      {std::nullopt, "dead_battery", BATTERY_EMPTY},
      {0, "on", BATTERY_EMPTY},
      {10, "on", BATTERY_EMPTY},
      {15, "on", BATTERY_LOW},
      {20, "on", BATTERY_LOW},
      {20.01, "on", BATTERY_NORMAL},
      {55, "on", BATTERY_NORMAL},
      {55, "dead_battery", BATTERY_EMPTY},
  };
  for (const auto& c : cases) EXPECT_EQ(battery_color(c.percent, c.state), c.color);
}

class BatteryGlyphTest : public testing::TkTest {
 protected:
  BatteryGlyphTest() : canvas(tk::Canvas::create(interp, ".battery")) {}

  // Tk returns the items from the bottom of the stack up, which is creation order here, so tests
  // can index them.
  std::vector<tk::ItemId> items() const { return canvas.find_withtag("phone_battery"); }
  std::string color(tk::ItemId item, const char* option) const {
    return canvas.itemcget(item, option).to_string();
  }
  // The size check returns from this helper alone, before a shorter list could be indexed out of
  // range; the calling test goes on.
  static void expect_coords(const tk::Coords& actual, const tk::Coords& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << i;
  }

  tk::Canvas canvas;
};

TEST_F(BatteryGlyphTest, HalfChargeDrawsCellTerminalAndFill) {
  draw_battery(canvas, 0, 0, 24, 11, {.percent = 50, .state = "on"});
  const std::vector<tk::ItemId> drawn = items();
  ASSERT_EQ(drawn.size(), 3U);
  // Cell: tip 2.16, body right 20.84, corner radius 2.53.
  const double r = 2.53;
  const double right = 20.84;
  expect_coords(canvas.coords(drawn[0]),
                {r,         0,  right - r, 0,  right, 0,  right, r,      right, 11 - r, right, 11,
                 right - r, 11, r,         11, 0,     11, 0,     11 - r, 0,     r,      0,     0});
  EXPECT_EQ(color(drawn[0], "-outline"), BATTERY_NORMAL);
  EXPECT_EQ(color(drawn[0], "-fill"), "#090c10");
  EXPECT_EQ(canvas.itemcget(drawn[0], "-splinesteps").to_int(), 16);
  expect_coords(canvas.coords(drawn[1]), {22.84, 3.52, 22.84, 7.48});
  EXPECT_DOUBLE_EQ(canvas.itemcget(drawn[1], "-width").to_double(), 1.5);
  EXPECT_EQ(color(drawn[1], "-capstyle"), "round");
  // Fill from (2, 2) to (10.42, 9), radius 1.65.
  const tk::Coords fill = canvas.coords(drawn[2]);
  // Coordinates are x, y pairs clockwise from the top edge: 0 is left plus radius, 4 the right
  // edge, 11 the bottom. Half of the 16.84 between the insets, plus 2, gives 10.42.
  EXPECT_NEAR(fill[0], 2 + 1.65, 1e-9);
  EXPECT_NEAR(fill[4], 10.42, 1e-9);
  EXPECT_NEAR(fill[11], 9, 1e-9);
  EXPECT_EQ(color(drawn[2], "-fill"), BATTERY_NORMAL);
  EXPECT_EQ(color(drawn[2], "-outline"), "");
}

TEST_F(BatteryGlyphTest, FullChargeStopsTwoPixelsInsideTheCell) {
  draw_battery(canvas, 0, 0, 24, 11, {.percent = 100});
  EXPECT_NEAR(canvas.coords(items()[2])[4], 20.84 - 2, 1e-9);
}

TEST_F(BatteryGlyphTest, MarksShowOnlyWithoutAPositiveCharge) {
  const struct {
    std::optional<double> percent;
    const char* state;
    std::string_view outline;
    std::vector<std::string> mark_types;
    std::string_view mark_color;
  } cases[] = {
      {0, "phone_off", BATTERY_EMPTY, {"line"}, BATTERY_MUTED},
      {std::nullopt, "no_battery", BATTERY_MUTED, {"line", "line"}, BATTERY_MUTED},
      {std::nullopt, "dead_battery", BATTERY_EMPTY, {"line", "oval"}, BATTERY_EMPTY},
      {std::nullopt, "unknown", BATTERY_MUTED, {"line"}, BATTERY_MUTED},
      {40, "dead_battery", BATTERY_EMPTY, {"polygon"}, BATTERY_EMPTY},  // a fill, no mark
  };
  for (const auto& c : cases) {
    // Items left from the previous case carry the same tag and would shift the indexes.
    canvas.delete_items("all");
    draw_battery(canvas, 0, 0, 24, 11, {.percent = c.percent, .state = c.state});
    const std::vector<tk::ItemId> drawn = items();
    ASSERT_EQ(drawn.size(), 2 + c.mark_types.size()) << c.state;
    EXPECT_EQ(color(drawn[0], "-outline"), c.outline) << c.state;
    for (std::size_t i = 0; i < c.mark_types.size(); ++i) {
      EXPECT_EQ(canvas.type(drawn[2 + i]), c.mark_types[i]) << c.state;
      EXPECT_EQ(color(drawn[2 + i], "-fill"), c.mark_color) << c.state;
    }
  }
}

TEST_F(BatteryGlyphTest, ANarrowCellShowsNoFillEvenWhenFull) {
  // Insets of 2 on both sides use up those 4 pixels, leaving the cell and terminal.
  draw_battery(canvas, 0, 0, 7, 11, {.percent = 100});  // body right - left = 4
  EXPECT_EQ(items().size(), 2U);
}

TEST_F(BatteryGlyphTest, PillRadiusIsClampedToHalfTheBoxAndToZero) {
  const tk::ItemId wide = battery_pill(canvas, 0, 0, 40, 20, 100);
  // With the left edge at 0, the first coordinate is the radius itself: 100 is cut to 10, half the
  // shorter side.
  EXPECT_DOUBLE_EQ(canvas.coords(wide)[0], 10);
  const tk::ItemId sharp = battery_pill(canvas, 0, 0, 40, 20, -3);
  EXPECT_DOUBLE_EQ(canvas.coords(sharp)[0], 0);
}

}  // namespace
}  // namespace wendral::phone
