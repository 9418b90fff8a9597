#include "map/shore_costs.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>

namespace wendral::map {

double shore_cost(double clearance_meters, double shore_clearance_meters) {
  if (shore_clearance_meters == 0) return 1.0;
  const double closeness = std::max(0.0, 1 - clearance_meters / shore_clearance_meters);
  return 1 + 4 * (closeness * closeness);
}

ShoreCosts::ShoreCosts(const cv::Mat1d& clearance_meters, double shore_clearance_meters)
    : rows_(clearance_meters.rows),
      columns_(static_cast<std::size_t>(clearance_meters.cols)),
      codes_(static_cast<std::size_t>(rows_) * columns_, std::uint16_t{0}),
      table_{1.0} {
  constexpr std::size_t codes = std::numeric_limits<std::uint16_t>::max() + std::size_t{1};
  std::unordered_map<std::uint64_t, std::uint16_t> code_of{{std::bit_cast<std::uint64_t>(1.0), 0}};
  for (int r = 0; r < clearance_meters.rows; ++r) {
    for (int c = 0; c < clearance_meters.cols; ++c) {
      const double cost = shore_cost(clearance_meters(r, c), shore_clearance_meters);
      if (cost == 1.0) continue;
      const auto [entry, added] = code_of.try_emplace(std::bit_cast<std::uint64_t>(cost),
                                                      static_cast<std::uint16_t>(table_.size()));
      if (added) {
        if (table_.size() == codes) {
          // Too many distinct costs for the codes: keep them all in full.
          full_.reserve(codes_.size());
          for (int rr = 0; rr < clearance_meters.rows; ++rr)
            for (int cc = 0; cc < clearance_meters.cols; ++cc)
              full_.push_back(shore_cost(clearance_meters(rr, cc), shore_clearance_meters));
          codes_ = {};
          table_ = {};
          return;
        }
        table_.push_back(cost);
      }
      codes_[static_cast<std::size_t>(r) * columns_ + static_cast<std::size_t>(c)] = entry->second;
    }
  }
}

cv::Mat1d ShoreCosts::expanded() const {
  cv::Mat1d costs(rows_, static_cast<int>(columns_));
  for (int r = 0; r < costs.rows; ++r)
    for (int c = 0; c < costs.cols; ++c) costs(r, c) = (*this)(r, c);
  return costs;
}

}  // namespace wendral::map
