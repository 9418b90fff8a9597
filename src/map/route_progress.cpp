/*
 * Follows a moving position along a fixed route and reports what is left of it. Each update
 * projects the position onto a limited stretch around the furthest point reached so far, moves
 * that high-water mark forward if the projection lies beyond it, and cuts the route there. The
 * mark never moves back, so updates must arrive in the order of travel.
 */
#include "map/route_progress.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "core/errors.h"
#include "map/navigation.h"

namespace wendral::map {


namespace {

// Number of entries of the sorted offsets that are <= value.
std::size_t count_at_or_below(const std::vector<double>& offsets, double value) {
  return static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), value) -
                                  offsets.begin());
}

}  // namespace

ProgressTracker::ProgressTracker(std::span<const RoutePoint> points, double world_units_per_meter) {
  const double scale = units_per_meter(world_units_per_meter);
  points_ = route_points(points);
  world_units_per_meter_ = scale;
  MeasuredRoute measured = measure_route(points_);
  segments_ = std::move(measured.segments);
  cumulative_ = std::move(measured.cumulative);
  total_distance_m_ = finite_number(cumulative_.back() / scale, "route distance");
}

// Returns the route position between lower and upper nearest to the given point, and its distance.
// The route must have at least one point, which update ensures by returning early for an empty
// one.
std::pair<double, double> ProgressTracker::nearest(RoutePoint position, double lower,
                                                   double upper) const {
  const double total = cumulative_.back();
  if (points_.size() <= 1 || total == 0 || lower >= total) {
    const RoutePoint& last = points_.back();
    return {total, finite_number(std::hypot(position[0] - last[0], position[1] - last[1]),
                                 "distance to route")};
  }
  // Starts at the last segment beginning at or before lower. With offsets 0, 5, 5, 12 and lower 5,
  // three entries qualify, so segment 2 is first and the zero-length segment 1 is passed over.
  const auto u = static_cast<long long>(count_at_or_below(cumulative_, lower));
  const auto first = static_cast<std::size_t>(
      std::min(static_cast<long long>(segments_.size()) - 1, std::max(0LL, u - 1)));
  double best_along = lower;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = first; i < segments_.size(); ++i) {
    const RouteSegment& s = segments_[i];
    if (s.start_along > upper) break;
    if (s.length == 0) continue;
    // Limits the projection to the part of the segment inside the window. A segment starting at 5
    // with length 7 and a window of 7 to 10 allows 2 to 5, so a projection of 6 becomes 5, route
    // position 10.
    const double local_lower = std::max(0.0, lower - s.start_along);
    const double local_upper = std::min(s.length, upper - s.start_along);
    if (local_lower > local_upper) continue;
    const double px = finite_number(position[0] - s.start[0], "projection X displacement");
    const double py = finite_number(position[1] - s.start[1], "projection Y displacement");
    const double projected = finite_number(px * s.ux + py * s.uy, "projected position");
    const double local = std::min(local_upper, std::max(local_lower, projected));
    const double distance =
        finite_number(std::hypot(px - s.ux * local, py - s.uy * local), "distance to route");
    const double along = s.start_along + local;
    // Equally near candidates keep the earliest route position.
    const bool nearer = distance < best_distance && best_distance - distance > 1e-9;
    const bool as_near_earlier = std::abs(distance - best_distance) <= 1e-9 && along < best_along;
    if (nearer || as_near_earlier) {
      best_along = along;
      best_distance = distance;
    }
  }
  return {best_along, best_distance};
}

std::pair<std::size_t, RoutePoint> ProgressTracker::cut_point() const {
  // At the end of the route the count below would give an index one past the last segment. This
  // also handles a route of one point.
  if (highwater_ >= cumulative_.back()) return {points_.size() - 1, points_.back()};
  const std::size_t u = count_at_or_below(cumulative_, highwater_);
  const std::size_t index = u > 0 ? u - 1 : 0;
  const RouteSegment& s = segments_[index];
  const double local = highwater_ - s.start_along;
  return {index, RoutePoint{s.start[0] + s.ux * local, s.start[1] + s.uy * local}};
}

ProgressState ProgressTracker::update(double x, double y) {
  const RoutePoint position{finite_number(x, "x"), finite_number(y, "y")};
  const double scale = world_units_per_meter_;
  if (points_.empty()) return ProgressState{};
  double movement = 0.0;
  if (previous_position_) {
    movement = finite_number(
        std::hypot(position[0] - (*previous_position_)[0], position[1] - (*previous_position_)[1]),
        "player movement");
  }
  // Looks at least 250 m ahead; the movement term takes over once a single move exceeds 100 m, so
  // a jump of 200 m widens the window to 450 m.
  const double window =
      finite_number(std::max(250 * scale, 2 * movement + 50 * scale), "forward projection window");
  const double total = cumulative_.back();
  // Looking 100 m behind the mark lets a retreat show up as backtrack_m, which therefore levels
  // off at about 100.
  const double lower = std::max(0.0, highwater_ - 100 * scale);
  const double upper = std::min(total, highwater_ + window);
  const double observed = nearest(position, lower, upper).first;
  const double highwater = std::max(highwater_, observed);
  // A second search, over the remaining route only, so being close to a stretch already travelled
  // does not count as being on the route.
  const double remaining_distance = nearest(position, highwater, total).second;
  const double distance_to_route_m =
      finite_number(remaining_distance / scale, "distance to remaining route");
  const double backtrack_m = finite_number((highwater - observed) / scale, "backtrack distance");

  // Stored only after the checks above have passed, so an update that throws there leaves the
  // tracker as it was, and before cut_point, which reads the new mark.
  highwater_ = highwater;
  previous_position_ = position;

  auto [index, point] = cut_point();
  // The cut point replaces everything up to and including point index; at the end of the route it
  // is the only point left.
  std::vector<RoutePoint> remaining{point};
  remaining.insert(remaining.end(), points_.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                   points_.end());
  return ProgressState{
      point, index, std::move(remaining), highwater / scale, distance_to_route_m, backtrack_m};
}

}  // namespace wendral::map
