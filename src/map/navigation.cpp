/*
 * Computes what the navigation display shows: direction and distance to a target, a border marker
 * for off-screen targets, and spoken-style road instructions. Raw routes pass through route_points
 * before anything is measured, and project_segment supplies the distances used for simplification.
 * PreparedRoute does the costly work once in its constructor, after which guidance only reads the
 * stored segments, running lengths and turns. Lengths along the route are held in world units and
 * divided by the scale only when metres are needed.
 */
#include "map/navigation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <numbers>

#include "core/errors.h"
#include "core/numbers.h"
#include "map/display_units.h"

namespace wendral::map {

using core::ValueError;

namespace {

// Clockwise from north in steps of 45 degrees, the order navigation_info relies on when it uses a
// sector number as index.
constexpr std::array<const char*, 8> COMPASS{"N", "NE", "E", "SE", "S", "SW", "W", "NW"};

double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

}  // namespace

NavigationInfo navigation_info(double player_x, double player_y, double target_x, double target_y,
                               double world_units_per_meter, double arrival_radius_meters) {
  const double px = finite_number(player_x, "player_x");
  const double py = finite_number(player_y, "player_y");
  const double tx = finite_number(target_x, "target_x");
  const double ty = finite_number(target_y, "target_y");
  const double scale = finite_number(world_units_per_meter, "world_units_per_meter");
  const double radius = finite_number(arrival_radius_meters, "arrival_radius_meters");
  if (scale <= 0) throw ValueError("world_units_per_meter must be positive");
  if (radius < 0) throw ValueError("arrival_radius_meters must be nonnegative");
  // The operands are swapped compared with north because x falls towards the east.
  const double east = finite_number(px - tx, "east displacement");
  const double north = finite_number(ty - py, "north displacement");
  const double distance = finite_number(std::hypot(east, north) / scale, "distance");
  // Standing exactly on the target leaves no direction, so the bearing stays 0 and the compass
  // reads "N".
  double bearing = 0.0;
  if (distance != 0) {
    // Passing east first and north second makes the angle start at north and grow clockwise,
    // instead of starting at east and growing anticlockwise.
    bearing = std::fmod(degrees(std::atan2(east, north)), 360.0);
    if (bearing < 0) bearing += 360.0;
    // A tiny negative angle lands on exactly 360 after the addition; that is north, 0.
    if (bearing == 360.0 || bearing == 0.0) bearing = 0.0;
  }
  // The added 22.5 centres each sector on its compass point. A bearing of 350 gives 372.5 / 45,
  // floored to 8, which the modulo wraps to 0, "N".
  const auto sector = static_cast<long long>(std::floor((bearing + 22.5) / 45.0));
  const std::string compass = COMPASS[static_cast<std::size_t>(((sector % 8) + 8) % 8)];
  return NavigationInfo{distance, bearing, compass, distance <= radius};
}

EdgeIndicator edge_indicator(double start_x, double start_y, double target_x, double target_y,
                             double width, double height, double padding) {
  const double sx = finite_number(start_x, "start_x");
  const double sy = finite_number(start_y, "start_y");
  const double tx = finite_number(target_x, "target_x");
  const double ty = finite_number(target_y, "target_y");
  const double w = finite_number(width, "width");
  const double h = finite_number(height, "height");
  const double p = finite_number(padding, "padding");
  if (p < 0) throw ValueError("padding must be nonnegative");
  const double left = p;
  const double top = p;
  const double right = w - p;
  const double bottom = h - p;
  if (right <= left || bottom <= top)
    throw ValueError("viewport must have positive space inside padding");
  // With the start inside the borders, each quotient below is zero or positive, so the marker can
  // only move from the start towards the target.
  if (!(left <= sx && sx <= right && top <= sy && sy <= bottom))
    throw ValueError("start must be inside the padded viewport");
  if (left <= tx && tx <= right && top <= ty && ty <= bottom) return {tx, ty, false};
  const double dx = finite_number(tx - sx, "screen X displacement");
  const double dy = finite_number(ty - sy, "screen Y displacement");
  // The largest share of the displacement that stays inside the view. Each axis is tested against
  // the border it heads for, the smaller share wins, and an axis without movement is skipped to
  // avoid dividing by zero. From (100, 100) to (500, 100) in a 200 x 200 view with padding 30, the
  // share is 70 / 400 = 0.175 and the marker lands at x = 170.
  double fraction = 1.0;
  if (dx > 0)
    fraction = std::min(fraction, (right - sx) / dx);
  else if (dx < 0)
    fraction = std::min(fraction, (left - sx) / dx);
  if (dy > 0)
    fraction = std::min(fraction, (bottom - sy) / dy);
  else if (dy < 0)
    fraction = std::min(fraction, (top - sy) / dy);
  // Rounding in the product could leave the point a hair outside the border, so it is clamped once
  // more.
  const double x = std::min(right, std::max(left, sx + dx * fraction));
  const double y = std::min(bottom, std::max(top, sy + dy * fraction));
  return {x, y, true};
}

std::vector<RoutePoint> route_points(std::span<const RoutePoint> points) {
  std::vector<RoutePoint> route;
  route.reserve(points.size());
  try {
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The index goes into the nested error, so a bad coordinate can be found, for example as
      // "points[3].x".
      const std::string name = "points[" + std::to_string(i) + "]";
      const double x = finite_number(points[i][0], name + ".x");
      const double y = finite_number(points[i][1], name + ".y");
      route.push_back({x, y});
    }
  } catch (const ValueError&) {
    std::throw_with_nested(ValueError("route points must be finite (x, y) pairs"));
  }
  return route;
}

