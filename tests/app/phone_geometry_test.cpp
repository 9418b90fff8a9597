/*
 * Pins the arithmetic that places the phone's window, on plain rectangles and parsed JSON with no
 * host running: a picked rectangle is shaped and kept on the desktop, a saved one is refitted to a
 * monitor, and a default is carried from a reference screen to another.
 */
#include "app/phone_geometry.h"

#include <gtest/gtest.h>

namespace wendral::app {
namespace {

using core::Json;

TEST(LockRectangle, KeepsTheCornerGrowsSmallPhonesAndStaysOnTheDesktop) {
  const Rect desktop{0, 0, 1920, 1080};
  // Too wide: the height decides.
  EXPECT_EQ(lock_rectangle({100, 100, 900, 620}, false, desktop), (Rect{100, 100, 308, 620}));
  // Tiny picks grow to 228 wide.
  EXPECT_EQ(lock_rectangle({10, 10, 20, 20}, false, desktop).width, 228);
  // At the edge: moved inward.
  const Rect edge = lock_rectangle({1900, 1000, 300, 620}, false, desktop);
  // The pick would reach 2200 across and well below 1080, so both far edges must land exactly on
  // the desktop's.
  EXPECT_EQ(edge.right(), 1920);
  EXPECT_EQ(edge.bottom(), 1080);
  // With the unfolded flag and its own minimum, a 100-wide pick grows to 360 instead of the folded
  // 228.
  EXPECT_EQ(lock_rectangle({0, 0, 100, 100}, true, desktop, MIN_UNFOLDED_WIDTH).width, 360);
}

TEST(SavedRectangle, FitsOntoTheMonitorItOverlapsMost) {
  const std::vector<Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  // Only the second monitor is overlapped. At 300 wide the height drops from 620 to 604, then the
  // corner moves in to 3200 - 300 = 2900 and 1024 - 604 = 420.
  EXPECT_EQ(saved_rectangle(Json::parse(R"({"x": 3000, "y": 900, "width": 300, "height": 620})"),
                            monitors, false),
            (Rect{2900, 420, 300, 604}));
  // A boolean does not pass as a coordinate; one bad field rejects the whole rectangle.
  EXPECT_EQ(saved_rectangle(Json::parse(R"({"x": true, "y": 0, "width": 300, "height": 620})"),
                            monitors, false),
            std::nullopt);
  EXPECT_EQ(saved_rectangle(Json::object(), monitors, false), std::nullopt);
}

TEST(ScaledDefault, KeepsTheMarginFractionsOnTheTarget) {
  const Json reference = Json::parse(R"({"width": 1920, "height": 1080})");
  const Json minimap = Json::parse(R"({"x": 1640, "y": 520, "width": 240, "height": 483})");
  const auto same = scaled_default(minimap, reference, {0, 0, 1920, 1080}, false);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->height, 483);
  const auto larger = scaled_default(minimap, reference, {-2560, 0, 2560, 1440}, false);
  ASSERT_TRUE(larger);
  // The target is 4/3 of the reference: 483 becomes 644, and 520 becomes 693.33, held as 693.
  EXPECT_EQ(larger->height, 644);
  EXPECT_EQ(larger->y, 693);
  // Without a reference size there is no ratio to scale by, so there is no result.
  EXPECT_EQ(scaled_default(minimap, Json::object(), {0, 0, 1920, 1080}, false), std::nullopt);
}

}  // namespace
}  // namespace wendral::app
