#include "map/waypoint_icons.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace wendral::map {
namespace {

TEST(WaypointIcon, KeysStayEverythingElseIsTheDot) {
  const struct {
    std::optional<std::string> value;
    const char* icon;
  } cases[] = {{"tent", "tent"}, {"parking", "parking"}, {"Star", "dot"},
               {"", "dot"},      {std::nullopt, "dot"},  {"3", "dot"}};
  for (const auto& c : cases) EXPECT_EQ(waypoint_icon(c.value), c.icon) << c.value.value_or("none");
  EXPECT_EQ(icon_label("tent"), "Camp");
  EXPECT_EQ(icon_label("TENT"), std::nullopt);
  EXPECT_EQ(ICONS.front().first, "dot");
  EXPECT_EQ(ICONS.back().first, "parking");
}

int alpha(const cv::Mat& image, int col, int row) { return image.at<cv::Vec4b>(row, col)[3]; }

TEST(WaypointImage, DarkDiscOfTwentyEightPixelsWithTransparentCorners) {
  const cv::Mat image = waypoint_image("house");
  ASSERT_EQ(image.size(), cv::Size(34, 34));
  ASSERT_EQ(image.type(), CV_8UC4);
  // The body spans 3..31 across the middle row; outside it nothing is drawn.
  EXPECT_NEAR(alpha(image, 4, 17), 0xdd, 12);
  EXPECT_NEAR(alpha(image, 29, 17), 0xdd, 12);
  EXPECT_EQ(alpha(image, 1, 17), 0);
  EXPECT_EQ(alpha(image, 32, 17), 0);
  for (const auto& [col, row] : {std::pair{0, 0}, {33, 0}, {0, 33}, {33, 33}}) {
    EXPECT_EQ(alpha(image, col, row), 0);
  }
  // The body colour, opaque glyph pixels in the middle.
  const cv::Vec4b body = image.at<cv::Vec4b>(17, 4);
  EXPECT_NEAR(body[0], 0x09, 4);
  EXPECT_NEAR(body[2], 0x22, 4);
  EXPECT_EQ(alpha(image, 17, 11), 255);  // the house roof
}

TEST(WaypointImage, EveryIconHasItsOwnGlyphAndUnknownNamesDrawTheDot) {
  std::vector<cv::Mat> images;
  for (const auto& [key, label] : ICONS) images.push_back(waypoint_image(key));
  for (std::size_t i = 0; i < images.size(); ++i) {
    for (std::size_t j = i + 1; j < images.size(); ++j) {
      EXPECT_GT(cv::norm(images[i], images[j], cv::NORM_L1), 1000) << i << " " << j;
    }
  }
  EXPECT_EQ(cv::norm(waypoint_image("castle"), images[0], cv::NORM_INF), 0);
  // The dot: a light ring around the violet centre.
  const cv::Vec4b centre = images[0].at<cv::Vec4b>(17, 17);
  EXPECT_NEAR(centre[0], 0xc4, 6);
  EXPECT_NEAR(centre[2], 0xff, 6);
}

TEST(WaypointImage, ArtworkDoesNotScaleWithTheSize) {
  const cv::Mat small = waypoint_image("dot", 20);
  ASSERT_EQ(small.size(), cv::Size(20, 20));
  // The 28-pixel body is cut by the 20-pixel border.
  EXPECT_GT(alpha(small, 0, 10), 200);
  EXPECT_GT(alpha(small, 19, 10), 200);
  const cv::Mat large = waypoint_image("dot", 60);
  EXPECT_EQ(alpha(large, 30 - 16, 30), 0);
  EXPECT_GT(alpha(large, 30 - 12, 30), 200);
  EXPECT_THROW(waypoint_image("dot", 0), std::exception);
}

}  // namespace
}  // namespace wendral::map
