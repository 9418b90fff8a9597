// Boolean raster operations of the routers. Rasters are CV_8UC1 with 0 for false and 1 for true,
// indexed (row, column), row 0 at the top.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <span>
#include <vector>

namespace wendral::map {

// Any nonzero cell becomes 1.
cv::Mat1b to_bool(const cv::Mat& raster);

// A 0/1 raster of an RGBA image (CV_8UC4): 1 where test(r, g, b, a) holds.
template <class Test>
cv::Mat1b pixel_mask(const cv::Mat& rgba, Test test) {
  CV_Assert(rgba.type() == CV_8UC4);
  cv::Mat1b out(rgba.rows, rgba.cols);
  for (int r = 0; r < rgba.rows; ++r) {
    const auto* px = rgba.ptr<cv::Vec4b>(r);
    auto* row = out[r];
    for (int c = 0; c < rgba.cols; ++c)
      row[c] = test(px[c][0], px[c][1], px[c][2], px[c][3]) ? 1 : 0;
  }
  return out;
}

// Zhang-Suen thinning; cells outside the raster count as background.
cv::Mat1b zhang_suen_thinning(const cv::Mat1b& raster);

struct ComponentBox {
  int top = 0, left = 0, bottom = 0, right = 0;  // rows [top, bottom), columns [left, right)
  int cells = 0;
};

// Components labelled 1..n in the row-major order of their first cells; 0 is background.
// boxes[label] describes each label (boxes[0] is unused).
struct Components {
  cv::Mat1i labels;
  std::vector<ComponentBox> boxes;
  int count() const { return static_cast<int>(boxes.size()) - 1; }
};

enum class Connectivity { four = 4, eight = 8 };

Components label_components(const cv::Mat1b& raster, Connectivity connectivity);

// Centred footprints of radius r as (row offset, column offset) cells.
enum class Footprint { disk, vertical, horizontal, diagonal, anti_diagonal, cross };
cv::Mat1b footprint_kernel(Footprint footprint, int radius);

// Dilation and closing with cells outside the raster counting as false.
cv::Mat1b binary_dilate(const cv::Mat1b& raster, const cv::Mat1b& kernel);
cv::Mat1b binary_close(const cv::Mat1b& raster, const cv::Mat1b& kernel);

// Exact Euclidean distance from each true cell's centre to the nearest false cell's centre, with
// row_spacing between rows and column_spacing between columns; 0 at false cells. A raster without
// false cells gives +infinity everywhere.
cv::Mat1d distance_transform(const cv::Mat1b& raster, double row_spacing, double column_spacing);
// The same distances handed over one row at a time, top to bottom: row_done(row, distances). In
// between it holds two bytes per cell where the whole result would take eight.
void distance_transform_rows(const cv::Mat1b& raster, double row_spacing, double column_spacing,
                             const std::function<void(int, std::span<const double>)>& row_done);

}  // namespace wendral::map
