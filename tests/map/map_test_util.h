// Small helpers the map tests share: error texts, special numbers, rasters and calibrations.
#pragma once

#include <cstdint>
#include <limits>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/sha256.h"
#include "map/coordinates.h"
#include "map/road_router.h"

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

// SHA-256 of a route's exact bits (points and lengths) and of a node path: any change in the
// search's order or arithmetic changes it.
inline std::string route_digest(const RoadRoute& route, std::span<const std::int32_t> path = {}) {
  core::Sha256 digest;
  const auto feed = [&digest](const auto* data, std::size_t count) {
    digest.update(std::string_view(reinterpret_cast<const char*>(data), count * sizeof(*data)));
  };
  feed(route.points.data(), route.points.size());
  const double lengths[] = {route.distance_m, route.start_gap_m, route.end_gap_m};
  feed(lengths, 3);
  feed(path.data(), path.size());
  return digest.hex_digest();
}

}  // namespace wendral::map::test
