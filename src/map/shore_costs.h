// The boats' shore cost of every cell of the water raster, kept compactly. Away from the shore
// every cell costs exactly 1 and near it the cost depends only on the clearance, which takes few
// distinct values on a grid, so each cell holds a 16-bit code into a table of the distinct costs
// (8 MB for a 2048 x 2048 raster in place of 32). A raster with more distinct costs than codes
// keeps every cost in full; either way each cell reads back the very same double. Land cells can
// be marked in the same store (a code of their own, or a cost kept negated), so that a walk over
// the water reads one raster for both.
#pragma once

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace wendral::map {

// 1 + 4 * closeness^2, where closeness = max(0, 1 - clearance / shore_clearance); 1 throughout
// when shore_clearance is 0.
double shore_cost(double clearance_meters, double shore_clearance_meters);

class ShoreCosts {
 public:
  ShoreCosts() = default;
  // From each cell's clearance in metres.
  ShoreCosts(const cv::Mat1d& clearance_meters, double shore_clearance_meters);
  // Every cell costing 1 until its row is set.
  ShoreCosts(int rows, int columns, double shore_clearance_meters);
  // One row's costs from its cells' clearances in metres (`columns` of them); the cells whose
  // byte of `water` is 0 are land (none when it is empty).
  void set_row(int row, std::span<const double> clearance_meters,
               std::span<const std::uint8_t> water = {});

  double operator()(int row, int column) const {
    const std::size_t cell =
        static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column);
    return full_.empty() ? table_[codes_[cell]] : std::abs(full_[cell]);
  }
  // Calls read(cost) with `cost(cell)` giving the cost of the water cell at row * columns +
  // column, the same double as operator(), for a loop that looks up many: the choice between
  // codes and full costs is made once. cost.water(cell) tells whether the cell is not land.
  template <class Read>
  decltype(auto) with_cells(Read&& read) const {
    if (!full_.empty()) return read(Cells<double>{full_.data(), nullptr});
    return read(Cells<std::uint16_t>{codes_.data(), table_.data()});
  }
  // Every cell's cost as one raster.
  cv::Mat1d expanded() const;

 private:
  // The code of every land cell, whatever its cost; 0 is the code of cost 1.
  static constexpr std::uint16_t LAND = 1;

  // Costs in full (Value double, land negated, no table) or as codes into the table.
  template <class Value>
  struct Cells {
    const Value* values;
    const double* table;
    [[gnu::always_inline]] double operator()(std::size_t cell) const {
      if constexpr (std::is_same_v<Value, double>)
        return values[cell];
      else
        return table[values[cell]];
    }
    // Starts loading the cell's code, to be read soon.
    [[gnu::always_inline]] void prefetch(std::size_t cell) const {
      __builtin_prefetch(&values[cell]);
    }
    [[gnu::always_inline]] bool water(std::size_t cell) const {
      if constexpr (std::is_same_v<Value, double>)
        return !std::signbit(values[cell]);
      else
        return values[cell] != LAND;
    }
  };

  int rows_ = 0;
  std::size_t columns_ = 0;
  double shore_clearance_meters_ = 0;
  std::vector<std::uint16_t> codes_;  // row by row
  std::vector<double> table_;
  std::vector<double> full_;  // row by row, when the codes ran out
  std::unordered_map<std::uint64_t, std::uint16_t> code_of_;  // table_'s costs by their bits
};

}  // namespace wendral::map
