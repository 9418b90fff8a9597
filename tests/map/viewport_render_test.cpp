#include "map/viewport_render.h"

#include <gtest/gtest.h>

#include <numbers>
#include <opencv2/imgproc.hpp>

#include "map/map_orientation.h"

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

// The canvas is resampled in bands on OpenCV's pool: whatever the size (band edges, a single
// pixel), the turn or the part of the view beyond the image, the pixels are those of one
// bilinear warp of the whole canvas, for RGB and RGBA pictures alike.
TEST(ViewportRender, BandsGiveThePixelsOfOneBilinearWarp) {
  cv::Mat rgb(211, 307, CV_8UC3);
  cv::randu(rgb, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat rgba(rgb.size(), CV_8UC4);
  cv::randu(rgba, cv::Scalar::all(0), cv::Scalar::all(256));
  const Viewport views[] = {
      {570, 550, -120.25, -80.5, 1.25, 0.3},  // the unfolded phone, turned
      {280, 520, 13.7, -40.1, 2.6, -1.1},     // the folded phone, zoomed in
      {33, 17, 0.5, 0.5, 0.37, 0},            // smaller than one band, zoomed out
      {1, 1, -5.0, -5.0, 1.0, 0},             // one pixel
      {300, 300, 150.0, 150.0, 0.8, 2.9},     // the image's corner in the middle
      {120, 90, 5000.0, -7000.0, 1.0, 0.7},   // wholly beyond the image
      {64, 48, -1.0e6, 2.0e6, 3000.0, 0.2},   // positions far past a 16-bit map
  };
  for (const cv::Mat& image : {rgb, rgba}) {
    for (const Viewport& view : views) {
      const std::array<double, 6> m =
          inverse_affine(view.scale, {view.offset_x, view.offset_y},
                         {view.width / 2.0, view.height / 2.0}, view.rotation);
      const cv::Matx23d centres(m[0], m[1], m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5, m[3], m[4],
                                m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5);
      cv::Mat expected;
      cv::warpAffine(image, expected, cv::Mat(centres), cv::Size(view.width, view.height),
                     cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                     cv::Scalar(0x15, 0x1b, 0x24, 0x80));
      cv::Mat out;
      render_viewport(image, view, cv::Scalar(0x15, 0x1b, 0x24, 0x80), out);
      ASSERT_EQ(out.type(), image.type());
      ASSERT_EQ(out.size(), expected.size());
      EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0)
          << image.channels() << " channels, " << view.width << "x" << view.height;
    }
  }
}

}  // namespace
}  // namespace wendral::map
