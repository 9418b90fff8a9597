#include "map/lanczos_resample.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"

namespace wendral::map {
namespace {

double spread(const cv::Mat& image) {
  cv::Scalar mean;
  cv::Scalar deviation;
  cv::meanStdDev(image, mean, deviation);
  return deviation[0];
}

TEST(LanczosResize, ConstantImagesStayConstant) {
  for (const cv::Size target : {cv::Size(16, 9), cv::Size(100, 100), cv::Size(250, 130)}) {
    const cv::Mat rgb(100, 137, CV_8UC3, cv::Scalar(12, 200, 77));
    const cv::Mat out = lanczos_resize(rgb, target);
    ASSERT_EQ(out.size(), target);
    ASSERT_EQ(out.type(), CV_8UC3);
    EXPECT_EQ(cv::norm(out, cv::Mat(target, CV_8UC3, cv::Scalar(12, 200, 77)), cv::NORM_INF), 0)
        << target;
  }
}

TEST(LanczosResize, ReductionAveragesFineDetailWhereAFixedKernelAliases) {
  // A pattern finer than the output can show: stripes of period 3 shrunk by 4, and a one-pixel
  // checkerboard shrunk by 3. Both must come out as flat mid-grey.
  cv::Mat stripes(120, 120, CV_8UC1);
  cv::Mat checker(120, 120, CV_8UC1);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) {
      stripes.at<uchar>(y, x) = x % 3 == 0 ? 255 : 0;
      checker.at<uchar>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
    }
  }
  const struct {
    const cv::Mat& image;
    int factor;
    double mean;
  } cases[] = {{stripes, 4, 85.0}, {checker, 3, 127.5}};
  for (const auto& c : cases) {
    const cv::Size target(120 / c.factor, 120 / c.factor);
    // Leave out the border, where the kernel is cut off and renormalised.
    const cv::Rect inner(3, 3, target.width - 6, target.height - 6);
    const cv::Mat ours = lanczos_resize(c.image, target)(inner);
    EXPECT_LT(spread(ours), 2.0) << c.factor;
    EXPECT_NEAR(cv::mean(ours)[0], c.mean, 2.0) << c.factor;

    cv::Mat fixed_kernel;
    cv::resize(c.image, fixed_kernel, target, 0, 0, cv::INTER_LANCZOS4);
    EXPECT_GT(spread(fixed_kernel(inner)), 20.0) << "the fixed kernel no longer aliases?";
  }
}

TEST(LanczosResize, TransparentPixelsDoNotBleedTheirColour) {
  // Opaque red on a transparent black background: edge pixels fade in alpha but stay red.
  cv::Mat rgba(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::rectangle(rgba, cv::Rect(10, 10, 20, 20), cv::Scalar(255, 0, 0, 255), cv::FILLED);
  const cv::Mat small = lanczos_resize(rgba, {10, 10});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      const cv::Vec4b pixel = small.at<cv::Vec4b>(y, x);
      if (pixel[3] > 16) {
        EXPECT_GE(pixel[0], 240) << x << "," << y;
      }
    }
  }
  const cv::Vec4b centre = small.at<cv::Vec4b>(5, 5);
  EXPECT_EQ(centre[0], 255);
  EXPECT_GT(centre[3], 230);
  EXPECT_EQ(small.at<cv::Vec4b>(0, 0)[3], 0);
}

TEST(LanczosResize, RefusesWhatItCannotFilter) {
  EXPECT_THROW(lanczos_resize(cv::Mat(), {1, 1}), core::ValueError);
  EXPECT_THROW(lanczos_resize(cv::Mat(4, 4, CV_32FC1), {1, 1}), core::ValueError);
  EXPECT_THROW(lanczos_resize(cv::Mat(4, 4, CV_8UC1), {0, 1}), core::ValueError);
}

}  // namespace
}  // namespace wendral::map
