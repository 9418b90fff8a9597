// Road graph from the map's road layer and the road route search over it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "map/coordinates.h"
#include "map/image_rows.h"
#include "map/node_cells.h"
#include "map/point_index.h"
#include "map/raster_ops.h"
#include "map/route_point.h"
#include "map/search_queue.h"

namespace wendral::map {

// value unchanged when finite, else ValueError "<name> must be finite".
double checked_number(double value, std::string_view name);

// Road strokes of an RGBA block (CV_8UC4): yellow roads and grey or white tracks, never red
// railway lines unless include_railways. The result is 0/1, one cell per pixel.
cv::Mat1b road_colors(const cv::Mat& rgba, bool include_railways = false);

// The road raster of a layer, pooled by "any road pixel in the block" to at most max_size cells
// on its longer side, read in strips of 64 output rows.
cv::Mat1b image_mask(ImageRows& image, int max_size, bool include_railways = false);

// The immutable record of a road or water route. Lengths in metres.
struct RoadRoute {
  std::vector<RoutePoint> points;  // never empty
  double distance_m = 0;
  double start_gap_m = 0;
  double end_gap_m = 0;

  double total_distance_m() const { return start_gap_m + distance_m + end_gap_m; }
  bool operator==(const RoadRoute&) const = default;
};

struct NeighbourStep {
  int dr = 0;
  int dc = 0;
  double cost = 0;  // world units
};

// The graph of thinned road cells. Immutable after construction except for the per-component
// nearest-node cache, which is guarded by its own lock; any number of threads may route at once.
// Nodes are numbered row by row. Each keeps only its cell; its position is computed from it, and
// the node at a cell is found through a bit per cell, so no raster of ids or labels is kept.
class RoadNetwork {
 public:
  RoadNetwork(const cv::Mat& mask, const MapCalibration& calibration,
              double world_units_per_meter = 100, int min_component_size = 1);
  virtual ~RoadNetwork() = default;
  RoadNetwork(const RoadNetwork&) = delete;
  RoadNetwork& operator=(const RoadNetwork&) = delete;

  // Builds from the road layer file. Refuses a max_size below 16 and a rotation that is not a
  // multiple of 90 degrees before the file is touched.
  static std::unique_ptr<RoadNetwork> from_image(const std::filesystem::path& path,
                                                 const MapCalibration& calibration,
                                                 double rotation = 180, int max_size = 2048,
                                                 double world_units_per_meter = 100,
                                                 int min_component_size = 20);

  // The road graph's node cells: the one-cell-wide skeleton of the road raster.
  static cv::Mat1b navigation_mask(const cv::Mat1b& mask);

  // Both positions must hold exactly x and y. Throws ValueError.
  virtual RoadRoute route(std::span<const double> start_xy,
                          std::span<const double> target_xy) const;

  double world_units_per_meter() const { return world_units_per_meter_; }
  const MapCalibration& calibration() const { return calibration_; }
  int height() const { return height_; }
  int width() const { return width_; }
  int component_count() const { return component_count_; }
  // The label of the component with the most nodes (the first such by label).
  std::int32_t largest_component() const;
  int node_count() const { return static_cast<int>(cells_.size()); }
  // The node at a cell of the raster, or -1.
  std::int32_t node_at(int row, int column) const { return nodes_(row, column); }
  // The same for a cell known to hold a node.
  std::int32_t id_of_node(int row, int column) const { return nodes_.id_of_node(row, column); }
  // The same by the cell's index, row * width() + column.
  std::int32_t id_of_node(std::size_t cell) const { return nodes_.id_of_node(cell); }
  // A node's cell (row, column) and the world position of its centre.
  std::array<std::int32_t, 2> cell(std::int32_t node) const {
    const NodeCell at = cells_[static_cast<std::size_t>(node)];
    return {at.row(), at.column()};
  }
  RoutePoint position(std::int32_t node) const {
    return centres_(cells_[static_cast<std::size_t>(node)]);
  }
  // A node's component label (labels of dropped components never appear).
  std::int32_t node_label(std::int32_t node) const;
  // The component label of the node at a cell, 0 where there is none.
  std::int32_t label_at(int row, int column) const {
    const std::int32_t node = node_at(row, column);
    return node < 0 ? 0 : node_label(node);
  }
  const std::vector<NeighbourStep>& steps() const { return steps_; }
  // The cheapest of the steps.
  double shortest_step() const;
  double horizontal_step() const { return horizontal_step_; }
  double vertical_step() const { return vertical_step_; }

