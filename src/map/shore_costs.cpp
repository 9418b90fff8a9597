/*
 * Turns clearances into shore costs row by row and stores each cell as a 16-bit code into a table
 * of distinct costs. set_row does the coding for both constructors' rasters, adding a table entry
 * when a new cost turns up. Once the codes run out, the whole raster switches to full costs and
 * stays that way.
 */
#include "map/shore_costs.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>

namespace wendral::map {

double shore_cost(double clearance_meters, double shore_clearance_meters) {
  if (shore_clearance_meters == 0) return 1.0;
  // With a shore clearance of 10, a clearance of 5 gives closeness 0.5 and cost 2; 0 gives 5, and
  // 10 or more gives 1.
  const double closeness = std::max(0.0, 1 - clearance_meters / shore_clearance_meters);
  return 1 + 4 * (closeness * closeness);
}

ShoreCosts::ShoreCosts(const cv::Mat1d& clearance_meters, double shore_clearance_meters)
    : ShoreCosts(clearance_meters.rows, clearance_meters.cols, shore_clearance_meters) {
  for (int r = 0; r < clearance_meters.rows; ++r)
    set_row(r, std::span<const double>(clearance_meters[r],
                                       static_cast<std::size_t>(clearance_meters.cols)));
  code_of_ = {};
}

// The map starts without the land code's cost, so a water cell at clearance 0 gets a code of its
// own and still reads as water.
ShoreCosts::ShoreCosts(int rows, int columns, double shore_clearance_meters)
    : rows_(rows),
      columns_(static_cast<std::size_t>(columns)),
      shore_clearance_meters_(shore_clearance_meters),
      codes_(static_cast<std::size_t>(rows) * columns_, std::uint16_t{0}),
      table_{1.0, shore_cost(0, shore_clearance_meters)},
      code_of_{{std::bit_cast<std::uint64_t>(1.0), 0}} {}

void ShoreCosts::set_row(int row, std::span<const double> clearance_meters,
                         std::span<const std::uint8_t> water) {
  constexpr std::size_t codes = std::numeric_limits<std::uint16_t>::max() + std::size_t{1};
  const std::size_t first = static_cast<std::size_t>(row) * columns_;
  for (std::size_t c = 0; c < columns_; ++c) {
    // Land lies at no distance from land.
    const bool land = !water.empty() && water[c] == 0;
    const double cost = shore_cost(land ? 0.0 : clearance_meters[c], shore_clearance_meters_);
    if (!full_.empty()) {
      full_[first + c] = land ? -cost : cost;
      continue;
    }
    if (land) {
      codes_[first + c] = LAND;
      continue;
    }
    if (cost == 1.0) {
      codes_[first + c] = 0;
      continue;
    }
    // The next free code is the table's size; at 65536 the cast wraps to 0, but that entry is
    // dropped with the map below.
    const auto [entry, added] = code_of_.try_emplace(std::bit_cast<std::uint64_t>(cost),
                                                     static_cast<std::uint16_t>(table_.size()));
    if (added) {
      if (table_.size() == codes) {
        // Too many distinct costs for the codes: keep every cost in full from here on.
        full_.reserve(codes_.size());
        // Rows not yet set hold code 0 and so become 1.0; land keeps its mark as the minus sign.
        for (const std::uint16_t code : codes_)
          full_.push_back(code == LAND ? -table_[code] : table_[code]);
        codes_ = {};
        table_ = {};
        code_of_ = {};
        full_[first + c] = cost;
        continue;
      }
      table_.push_back(cost);
    }
    codes_[first + c] = entry->second;
  }
}

cv::Mat1d ShoreCosts::expanded() const {
  cv::Mat1d costs(rows_, static_cast<int>(columns_));
  for (int r = 0; r < costs.rows; ++r)
    for (int c = 0; c < costs.cols; ++c) costs(r, c) = (*this)(r, c);
  return costs;
}

}  // namespace wendral::map
