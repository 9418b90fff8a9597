// Navigation maths of the north-up map: distance, bearing and arrival, the off-screen destination
// marker, route simplification and projection, and turn guidance along a prepared route.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "map/route_point.h"

namespace wendral::map {

struct NavigationInfo {
  double distance_m = 0;
  double bearing_degrees = 0;  // clockwise from north, 0 <= bearing < 360
  std::string compass;         // "N", "NE", ... "NW"
  bool arrived = false;
  bool operator==(const NavigationInfo&) const = default;
};

// World positions (north increases y, east decreases x).
NavigationInfo navigation_info(double player_x, double player_y, double target_x, double target_y,
                               double world_units_per_meter = 100,
                               double arrival_radius_meters = 50);

struct EdgeIndicator {
  double x = 0;
  double y = 0;
  bool offscreen = false;
  bool operator==(const EdgeIndicator&) const = default;
};

// Screen positions (y grows downwards). A visible destination keeps its place; another is pulled
// back along the line from the player to the border of the padded view.
EdgeIndicator edge_indicator(double start_x, double start_y, double target_x, double target_y,
                             double width, double height, double padding = 30);

// A copy of the route with every coordinate checked; ValueError "route points must be finite
// (x, y) pairs" with the coordinate's own error nested.
std::vector<RoutePoint> route_points(std::span<const RoutePoint> points);

struct SegmentProjection {
  double fraction = 0;  // 0 at the segment's start, 1 at its end
  double distance = 0;  // from the point to the segment
  double length = 0;    // of the segment
};

SegmentProjection project_segment(RoutePoint point, RoutePoint start, RoutePoint end);

// Ramer-Douglas-Peucker survivors, ascending; an interior point survives only when it lies
// strictly farther than tolerance from its chord.
std::vector<std::size_t> simplified_indices(std::span<const RoutePoint> points, double tolerance);

std::vector<RoutePoint> simplify_route(std::span<const RoutePoint> points,
                                       double tolerance_world = 2000);

struct RoadGuidance {
  double distance_remaining_m = 0;
  double distance_to_road_m = 0;
  std::string next_instruction;
  std::size_t progress_index = 0;
  bool operator==(const RoadGuidance&) const = default;
};

// "999 m", "1000 m", "1.0 km", "1.2 km": half to even on the exact binary value.
std::string distance_text(double distance_m);

// A route prepared once: segments, running lengths and the turns found at a 20 m simplification.
class PreparedRoute {
 public:
  explicit PreparedRoute(std::span<const RoutePoint> points, double world_units_per_meter = 100);

  // progress_m: the caller's tracked distance along the route; without it the nearest segment
  // decides. distance_unit ("km" or "mi") switches the texts to the user's unit.
  RoadGuidance guidance(double player_x, double player_y, double arrival_radius_meters = 50,
                        std::optional<double> progress_m = std::nullopt,
                        std::optional<std::string> distance_unit = std::nullopt) const;

  const std::vector<RoutePoint>& points() const { return points_; }
  double world_units_per_meter() const { return world_units_per_meter_; }
  // (position along the route in world units, action) of each turn, in route order.
  const std::vector<std::pair<double, std::string>>& turns() const { return turns_; }

 private:
  std::vector<RoutePoint> points_;
  double world_units_per_meter_ = 100;
  std::vector<RouteSegment> segments_;
  std::vector<double> cumulative_;
  std::vector<std::pair<double, std::string>> turns_;
  std::vector<double> turn_positions_;
};

// One-shot guidance: prepares the route and answers one position.
RoadGuidance route_guidance(std::span<const RoutePoint> points, double player_x, double player_y,
                            double world_units_per_meter = 100, double arrival_radius_meters = 50);

}  // namespace wendral::map