// Finds the nearest point of the segment, clamped to its ends. For (0, 0) to (10, 0) and the point
// (13, 4), along is 13, the fraction is cut to 1 and the distance is hypot(3, 4) = 5.
SegmentProjection project_segment(RoutePoint point, RoutePoint start, RoutePoint end) {
  const double dx = finite_number(end[0] - start[0], "segment X displacement");
  const double dy = finite_number(end[1] - start[1], "segment Y displacement");
  const double length = finite_number(std::hypot(dx, dy), "segment length");
  const double px = finite_number(point[0] - start[0], "projection X displacement");
  const double py = finite_number(point[1] - start[1], "projection Y displacement");
  // A segment whose ends coincide has no direction to divide by, so it counts as a single point.
  // guidance uses this to measure the distance to the route's end.
  if (length == 0) return {0.0, finite_number(std::hypot(px, py), "projection distance"), 0.0};
  // Dividing by the length first keeps both factors within -1 to 1, so the products don't overflow
  // for long segments.
  const double along =
      finite_number(px * (dx / length) + py * (dy / length), "projection distance along segment");
  const double fraction = std::min(1.0, std::max(0.0, along / length));
  const double distance =
      finite_number(std::hypot(px - dx * fraction, py - dy * fraction), "projection distance");
  return {fraction, distance, length};
}

