/*
 * Checks skeleton thinning and the distance transform on small rasters. Thinning is compared with
 * hand-readable pictures, which rows_of produces from the result. The distance transform is
 * computed twice, once as a whole raster and once through a callback for each row, and the two
 * must match bit for bit.
 */
#include "map/raster_ops.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "map_test_util.h"

namespace wendral::map {
namespace {

using test::raster_from;

// Draws any nonzero cell as '#', so rasters marked with 1 and with 255 give the same picture.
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
  // The four-row bar shrinks to part of its second row. The blob, with the cell attached below it,
  // ends as the one cell at row 9, column 17, while the isolated cell in the last row survives.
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
  // Each of the two cells has one neighbour. Zhang-Suen removes a cell only if it has at least
  // two, so the pair must stay whole.
  cv::Mat1b line = raster_from({".....", ".....", ".##..", ".....", "....."});
  line(2, 2) = 255;
  // Copying a cv::Mat shares its pixels, so only a clone can reveal a change made to the input.
  const cv::Mat1b before = line.clone();
  EXPECT_EQ(rows_of(zhang_suen_thinning(line)), (std::vector<std::string>{
                                                    ".....", ".....", ".##..", ".....", "....."}));
  EXPECT_EQ(cv::countNonZero(line != before), 0);
}

TEST(DistanceTransform, RowByRowGivesTheSameBits) {
  // Scattered land with uneven spacings, a raster whose middle column is all water, and one
  // without land at all (infinite everywhere).
  cv::Mat1b scattered(37, 29);
  // A cell is zero where r * 7 + c * 13 is a multiple of 11: columns 0, 11 and 22 in row 0, then
  // 2, 13 and 24 in row 1.
  for (int r = 0; r < scattered.rows; ++r)
    for (int c = 0; c < scattered.cols; ++c) scattered(r, c) = (r * 7 + c * 13) % 11 != 0;
  cv::Mat1b column(9, 5, std::uint8_t{1});
  column.col(0).setTo(0);
  const std::vector<std::pair<cv::Mat1b, std::array<double, 2>>> cases{
      {scattered, {3.7, 1.3}}, {column, {1, 2}}, {cv::Mat1b(4, 6, std::uint8_t{1}), {1, 1}}};
  for (const auto& [raster, spacing] : cases) {
    const cv::Mat1d whole = distance_transform(raster, spacing[0], spacing[1]);
    int rows_seen = 0;
    // The counter proves that rows arrive from 0 upwards without gaps or repeats. The size
    // assertion comes before memcmp, which would otherwise read past a short row; on failure it
    // leaves only this callback, not the test.
    distance_transform_rows(raster, spacing[0], spacing[1],
                            [&](int row, std::span<const double> distances) {
                              EXPECT_EQ(row, rows_seen++);
                              ASSERT_EQ(distances.size(), static_cast<std::size_t>(raster.cols));
                              // Comparing bytes is stricter than comparing doubles: it accepts
                              // equal infinities but would tell 0.0 from -0.0.
                              EXPECT_EQ(std::memcmp(distances.data(), whole[row],
                                                    distances.size() * sizeof(double)),
                                        0)
                                  << "row " << row;
                            });
    // Without this total, a transform that stopped early or never called back would pass
    // unnoticed.
    EXPECT_EQ(rows_seen, raster.rows);
  }
}

}  // namespace
}  // namespace wendral::map
