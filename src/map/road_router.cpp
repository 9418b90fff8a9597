/*
 * Turns a coloured map layer into a graph of road cells and finds routes over it. The layer is
 * read in strips, tested pixel by pixel and pooled into a 0/1 raster; the constructor thins that
 * raster, labels its components, numbers the cells of the large enough ones as nodes and builds an
 * index over their positions. A route snaps the start to its nearest node and the target to the
 * nearest node of the same component, searches between them and keeps the turning points. Lengths
 * stay in world units until the route is returned in metres.
 */
#include "map/road_router.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <tuple>

#include "core/errors.h"

namespace wendral::map {

using core::ValueError;

// Rejects NaN as well as both infinities. The sign and equality checks made on the value
// afterwards rely on this, since NaN would slip through a test such as "<= 0".
double checked_number(double value, std::string_view name) {
  if (!std::isfinite(value)) throw ValueError(std::string(name) + " must be finite");
  return value;
}

namespace {

// Channels are widened to int before any arithmetic; no product exceeds 3,570.
inline bool is_road_pixel(int r, int g, int b, int a, bool include_railways) {
  const int high = std::max({r, g, b});
  const int low = std::min({r, g, b});
  const bool neutral = high - low <= 36 && high >= 80;
  const bool yellow = r >= 140 && g >= 90 && b <= 115 && 2 * g >= r;
  // Red exceeds 1.4 times both other channels. This overlaps the other two tests, so it has to
  // veto them: (200, 100, 50) passes as yellow, but 2000 > 1400 and 2000 > 500 make it railway.
  const bool railway = 10 * r > 14 * g && 10 * r > 14 * b;
  bool strokes = (neutral || yellow) && !railway;
  if (include_railways && railway && r >= 100) strokes = true;
  // Nearly invisible stroke fringes must not create roads.
  return a >= 48 && strokes;
}

}  // namespace

cv::Mat1b road_colors(const cv::Mat& rgba, bool include_railways) {
  return pixel_mask(rgba, [include_railways](int r, int g, int b, int a) {
    return is_road_pixel(r, g, b, a, include_railways);
  });
}

cv::Mat1b image_mask(ImageRows& image, int max_size, bool include_railways) {
  const int width = image.width();
  const int height = image.height();
  const auto [factor, rows, columns] = pooled_grid(width, height, max_size);
  cv::Mat1b result(rows, columns, std::uint8_t{0});
  constexpr int rows_per_strip = 64;
  for (int output_row = 0; output_row < rows; output_row += rows_per_strip) {
    const int count = std::min(rows_per_strip, rows - output_row);
    const int source_top = output_row * factor;
    // The last block may reach past the image: with height 1000, factor 3 and 334 rows, the final
    // strip would end at 1002 and is cut to 1000.
    const int source_bottom = std::min(height, (output_row + count) * factor);
    const cv::Mat strip = image.read_rows(source_top, source_bottom, RowFormat::rgba);
    // A cell is a road when any pixel of its block passes the colour test.
    for (int y = 0; y < strip.rows; ++y) {
      const auto* px = strip.ptr<cv::Vec4b>(y);
      auto* out = result[(source_top + y) / factor];
      for (int x = 0; x < width; ++x) {
        if (is_road_pixel(px[x][0], px[x][1], px[x][2], px[x][3], include_railways))
          out[x / factor] = 1;
      }
    }
  }
  return result;
}

int quarter_rotation(double rotation) {
  const double value = checked_number(rotation, "rotation");
  double reduced = std::fmod(value, 360.0);
  // fmod keeps the sign of its argument, so -90 arrives here as -90 and becomes 270.
  if (reduced < 0) reduced += 360.0;
  // A tiny negative remainder such as -1e-20 rounds to exactly 360.0 when 360 is added; it counts
  // as no rotation.
  if (reduced == 360.0) reduced = 0.0;
  if (reduced != 0.0 && reduced != 90.0 && reduced != 180.0 && reduced != 270.0)
    throw ValueError("rotation must be a multiple of 90 degrees");
  return static_cast<int>(reduced);
}

std::unique_ptr<RoadNetwork> RoadNetwork::from_image(const std::filesystem::path& path,
                                                     const MapCalibration& calibration,
                                                     double rotation, int max_size,
                                                     double world_units_per_meter,
                                                     int min_component_size) {
  if (max_size < 16) throw ValueError("max_size must be an integer of at least 16");
  const int degrees = quarter_rotation(rotation);
  cv::Mat1b raster;
  {
    // The reader lives only in this block, so it is released before the raster is turned and the
    // graph is built.
    const auto image = open_image_rows(path);
    raster = image_mask(*image, max_size, false);
  }
  // Turning comes after pooling, so it handles only the small raster, and before construction, so
  // the calibration edges apply to the turned raster. A quarter turn swaps its rows and columns.
  if (degrees != 0) raster = orient_image(raster, degrees);
  return std::make_unique<RoadNetwork>(raster, calibration, world_units_per_meter,
                                       min_component_size);
}

// Components are labelled on this result, so min_component_size counts skeleton cells, not the
// pixels of the full stroke width.
cv::Mat1b RoadNetwork::navigation_mask(const cv::Mat1b& mask) { return zhang_suen_thinning(mask); }

RoadNetwork::RoadNetwork(const cv::Mat& mask, const MapCalibration& calibration,
                         double world_units_per_meter, int min_component_size)
    : RoadNetwork(mask, calibration, world_units_per_meter, min_component_size, Rules{}) {}

// Checks every argument before the costly work, then builds in a fixed order: cell steps,
// components, nodes, position index, neighbour steps. Each stage reads what the earlier ones
// stored.
RoadNetwork::RoadNetwork(const cv::Mat& mask, const MapCalibration& calibration,
                         double world_units_per_meter, int min_component_size, const Rules& rules)
    : prevent_corner_cut_(rules.prevent_corner_cut), bands_per_step_(rules.bands_per_step) {
  if (mask.dims != 2 || mask.rows < 1 || mask.cols < 1 || mask.channels() != 1)
    throw ValueError("road mask must be a nonempty 2D array");
  if (mask.rows > NodeCell::MAX_SIDE || mask.cols > NodeCell::MAX_SIDE)
    throw ValueError("road mask must be at most 65536 cells on a side");
  const cv::Mat1b raster = to_bool(mask);
  world_units_per_meter_ = checked_number(world_units_per_meter, "world_units_per_meter");
  if (world_units_per_meter_ <= 0) throw ValueError("world_units_per_meter must be positive");
  if (min_component_size < 1) throw ValueError("min_component_size must be positive");
  calibration_ = calibration;
  const std::string& horizontal = calibration_.horizontal_axis;
  const std::string& vertical = calibration_.vertical_axis;
  if (!((horizontal == "x" && vertical == "y") || (horizontal == "y" && vertical == "x")))
    throw ValueError("calibration axes must be distinct x and y");
  // Which entry of a RoutePoint the columns and the rows move along. With horizontal axis "y", a
  // change of column changes entry 1 and a change of row entry 0.
  horizontal_index_ = horizontal == "x" ? 0 : 1;
  vertical_index_ = vertical == "x" ? 0 : 1;
  left_ = checked_number(calibration_.left, "left");
  top_ = checked_number(calibration_.top, "top");
  const double right = checked_number(calibration_.right, "right");
  const double bottom = checked_number(calibration_.bottom, "bottom");
  if (right == left_ || bottom == top_)
    throw ValueError("map calibration must have nonzero width and height");
  height_ = raster.rows;
  width_ = raster.cols;
  // The steps are signed, as right may be less than left: from 1000 to 0 over 500 columns the step
  // is -2, and the centre of column 0 lies at 999.
  horizontal_step_ = (right - left_) / width_;
  vertical_step_ = (bottom - top_) / height_;
  centres_ = CellCentres{left_, top_, horizontal_step_, vertical_step_, horizontal_index_};

  {
    // The component labels are needed only while the nodes are numbered.
    const Components components =
        label_components(rules.navigation_mask(raster), rules.connectivity);
    std::vector<bool> survives(components.boxes.size(), false);
    std::size_t nodes = 0;
    // Label 0 is the background, so counting starts at 1. Going up by label also leaves
    // component_sizes_ sorted, which the binary search in nearest_in_component needs.
    for (std::size_t label = 1; label < components.boxes.size(); ++label) {
      survives[label] = components.boxes[label].cells >= min_component_size;
      if (!survives[label]) continue;
      nodes += static_cast<std::size_t>(components.boxes[label].cells);
      component_sizes_.emplace_back(static_cast<std::int32_t>(label),
                                    components.boxes[label].cells);
    }
    // Sized once: growing would hold up to twice the nodes' room for good.
    cells_.reserve(nodes);
    std::vector<bool> seen(components.boxes.size(), false);
    // The callback both decides whether a cell is a node and records it. A node's id is its place
    // in cells_, so the cells must be visited in the order in which the grid numbers its nodes.
    nodes_ = NodeGrid(height_, width_, [&](int r, int c) {
      const int label = components.labels(r, c);
      if (label == 0 || !survives[static_cast<std::size_t>(label)]) return false;
      // Must run before the cell is appended, while cells_.size() is still the new node's id.
      // Nodes labelled 1, 1, 2, 1 give runs starting at 0, 2 and 3.
      if (label_runs_.empty() || label_runs_.back().label != label)
        label_runs_.push_back({static_cast<std::int32_t>(cells_.size()), label});
      cells_.emplace_back(r, c);
      // A component can come back in many runs, so it is counted only at its first node.
      if (!seen[static_cast<std::size_t>(label)]) {
        seen[static_cast<std::size_t>(label)] = true;
        ++component_count_;
      }
      return true;
    });
  }
  if (cells_.empty()) throw ValueError("No usable connected roads found in the roads image");
  label_runs_.shrink_to_fit();
  tree_ = std::make_unique<PointIndex>(centres_, cells_);

  // Lists the eight neighbours with their lengths in world units. Cells need not be square: with
  // steps of 2 across and 3 down, a diagonal costs the square root of 13, about 3.61.
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      const double across = dc * horizontal_step_;
      const double down = dr * vertical_step_;
      steps_.push_back({dr, dc, std::sqrt(across * across + down * down)});
    }
  }
}