// Works through chords on an explicit stack instead of recursing, so a long route can't exhaust
// the call stack. The order of the chords doesn't matter, since survivors are only flagged and
// then collected in ascending order.
std::vector<std::size_t> simplified_indices(std::span<const RoutePoint> points, double tolerance) {
  const std::size_t n = points.size();
  std::vector<std::size_t> result;
  if (n <= 2) {
    for (std::size_t i = 0; i < n; ++i) result.push_back(i);
    return result;
  }
  std::vector<bool> survivor(n, false);
  survivor[0] = true;
  survivor[n - 1] = true;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, n - 1}};
  while (!stack.empty()) {
    // The pair is copied, not referenced, because pop_back destroys the element.
    const auto [start, end] = stack.back();
    stack.pop_back();
    // Starting at the tolerance makes one comparison serve both as the threshold and as the search
    // for the maximum. With tolerance 2, a point 3 away from its chord splits it; with tolerance 3
    // it is dropped.
    double largest = tolerance;
    std::optional<std::size_t> furthest;
    for (std::size_t index = start + 1; index < end; ++index) {
      const double distance = project_segment(points[index], points[start], points[end]).distance;
      if (distance > largest) {
        largest = distance;
        furthest = index;
      }
    }
    if (furthest) {
      survivor[*furthest] = true;
      stack.emplace_back(start, *furthest);
      stack.emplace_back(*furthest, end);
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (survivor[i]) result.push_back(i);
  return result;
}

std::vector<RoutePoint> simplify_route(std::span<const RoutePoint> points, double tolerance_world) {
  const std::vector<RoutePoint> route = route_points(points);
  const double tolerance = finite_number(tolerance_world, "tolerance_world");
  // Below zero, even points lying exactly on their chord would count as too far away and survive.
  if (tolerance < 0) throw ValueError("tolerance_world must be nonnegative");
  std::vector<RoutePoint> result;
  for (const std::size_t i : simplified_indices(route, tolerance)) result.push_back(route[i]);
  return result;
}

std::string distance_text(double distance_m) {
  // The unit is chosen before rounding, so 999.7 becomes "1000 m", not "1.0 km".
  if (distance_m >= 1000) return core::fixed_text(distance_m / 1000, 1) + " km";
  return core::fixed_text(distance_m, 0) + " m";
}

PreparedRoute::PreparedRoute(std::span<const RoutePoint> points, double world_units_per_meter)
    : points_(route_points(points)) {
  const double scale = units_per_meter(world_units_per_meter);
  world_units_per_meter_ = scale;
  MeasuredRoute measured = measure_route(points_);
  segments_ = std::move(measured.segments);
  cumulative_ = std::move(measured.cumulative);
  if (points_.size() > 1) {
    // 20 metres in world units, 2000 at the default scale. Small wiggles vanish here, so turns are
    // judged between the longer legs that remain.
    const double tolerance = finite_number(20 * scale, "turn tolerance");
    const std::vector<std::size_t> indices = simplified_indices(points_, tolerance);
    for (std::size_t k = 0; k + 2 < indices.size(); ++k) {
      const RoutePoint& previous = points_[indices[k]];
      const RoutePoint& bend = points_[indices[k + 1]];
      const RoutePoint& following = points_[indices[k + 2]];
      // (east, north): world east decreases x, north increases y.
      const double in_east = previous[0] - bend[0];
      const double in_north = bend[1] - previous[1];
      const double out_east = bend[0] - following[0];
      const double out_north = following[1] - bend[1];
      const double in_length = std::hypot(in_east, in_north);
      const double out_length = std::hypot(out_east, out_north);
      // Repeated positions can leave a leg without length, which has no direction to compare.
      if (in_length == 0 || out_length == 0) continue;
      const double a = in_east / in_length;
      const double b = in_north / in_length;
      const double c = out_east / out_length;
      const double d = out_north / out_length;
      // Signed angle from the incoming to the outgoing leg, from their cross and dot products;
      // positive is anticlockwise, so left. Going north (0, 1) and then west (-1, 0) gives
      // atan2(1, 0), 90 degrees.
      const double angle = degrees(std::atan2(a * d - b * c, a * c + b * d));
      // Bends under 35 degrees count as following the road, and from 150 degrees either way the
      // sign no longer matters.
      if (std::abs(angle) < 35) continue;
      std::string action = std::abs(angle) >= 150 ? "Make a U-turn"
                           : angle > 0            ? "Turn left"
                                                  : "Turn right";
      // The indices refer to the full route, so the position comes from its running lengths and
      // not from the shortened chords. That keeps it comparable with the progress in guidance.
      turns_.emplace_back(cumulative_[indices[k + 1]], std::move(action));
    }
  }
  // Kept parallel to turns_: guidance searches the positions and uses the resulting offset in
  // turns_. Both must stay in route order for the binary search to work.
  for (const auto& turn : turns_) turn_positions_.push_back(turn.first);
}

RoadGuidance PreparedRoute::guidance(double player_x, double player_y, double arrival_radius_meters,
                                     std::optional<double> progress_m,
                                     std::optional<std::string> distance_unit) const {
  const auto format = [&](double meters) {
    return distance_unit ? map::distance(meters, *distance_unit) : distance_text(meters);
  };
  const RoutePoint player{finite_number(player_x, "player_x"), finite_number(player_y, "player_y")};
  const double radius = finite_number(arrival_radius_meters, "arrival_radius_meters");
  if (radius < 0) throw ValueError("arrival_radius_meters must be nonnegative");
  const double scale = world_units_per_meter_;
  const double total = cumulative_.back();
  double progress = 0.0;
  if (progress_m) {
    const double p = finite_number(*progress_m, "progress_m");
    // The limit is applied in metres before scaling, so a huge value can't overflow, and the outer
    // minimum absorbs rounding. At scale 100 on a route of 50,000 units, 900 m is cut to 500 m and
    // becomes 50,000.
    progress = std::min(total, std::min(std::max(0.0, p), total / scale) * scale);
  }
  if (points_.empty()) return {0.0, 0.0, "No road route", 0};
  const RoutePoint& last = points_.back();
  const double end_distance = project_segment(player, last, last).distance / scale;
  if (points_.size() == 1) {
    std::string instruction = end_distance <= radius
                                  ? "Road route complete"
                                  : "Reach road route end in " + format(end_distance);
    return {progress_m ? 0.0 : end_distance, end_distance, std::move(instruction), 0};
  }

  double best = std::numeric_limits<double>::infinity();
  std::size_t index = 0;
  if (!progress_m) {
    for (std::size_t i = 0; i < segments_.size(); ++i) {
      const RouteSegment& s = segments_[i];
      const double px = finite_number(player[0] - s.start[0], "projection X displacement");
      const double py = finite_number(player[1] - s.start[1], "projection Y displacement");
      double fraction = 0.0;
      if (s.length != 0) {
        const double along =
            finite_number(px * s.ux + py * s.uy, "projection distance along segment");
        fraction = std::min(1.0, std::max(0.0, along / s.length));
      }
      const double d = finite_number(std::hypot(px - s.dx * fraction, py - s.dy * fraction),
                                     "projection distance");
      const double position = s.start_along + fraction * s.length;
      // Equally near segments: the later route position wins.
      if (d < best || (std::abs(d - best) <= 1e-9 && position >= progress)) {
        best = d;
        progress = position;
        index = i;
      }
    }
  } else {
    // The first vertex beyond the progress ends the current segment, so the one before it starts
    // it. With running lengths 0, 100, 100, 300 and progress 100, this gives k = 3 and index 2,
    // stepping past the segment of zero length that would break the division below.
    const auto k = static_cast<std::size_t>(
        std::upper_bound(cumulative_.begin(), cumulative_.end(), progress) - cumulative_.begin());
    index = std::min(points_.size() - 1, k - 1);
    RoutePoint cut = last;
    // At the very end no segment starts at this vertex, so the cut stays on the last point.
    if (index != points_.size() - 1) {
      const RouteSegment& s = segments_[index];
      const double fraction = std::min(1.0, std::max(0.0, (progress - s.start_along) / s.length));
      cut = {s.start[0] + s.dx * fraction, s.start[1] + s.dy * fraction};
    }
    best = finite_number(std::hypot(finite_number(player[0] - cut[0], "projection X displacement"),
                                    finite_number(player[1] - cut[1], "projection Y displacement")),
                         "projection distance");
  }

  const double remaining = std::max(0.0, total - progress) / scale;
  const double to_road = best / scale;
  // Both conditions are needed: on a loop the player may stand beside the end while almost the
  // whole route is still ahead.
  if (remaining <= radius && end_distance <= radius)
    return {remaining, to_road, "Road route complete", points_.size() - 1};
  // The small slack, a billionth of a metre, keeps a turn that lies exactly at the player's
  // progress from being lost to rounding.
  auto first =
      std::lower_bound(turn_positions_.begin(), turn_positions_.end(), progress - 1e-9 * scale);
  for (auto turn = turns_.begin() + (first - turn_positions_.begin()); turn != turns_.end();
       ++turn) {
    // Turns are in route order, so the first one accepted is the next one due. A turn at 30,000
    // with progress 29,600 and scale 100 is 4 m ahead and reads "now".
    const double ahead = (turn->first - progress) / scale;
    if (ahead < -1e-9) continue;
    std::string instruction = turn->second + " " + (ahead <= 5 ? "now" : "in " + format(ahead));
    return {remaining, to_road, std::move(instruction), index};
  }
  // No turn is left. If the remaining route is within the radius here, the player is still too far
  // from its end, so the straight distance to that end is shown.
  std::string instruction = remaining <= radius ? "Reach road route end in " + format(end_distance)
                                                : "Continue on road for " + format(remaining);
  return {remaining, to_road, std::move(instruction), index};
}

RoadGuidance route_guidance(std::span<const RoutePoint> points, double player_x, double player_y,
                            double world_units_per_meter, double arrival_radius_meters) {
  return PreparedRoute(points, world_units_per_meter)
      .guidance(player_x, player_y, arrival_radius_meters);
}

}  // namespace wendral::map
