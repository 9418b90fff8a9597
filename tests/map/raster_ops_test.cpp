#include "map/raster_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "map_test_util.h"

namespace wendral::map {
namespace {

using test::raster_from;

std::vector<std::string> rows_of(const cv::Mat1b& raster) {
  std::vector<std::string> rows;
  for (int r = 0; r < raster.rows; ++r) {
    std::string row;
    for (int c = 0; c < raster.cols; ++c) row += raster(r, c) != 0 ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// A bar along the raster's edge, a thick diagonal limb, a round blob and single cells: the
// skeleton the road network is built from must be the classic Zhang-Suen result cell for cell,
// with cells beyond the edge counted as background.
TEST(ZhangSuenThinning, GivesTheClassicSkeletonCellForCell) {
  const cv::Mat1b shapes = raster_from({
      "##############........",
      "##############........",
      "##############........",
      "##############........",
      ".######...............",
      "..######.........#....",
      "...#####.......######.",
      "...######.....#######.",
      "....######....#######.",
      ".....#####...#########",
      ".....######...#######.",
      "......######..#######.",
      ".......#####...#####..",
      ".......####......#...#",
  });
  const std::vector<std::string> skeleton = {
      "......................",
      "......######..........",
      ".....#................",
      ".....#................",
      ".....#................",
      ".....#................",
      ".....#................",
      "......#...............",
      "......#...............",
      ".......#.........#....",
      "........#.............",
      "........#.............",
      "......................",
      ".....................#",
  };
  EXPECT_EQ(rows_of(zhang_suen_thinning(shapes)), skeleton);
}

TEST(ZhangSuenThinning, TreatsEveryNonZeroCellAsSetAndKeepsTheInputIntact) {
  cv::Mat1b line = raster_from({".....", ".....", ".##..", ".....", "....."});
  line(2, 2) = 255;
  const cv::Mat1b before = line.clone();
  EXPECT_EQ(rows_of(zhang_suen_thinning(line)), (std::vector<std::string>{
                                                    ".....", ".....", ".##..", ".....", "....."}));
  EXPECT_EQ(cv::countNonZero(line != before), 0);
}

}  // namespace
}  // namespace wendral::map
