// Images read band by band, top to bottom, so that a large layer is never held decoded as a whole.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace wendral::map {

enum class RowFormat {
  rgba,  // 8-bit red, green, blue, alpha; opaque where the file has no alpha
  grey,  // 8-bit grey; a 1-bit pixel reads as 0 or 255
};

class ImageRows {
 public:
  virtual ~ImageRows() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The stored pixel layout: "1", "L", "LA", "P", "RGB", "RGBA" or "I;16".
  virtual std::string mode() const = 0;
  // Source rows [first, last) as CV_8UC4 (rgba) or CV_8UC1 (grey). Bands must be asked for in
  // ascending order without overlap, and one image is read in one format only.
  virtual cv::Mat read_rows(int first, int last, RowFormat format) = 0;
};

// PNG files are decoded row by row; other formats are decoded whole by OpenCV. A file that
// cannot be opened or decoded throws core::OsError.
std::unique_ptr<ImageRows> open_image_rows(const std::filesystem::path& path);

// An image already in memory: CV_8UC1, CV_8UC3 (RGB) or CV_8UC4 (RGBA), the folder's channel
// order; mode names its layout as the file would ("L", "RGB", "RGBA" or "1").
std::unique_ptr<ImageRows> image_rows_from_mat(cv::Mat image, std::string mode);

// The ceiling of numerator / denominator, both positive.
constexpr int ceil_div(long long numerator, long long denominator) {
  return static_cast<int>((numerator + denominator - 1) / denominator);
}

// The grid a layer pools into so that its longer side has at most max_size cells: square blocks
// of `factor` pixels, factor the ceiling of the longer side / max_size and at least 1.
struct PooledGrid {
  int factor = 1;
  int rows = 0;
  int columns = 0;
};

constexpr PooledGrid pooled_grid(int width, int height, int max_size) {
  const int factor = std::max(1, ceil_div(std::max(width, height), max_size));
  return {factor, ceil_div(height, factor), ceil_div(width, factor)};
}

}  // namespace wendral::map
