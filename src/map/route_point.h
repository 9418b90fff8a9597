// The position type of routes, the checks of the route maths and a route's measured segments.
#pragma once

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace wendral::map {

// A world position (x, y) in world units, x first.
using RoutePoint = std::array<double, 2>;

// value unchanged when finite, else ValueError "<name> must be a finite number".
inline double finite_number(double value, std::string_view name) {
  if (!std::isfinite(value)) throw core::ValueError(std::string(name) + " must be a finite number");
  return value;
}

// world_units_per_meter checked: ValueError "... must be a finite number", then "... must be
// positive".
double units_per_meter(double world_units_per_meter);

// One leg of a route from points[i] to points[i + 1], in world units.
struct RouteSegment {
  RoutePoint start;
  double dx = 0;
  double dy = 0;
  double length = 0;
  double ux = 0;  // unit direction; zero for a segment of no length
  double uy = 0;
  double start_along = 0;  // route length before the segment
};

struct MeasuredRoute {
  std::vector<RouteSegment> segments;
  // The route length at each point: 0 first (also for an empty route), the whole length last.
  std::vector<double> cumulative;
};

// The segments and running lengths of a route whose points are already checked; ValueError when
// a displacement, a segment length or the running length is not finite.
MeasuredRoute measure_route(std::span<const RoutePoint> points);

}  // namespace wendral::map
