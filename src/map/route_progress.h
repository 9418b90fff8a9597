// Progress along a fixed route: the furthest confirmed position (never backwards) and the
// untravelled part of the route from there.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "map/route_point.h"

namespace wendral::map {

struct ProgressState {
  std::optional<RoutePoint> point;  // the cut at the furthest progress; none for an empty route
  std::size_t segment_index = 0;
  std::vector<RoutePoint> remaining_points;  // the cut, then every later route point
  double along_m = 0;
  double distance_to_route_m = 0;  // to the nearest point of the remaining route
  double backtrack_m = 0;          // how far behind the cut the position projects, at most 100 m
  bool operator==(const ProgressState&) const = default;
};

// One tracker per route, used by one thread at a time.
class ProgressTracker {
 public:
  explicit ProgressTracker(std::span<const RoutePoint> points, double world_units_per_meter = 100);

  // Observes one live position in world units. Throws before anything is stored.
  ProgressState update(double x, double y);

  const std::vector<RoutePoint>& points() const { return points_; }
  double world_units_per_meter() const { return world_units_per_meter_; }
  double total_distance_m() const { return total_distance_m_; }

 private:
  std::pair<double, double> nearest(RoutePoint position, double lower, double upper) const;
  std::pair<std::size_t, RoutePoint> cut_point() const;

  std::vector<RoutePoint> points_;
  double world_units_per_meter_ = 100;
  double total_distance_m_ = 0;
  std::vector<RouteSegment> segments_;
  std::vector<double> cumulative_;
  double highwater_ = 0;
  std::optional<RoutePoint> previous_position_;
};

}  // namespace wendral::map
