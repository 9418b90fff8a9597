// Water inferred under drawn bridge decks: short gaps on or beside a road that join at least two
// local water areas.
#pragma once

#include <opencv2/core.hpp>

namespace wendral::map {

// water and roads: rasters of one size, nonzero = true, in image orientation. max_gap_cells in
// 0..12. Returns 0/1, true exactly at the inferred bridge cells (never on water). Throws
// ValueError.
cv::Mat1b bridge_water_connections(const cv::Mat& water, const cv::Mat& roads,
                                   int max_gap_cells = 4, int min_component_size = 8);

}  // namespace wendral::map
