// The water graph for boats: every water cell a node, components joined only through edges, no
// diagonal step past a land corner, and a shore cost that keeps routes off the banks.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "map/road_router.h"
#include "map/shore_costs.h"
#include "map/water_mask.h"
#include "map/water_segments.h"

namespace wendral::map {

// A water routing refusal; its message is shown to the user unchanged.
class WaterRouteError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
  std::string user_message() const { return what(); }
};

struct WaterSettings {
  double max_start_gap_meters = 150;
  double shore_clearance_meters = 40;
  double turn_smoothing_meters = 25;
};

struct WaterBuildOptions {
  double rotation = 180;
  int max_size = 2048;
  double world_units_per_meter = 100;
  int min_component_size = 8;
  double max_bridge_gap_meters = 90;
  WaterSettings settings;
};

// The images a water graph is built from; water_mask and roads are optional.
struct WaterImages {
  ImageRows* map = nullptr;
  ImageRows* water_mask = nullptr;
  ImageRows* roads = nullptr;
};

// The bridge gap in coarse cells: the gap divided by the diagonal of one cell of the displayed
// grid (rows by cols after the map rotation), truncated and capped at 12. Throws ValueError.
int bridge_gap_cells(const MapCalibration& calibration, int displayed_rows, int displayed_cols,
                     double world_units_per_meter, double max_bridge_gap_meters);

class WaterNetwork : public RoadNetwork {
 public:
  WaterNetwork(const cv::Mat& mask, const MapCalibration& calibration,
               double world_units_per_meter = 100, int min_component_size = 1,
               WaterSettings settings = {});

  static std::unique_ptr<WaterNetwork> from_image(
      const std::filesystem::path& path, const MapCalibration& calibration,
      const WaterBuildOptions& options = {},
      const std::optional<std::filesystem::path>& roads_path = std::nullopt,
      const std::optional<std::filesystem::path>& water_mask_path = std::nullopt);
  // The same from images already open (the checks of max_size and rotation come first).
  static std::unique_ptr<WaterNetwork> from_images(const WaterImages& images,
                                                   const MapCalibration& calibration,
                                                   const WaterBuildOptions& options = {});

  // Every water cell is a node.
  static cv::Mat1b navigation_mask(const cv::Mat1b& mask) { return mask.clone(); }

  // The least-cost path: the very nodes the road graph's search finds with its straight-line
  // estimate, ties broken alike, found with a far closer estimate (see water_router.cpp).
  std::pair<std::vector<std::int32_t>, double> astar(std::int32_t start_id,
                                                     std::int32_t target_id) const override;
  // The road graph's search itself, which expands every node the straight-line estimate lets in.
  std::pair<std::vector<std::int32_t>, double> straight_line_astar(std::int32_t start_id,
                                                                   std::int32_t target_id) const;

  // Refuses a start too far from water and a pin on another body of water (WaterRouteError).
  RoadRoute route(std::span<const double> start_xy,
                  std::span<const double> target_xy) const override;

  // The straight world segment stays on water: on the node raster, or else on the detail.
  bool segment_is_water(std::span<const double> start_xy, std::span<const double> target_xy) const;
  // World length of a grid segment times the mean shore cost sampled along it; infinity as soon
  // as that is sure to exceed `limit`.
  double segment_cost(GridPoint a, GridPoint b,
                      double limit = std::numeric_limits<double>::infinity()) const;
  // Fractional grid coordinates (row, column) of a world position.
  GridPoint world_grid(const RoutePoint& point) const;
  // Sharp corners replaced by short arcs where they stay on water and cost at most 3 % more.
  std::vector<RoutePoint> round_corners(const std::vector<RoutePoint>& points) const;

  const cv::Mat1b& mask() const { return mask_; }
  const std::optional<DetailedWater>& detail_mask() const { return detail_mask_; }
  const cv::Mat1b& bridge_mask() const { return bridge_mask_; }
  // Each cell's distance to the nearest land or map edge in metres (computed on each call).
  cv::Mat1d clearance_meters() const;
  // Each cell's shore cost (expanded on each call).
  cv::Mat1d shore_cost() const { return shore_costs_.expanded(); }
  const WaterSettings& settings() const { return settings_; }

  // The route search's bands per shortest step: a wide open set of nearly equal priorities
  // keeps a heap a few dozen entries deep at a thousandth of a step (finer bands cost more in
  // passing empty ones and refilling the ring).
  static constexpr int BANDS_PER_STEP = 1024;

 protected:
  double edge_cost(std::int32_t node_id, std::int32_t neighbor, double distance) const override;
  std::vector<RoutePoint> compress(const std::vector<std::int32_t>& node_ids) const override;

 private:
  cv::Mat1b mask_;
  std::optional<DetailedWater> detail_mask_;
  cv::Mat1b bridge_mask_;
  WaterSettings settings_;
  ShoreCosts shore_costs_;
  // The least costs from a few landmarks to every node, side by side for each node, in units
  // of each landmark's own (0 for one left out) and scaled down a little; UNREACHED where a
  // landmark does not reach. Their differences bound the cost between two nodes from below.
  static constexpr std::size_t LANDMARKS = 4;
  static constexpr std::uint32_t UNREACHED = 0xFFFFFFFF;
  std::vector<std::array<std::uint32_t, LANDMARKS>> landmark_costs_;
  std::array<double, LANDMARKS> landmark_units_{};

  void measure_landmarks();
  // Calls body(walk, ahead) with the search's walk over a node's edges and what it reads ahead.
  template <class Cells, class Body>
  decltype(auto) with_walk(Cells shore, Body&& body) const;
  // The path the straight-line search would take to the target, read from the costs of a
  // search that settled every node of a least-cost path; none when no node fits.
  template <class Walk>
  std::optional<std::vector<std::int32_t>> trace_back(const detail::SearchQueue& queue,
                                                      const Walk& walk, std::int32_t start_id,
                                                      std::int32_t target_id) const;

  double node_cost(std::int32_t node_id) const {
    const auto [row, column] = cell(node_id);
    return shore_costs_(row, column);
  }
};

}  // namespace wendral::map
