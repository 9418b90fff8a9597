// Small helpers the map tests share: error texts, special numbers, rasters and calibrations.
#pragma once

#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "core/errors.h"
#include "map/coordinates.h"

namespace wendral::map::test {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

// The message of the ValueError that `fn` throws, or "(no error)".
template <class Fn>
std::string error_of(Fn&& fn) {
  try {
    fn();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "(no error)";
}

// A 0/1 raster drawn as text rows: '.' is 0, any other character ('#' road, '~' water) is 1.
inline cv::Mat1b raster_from(const std::vector<std::string>& rows) {
  cv::Mat1b raster(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  for (int r = 0; r < raster.rows; ++r)
    for (int c = 0; c < raster.cols; ++c) raster(r, c) = rows[r][c] == '.' ? 0 : 1;
  return raster;
}

// Cells of `cell` world units (1 m at 100 units per metre), x along columns, y along rows.
inline MapCalibration cells_of(int rows, int cols, double cell = 100) {
  return MapCalibration{"x", "y", 0, cell * cols, 0, cell * rows};
}

}  // namespace wendral::map::test