// Uses the calibration alone, so the cells need not hold nodes; order and duplicates are kept.
std::vector<RoutePoint> RoadNetwork::pixels_to_world(
    const std::vector<std::array<std::int32_t, 2>>& pixels) const {
  std::vector<RoutePoint> out;
  out.reserve(pixels.size());
  for (const auto& [row, column] : pixels) out.push_back(centres_(row, column));
  return out;
}

RoutePoint RoadNetwork::checked_point(std::span<const double> point, std::string_view name) {
  if (point.size() != 2) throw ValueError(std::string(name) + " must contain x and y");
  const double x = checked_number(point[0], std::string(name) + ".x");
  const double y = checked_number(point[1], std::string(name) + ".y");
  return {x, y};
}

// The lock is held through the build, so two threads asking for the same label cannot build it
// twice; requests for other labels wait meanwhile.
std::shared_ptr<const PointIndex> RoadNetwork::component_index(std::int32_t label) const {
  const std::lock_guard lock(tree_lock_);
  auto found = component_trees_.find(label);
  if (found != component_trees_.end()) return found->second;
  std::vector<std::int32_t> ids;
  for (std::size_t run = 0; run < label_runs_.size(); ++run) {
    if (label_runs_[run].label != label) continue;
    // A run ends where the next begins, and the last one at the node count.
    const std::int32_t end =
        run + 1 < label_runs_.size() ? label_runs_[run + 1].first_node : node_count();
    for (std::int32_t id = label_runs_[run].first_node; id < end; ++id) ids.push_back(id);
  }
  // The index keeps the ids itself; the list goes once it is built.
  auto entry = std::make_shared<const PointIndex>(centres_, cells_, ids);
  component_trees_.emplace(label, entry);
  return entry;
}

