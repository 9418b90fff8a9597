// Straight legs on a water raster: the cell walk between two cells and the exact test of a
// segment between two fractional grid points.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>

#include "map/water_mask.h"

namespace wendral::map {

// (row, column) in cell units; cell (r, c) covers r <= row < r + 1, c <= column < c + 1.
using GridPoint = std::array<double, 2>;
using GridCell = std::array<int, 2>;

// Supercover walk between two cell centres, both end cells included. A diagonal move happens
// only through an exact corner, and then both cells beside it must be water. No bounds tests:
// callers pass cells of the raster.
bool line_clear(const cv::Mat1b& mask, GridCell a, GridCell b);
// The first land cell that walk meets (an end cell first, then along the walk), or none when
// the line is clear.
std::optional<GridCell> line_land(const cv::Mat1b& mask, GridCell a, GridCell b);
// Whether the walk between a and b (either way) tests `cell`: its closed square meets the
// segment between the two centres. A land cell it meets makes the line not clear, whatever
// else lies on the raster.
bool line_meets(GridCell a, GridCell b, GridCell cell);

// Every cell the exact segment touches is water: crossed edges need both cells, crossed corners
// all four. False when an endpoint lies off the raster.
bool segment_clear(const cv::Mat1b& mask, GridPoint a, GridPoint b);
bool segment_clear(const DetailedWater& detail, GridPoint a, GridPoint b);

}  // namespace wendral::map
