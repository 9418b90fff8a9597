/*
 * Checks how map pixels become a water grid and how the full-resolution detail is read back. Tiny
 * synthetic images pass through the colour rules, then through block pooling with an optional grey
 * mask, and hand-packed bits go through DetailedWater with rotation and bridges. Inputs sit on or
 * one step past a limit, so a shifted threshold or index changes a result.
 */
#include "map/water_mask.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace wendral::map {
namespace {

cv::Mat rgba_image(int rows, int cols, cv::Vec4b rgba) {
  return cv::Mat(rows, cols, CV_8UC4, cv::Scalar(rgba[0], rgba[1], rgba[2], rgba[3]));
}

bool water(int r, int g, int b, int a) {
  return water_colors(cv::Mat(1, 1, CV_8UC4, cv::Scalar(r, g, b, a)))(0, 0) == 1;
}
bool obstacle(int r, int g, int b, int a) {
  return visible_water_obstacles(cv::Mat(1, 1, CV_8UC4, cv::Scalar(r, g, b, a)))(0, 0) == 1;
}

// Most refusals miss one limit by a single step: in (21, 30, 35) blue leads red by 14 instead of
// 15, and 131 makes the obstacle's spread 31 instead of 30. The last two lines show one pixel
// meeting both rules.
TEST(WaterColors, ColourAndObstacleRules) {
  EXPECT_TRUE(water(20, 30, 35, 255));
  EXPECT_FALSE(water(20, 31, 35, 255));
  EXPECT_FALSE(water(21, 30, 35, 255));
  EXPECT_FALSE(water(0, 5, 34, 255));
  EXPECT_FALSE(water(10, 14, 40, 255));
  EXPECT_FALSE(water(20, 30, 35, 239));
  EXPECT_TRUE(obstacle(100, 100, 130, 255));
  EXPECT_FALSE(obstacle(100, 100, 131, 255));
  EXPECT_FALSE(obstacle(99, 110, 120, 255));
  EXPECT_TRUE(water(100, 110, 125, 255));
  EXPECT_TRUE(obstacle(100, 110, 125, 255));
}

// Evidence of single pixels (f = 1) under a grey mask value.
bool evidence(cv::Vec4b rgba, int mask_value) {
  auto map = image_rows_from_mat(rgba_image(1, 1, rgba), "RGBA");
  auto mask = image_rows_from_mat(cv::Mat(1, 1, CV_8UC1, cv::Scalar(mask_value)), "L");
  // A 1 x 1 image is already within the size limit of 16, so nothing is pooled and the cell is the
  // pixel's own verdict.
  return image_water_masks(*map, 16, false, mask.get()).first(0, 0) == 1;
}

TEST(ImageWaterMasks, MaskAddsWaterButNeverOverVisibleSurfaces) {
  EXPECT_FALSE(evidence({200, 200, 200, 255}, 255));
  EXPECT_TRUE(evidence({20, 20, 20, 255}, 255));
  EXPECT_FALSE(evidence({20, 20, 20, 255}, 239));
  EXPECT_TRUE(evidence({200, 200, 200, 100}, 240));  // not opaque, so never an obstacle
  EXPECT_FALSE(evidence({100, 110, 125, 255}, 0));   // colour water, but a visible obstacle
}

TEST(ImageWaterMasks, BlocksPastTheEdgeAreLandAndDetailIsPacked) {
  auto map = image_rows_from_mat(rgba_image(7, 10, {20, 30, 35, 255}), "RGBA");
  // The longer side of 10 must fit into 4 cells, hence blocks of 3 pixels. The third row and
  // fourth column of cells reach past the 7 x 10 image and become land although their real pixels
  // are water.
  const auto [mask, packed] = image_water_masks(*map, 4, true);  // f = 3
  ASSERT_EQ(mask.rows, 3);
  ASSERT_EQ(mask.cols, 4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mask(r, c), r < 2 && c < 3 ? 1 : 0) << r << "," << c;
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->bytes_per_row, 2);
  EXPECT_EQ(packed->bytes[0], 0xFF);
  EXPECT_EQ(packed->bytes[1], 0xC0);  // pixels 8 and 9, the low six bits stay 0
  auto again = image_rows_from_mat(rgba_image(7, 10, {20, 30, 35, 255}), "RGBA");
  EXPECT_EQ(cv::countNonZero(image_water_mask(*again, 4) != mask), 0);
}

TEST(ImageWaterMasks, OneLandPixelMakesTheCellLandAndBandsDoNotMatter) {
  cv::Mat image = rgba_image(100, 6, {20, 30, 35, 255});
  image.at<cv::Vec4b>(70, 4) = cv::Vec4b(0, 0, 0, 255);
  auto whole = image_rows_from_mat(image, "RGBA");
  const cv::Mat1b fine = image_water_mask(*whole, 100);  // f = 1, four bands of 32 rows
  EXPECT_EQ(cv::countNonZero(fine), 599);
  EXPECT_EQ(fine(70, 4), 0);
  auto pooled = image_rows_from_mat(image, "RGBA");
  const cv::Mat1b coarse = image_water_mask(*pooled, 50);  // f = 2
  // Pixel (70, 4) falls into cell (70 / 2, 4 / 2), and its three wet neighbours do not save that
  // cell: 149 of 150 stay water.
  EXPECT_EQ(coarse(35, 2), 0);
  EXPECT_EQ(cv::countNonZero(coarse), 149);
}

TEST(DetailedWater, ReadsThroughTheRotation) {
  // Bits run from the highest down, so 0x10 is column 3 of its row.
  PackedWater packed{3, 4, 1, {0, 0, 0x10}};  // only source pixel (2, 3)
  const cv::Mat1b no_bridges(1, 1, std::uint8_t{0});
  const DetailedWater half(packed, {3, 4}, 180, no_bridges);
  EXPECT_EQ(half.rows(), 3);
  EXPECT_TRUE(half.at(0, 0));
  // A quarter turn is counter-clockwise: the source's top right pixel appears at the top left, and
  // 3 x 4 becomes 4 x 3.
  const DetailedWater quarter(PackedWater{3, 4, 1, {0x10, 0, 0}}, {3, 4}, 90, no_bridges);
  EXPECT_EQ(quarter.rows(), 4);
  EXPECT_EQ(quarter.cols(), 3);
  EXPECT_TRUE(quarter.at(0, 0));  // source pixel (0, 3)
  EXPECT_EQ(DetailedWater(packed, {3, 4}, -90, no_bridges).turns(), 3);
  EXPECT_THROW(quarter.at(0, 3), std::out_of_range);
}

TEST(DetailedWater, BridgeLookupIsProportional) {
  cv::Mat1b bridges(1, 4, std::uint8_t{0});
  bridges(0, 3) = 1;
  // Only pixel 0 is wet in the packed bits, so water at columns 7 and 9 can come only from the
  // bridge cell. Column 6 gives floor(6.5 * 4 / 10) = 2, just short of it.
  const DetailedWater detail(PackedWater{1, 10, 2, {0x80, 0}}, {1, 10}, 0, bridges);
  EXPECT_TRUE(detail.at(0, 0));   // water evidence
  EXPECT_FALSE(detail.at(0, 6));  // bridge column 2
  EXPECT_TRUE(detail.at(0, 7));   // floor(7.5 * 4 / 10) = 3
  EXPECT_TRUE(detail.at(0, 9));
}

}  // namespace
}  // namespace wendral::map
