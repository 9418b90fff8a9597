// The boats' shore cost of every cell of the water raster, kept compactly. Away from the shore
// every cell costs exactly 1 and near it the cost depends only on the clearance, which takes few
// distinct values on a grid, so each cell holds a 16-bit code into a table of the distinct costs
// (8 MB for a 2048 x 2048 raster in place of 32). A raster with more distinct costs than codes
// keeps every cost in full; either way each cell reads back the very same double.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <span>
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
  // One row's costs from its cells' clearances in metres (`columns` of them).
  void set_row(int row, std::span<const double> clearance_meters);

  double operator()(int row, int column) const {
    const std::size_t cell =
        static_cast<std::size_t>(row) * columns_ + static_cast<std::size_t>(column);
    return full_.empty() ? table_[codes_[cell]] : full_[cell];
  }
  // Calls read(cost) with `cost(cell)` giving the cost of the cell at row * columns + column,
  // the same double as operator(), for a loop that looks up many: the choice between codes and
  // full costs is made once.
  template <class Read>
  decltype(auto) with_cells(Read&& read) const {
    if (!full_.empty()) {
      const double* const full = full_.data();
      return read([full](std::size_t cell) __attribute__((always_inline)) { return full[cell]; });
    }
    const std::uint16_t* const codes = codes_.data();
    const double* const table = table_.data();
    return read([codes, table](std::size_t cell)
                    __attribute__((always_inline)) { return table[codes[cell]]; });
  }
  // Every cell's cost as one raster.
  cv::Mat1d expanded() const;

 private:
  int rows_ = 0;
  std::size_t columns_ = 0;
  double shore_clearance_meters_ = 0;
  std::vector<std::uint16_t> codes_;  // row by row
  std::vector<double> table_;
  std::vector<double> full_;  // row by row, when the codes ran out
  std::unordered_map<std::uint64_t, std::uint16_t> code_of_;  // table_'s costs by their bits
};

}  // namespace wendral::map
