/*
 * Checks on small hand-drawn masks which land cells bridge_water_connections turns into water
 * where a road crosses a river. Most cases build a River, paint road cells into it and count the
 * non-zero cells of the returned mask, which holds the added cells alone and not the water already
 * there. Accepted and refused shapes sit close together, so a shifted threshold fails a count.
 */
#include "map/bridge_water.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace wendral::map {
namespace {

// A vertical river two cells wide (columns 5 and 6) over 30 rows, with `gap` land rows starting
// at row 12 and a road over exactly those rows unless road_column says otherwise.
struct River {
  cv::Mat1b water = cv::Mat1b(30, 12, std::uint8_t{0});
  cv::Mat1b roads = cv::Mat1b(30, 12, std::uint8_t{0});
  River(int gap, int width = 2, int top_rows = 12) {
    // top_rows sets how much water lies above the gap and must not exceed 12, or the first row
    // index turns negative. With 3, water starts at row 9, giving 3 x 2 = 6 cells.
    for (int r = 12 - top_rows; r < 30; ++r)
      for (int c = 5; c < 5 + width; ++c) water(r, c) = r < 12 || r >= 12 + gap ? 1 : 0;
  }
  // rowRange is a view on the same data with an exclusive end, so setTo paints roads itself: gap 4
  // marks rows 12 to 15.
  void road_over_gap(int gap) { roads.rowRange(12, 12 + gap).setTo(1); }
};

TEST(BridgeWater, FillsAShortGapUnderARoad) {
  River river(4);
  river.road_over_gap(4);
  const cv::Mat1b added = bridge_water_connections(river.water, river.roads);
  EXPECT_EQ(cv::countNonZero(added), 8);
  EXPECT_EQ(cv::countNonZero(added.rowRange(12, 16).colRange(5, 7)), 8);
  EXPECT_EQ(cv::countNonZero(added & river.water), 0);
}

TEST(BridgeWater, LeavesGapsThatAreTooLongNarrowOrRoadless) {
  River long_gap(5);
  long_gap.road_over_gap(5);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(long_gap.water, long_gap.roads)), 0);
  // One column still has 12 water cells above the gap, more than the 8 that suffice below, so
  // width alone decides here.
  River narrow(4, 1);
  narrow.road_over_gap(4);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(narrow.water, narrow.roads)), 0);
  River roadless(4);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(roadless.water, roadless.roads)), 0);
  River short_stretch(4, 2, 3);  // 6 cells above the gap
  short_stretch.road_over_gap(4);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(short_stretch.water, short_stretch.roads)),
            0);
  River enough(4, 2, 4);  // 8 cells
  enough.road_over_gap(4);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(enough.water, enough.roads)), 8);
  // The same river is filled under the default limit; passing 1 makes its four-row gap too long.
  River no_gap_size(4);
  no_gap_size.road_over_gap(4);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(no_gap_size.water, no_gap_size.roads, 1)), 0);
}

TEST(BridgeWater, RoadBesideTheRiverFillsOnlyTheColumnNextToIt) {
  River beside(4);
  beside.roads.rowRange(12, 16).col(7).setTo(1);
  const cv::Mat1b added = bridge_water_connections(beside.water, beside.roads);
  EXPECT_EQ(cv::countNonZero(added), 4);
  EXPECT_EQ(cv::countNonZero(added.col(6)), 4);
  // Column 8 leaves one land column between the road and the river's edge at column 6, which is
  // already too far.
  River far(4);
  far.roads.rowRange(12, 16).col(8).setTo(1);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(far.water, far.roads)), 0);
}

TEST(BridgeWater, NotchInOneLakeIsNotABridge) {
  cv::Mat1b lake(20, 20, std::uint8_t{0});
  lake.rowRange(8, 20).setTo(1);
  // Sideways this looks like a three-cell gap under a road, within the default limit, but the
  // water on both sides joins below it.
  lake.rowRange(8, 10).colRange(8, 11).setTo(0);  // 3 wide, 2 deep
  cv::Mat1b roads(20, 20, std::uint8_t{0});
  roads.rowRange(7, 10).setTo(1);
  EXPECT_EQ(cv::countNonZero(bridge_water_connections(lake, roads)), 0);
}

TEST(BridgeWater, Refusals) {
  const cv::Mat1b water(4, 4, std::uint8_t{0});
  const cv::Mat1b other(4, 5, std::uint8_t{0});
  const auto message = [&](int gap, const cv::Mat1b& roads) {
    try {
      bridge_water_connections(water, roads, gap);
    } catch (const core::ValueError& error) {
      return std::string(error.what());
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(message(4, other), "Water and road masks must have matching dimensions");
  EXPECT_EQ(message(13, water), "Bridge gap must be between zero and twelve raster cells");
  EXPECT_EQ(message(-1, water), "Bridge gap must be between zero and twelve raster cells");
  // Twelve is itself allowed, even on a mask only four cells high.
  EXPECT_EQ(message(12, water), "(no error)");
}

}  // namespace
}  // namespace wendral::map