NearestPoint RoadNetwork::nearest_in_component(std::int32_t label, const RoutePoint& point) const {
  const auto size = std::lower_bound(
      component_sizes_.begin(), component_sizes_.end(), label,
      [](const std::pair<std::int32_t, std::int32_t>& entry, std::int32_t key) {
        return entry.first < key;
      });
  // A component of most of the nodes is searched in the index over all of them, passing over
  // other components' nodes, rather than in an index of its own that would nearly double it.
  if (size != component_sizes_.end() && size->first == label &&
      2 * static_cast<std::int64_t>(size->second) >= node_count())
    return *tree_->nearest_where(point, [&](std::size_t id) {
      return node_label(static_cast<std::int32_t>(id)) == label;
    });
  return component_index(label)->nearest(point);
}

// Finds the first run that starts after the node and steps back one. With runs starting at 0, 2
// and 3, node 2 finds the run at 3 and takes the one at 2. The first run starts at 0, so a valid
// id always has a run before the one found.
std::int32_t RoadNetwork::node_label(std::int32_t node) const {
  const auto after =
      std::upper_bound(label_runs_.begin(), label_runs_.end(), node,
                       [](std::int32_t id, const LabelRun& run) { return id < run.first_node; });
  return std::prev(after)->label;
}

std::int32_t RoadNetwork::largest_component() const {
  std::int32_t label = 0;
  std::int32_t most = -1;
  for (const auto& [component, nodes] : component_sizes_)
    if (nodes > most) label = component, most = nodes;
  return label;
}

