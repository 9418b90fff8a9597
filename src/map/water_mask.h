// Water evidence from the map colours and an optional water-mask image: the coarse water raster
// of the water graph and the bit-packed full-resolution detail for exact segment checks.
#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "map/image_rows.h"

namespace wendral::map {

// Per pixel of an RGBA raster (CV_8UC4), 0/1: blue-dominant opaque water.
cv::Mat1b water_colors(const cv::Mat& rgba);
// Per pixel, 0/1: opaque bright neutral surfaces (concrete, rock, ice), never water.
cv::Mat1b visible_water_obstacles(const cv::Mat& rgba);

// One bit per source pixel, the leftmost pixel of each byte in its most significant bit.
struct PackedWater {
  int height = 0;
  int width = 0;
  int bytes_per_row = 0;
  std::vector<std::uint8_t> bytes;
  bool at(int row, int column) const {
    return (bytes[static_cast<std::size_t>(row) * static_cast<std::size_t>(bytes_per_row) +
                  static_cast<std::size_t>(column / 8)] &
            (0x80 >> (column % 8))) != 0;
  }
};

// The coarse raster (a cell is water only when every pixel of its block is) and, when
// keep_detail, the packed evidence. water_mask, when given, has the map's size and reads as grey.
std::pair<cv::Mat1b, std::optional<PackedWater>> image_water_masks(ImageRows& image, int max_size,
                                                                   bool keep_detail = false,
                                                                   ImageRows* water_mask = nullptr);

cv::Mat1b image_water_mask(ImageRows& image, int max_size);

// The full-resolution evidence read through the map rotation, with inferred bridge cells.
class DetailedWater {
 public:
  // rotation: degrees, a multiple of 90. bridges: on the rotated coarse grid.
  DetailedWater(PackedWater packed, std::array<int, 2> source_shape, int rotation,
                cv::Mat1b bridges);

  int rows() const { return shape_[0]; }
  int cols() const { return shape_[1]; }
  int turns() const { return turns_; }
  // Cell (row, col) of the rotated grid; std::out_of_range outside it.
  bool at(int row, int col) const;

 private:
  PackedWater packed_;
  std::array<int, 2> source_shape_;
  int turns_ = 0;
  std::array<int, 2> shape_;
  cv::Mat1b bridges_;
};

}  // namespace wendral::map
