#include "map/water_router.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "map/bridge_water.h"
#include "map/raster_ops.h"

namespace wendral::map {

using core::ValueError;

namespace {

const cv::Mat& require_water(const cv::Mat& mask) {
  if (mask.empty() || mask.channels() != 1 || cv::countNonZero(mask) == 0)
    throw ValueError("No usable water found in the map image");
  return mask;
}

}  // namespace

int bridge_gap_cells(const MapCalibration& calibration, int displayed_rows, int displayed_cols,
                     double world_units_per_meter, double max_bridge_gap_meters) {
  const double units = checked_number(world_units_per_meter, "world_units_per_meter");
  if (units <= 0) throw ValueError("world_units_per_meter must be positive");
  const double left = checked_number(calibration.left, "left");
  const double right = checked_number(calibration.right, "right");
  const double top = checked_number(calibration.top, "top");
  const double bottom = checked_number(calibration.bottom, "bottom");
  // The calibration describes the displayed (turned) grid, so measure cells on that grid.
  const double horizontal_m = std::abs(right - left) / displayed_cols / units;
  const double vertical_m = std::abs(bottom - top) / displayed_rows / units;
  if (horizontal_m == 0 || vertical_m == 0)
    throw ValueError("Map calibration must have nonzero width and height");
  const double gap_m = checked_number(max_bridge_gap_meters, "max_bridge_gap_meters");
  if (gap_m < 0) throw ValueError("Maximum bridge gap must not be negative");
  return static_cast<int>(std::min(12.0, std::trunc(gap_m / std::hypot(horizontal_m, vertical_m))));
}

WaterNetwork::WaterNetwork(const cv::Mat& mask, const MapCalibration& calibration,
                           double world_units_per_meter, int min_component_size,
                           WaterSettings settings)
    : RoadNetwork(require_water(mask), calibration, world_units_per_meter, min_component_size,
                  Rules{Connectivity::four, true, &WaterNetwork::navigation_mask, BANDS_PER_STEP}) {
  mask_ = cv::Mat1b(height(), width(), std::uint8_t{0});
  for (std::int32_t node = 0; node < node_count(); ++node) {
    const auto [row, column] = cell(node);
    mask_(row, column) = 1;
  }
  settings_.max_start_gap_meters =
      checked_number(settings.max_start_gap_meters, "max_start_gap_meters");
  if (settings_.max_start_gap_meters < 0) throw ValueError("Water start gap must not be negative");
  settings_.shore_clearance_meters =
      checked_number(settings.shore_clearance_meters, "shore_clearance_meters");
  settings_.turn_smoothing_meters =
      checked_number(settings.turn_smoothing_meters, "turn_smoothing_meters");
  if (std::min(settings_.shore_clearance_meters, settings_.turn_smoothing_meters) < 0)
    throw ValueError("Water clearance and smoothing distances must not be negative");

  // Row by row from the distance transform, as clearance_meters() computes them, without a
  // raster of clearances.
  shore_costs_ = ShoreCosts(height(), width(), settings_.shore_clearance_meters);
  cv::Mat1b padded;
  cv::copyMakeBorder(mask_, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  const double scale = 1.0 / this->world_units_per_meter();
  std::vector<double> clearance(static_cast<std::size_t>(width()));
  distance_transform_rows(
      padded, std::abs(vertical_step_), std::abs(horizontal_step_),
      [&](int row, std::span<const double> distances) {
        if (row < 1 || row > height()) return;
        for (std::size_t c = 0; c < clearance.size(); ++c) clearance[c] = distances[c + 1] * scale;
        shore_costs_.set_row(row - 1, clearance,
                             std::span<const std::uint8_t>(mask_[row - 1], clearance.size()));
      });
  measure_landmarks();
}

cv::Mat1d WaterNetwork::clearance_meters() const {
  // The ring just outside the raster counts as shore.
  cv::Mat1b padded;
  cv::copyMakeBorder(mask_, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat1d distances =
      distance_transform(padded, std::abs(vertical_step_), std::abs(horizontal_step_));
  padded.release();
  // Scaled in place, so that only one raster of doubles exists at a time; convertTo multiplies
  // by the reciprocal, as dividing the matrix did.
  distances.convertTo(distances, -1, 1.0 / this->world_units_per_meter());
  return distances(cv::Rect(1, 1, width(), height()));
}

double WaterNetwork::edge_cost(std::int32_t node_id, std::int32_t neighbor, double distance) const {
  return distance * (node_cost(node_id) + node_cost(neighbor)) / 2;
}

std::unique_ptr<WaterNetwork> WaterNetwork::from_image(
    const std::filesystem::path& path, const MapCalibration& calibration,
    const WaterBuildOptions& options, const std::optional<std::filesystem::path>& roads_path,
    const std::optional<std::filesystem::path>& water_mask_path) {
  if (options.max_size < 16 || options.max_size > 2048)
    throw ValueError("Water raster size must be between 16 and 2048");
  quarter_rotation(options.rotation);
  // Each image stays open only while this call runs, and is closed on failure too.
  const auto map_image = open_image_rows(path);
  std::unique_ptr<ImageRows> water_mask;
  if (water_mask_path && !water_mask_path->empty()) water_mask = open_image_rows(*water_mask_path);
  std::unique_ptr<ImageRows> roads;
  if (roads_path) roads = open_image_rows(*roads_path);
  return from_images(WaterImages{map_image.get(), water_mask.get(), roads.get()}, calibration,
                     options);
}

std::unique_ptr<WaterNetwork> WaterNetwork::from_images(const WaterImages& images,
                                                        const MapCalibration& calibration,
                                                        const WaterBuildOptions& options) {
  if (options.max_size < 16 || options.max_size > 2048)
    throw ValueError("Water raster size must be between 16 and 2048");
  const int rotation = quarter_rotation(options.rotation);
  ImageRows& map_image = *images.map;
  if (images.water_mask != nullptr) {
    if (images.water_mask->width() != map_image.width() ||
        images.water_mask->height() != map_image.height())
      throw ValueError("Water mask and map image must have matching dimensions");
    const std::string mode = images.water_mask->mode();
    if (mode != "1" && mode != "L")
      throw ValueError("Use prepare_water_mask to create a binary water mask");
  }
  auto [mask, packed] = image_water_masks(map_image, options.max_size, true, images.water_mask);
  const std::array<int, 2> source_shape{map_image.height(), map_image.width()};

  cv::Mat1b bridges(mask.size(), std::uint8_t{0});
  if (images.roads != nullptr) {
    if (images.roads->width() != map_image.width() || images.roads->height() != map_image.height())
      throw ValueError("Water map and roads image must have matching dimensions");
    const cv::Mat1b roads = image_mask(*images.roads, options.max_size, true);
    const bool quarter = rotation == 90 || rotation == 270;
    const int gap_cells = bridge_gap_cells(
        calibration, quarter ? mask.cols : mask.rows, quarter ? mask.rows : mask.cols,
        options.world_units_per_meter, options.max_bridge_gap_meters);
    bridges = bridge_water_connections(mask, roads, gap_cells, options.min_component_size);
    mask |= bridges;
  }
  if (rotation != 0) {
    mask = orient_image(mask, rotation);
    bridges = orient_image(bridges, rotation);
  }
  auto result = std::make_unique<WaterNetwork>(mask, calibration, options.world_units_per_meter,
                                               options.min_component_size, options.settings);
  result->bridge_mask_ = bridges;
  result->detail_mask_.emplace(std::move(*packed), source_shape, rotation, bridges);
  return result;
}

template <class Cells, class Body>
decltype(auto) WaterNetwork::with_walk(Cells shore, Body&& body) const {
  // The same edges as the grid walk, found on the land marks: node ids run row by row, so the
  // nodes beside a node are its id -1 and +1 and those of a row above or below follow the one
  // under or over it. One index look-up per row replaces up to eight, and the shore cost is
  // inlined into the search loop. The shore costs mark the land too, so the walk reads no mask.
  // The walk is forced inline into the search loop.
  std::array<double, 8> step{};  // (-1,-1) (-1,0) (-1,1) (0,-1) (0,1) (1,-1) (1,0) (1,1)
  for (std::size_t k = 0; k < step.size(); ++k) step[k] = steps()[k].cost;
  const auto columns = static_cast<std::size_t>(width());
  const int last_row = height() - 1;
  const int last_column = width() - 1;
  const auto walk = [&](std::int32_t node_id, int row, int column, auto&& relax)
                        __attribute__((always_inline)) {
    const std::size_t cell = static_cast<std::size_t>(row) * columns +
                             static_cast<std::size_t>(column);
    const double here = shore(cell);
    const auto edge = [&](std::int32_t neighbor, int nr, int nc, std::size_t at, double cost)
                          __attribute__((always_inline)) {
      relax(neighbor, nr, nc, cost * (here + shore(at)) / 2);
    };
    const bool west = column > 0 && shore.water(cell - 1);
    const bool east = column < last_column && shore.water(cell + 1);
    // A row above or below: the cell straight across, then the diagonals, which may not cut
    // past land on either side.
    if (row > 0 && shore.water(cell - columns)) {
      const std::size_t at = cell - columns;
      const std::int32_t straight = id_of_node(at);
      if (west && shore.water(at - 1)) edge(straight - 1, row - 1, column - 1, at - 1, step[0]);
      edge(straight, row - 1, column, at, step[1]);
      if (east && shore.water(at + 1)) edge(straight + 1, row - 1, column + 1, at + 1, step[2]);
    }
    if (west) edge(node_id - 1, row, column - 1, cell - 1, step[3]);
    if (east) edge(node_id + 1, row, column + 1, cell + 1, step[4]);
    if (row < last_row && shore.water(cell + columns)) {
      const std::size_t at = cell + columns;
      const std::int32_t straight = id_of_node(at);
      if (west && shore.water(at - 1)) edge(straight - 1, row + 1, column - 1, at - 1, step[5]);
      edge(straight, row + 1, column, at, step[6]);
      if (east && shore.water(at + 1)) edge(straight + 1, row + 1, column + 1, at + 1, step[7]);
    }
  };
  // The three rows of shore codes and of records the walk will read, asked for ahead; the
  // NodeGrid blocks that give the rows' ids, 12 bytes per 32 cells, are mostly cached.
  const auto ahead = [&](std::int32_t node_id, int row, int column, auto&& touch)
                         __attribute__((always_inline)) {
    const std::size_t cell = static_cast<std::size_t>(row) * columns +
                             static_cast<std::size_t>(column);
    shore.prefetch(cell);
    touch(node_id);
    if (row > 0) {
      shore.prefetch(cell - columns);
      touch(id_of_node(cell - columns));
    }
    if (row < last_row) {
      shore.prefetch(cell + columns);
      touch(id_of_node(cell + columns));
    }
  };
  return body(walk, ahead);
}

std::pair<std::vector<std::int32_t>, double> WaterNetwork::straight_line_astar(
    std::int32_t start_id, std::int32_t target_id) const {
  return shore_costs_.with_cells([&](auto shore) {
    return with_walk(shore, [&](const auto& walk, const auto& ahead) {
      return search(start_id, target_id, walk, ahead);
    });
  });
}

// The straight-line search expands every node whose cost plus straight-line estimate is below
// the route's cost: around land that is a large part of the map. The path it returns is still
// fixed by the least costs alone. Every node's least cost is the same whichever search finds
// it, and each node of the path came from the neighbour the straight-line search expanded first
// among those whose cost plus the step gives the node's least cost: the one first in its order
// (estimate plus cost, then cost, then id), as every such neighbour is expanded before the node
// and the search expands in that order.
//
// So a search with a far closer estimate settles every node of every least-cost path (it runs
// on past the target until the open set's least priority passes the route's cost), and the
// path is read back from the target by that rule. The estimate is the larger of the grid
// distance (diagonal steps, then straight ones, no cell costing less than 1) and what the
// landmarks' costs prove: the cost between two nodes is at least the difference of their costs
// from any node. Both are kept just below the true bound, so that rounding never lifts them
// above a least cost nor lets them fall along an edge by more than it costs; should the
// read-back find no fitting neighbour, the straight-line search runs instead.
std::pair<std::vector<std::int32_t>, double> WaterNetwork::astar(std::int32_t start_id,
                                                                 std::int32_t target_id) const {
  if (start_id == target_id) return {{start_id}, 0.0};
  std::optional<std::pair<std::vector<std::int32_t>, double>> found;
  shore_costs_.with_cells([&](auto shore) {
    with_walk(shore, [&](const auto& walk, const auto& ahead) {
      const auto [target_row, target_column] = cell(target_id);
      const double vertical = steps()[1].cost;
      const double horizontal = steps()[3].cost;
      const double diagonal = steps()[0].cost;
      constexpr double BELOW = 1 - 1e-9;
      // The landmarks that reach the target, and its costs from them.
      std::array<double, LANDMARKS> unit{};
      std::array<std::int64_t, LANDMARKS> to_target{};
      for (std::size_t k = 0; k < LANDMARKS; ++k) {
        const std::uint32_t cost = landmark_costs_[static_cast<std::size_t>(target_id)][k];
        if (cost != UNREACHED) unit[k] = landmark_units_[k], to_target[k] = cost;
      }
      const auto estimate = [&](std::int32_t node, int row, int column)
                                __attribute__((always_inline)) {
        const double rows = std::abs(row - target_row);
        const double columns = std::abs(column - target_column);
        const double both = std::min(rows, columns);
        double bound =
            (both * diagonal + (rows - both) * vertical + (columns - both) * horizontal) * BELOW;
        const std::array<std::uint32_t, LANDMARKS>& here =
            landmark_costs_[static_cast<std::size_t>(node)];
        for (std::size_t k = 0; k < LANDMARKS; ++k) {
          // A node the landmark does not reach is in another component than the target: the
          // bound comes out huge, as it should.
          const double proven = unit[k] * static_cast<double>(std::abs(to_target[k] - here[k]));
          bound = std::max(bound, proven);
        }
        return bound;
      };
      detail::SearchQueue queue = search_queue();
      const auto [start_row, start_column] = cell(start_id);
      queue.start({estimate(start_id, start_row, start_column), 0.0, start_id,
                   NodeCell(start_row, start_column)});
      const auto prefetch = [&](const detail::SearchEntry& next) __attribute__((always_inline)) {
        ahead(next.node, next.cell.row(), next.cell.column(),
              [&](std::int32_t node) __attribute__((always_inline)) { queue.prefetch(node); });
      };
      double limit = std::numeric_limits<double>::infinity();
      while (const std::optional<detail::SearchEntry> entry = queue.pop(prefetch)) {
        if (entry->priority > limit) break;
        const double distance = entry->cost;
        const std::int32_t node_id = entry->node;
        // Past the route's cost by far more than the rounding of any sum of its steps.
        if (node_id == target_id) limit = distance + distance * 1e-8;
        walk(node_id, entry->cell.row(), entry->cell.column(),
             [&](std::int32_t neighbor, int nr, int nc, double step_cost)
                 __attribute__((always_inline)) {
               queue.offer(neighbor, NodeCell(nr, nc), distance + step_cost, node_id,
                           [&] { return estimate(neighbor, nr, nc); });
             });
      }
      if (queue.cost(target_id) == std::numeric_limits<double>::infinity())
        throw core::ValueError("No route found on the selected road component");
      if (auto path = trace_back(queue, walk, start_id, target_id))
        found.emplace(std::move(*path), queue.cost(target_id));
    });
  });
  if (found) return std::move(*found);
  return straight_line_astar(start_id, target_id);
}

template <class Walk>
std::optional<std::vector<std::int32_t>> WaterNetwork::trace_back(const detail::SearchQueue& queue,
                                                                  const Walk& walk,
                                                                  std::int32_t start_id,
                                                                  std::int32_t target_id) const {
  using detail::SearchEntry;
  using detail::SearchQueue;
  const StraightLine straight(*this, position(target_id));
  const double route_cost = queue.cost(target_id);
  // That search stops on taking out the target, whose estimate is 0.
  const SearchEntry last{route_cost, route_cost, target_id, {}};
  std::vector<std::int32_t> path{target_id};
  std::int32_t node = target_id;
  while (node != start_id) {
    if (path.size() > static_cast<std::size_t>(node_count())) return std::nullopt;
    const auto [row, column] = cell(node);
    const double cost = queue.cost(node);
    std::optional<SearchEntry> first;
    // The edges are the same both ways and priced alike from either end (the step and the
    // sum of the two shore costs do not depend on the direction), so the walk from the node
    // gives each neighbour's step to it.
    walk(node, row, column, [&](std::int32_t neighbour, int nr, int nc, double step) {
      const double reached = queue.cost(neighbour);
      if (reached == std::numeric_limits<double>::infinity() || reached + step != cost) return;
      const SearchEntry entry{reached + straight(nr, nc), reached, neighbour, {}};
      if (!SearchQueue::less(entry, last)) return;
      if (!first || SearchQueue::less(entry, *first)) first = entry;
    });
    if (!first) return std::nullopt;
    node = first->node;
    path.push_back(node);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

void WaterNetwork::measure_landmarks() {
  // The nodes of the largest component nearest the raster's four corners: far apart, and
  // around the sea, where routes go.
  const std::int32_t largest = largest_component();
  std::array<std::int32_t, LANDMARKS> chosen{};
  chosen.fill(-1);
  std::array<long, LANDMARKS> nearest{};
  nearest.fill(std::numeric_limits<long>::max());
  for (std::int32_t node = 0; node < node_count(); ++node) {
    if (node_label(node) != largest) continue;
    const auto [row, column] = cell(node);
    const long up = row;
    const long down = height() - 1 - row;
    const long left = column;
    const long right = width() - 1 - column;
    const std::array<long, LANDMARKS> corner{up + left, up + right, down + left, down + right};
    for (std::size_t k = 0; k < LANDMARKS; ++k)
      if (corner[k] < nearest[k]) nearest[k] = corner[k], chosen[k] = node;
  }
  landmark_costs_.assign(static_cast<std::size_t>(node_count()), {});
  landmark_units_.fill(0);
  const double shortest = shortest_step();
  shore_costs_.with_cells([&](auto shore) {
    with_walk(shore, [&](const auto& walk, const auto&) {
      for (std::size_t k = 0; k < LANDMARKS; ++k) {
        for (auto& costs : landmark_costs_) costs[k] = UNREACHED;
        if (chosen[k] < 0) continue;
        detail::SearchQueue queue = search_queue();
        const auto [row, column] = cell(chosen[k]);
        queue.start({0.0, 0.0, chosen[k], NodeCell(row, column)});
        double farthest = 0;
        while (const std::optional<detail::SearchEntry> entry = queue.pop()) {
          const double distance = entry->cost;
          farthest = distance;  // costs come out in order
          walk(entry->node, entry->cell.row(), entry->cell.column(),
               [&](std::int32_t neighbor, int nr, int nc, double step_cost)
                   __attribute__((always_inline)) {
                 queue.offer(neighbor, NodeCell(nr, nc), distance + step_cost, entry->node,
                             [] { return 0.0; });
               });
        }
        if (!(farthest > 0)) continue;
        // Each cost in whole units, rounded down, and a few units less per shortest step:
        // then no difference exceeds the cost between its nodes, along an edge or all the way,
        // and the estimate never falls along an edge by more than the edge costs (a search
        // would otherwise take nodes up again all the time on open water, where many paths
        // cost the same). The units are so small that the shrinking is a few parts in a
        // billion at most.
        const double unit = farthest / (UNREACHED - 1);
        const double shrink = 4 * unit / shortest;
        if (!(shrink < 1e-3)) continue;
        for (std::int32_t node = 0; node < node_count(); ++node) {
          const double cost = queue.cost(node);
          if (cost != std::numeric_limits<double>::infinity())
            landmark_costs_[static_cast<std::size_t>(node)][k] =
                static_cast<std::uint32_t>(std::floor(cost * (1 - shrink) / unit));
        }
        landmark_units_[k] = unit;
      }
    });
  });
}

GridPoint WaterNetwork::world_grid(const RoutePoint& point) const {
  return {(point[static_cast<std::size_t>(vertical_index_)] - top_) / vertical_step_,
          (point[static_cast<std::size_t>(horizontal_index_)] - left_) / horizontal_step_};
}

double WaterNetwork::segment_cost(GridPoint a, GridPoint b, double limit) const {
  const double dr = b[0] - a[0];
  const double dc = b[1] - a[1];
  const int count = std::max(1, static_cast<int>(std::ceil(2 * std::hypot(dr, dc))));
  const double length = std::hypot(dr * vertical_step_, dc * horizontal_step_);
  const auto columns = static_cast<std::size_t>(width());
  const double total = shore_costs_.with_cells([&](auto cost) {
    double sum = 0;
    for (int k = 0; k < count; ++k) {
      const double t = (k + 0.5) / count;
      // Callers keep the points on the raster; the clamp only guards against rounding at its
      // edge. Truncation differs from the floor only below 0, where the clamp makes both 0.
      const int row = std::clamp(static_cast<int>(a[0] + t * dr), 0, height() - 1);
      const int col = std::clamp(static_cast<int>(a[1] + t * dc), 0, width() - 1);
      sum += cost(static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(col));
      // No cell costs less than 1, so each sample left adds at least 0.999 to the sum however
      // it rounds, and the cost only grows with the sum: once that bound prices the segment
      // above the limit, so does the full sum. Checked now and then, as it divides.
      if (k % 8 == 7 && length * ((sum + 0.999 * (count - 1 - k)) / count) > limit)
        return std::numeric_limits<double>::infinity();
    }
    return sum;
  });
  const double mean = total / count;
  return length * mean;
}

bool WaterNetwork::segment_is_water(std::span<const double> start_xy,
                                    std::span<const double> target_xy) const {
  const RoutePoint start = checked_point(start_xy, "water segment");
  const RoutePoint target = checked_point(target_xy, "water segment");
  const auto fractions = [&](const RoutePoint& p) {
    return std::array<double, 2>{
        (p[static_cast<std::size_t>(vertical_index_)] - top_) / (vertical_step_ * height()),
        (p[static_cast<std::size_t>(horizontal_index_)] - left_) / (horizontal_step_ * width())};
  };
  const auto a = fractions(start);
  const auto b = fractions(target);
  if (segment_clear(mask_, {a[0] * height(), a[1] * width()}, {b[0] * height(), b[1] * width()}))
    return true;
  if (detail_mask_) {
    const double rows = detail_mask_->rows();
    const double cols = detail_mask_->cols();
    if (segment_clear(*detail_mask_, {a[0] * rows, a[1] * cols}, {b[0] * rows, b[1] * cols}))
      return true;
  }
  return false;
}

std::vector<RoutePoint> WaterNetwork::round_corners(const std::vector<RoutePoint>& points) const {
  const double smoothing = settings_.turn_smoothing_meters;
  if (points.size() < 3 || smoothing == 0) return points;
  const double units = world_units_per_meter();
  std::vector<RoutePoint> rounded{points.front()};
  for (std::size_t i = 1; i + 1 < points.size(); ++i) {
    const RoutePoint& before = points[i - 1];
    const RoutePoint& corner = points[i];
    const RoutePoint& after = points[i + 1];
    const double incoming = std::hypot(corner[0] - before[0], corner[1] - before[1]);
    const double outgoing = std::hypot(after[0] - corner[0], after[1] - corner[1]);
    const double trim = std::min({smoothing * units, incoming / 3, outgoing / 3});
    if (trim < units) {
      rounded.push_back(corner);
      continue;
    }
    RoutePoint entry{};
    RoutePoint exit{};
    for (std::size_t k = 0; k < 2; ++k) {
      entry[k] = corner[k] + (before[k] - corner[k]) * trim / incoming;
      exit[k] = corner[k] + (after[k] - corner[k]) * trim / outgoing;
    }
    const int steps =
        std::max(4, std::min(16, static_cast<int>(std::ceil(2 * trim / (5 * units)))));
    std::vector<RoutePoint> curve;
    for (int k = 0; k <= steps; ++k) {
      const double t = k == steps ? 1.0 : k * (1.0 / steps);
      RoutePoint p{};
      for (std::size_t axis = 0; axis < 2; ++axis)
        p[axis] = ((1 - t) * (1 - t)) * entry[axis] + ((2 * (1 - t)) * t) * corner[axis] +
                  (t * t) * exit[axis];
      curve.push_back(p);
    }
    // The piece joining what is already emitted to the arc must be water too.
    bool clear = segment_is_water(rounded.back(), curve.front());
    for (std::size_t k = 0; clear && k + 1 < curve.size(); ++k)
      clear = segment_is_water(curve[k], curve[k + 1]);
    const double original_cost = segment_cost(world_grid(entry), world_grid(corner)) +
                                 segment_cost(world_grid(corner), world_grid(exit));
    double curve_cost = std::numeric_limits<double>::infinity();
    if (clear) {
      curve_cost = 0;
      for (std::size_t k = 0; k + 1 < curve.size(); ++k)
        curve_cost += segment_cost(world_grid(curve[k]), world_grid(curve[k + 1]));
    }
    if (clear && curve_cost <= original_cost * 1.03) {
      rounded.insert(rounded.end(), curve.begin(), curve.end());
    } else {
      rounded.push_back(corner);
    }
  }
  rounded.push_back(points.back());
  return rounded;
}

std::vector<RoutePoint> WaterNetwork::compress(const std::vector<std::int32_t>& node_ids) const {
  const std::size_t n = node_ids.size();
  std::vector<GridCell> cells(n);
  std::vector<double> prefix(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [row, column] = cell(node_ids[i]);
    cells[i] = {row, column};
  }
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const RoutePoint p = position(node_ids[i]);
    const RoutePoint q = position(node_ids[i + 1]);
    const double leg = std::hypot(q[0] - p[0], q[1] - p[1]) *
                       (node_cost(node_ids[i]) + node_cost(node_ids[i + 1])) / 2;
    prefix[i + 1] = prefix[i] + leg;
  }
  std::vector<std::size_t> kept{0};
  while (kept.back() < n - 1) {
    const std::size_t start = kept.back();
    std::size_t end = n - 1;
    const auto centre = [&](std::size_t i) {
      return GridPoint{cells[i][0] + 0.5, cells[i][1] + 0.5};
    };
    // The farthest node joined by an all-water leg costing at most 3 % more than the path. The
    // next end lies beside the last, so the land that stopped the last walk from start mostly
    // lies on the next line too, which then needs no walk. A line beside a clear one is mostly
    // clear too, and then its cost decides: that goes first until land turns up again.
    std::optional<GridCell> land;
    bool cost_first = false;
    for (; end > start + 1; --end) {
      if (land && line_meets(cells[start], cells[end], *land)) continue;
      const double limit = (prefix[end] - prefix[start]) * 1.03;
      const auto cheap_enough = [&] {
        return segment_cost(centre(start), centre(end), limit) <= limit;
      };
      if (cost_first && !cheap_enough()) continue;
      if (const auto met = line_land(mask_, cells[start], cells[end])) {
        land = met;
        cost_first = false;
        continue;
      }
      if (cost_first || cheap_enough()) break;
      cost_first = true;
    }
    kept.push_back(end);
  }
  std::vector<RoutePoint> points;
  points.reserve(kept.size());
  for (const std::size_t i : kept) points.push_back(position(node_ids[i]));
  return points;
}

RoadRoute WaterNetwork::route(std::span<const double> start_xy,
                              std::span<const double> target_xy) const {
  const RoutePoint start = checked_point(start_xy, "start");
  const NearestPoint start_node = tree().nearest(start);
  if (start_node.distance / world_units_per_meter() > settings_.max_start_gap_meters)
    throw WaterRouteError("Move the boat closer to mapped water before navigating");
  const RoutePoint target = checked_point(target_xy, "target");
  const double col =
      std::floor((target[static_cast<std::size_t>(horizontal_index_)] - left_) / horizontal_step_);
  const double row =
      std::floor((target[static_cast<std::size_t>(vertical_index_)] - top_) / vertical_step_);
  std::optional<std::int32_t> label;
  if (0 <= row && row < height() && 0 <= col && col < width() &&
      mask_(static_cast<int>(row), static_cast<int>(col))) {
    label = label_at(static_cast<int>(row), static_cast<int>(col));
  } else {
    const NearestPoint target_node = tree().nearest(target);
    if (target_node.distance <= std::hypot(horizontal_step_, vertical_step_))
      label = node_label(static_cast<std::int32_t>(target_node.index));
  }
  if (label && *label != node_label(static_cast<std::int32_t>(start_node.index)))
    throw WaterRouteError(
        "No connected water route to this pin. The mapped waterway may have a missing crossing.");
  RoadRoute base = RoadNetwork::route(start_xy, target_xy);
  base.points = round_corners(base.points);
  double length = 0;
  for (std::size_t i = 0; i + 1 < base.points.size(); ++i)
    length += std::hypot(base.points[i + 1][0] - base.points[i][0],
                         base.points[i + 1][1] - base.points[i][1]);
  base.distance_m = length / world_units_per_meter();
  return base;
}

}  // namespace wendral::map
