/*
 * Checks a store that keeps an image's pixels as horizontal runs of nonzero alpha and can rebuild
 * the whole image. The tests draw small layers, compare the runs or the stored count, and read the
 * image back. Whatever was fully transparent comes back as zeros, so the expected images have to
 * be cleared there first.
 */
#include "map/layer_pixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace wendral::map {
namespace {

struct RunSeen {
  int row, column, count;
  bool operator==(const RunSeen&) const = default;
};

std::vector<RunSeen> runs_of(const LayerPixels& layer) {
  std::vector<RunSeen> runs;
  layer.for_each_run([&runs](int row, int column, const cv::Vec4b*, int count) {
    runs.push_back({row, column, count});
  });
  return runs;
}

TEST(LayerPixels, KeepsTheRunsWithAlphaAndReadsBackWhole) {
  // Row 0: runs at both ends; row 1: nothing; row 2: one run across the row.
  cv::Mat rgba(3, 6, CV_8UC4, cv::Scalar(7, 8, 9, 0));  // colour without alpha is not kept
  rgba.at<cv::Vec4b>(0, 0) = {1, 2, 3, 255};
  // Alpha 1 is enough for a pixel to be stored and to extend the run.
  rgba.at<cv::Vec4b>(0, 1) = {4, 5, 6, 1};
  rgba.at<cv::Vec4b>(0, 5) = {10, 11, 12, 128};
  rgba.row(2).setTo(cv::Scalar(20, 30, 40, 50));
  const LayerPixels layer(rgba);
  EXPECT_EQ(layer.size(), cv::Size(6, 3));
  // Two pixels and one in row 0, none in row 1 and six in row 2.
  EXPECT_EQ(layer.stored_pixels(), 9U);
  EXPECT_EQ(runs_of(layer), (std::vector<RunSeen>{{0, 0, 2}, {0, 5, 1}, {2, 0, 6}}));

  cv::Mat expected = rgba.clone();
  // The end of colRange is exclusive, so this clears columns 2 to 4, the gap between the two runs.
  expected.row(0).colRange(2, 5).setTo(cv::Scalar::all(0));
  expected.row(1).setTo(cv::Scalar::all(0));
  EXPECT_EQ(cv::norm(layer.to_image(), expected, cv::NORM_INF), 0);
}

TEST(LayerPixels, RandomLayersReadBackAsTheyWereDrawn) {
  // The fixed seed gives the same layers on each run.
  cv::RNG random(7);
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(17, 5), cv::Size(64, 33)}) {
    cv::Mat rgba(size, CV_8UC4);
    random.fill(rgba, cv::RNG::UNIFORM, 0, 256);
    rgba.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int*) {
      // Makes about half of the pixels gaps, and clears their colour because it would not survive
      // the round trip.
      if (pixel[3] < 128) pixel = cv::Vec4b::all(0);
    });
    EXPECT_EQ(cv::norm(LayerPixels(rgba).to_image(), rgba, cv::NORM_INF), 0) << size;
  }
}

TEST(LayerPixels, RgbIsOpaqueAndOtherImagesAreRefused) {
  const LayerPixels layer(cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_EQ(layer.stored_pixels(), 6U);
  EXPECT_EQ(layer.to_image().at<cv::Vec4b>(1, 2), cv::Vec4b(1, 2, 3, 255));
  EXPECT_TRUE(LayerPixels().empty());
  EXPECT_THROW(LayerPixels(cv::Mat(2, 2, CV_8UC1)), std::invalid_argument);
  EXPECT_THROW(LayerPixels(cv::Mat(2, 2, CV_16UC4)), std::invalid_argument);
}

}  // namespace
}  // namespace wendral::map
