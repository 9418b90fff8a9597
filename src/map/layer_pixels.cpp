/*
 * Turns an image into runs of visible pixels and back. The constructor passes over the image
 * twice, first to count and then to fill three linked arrays: row_runs_ points into runs_, and
 * each run points into pixels_. to_image walks them through for_each_run and paints the runs onto
 * a transparent image.
 */
#include "map/layer_pixels.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace wendral::map {
namespace {

// Pixel `column` of an RGBA or RGB row, alpha 255 for RGB.
inline cv::Vec4b pixel_at(const unsigned char* row, int channels, int column) {
  const unsigned char* p = row + static_cast<std::size_t>(column) * channels;
  return {p[0], p[1], p[2], channels == 4 ? p[3] : static_cast<unsigned char>(255)};
}

}  // namespace

LayerPixels::LayerPixels(const cv::Mat& image) : size_(image.size()) {
  if (image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4)) {
    throw std::invalid_argument("a layer is an 8-bit RGBA or RGB image");
  }
  const int channels = image.channels();
  // Only alpha 0 is left out; a pixel with alpha 1 is still stored.
  const auto visible = [channels](const unsigned char* row, int column) {
    return channels == 3 || row[static_cast<std::size_t>(column) * 4 + 3] != 0;
  };
  // Counted first, so that the vectors are allocated once at their final size.
  std::size_t runs = 0;
  std::size_t pixels = 0;
  for (int r = 0; r < image.rows; ++r) {
    const unsigned char* row = image.ptr<unsigned char>(r);
    bool inside = false;
    for (int c = 0; c < image.cols; ++c) {
      const bool shown = visible(row, c);
      runs += shown && !inside;
      pixels += shown;
      inside = shown;
    }
  }
  // Run::first and row_runs_ hold 32-bit indices. There are never more runs than pixels, so this
  // one check covers both.
  if (pixels > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("layer too large");
  }
  row_runs_.reserve(static_cast<std::size_t>(image.rows) + 1);
  runs_.reserve(runs);
  pixels_.reserve(pixels);
  row_runs_.push_back(0);
  for (int r = 0; r < image.rows; ++r) {
    const unsigned char* row = image.ptr<unsigned char>(r);
    for (int c = 0; c < image.cols;) {
      if (!visible(row, c)) {
        ++c;
        continue;
      }
      // Alphas 0 9 9 0 5 in the first row give the runs {first 0, column 1, count 2} and {first 2,
      // column 4, count 1}.
      Run run{static_cast<std::uint32_t>(pixels_.size()), static_cast<std::uint32_t>(c), 0};
      for (; c < image.cols && visible(row, c); ++c, ++run.count) {
        pixels_.push_back(pixel_at(row, channels, c));
      }
      runs_.push_back(run);
    }
    // Pushed for rows without runs too, so that r and r + 1 always bound row r. Rows with 2, 0 and
    // 1 runs give 0, 2, 2, 3.
    row_runs_.push_back(static_cast<std::uint32_t>(runs_.size()));
  }
}

cv::Mat LayerPixels::to_image() const {
  cv::Mat image(size_, CV_8UC4, cv::Scalar::all(0));
  for_each_run([&image](int row, int column, const cv::Vec4b* pixels, int count) {
    std::copy(pixels, pixels + count, image.ptr<cv::Vec4b>(row) + column);
  });
  return image;
}

}  // namespace wendral::map
