/*
 * Marks water pixels by colour and an optional mask image, then pools them into a coarse raster in
 * which one missing pixel makes the whole block land. The same pass can also pack the
 * full-resolution evidence, one bit per pixel. DetailedWater later reads those bits through the
 * map's rotation and falls back on coarse bridge cells where the bit is clear.
 */
#include "map/water_mask.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "map/raster_ops.h"

namespace wendral::map {

namespace {

// Channels are widened to int before the sums.
inline bool is_water_colour(int r, int g, int b, int a) {
  // The first two colour steps only guarantee b >= r + 10, so the last test still matters: (100,
  // 105, 110) passes them but fails here, as 110 < 115.
  return a >= 240 && b >= 35 && b >= g + 5 && g >= r + 5 && b >= r + 15;
}

// Can overlap with the water test: (100, 110, 120) passes both, so callers must decide which wins.
inline bool is_visible_obstacle(int r, int g, int b, int a) {
  const int low = std::min({r, g, b});
  const int high = std::max({r, g, b});
  return a >= 240 && low >= 100 && high - low <= 30;
}

}  // namespace

cv::Mat1b water_colors(const cv::Mat& rgba) { return pixel_mask(rgba, is_water_colour); }

cv::Mat1b visible_water_obstacles(const cv::Mat& rgba) {
  return pixel_mask(rgba, is_visible_obstacle);
}

std::pair<cv::Mat1b, std::optional<PackedWater>> image_water_masks(ImageRows& image, int max_size,
                                                                   bool keep_detail,
                                                                   ImageRows* water_mask) {
  const int width = image.width();
  const int height = image.height();
  const auto [factor, rows, columns] = pooled_grid(width, height, max_size);
  cv::Mat1b mask(rows, columns, std::uint8_t{0});
  std::optional<PackedWater> packed;
  if (keep_detail) {
    packed.emplace();
    packed->height = height;
    packed->width = width;
    packed->bytes_per_row = ceil_div(width, 8);
    packed->bytes.assign(static_cast<std::size_t>(height) * packed->bytes_per_row, 0);
  }
  constexpr int band_rows = 32;
  const int full_block = factor * factor;
  std::vector<int> counts(static_cast<std::size_t>(band_rows) * columns);
  for (int row = 0; row < rows; row += band_rows) {
    const int count = std::min(band_rows, rows - row);
    const int y0 = row * factor;
    const int y1 = std::min(height, (row + count) * factor);
    const cv::Mat colours = image.read_rows(y0, y1, RowFormat::rgba);
    cv::Mat grey;
    if (water_mask != nullptr) grey = water_mask->read_rows(y0, y1, RowFormat::grey);
    // The counts are reused by each band and must start from zero.
    std::fill(counts.begin(), counts.end(), 0);
    for (int y = 0; y < y1 - y0; ++y) {
      const auto* px = colours.ptr<cv::Vec4b>(y);
      const std::uint8_t* marked = grey.empty() ? nullptr : grey.ptr<std::uint8_t>(y);
      // The counts are indexed by row within the band, the packed bits by row within the image.
      int* cell_counts = &counts[static_cast<std::size_t>(y / factor) * columns];
      std::uint8_t* packed_row =
          packed ? &packed->bytes[static_cast<std::size_t>(y0 + y) * packed->bytes_per_row]
                 : nullptr;
      for (int x = 0; x < width; ++x) {
        const int r = px[x][0], g = px[x][1], b = px[x][2], a = px[x][3];
        // The mask image can add water that the colours miss, but a visible obstacle vetoes both
        // sources.
        const bool evidence = (is_water_colour(r, g, b, a) || (marked && marked[x] >= 240)) &&
                              !is_visible_obstacle(r, g, b, a);
        if (!evidence) continue;
        ++cell_counts[x / factor];
        // Pixel 10 sets 0x20 in byte 1, the bit PackedWater::at tests.
        if (packed_row) packed_row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
    // Block minimum: pixels past the image's edge never count, so such blocks stay land.
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < columns; ++c)
        mask(row + i, c) = counts[static_cast<std::size_t>(i) * columns + c] == full_block ? 1 : 0;
  }
  return {mask, std::move(packed)};
}

cv::Mat1b image_water_mask(ImageRows& image, int max_size) {
  return image_water_masks(image, max_size).first;
}

// Adding 4 before the second remainder keeps negative rotations in 0 to 3: -90 gives -1, then 3.
// shape_ reads turns_, so turns_ must stay declared before it.
DetailedWater::DetailedWater(PackedWater packed, std::array<int, 2> source_shape, int rotation,
                             cv::Mat1b bridges)
    : packed_(std::move(packed)),
      source_shape_(source_shape),
      turns_((((rotation / 90) % 4) + 4) % 4),
      shape_(turns_ % 2 == 0 ? source_shape : std::array<int, 2>{source_shape[1], source_shape[0]}),
      bridges_(std::move(bridges)) {}

// The range check comes first because PackedWater::at has none, and a column too large could read
// bits of another row.
bool DetailedWater::at(int row, int col) const {
  if (row < 0 || row >= shape_[0] || col < 0 || col >= shape_[1])
    throw std::out_of_range("water detail cell outside the grid");
  const int height = source_shape_[0];
  const int width = source_shape_[1];
  int source_row = row;
  int source_col = col;
  // Maps the rotated cell back to its source pixel. With a 2 x 3 source and one turn the grid is 3
  // x 2, and cell (0, 0) reads source (0, 2), the top right pixel.
  switch (turns_) {
    case 1:
      source_row = col;
      source_col = width - 1 - row;
      break;
    case 2:
      source_row = height - 1 - row;
      source_col = width - 1 - col;
      break;
    case 3:
      source_row = height - 1 - col;
      source_col = row;
      break;
    default:
      break;
  }
  if (packed_.at(source_row, source_col)) return true;
  // Only an inferred bridge makes a land pixel water; the lookup is proportional, not by block.
  const int bridge_rows = bridges_.rows;
  const int bridge_cols = bridges_.cols;
  if (bridge_rows == 0 || bridge_cols == 0) return false;
  // Uses row and col, not the source position, because the bridges are already rotated. The cell's
  // centre is scaled: row 4 of 10 over 3 bridge rows gives 1.35, so bridge row 1.
  const int bridge_row = std::min(
      bridge_rows - 1, static_cast<int>(std::floor((row + 0.5) * bridge_rows / shape_[0])));
  const int bridge_col = std::min(
      bridge_cols - 1, static_cast<int>(std::floor((col + 0.5) * bridge_cols / shape_[1])));
  return bridges_(bridge_row, bridge_col) != 0;
}

}  // namespace wendral::map