  // World position of each cell centre (row, column).
  std::vector<RoutePoint> pixels_to_world(
      const std::vector<std::array<std::int32_t, 2>>& pixels) const;

  // The node-id path between two nodes and its cost. Throws ValueError when the target cannot be
  // reached.
  virtual std::pair<std::vector<std::int32_t>, double> astar(std::int32_t start_id,
                                                             std::int32_t target_id) const;

  // An index over the positions of one component's nodes, reporting node ids; built once.
  std::shared_ptr<const PointIndex> component_index(std::int32_t label) const;
  // The node of a component nearest to a world position.
  NearestPoint nearest_in_component(std::int32_t label, const RoutePoint& point) const;

  // "<name> must contain x and y" / "<name>.x must be finite".
  static RoutePoint checked_point(std::span<const double> point, std::string_view name);

 protected:
  struct Rules {
    Connectivity connectivity = Connectivity::eight;
    bool prevent_corner_cut = false;
    cv::Mat1b (*navigation_mask)(const cv::Mat1b&) = &RoadNetwork::navigation_mask;
    // Bands of the search's open set per shortest step (see SearchQueue); 0 keeps it in one
    // heap, the better for a thin graph's few open entries.
    int bands_per_step = 0;
  };
  RoadNetwork(const cv::Mat& mask, const MapCalibration& calibration, double world_units_per_meter,
              int min_component_size, const Rules& rules);

  // The cost of one step between adjacent nodes; the road graph keeps the physical length.
  virtual double edge_cost(std::int32_t node_id, std::int32_t neighbor, double distance) const;
  // The route's points from the node path.
  virtual std::vector<RoutePoint> compress(const std::vector<std::int32_t>& node_ids) const;

  // The straight-line estimate of the search from each cell centre to a goal, computed as
  // pixels_to_world places the centres: the offsets of every column and row from the goal once,
  // the distance per cell.
  class StraightLine {
   public:
    // Defined here, so that the search loop sees the object never leave it and keeps its
    // arrays in registers.
    StraightLine(const RoadNetwork& network, const RoutePoint& goal)
        : across_(static_cast<std::size_t>(network.width_)),
          down_(static_cast<std::size_t>(network.height_)),
          across_first_(network.horizontal_index_ == 0) {
      const auto h = static_cast<std::size_t>(network.horizontal_index_);
      for (int column = 0; column < network.width_; ++column)
        across_[static_cast<std::size_t>(column)] =
            network.left_ + (column + 0.5) * network.horizontal_step_ - goal[h];
      for (int row = 0; row < network.height_; ++row)
        down_[static_cast<std::size_t>(row)] =
            network.top_ + (row + 0.5) * network.vertical_step_ - goal[1 - h];
    }
    [[gnu::always_inline]] double operator()(int row, int column) const {
      const double a = across_[static_cast<std::size_t>(column)];
      const double d = down_[static_cast<std::size_t>(row)];
      return across_first_ ? std::hypot(a, d) : std::hypot(d, a);
    }

   private:
    std::vector<double> across_;
    std::vector<double> down_;
    bool across_first_;
  };
  // An open set and records over the graph's nodes for one search, from the graph's pool.
  detail::SearchQueue search_queue() const;

  // A* with the graph's edges given as a callable, so that a derived graph's walk and cost are
  // inlined into the search loop: neighbours(node, row, column, relax) calls
  // relax(neighbour, row, column, step_cost) for each edge leaving the node, in any order.
  // ahead(node, row, column, touch), asked when the node's band is taken up, starts
  // loading what its walk will read and calls touch(id) for the nodes whose records it will
  // read with their neighbours in id order; it changes nothing the search finds.
  template <class Neighbours, class Ahead = detail::NothingAhead>
  std::pair<std::vector<std::int32_t>, double> search(std::int32_t start_id, std::int32_t target_id,
                                                      Neighbours neighbours, Ahead ahead = {}) const;
  // The edges of the eight-neighbour grid (no diagonal past a missing node when the rules say
  // so), each costing step_cost(node, neighbour, length).
  template <class StepCost>
  auto grid_neighbours(StepCost step_cost) const;

