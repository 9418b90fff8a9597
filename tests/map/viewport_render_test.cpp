#include "map/viewport_render.h"

#include <gtest/gtest.h>

#include <numbers>

namespace wendral::map {
namespace {

const cv::Scalar OUTSIDE(0x15, 0x1b, 0x24);

TEST(ViewportRender, ShowsTheImageThroughTheViewAndTheOutsideColourBeyond) {
  cv::Mat image(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
  image(cv::Rect(0, 0, 50, 100)).setTo(cv::Scalar(255, 255, 255));
  cv::Mat out;
  // Scale 2, the image's top-left at (10, 10): canvas pixel 20 shows image pixel 5 (white).
  render_viewport(image, {300, 300, 10, 10, 2.0, 0}, OUTSIDE, out);
  EXPECT_EQ(out.at<cv::Vec3b>(20, 20), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(20, 150), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(0x15, 0x1b, 0x24));
  EXPECT_EQ(out.at<cv::Vec3b>(250, 250), cv::Vec3b(0x15, 0x1b, 0x24));
  // Half a turn about the canvas centre puts the white half on the right.
  render_viewport(image, {300, 300, 50, 50, 2.0, std::numbers::pi}, OUTSIDE, out);
  EXPECT_EQ(out.at<cv::Vec3b>(150, 200), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(150, 100), cv::Vec3b(0, 0, 0));
  // Each caller picks its own outside colour.
  render_viewport(image, {300, 300, 10, 10, 2.0, 0}, cv::Scalar(1, 2, 3), out);
  EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(1, 2, 3));
}

}  // namespace
}  // namespace wendral::map
