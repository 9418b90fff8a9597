// A map layer held as the pixels it draws. Laying a layer over the map changes only the pixels
// whose alpha is not zero, and the road and grid layers cover little of the map, so a layer keeps
// for each row the runs of such pixels (RGBA) and nothing of the transparent rest: a 4096 x 4096
// layer that a whole RGBA image would hold in 64 MiB takes about what its strokes cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace wendral::map {

class LayerPixels {
 public:
  LayerPixels() = default;
  // From an 8-bit RGBA image; an RGB one counts as opaque everywhere.
  explicit LayerPixels(const cv::Mat& image);

  cv::Size size() const { return size_; }
  bool empty() const { return size_.area() == 0; }
  // Pixels held (those whose alpha is not zero).
  std::size_t stored_pixels() const { return pixels_.size(); }

  // Calls visit(row, column, pixels, count) for each run of pixels with alpha, top to bottom
  // and left to right; `pixels` points at `count` RGBA pixels starting at (column, row).
  template <class Visit>
  void for_each_run(Visit&& visit) const {
    for (int row = 0; row < size_.height; ++row) {
      for (std::uint32_t i = row_runs_[static_cast<std::size_t>(row)];
           i < row_runs_[static_cast<std::size_t>(row) + 1]; ++i) {
        const Run& run = runs_[i];
        visit(row, static_cast<int>(run.column), pixels_.data() + run.first,
              static_cast<int>(run.count));
      }
    }
  }

  // The layer as a whole RGBA image, every pixel without alpha (0, 0, 0, 0).
  cv::Mat to_image() const;

 private:
  struct Run {
    std::uint32_t first;  // index of its first pixel in pixels_
    std::uint32_t column;
    std::uint32_t count;
  };

  cv::Size size_;
  std::vector<std::uint32_t> row_runs_;  // row r's runs are [row_runs_[r], row_runs_[r + 1])
  std::vector<Run> runs_;
  std::vector<cv::Vec4b> pixels_;
};

using SharedLayer = std::shared_ptr<const LayerPixels>;

}  // namespace wendral::map