double RoadNetwork::shortest_step() const {
  double shortest = std::numeric_limits<double>::infinity();
  for (const NeighbourStep& step : steps_) shortest = std::min(shortest, step.cost);
  return shortest;
}

// Converts bands per shortest step into bands per world unit: 4 bands on a shortest step of 2 give
// 2 per unit. Zero stays zero.
detail::SearchQueue RoadNetwork::search_queue() const {
  return detail::SearchQueue(search_pool_, cells_.size(), bands_per_step_ / shortest_step());
}

// The returned points are node centres, not the requested positions; the two gaps tell how far
// those lie from the path's ends. When both snap to one node, the route is a single point of
// length 0.
RoadRoute RoadNetwork::route(std::span<const double> start_xy,
                             std::span<const double> target_xy) const {
  const RoutePoint start = checked_point(start_xy, "start");
  const RoutePoint target = checked_point(target_xy, "target");
  const NearestPoint start_node = tree_->nearest(start);
  const auto start_id = static_cast<std::int32_t>(start_node.index);
  const std::int32_t label = node_label(start_id);
  // The destination snaps only to the start's component, however close another one lies.
  const NearestPoint target_node = nearest_in_component(label, target);
  const auto target_id = static_cast<std::int32_t>(target_node.index);
  auto [path, distance] = astar(start_id, target_id);
  const double scale = world_units_per_meter_;
  return RoadRoute{compress(path), distance / scale, start_node.distance / scale,
                   target_node.distance / scale};
}

// An override should not return less than distance: the search's straight-line estimate could then
// exceed the true remaining cost, and the path found might not be the cheapest.
double RoadNetwork::edge_cost(std::int32_t, std::int32_t, double distance) const {
  return distance;
}

std::pair<std::vector<std::int32_t>, double> RoadNetwork::astar(std::int32_t start_id,
                                                                std::int32_t target_id) const {
  return search(
      start_id, target_id,
      grid_neighbours([this](std::int32_t node_id, std::int32_t neighbor, double distance) {
        return edge_cost(node_id, neighbor, distance);
      }));
}

// Keeps the two ends and each node where the cell step changes. Cells (0,0), (0,1), (0,2), (1,3)
// have steps (0,1), (0,1), (1,1), so only (0,1) is dropped. Comparing integer steps avoids
// rounding trouble.
std::vector<RoutePoint> RoadNetwork::compress(const std::vector<std::int32_t>& node_ids) const {
  std::vector<RoutePoint> points;
  // Also covers empty and one-node paths, for which the first step below would read past the end.
  if (node_ids.size() <= 2) {
    for (const auto id : node_ids) points.push_back(position(id));
    return points;
  }
  points.push_back(position(node_ids.front()));
  auto step_between = [&](std::int32_t a, std::int32_t b) {
    return std::array<int, 2>{cell(b)[0] - cell(a)[0], cell(b)[1] - cell(a)[1]};
  };
  auto before = step_between(node_ids[0], node_ids[1]);
  for (std::size_t i = 1; i + 1 < node_ids.size(); ++i) {
    const auto after = step_between(node_ids[i], node_ids[i + 1]);
    if (after != before) points.push_back(position(node_ids[i]));
    before = after;
  }
  points.push_back(position(node_ids.back()));
  return points;
}

}  // namespace wendral::map
