/*
 * Validates the world scale and turns a list of points into segments with directions and running
 * lengths, stopping with an error as soon as a value is not finite.
 */
#include "map/route_point.h"

namespace wendral::map {

double units_per_meter(double world_units_per_meter) {
  const double scale = finite_number(world_units_per_meter, "world_units_per_meter");
  if (scale <= 0) throw core::ValueError("world_units_per_meter must be positive");
  return scale;
}

MeasuredRoute measure_route(std::span<const RoutePoint> points) {
  MeasuredRoute route;
  route.cumulative.push_back(0.0);
  // Writing the bound as i + 1 keeps an empty list from wrapping around. Points (0,0), (3,4),
  // (3,4) give running lengths 0, 5, 5.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const RoutePoint& start = points[i];
    const RoutePoint& end = points[i + 1];
    const double dx = finite_number(end[0] - start[0], "segment X displacement");
    const double dy = finite_number(end[1] - start[1], "segment Y displacement");
    const double length = finite_number(std::hypot(dx, dy), "segment length");
    // A repeated point has no direction; zero avoids dividing by zero.
    const double ux = length != 0 ? dx / length : 0.0;
    const double uy = length != 0 ? dy / length : 0.0;
    const double start_along = route.cumulative.back();
    route.segments.push_back({start, dx, dy, length, ux, uy, start_along});
    route.cumulative.push_back(finite_number(start_along + length, "route length"));
  }
  return route;
}

}  // namespace wendral::map