  int horizontal_index_ = 0;
  int vertical_index_ = 1;
  double left_ = 0;
  double top_ = 0;
  double horizontal_step_ = 0;
  double vertical_step_ = 0;
  const PointIndex& tree() const { return *tree_; }

 private:
  double world_units_per_meter_ = 100;
  MapCalibration calibration_;
  int height_ = 0;
  int width_ = 0;
  int component_count_ = 0;
  CellCentres centres_;
  NodeGrid nodes_;
  std::vector<NodeCell> cells_;
  // Component labels by runs of node ids: numbered row by row, nodes mostly follow one another
  // within a component, so a label is kept only where it changes.
  struct LabelRun {
    std::int32_t first_node;
    std::int32_t label;
  };
  std::vector<LabelRun> label_runs_;
  std::vector<std::pair<std::int32_t, std::int32_t>> component_sizes_;  // (label, nodes) by label
  std::unique_ptr<PointIndex> tree_;
  std::vector<NeighbourStep> steps_;
  bool prevent_corner_cut_ = false;
  int bands_per_step_ = 0;
  mutable std::mutex tree_lock_;
  mutable std::map<std::int32_t, std::shared_ptr<const PointIndex>> component_trees_;
  mutable detail::SearchPool search_pool_;
};

template <class StepCost>
auto RoadNetwork::grid_neighbours(StepCost step_cost) const {
  return [this, step_cost](std::int32_t node_id, int row, int column, auto&& relax) {
    for (const NeighbourStep& step : steps_) {
      const int nr = row + step.dr;
      const int nc = column + step.dc;
      if (nr < 0 || nr >= height_ || nc < 0 || nc >= width_) continue;
      const std::int32_t neighbor = node_at(nr, nc);
      if (neighbor < 0) continue;
      if (prevent_corner_cut_ && step.dr != 0 && step.dc != 0 &&
          (node_at(row, nc) < 0 || node_at(nr, column) < 0))
        continue;
      relax(neighbor, nr, nc, step_cost(node_id, neighbor, step.cost));
    }
  };
}

template <class Neighbours, class Ahead>
std::pair<std::vector<std::int32_t>, double> RoadNetwork::search(std::int32_t start_id,
                                                                 std::int32_t target_id,
                                                                 Neighbours neighbours,
                                                                 Ahead ahead) const {
  if (start_id == target_id) return {{start_id}, 0.0};
  const StraightLine heuristic(*this, position(target_id));
  detail::SearchQueue queue = search_queue();
  const NodeCell start_cell = cells_[static_cast<std::size_t>(start_id)];
  queue.start({heuristic(start_cell.row(), start_cell.column()), 0.0, start_id, start_cell});
  const auto prefetch = [&](const detail::SearchEntry& next) __attribute__((always_inline)) {
    ahead(next.node, next.cell.row(), next.cell.column(),
          [&](std::int32_t node) __attribute__((always_inline)) { queue.prefetch(node); });
  };
  while (const std::optional<detail::SearchEntry> entry = queue.pop(prefetch)) {
    const double distance = entry->cost;
    const std::int32_t node_id = entry->node;
    if (node_id == target_id) {
      std::vector<std::int32_t> path{target_id};
      while (path.back() != start_id) path.push_back(queue.previous(path.back()));
      std::reverse(path.begin(), path.end());
      return {std::move(path), distance};
    }
    neighbours(node_id, entry->cell.row(), entry->cell.column(),
               [&](std::int32_t neighbor, int nr, int nc, double step_cost)
                   __attribute__((always_inline)) {
                 queue.offer(neighbor, NodeCell(nr, nc), distance + step_cost, node_id,
                             [&] { return heuristic(nr, nc); });
               });
  }
  throw core::ValueError("No route found on the selected road component");
}

// Reduces a rotation in degrees to 0, 90, 180 or 270 (non-negative remainder), or throws
// ValueError "rotation must be a multiple of 90 degrees" ("rotation must be finite" first).
int quarter_rotation(double rotation);

}  // namespace wendral::map
