#include "map/water_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "map_test_util.h"

namespace wendral::map {
namespace {

using ::testing::ElementsAre;

using test::cells_of;
using test::error_of;
using test::nan;
using test::raster_from;

TEST(LineClear, WalksCellsAndCornersBetweenCentres) {
  const cv::Mat1b diagonal = raster_from({"~..", ".~.", "..~"});
  EXPECT_FALSE(line_clear(diagonal, {0, 0}, {2, 2}));
  EXPECT_TRUE(line_clear(diagonal, {1, 1}, {1, 1}));
  EXPECT_FALSE(line_clear(diagonal, {0, 1}, {0, 1}));
  // (0,0) to (2,2) needs (1,0), (0,1), (1,1), (2,1), (1,2) and (2,2).
  const cv::Mat1b band = raster_from({"~~.", "~~~", ".~~"});
  EXPECT_TRUE(line_clear(band, {0, 0}, {2, 2}));
  for (const GridCell cell : {GridCell{1, 0}, GridCell{0, 1}, GridCell{2, 1}, GridCell{1, 2}}) {
    cv::Mat1b holed = band.clone();
    holed(cell[0], cell[1]) = 0;
    EXPECT_FALSE(line_clear(holed, {0, 0}, {2, 2})) << cell[0] << "," << cell[1];
  }
  // (0,0) to (1,3): (0,1), the corner needing (1,1) and (0,2), then (1,2) and (1,3).
  const cv::Mat1b walk = raster_from({"~~~.", ".~~~"});
  EXPECT_TRUE(line_clear(walk, {0, 0}, {1, 3}));
  cv::Mat1b no_corner = walk.clone();
  no_corner(0, 2) = 0;
  EXPECT_FALSE(line_clear(no_corner, {0, 0}, {1, 3}));
}

// The walk as first written: each decision from the counts of rows and columns walked.
bool reference_line_clear(const cv::Mat1b& mask, GridCell a, GridCell b) {
  int row = a[0];
  int col = a[1];
  const long long nr = std::abs(b[0] - row);
  const long long nc = std::abs(b[1] - col);
  const int sr = b[0] > row ? 1 : -1;
  const int sc = b[1] > col ? 1 : -1;
  long long ir = 0;
  long long ic = 0;
  if (!mask(row, col) || !mask(b[0], b[1])) return false;
  while (ir < nr || ic < nc) {
    const long long decision = (1 + 2 * ic) * nr - (1 + 2 * ir) * nc;
    if (decision == 0) {
      if (!mask(row + sr, col) || !mask(row, col + sc)) return false;
      row += sr;
      col += sc;
      ++ir;
      ++ic;
    } else if (decision < 0) {
      col += sc;
      ++ic;
    } else {
      row += sr;
      ++ir;
    }
    if (!mask(row, col)) return false;
  }
  return true;
}

TEST(LineClear, AgreesWithTheReferenceWalkOnRandomLines) {
  std::mt19937 random(7);
  // A window into a wider raster, so that rows are further apart than they are long.
  cv::Mat1b wide(24, 40, std::uint8_t{0});
  cv::Mat1b mask = wide(cv::Rect(3, 2, 29, 19));
  const auto any_cell = [&] {
    return GridCell{std::uniform_int_distribution<int>(0, mask.rows - 1)(random),
                    std::uniform_int_distribution<int>(0, mask.cols - 1)(random)};
  };
  for (int trial = 0; trial < 4000; ++trial) {
    if (trial % 200 == 0)
      for (int r = 0; r < mask.rows; ++r)
        for (int c = 0; c < mask.cols; ++c) mask(r, c) = random() % 40 != 0;
    const GridCell a = any_cell();
    GridCell b = any_cell();
    if (trial % 3 == 0) {
      // Odd steps both ways pass through exact corners.
      const int rows = 2 * static_cast<int>(random() % 3) + 1;
      const int columns = 2 * static_cast<int>(random() % 3) + 1;
      const int times = 1 + static_cast<int>(random() % 6);
      b = {a[0] + (random() % 2 ? rows : -rows) * times,
           a[1] + (random() % 2 ? columns : -columns) * times};
      if (b[0] < 0 || b[0] >= mask.rows || b[1] < 0 || b[1] >= mask.cols) continue;
    }
    const bool clear = reference_line_clear(mask, a, b);
    ASSERT_EQ(line_clear(mask, a, b), clear) << a[0] << "," << a[1] << " " << b[0] << "," << b[1];
    const std::optional<GridCell> land = line_land(mask, a, b);
    ASSERT_EQ(land.has_value(), !clear);
    if (land) {
      EXPECT_EQ(mask((*land)[0], (*land)[1]), 0);
      EXPECT_TRUE(line_meets(a, b, *land));
    }
    // A cell the line meets is exactly one whose land alone stops the walk.
    cv::Mat1b lone(mask.size(), std::uint8_t{1});
    const GridCell x = any_cell();
    lone(x[0], x[1]) = 0;
    ASSERT_EQ(line_meets(a, b, x), !reference_line_clear(lone, a, b))
        << a[0] << "," << a[1] << " " << b[0] << "," << b[1] << " " << x[0] << "," << x[1];
  }
}

TEST(SegmentClear, TestsEveryTouchedCell) {
  cv::Mat1b water(10, 10, std::uint8_t{1});
  EXPECT_FALSE(segment_clear(water, {-0.1, 5}, {5, 5}));
  EXPECT_FALSE(segment_clear(water, {5, 5}, {10.0, 5}));
  EXPECT_FALSE(segment_clear(water, {0.0, 5}, {5, 5}));  // the cell beyond row 0 is off the raster
  EXPECT_FALSE(segment_clear(water, {9.5, 1e-11}, {9.5, 5}));
  EXPECT_TRUE(segment_clear(water, {0.5, 0.5}, {9.5, 9.5}));
  // Along row line 5: both rows 4 and 5.
  cv::Mat1b row4 = water.clone();
  row4(4, 6) = 0;
  EXPECT_FALSE(segment_clear(row4, {5.0, 3.2}, {5.0, 7.8}));
  EXPECT_TRUE(segment_clear(row4, {5.5, 3.2}, {5.5, 7.8}));
  // Through the corner (5, 5): all four cells around it.
  cv::Mat1b corner = water.clone();
  corner(4, 5) = 0;
  EXPECT_FALSE(segment_clear(corner, {4.5, 4.5}, {5.5, 5.5}));
  EXPECT_TRUE(segment_clear(corner, {4.5, 4.2}, {5.5, 4.8}));
  // Within 1e-10 of a grid line counts as on it; 2e-10 away does not.
  EXPECT_FALSE(segment_clear(corner, {5 + 0.9e-10, 5.5}, {5 + 0.9e-10, 5.5}));
  EXPECT_TRUE(segment_clear(corner, {5 + 2e-10, 5.5}, {5 + 2e-10, 5.5}));
}

TEST(WaterNetwork, RefusesBadConstruction) {
  const cv::Mat1b lake = raster_from({"~~", "~~"});
  const auto calibration = cells_of(2, 2);
  EXPECT_EQ(error_of([&] {
              WaterNetwork(raster_from({"..", ".."}), calibration);
            }),
            "No usable water found in the map image");
  EXPECT_EQ(error_of([&] { WaterNetwork(lake, calibration, 100, 5); }),
            "No usable connected roads found in the roads image");
  EXPECT_EQ(error_of([&] {
              WaterNetwork(lake, calibration, 100, 1, {-1, 40, 25});
            }),
            "Water start gap must not be negative");
  EXPECT_EQ(error_of([&] {
              WaterNetwork(lake, calibration, 100, 1, {150, 40, -1});
            }),
            "Water clearance and smoothing distances must not be negative");
  EXPECT_EQ(error_of([&] {
              WaterNetwork(lake, calibration, 100, 1, {150, nan, 25});
            }),
            "shore_clearance_meters must be finite");
}

TEST(WaterNetwork, ClearanceCountsTheOutsideAsShore) {
  // Cells of 750 world units: one step is 7.5 m.
  const WaterNetwork open(cv::Mat1b(5, 5, std::uint8_t{1}), cells_of(5, 5, 750));
  EXPECT_DOUBLE_EQ(open.clearance_meters()(0, 2), 7.5);
  EXPECT_DOUBLE_EQ(open.clearance_meters()(2, 2), 22.5);
  EXPECT_DOUBLE_EQ(open.shore_cost()(0, 2), 3.640625);
  EXPECT_DOUBLE_EQ(open.shore_cost()(2, 2), 1 + 4 * std::pow(1 - 22.5 / 40, 2));
  // Non-square cells: the spacing of each axis counts.
  const WaterNetwork wide(cv::Mat1b(1, 5, std::uint8_t{1}),
                          MapCalibration{"x", "y", 0, 5000, 0, 300});
  EXPECT_DOUBLE_EQ(wide.clearance_meters()(0, 2), 3.0);
  const WaterNetwork flat(cv::Mat1b(3, 3, std::uint8_t{1}), cells_of(3, 3), 100, 1, {150, 0, 25});
  EXPECT_EQ(cv::countNonZero(flat.shore_cost() != 1.0), 0);
}

TEST(WaterNetwork, ShoreCostsBuiltRowByRowMatchTheClearances) {
  // An irregular coast on non-square cells, so that many distinct costs occur.
  cv::Mat1b water(40, 60, std::uint8_t{1});
  for (int r = 0; r < water.rows; ++r)
    for (int c = 0; c < water.cols; ++c)
      if ((r * r + 3 * c) % 17 == 0 || c > 50 + r % 7) water(r, c) = 0;
  const WaterNetwork network(water, MapCalibration{"x", "y", 0, 60 * 430, 0, 40 * 610});
  const cv::Mat1d built = network.shore_cost();
  const cv::Mat1d expected =
      ShoreCosts(network.clearance_meters(), network.settings().shore_clearance_meters)
          .expanded();
  ASSERT_EQ(built.size(), expected.size());
  for (int r = 0; r < built.rows; ++r)
    EXPECT_EQ(std::memcmp(built[r], expected[r], sizeof(double) * built.cols), 0) << r;
}

TEST(ShoreCosts, MoreDistinctCostsThanCodesAreKeptInFull) {
  // 300 x 300 distinct clearances: the codes run out part way through a row.
  cv::Mat1d clearance(300, 300);
  for (int r = 0; r < clearance.rows; ++r)
    for (int c = 0; c < clearance.cols; ++c) clearance(r, c) = (r * 300 + c) * 1e-4;
  const ShoreCosts whole(clearance, 40);
  ShoreCosts rows(300, 300, 40);
  for (int r = 0; r < clearance.rows; ++r)
    rows.set_row(r, std::span<const double>(clearance[r], 300));
  for (const ShoreCosts* costs : {&whole, static_cast<const ShoreCosts*>(&rows)})
    for (int r = 0; r < clearance.rows; r += 7)
      for (int c = 0; c < clearance.cols; c += 3)
        ASSERT_EQ((*costs)(r, c), shore_cost(clearance(r, c), 40)) << r << "," << c;
}

// Land cells cost as at no clearance and read back as land, whether the costs fit the codes (a
// few distinct clearances) or are kept in full (300 x 300 distinct ones), also when the codes run
// out after land was marked.
TEST(ShoreCosts, LandIsMarkedWithCodesAndInFull) {
  for (const double spread : {0.0, 1e-4}) {
    cv::Mat1d clearance(300, 300);
    cv::Mat1b water(300, 300, std::uint8_t{1});
    for (int r = 0; r < clearance.rows; ++r)
      for (int c = 0; c < clearance.cols; ++c) {
        clearance(r, c) = 3 + (r * 300 + c) * spread;
        if ((r + 2 * c) % 5 == 0) water(r, c) = 0;
      }
    ShoreCosts costs(300, 300, 40);
    for (int r = 0; r < clearance.rows; ++r)
      costs.set_row(r, std::span<const double>(clearance[r], 300),
                    std::span<const std::uint8_t>(water[r], 300));
    costs.with_cells([&](auto cells) {
      for (int r = 0; r < clearance.rows; r += 7)
        for (int c = 0; c < clearance.cols; c += 3) {
          const bool wet = water(r, c) != 0;
          const double expected = shore_cost(wet ? clearance(r, c) : 0.0, 40);
          ASSERT_EQ(costs(r, c), expected) << spread << ": " << r << "," << c;
          const std::size_t cell = static_cast<std::size_t>(r) * 300 + static_cast<std::size_t>(c);
          ASSERT_EQ(cells.water(cell), wet) << spread << ": " << r << "," << c;
          if (wet) {
            ASSERT_EQ(cells(cell), expected) << spread << ": " << r << "," << c;
          }
        }
    });
  }
}

TEST(WaterNetwork, ComponentsJoinOnlyThroughEdges) {
  const WaterNetwork network(raster_from({"~.", ".~"}), cells_of(2, 2));
  EXPECT_EQ(network.component_count(), 2);
  EXPECT_EQ(cv::countNonZero(network.mask()), 2);
}

TEST(WaterNetwork, DiagonalStepsNeverCutALandCorner) {
  const WaterNetwork network(raster_from({"~~", ".~"}), cells_of(2, 2), 100, 1, {150, 0, 25});
  EXPECT_THAT(network.astar(0, 2).first, ElementsAre(0, 1, 2));
}

TEST(WaterNetwork, EqualCostsKeepTheFirstPredecessor) {
  // (0,0) to (1,2): right then diagonal, or diagonal then right, cost the same. The entry with
  // the smaller cost so far pops first and its offer is never replaced by an equal one.
  const WaterNetwork network(cv::Mat1b(2, 3, std::uint8_t{1}), cells_of(2, 3), 100, 1,
                             {150, 0, 25});
  const auto [path, cost] = network.astar(0, 5);
  EXPECT_THAT(path, ElementsAre(0, 1, 5));
  EXPECT_DOUBLE_EQ(cost, 100 + 100 * std::sqrt(2.0));
}

TEST(WaterNetwork, SegmentCostSamplesTwicePerCell) {
  cv::Mat1b water(8, 12, std::uint8_t{1});
  const WaterNetwork network(water, cells_of(8, 12));
  EXPECT_EQ(network.segment_cost({5.5, 7.5}, {5.5, 7.5}), 0.0);
  const cv::Mat1d& cost = network.shore_cost();
  EXPECT_DOUBLE_EQ(network.segment_cost({5.5, 7.5}, {5.5, 9.5}),
                   200 * ((cost(5, 7) + cost(5, 8) + cost(5, 8) + cost(5, 9)) / 4));
  EXPECT_EQ(network.world_grid({750, 550}), (GridPoint{5.5, 7.5}));
}

TEST(WaterNetwork, SegmentCostWithALimitStopsOnlyAboveIt) {
  cv::Mat1b water(40, 60, std::uint8_t{1});
  water(cv::Rect(20, 15, 12, 6)).setTo(0);
  // Cells of 10 m: open water costs 1, the land and the band along it more.
  const WaterNetwork network(water, cells_of(40, 60, 1000));
  std::mt19937 random(3);
  std::uniform_real_distribution<double> row(0.5, 39.5);
  std::uniform_real_distribution<double> column(0.5, 59.5);
  std::uniform_real_distribution<double> share(0.7, 1.3);
  for (int trial = 0; trial < 300; ++trial) {
    const GridPoint a{row(random), column(random)};
    const GridPoint b{row(random), column(random)};
    const double cost = network.segment_cost(a, b);
    for (const double limit : {cost, std::nextafter(cost, 0.0), cost * share(random)}) {
      const double limited = network.segment_cost(a, b, limit);
      if (cost <= limit)
        EXPECT_EQ(limited, cost) << trial;
      else
        EXPECT_GT(limited, limit) << trial;
    }
  }
}

class Channel : public ::testing::Test {
 protected:
  // A lake with a second, separate pond in the bottom right corner.
  WaterNetwork network{raster_from({"~~~~~~~~~~", "~~~~~~~~~~", "~~~~~~~~~~", "..........",
                                    "........~~", "........~~"}),
                       cells_of(6, 10), 100, 1, WaterSettings{5, 0, 0}};
};

TEST_F(Channel, RefusesAStartFarFromWater) {
  // The nearest node centre is (50, 250); 5 m is 500 world units.
  EXPECT_NO_THROW(network.route(RoutePoint{50, 750}, RoutePoint{950, 50}));
  try {
    network.route(RoutePoint{50, 751}, RoutePoint{950, 50});
    FAIL();
  } catch (const WaterRouteError& error) {
    EXPECT_EQ(error.user_message(), "Move the boat closer to mapped water before navigating");
  }
}

TEST_F(Channel, RefusesAPinOnAnotherBodyOfWater) {
  const std::string refusal =
      "No connected water route to this pin. The mapped waterway may have a missing crossing.";
  EXPECT_EQ(error_of([&] { network.route(RoutePoint{50, 50}, RoutePoint{950, 550}); }), refusal);
  // On land within one cell diagonal of the pond.
  EXPECT_EQ(error_of([&] { network.route(RoutePoint{50, 50}, RoutePoint{750, 450}); }), refusal);
  // On land near the lake: accepted.
  EXPECT_EQ(error_of([&] {
              network.route(RoutePoint{50, 50}, RoutePoint{150, 350});
            }),
            "(no error)");
  // Far from every node: the route ends at the lake's nearest node.
  const RoadRoute far = network.route(RoutePoint{50, 50}, RoutePoint{-1000, 50});
  EXPECT_EQ(far.points.back(), (RoutePoint{50, 50}));
  EXPECT_DOUBLE_EQ(far.end_gap_m, 10.5);
  EXPECT_EQ(far.points.size(), 1U);
  EXPECT_EQ(far.distance_m, 0.0);
  EXPECT_EQ(error_of([&] {
              network.route(std::vector<double>{1, 2, 3}, RoutePoint{0, 0});
            }),
            "start must contain x and y");
}

TEST_F(Channel, StraightOpenWaterCompressesToItsEnds) {
  const RoadRoute route = network.route(RoutePoint{50, 150}, RoutePoint{950, 150});
  EXPECT_EQ(route.points, (std::vector<RoutePoint>{{50, 150}, {950, 150}}));
  EXPECT_DOUBLE_EQ(route.distance_m, 9.0);
}

TEST(WaterRoute, BendAroundLandKeepsLegsOnWater) {
  // A U-shaped channel: the chord from start to end crosses the land tongue.
  const WaterNetwork network(
      raster_from({"~~~~~~~~", "~~~~~~~~", "~~......", "~~......", "~~~~~~~~", "~~~~~~~~"}),
      cells_of(6, 8), 100, 1, WaterSettings{150, 0, 0});
  const RoadRoute route = network.route(RoutePoint{750, 50}, RoutePoint{750, 550});
  ASSERT_GE(route.points.size(), 3U);
  double length = 0;
  for (std::size_t i = 0; i + 1 < route.points.size(); ++i) {
    EXPECT_TRUE(network.segment_is_water(route.points[i], route.points[i + 1])) << i;
    length += std::hypot(route.points[i + 1][0] - route.points[i][0],
                         route.points[i + 1][1] - route.points[i][1]);
  }
  EXPECT_DOUBLE_EQ(route.distance_m, length / 100);
}

TEST(WaterRoute, CornerSmoothingReplacesACornerWithAnArc) {
  // An open lake of 40 x 40 cells of 10 m; an L-shaped route bends at its middle.
  const WaterNetwork network(cv::Mat1b(40, 40, std::uint8_t{1}), cells_of(40, 40, 1000));
  const std::vector<RoutePoint> corner{{5500, 5500}, {20500, 5500}, {20500, 30500}};
  const std::vector<RoutePoint> rounded = network.round_corners(corner);
  ASSERT_EQ(rounded.size(), 13U);  // set-back 25 m: 10 pieces, 11 curve points
  EXPECT_EQ(rounded[1], (RoutePoint{18000, 5500}));
  EXPECT_EQ(rounded[11], (RoutePoint{20500, 8000}));
  const WaterNetwork sharp(cv::Mat1b(40, 40, std::uint8_t{1}), cells_of(40, 40, 1000), 100, 1,
                           WaterSettings{150, 40, 0});
  EXPECT_EQ(sharp.round_corners(corner), corner);
  // Legs under 3 m set back less than a metre: the corner stays.
  const std::vector<RoutePoint> tiny{{5500, 5500}, {5700, 5500}, {5700, 5700}};
  EXPECT_EQ(network.round_corners(tiny), tiny);
}

TEST(BridgeGapCells, MeasuresTheDisplayedGrid) {
  // 1000 m east-west and 500 m north-south; the image is 100 rows by 50 columns before a quarter
  // turn, so the displayed grid has 50 rows and 100 columns: 10 m by 10 m cells.
  const MapCalibration calibration{"x", "y", 0, 100000, 0, 50000};
  EXPECT_EQ(bridge_gap_cells(calibration, 50, 100, 100, 90), 6);
  EXPECT_EQ(bridge_gap_cells(calibration, 50, 100, 100, 0), 0);
  EXPECT_EQ(bridge_gap_cells(calibration, 50, 100, 100, 1e9), 12);
  EXPECT_EQ(error_of([&] { bridge_gap_cells(calibration, 50, 100, 100, -1); }),
            "Maximum bridge gap must not be negative");
  EXPECT_EQ(error_of([&] { bridge_gap_cells(calibration, 50, 100, 0, 90); }),
            "world_units_per_meter must be positive");
  auto flat = calibration;
  flat.bottom = flat.top;
  EXPECT_EQ(error_of([&] { bridge_gap_cells(flat, 50, 100, 100, 90); }),
            "Map calibration must have nonzero width and height");
}

// Map images in RGBA order.
const cv::Scalar river_blue(20, 30, 35, 255);
const cv::Scalar bridge_grey(200, 200, 200, 255);

class RiverUnderBridge : public ::testing::Test {
 protected:
  // A river two pixels wide (columns 9 and 10) running down a 40 x 20 map, hidden under a bridge
  // deck in rows 18 to 21, with the road drawn across the map over the deck.
  void SetUp() override {
    map = cv::Mat(40, 20, CV_8UC4, cv::Scalar(60, 120, 40, 255));
    map.colRange(9, 11).setTo(river_blue);
    map.rowRange(18, 22).colRange(9, 11).setTo(bridge_grey);
    roads = cv::Mat(40, 20, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    roads.rowRange(18, 22).setTo(bridge_grey);
  }
  // The network of the map and its roads layer turned a quarter: the displayed grid is 20 x 40.
  std::unique_ptr<WaterNetwork> turned_network() const {
    auto map_rows = image_rows_from_mat(map, "RGBA");
    auto road_rows = image_rows_from_mat(roads, "RGBA");
    WaterBuildOptions turned = options;
    turned.rotation = 90;
    const MapCalibration displayed{"x", "y", 0, 40000, 0, 20000};
    return WaterNetwork::from_images(WaterImages{map_rows.get(), nullptr, road_rows.get()},
                                     displayed, turned);
  }
  cv::Mat map;
  cv::Mat roads;
  // 10 m cells: the default 90 m gap is 6 cells.
  MapCalibration calibration{"x", "y", 0, 20000, 0, 40000};
  WaterBuildOptions options{0, 2048, 100, 8, 90, WaterSettings{150, 40, 25}};
};

TEST_F(RiverUnderBridge, RoutesUnderTheDeck) {
  auto map_rows = image_rows_from_mat(map, "RGBA");
  auto road_rows = image_rows_from_mat(roads, "RGBA");
  const auto network = WaterNetwork::from_images(
      WaterImages{map_rows.get(), nullptr, road_rows.get()}, calibration, options);
  EXPECT_EQ(cv::countNonZero(network->bridge_mask()), 8);
  EXPECT_EQ(network->component_count(), 1);
  ASSERT_TRUE(network->detail_mask());
  EXPECT_TRUE(network->detail_mask()->at(19, 9));
  const RoadRoute route = network->route(RoutePoint{9500, 1500}, RoutePoint{10500, 38500});
  EXPECT_EQ(route.points.front(), (RoutePoint{9500, 1500}));
  EXPECT_EQ(route.points.back(), (RoutePoint{10500, 38500}));
}

TEST_F(RiverUnderBridge, WithoutTheRoadsLayerTheStretchesStaySeparate) {
  auto map_rows = image_rows_from_mat(map, "RGBA");
  const auto network = WaterNetwork::from_images(WaterImages{map_rows.get(), nullptr, nullptr},
                                                 calibration, options);
  EXPECT_EQ(network->component_count(), 2);
  EXPECT_EQ(cv::countNonZero(network->bridge_mask()), 0);
  EXPECT_THROW(network->route(RoutePoint{9500, 1500}, RoutePoint{10500, 38500}), WaterRouteError);
}

TEST_F(RiverUnderBridge, TurnedMapsTurnTheGraphAndTheDetail) {
  const auto network = turned_network();
  EXPECT_EQ(network->height(), 20);
  EXPECT_EQ(network->width(), 40);
  // The river now runs along rows 9 and 10 of the displayed grid.
  EXPECT_EQ(cv::countNonZero(network->mask().row(9)), 40);
  EXPECT_TRUE(network->detail_mask()->at(9, 0));
  EXPECT_TRUE(network->detail_mask()->at(9, 20));  // under the bridge
  EXPECT_TRUE(network->segment_is_water(RoutePoint{500, 9500}, RoutePoint{39500, 9500}));
}

TEST_F(RiverUnderBridge, TurnedNonSquareMapsMeasureTheBridgeGapOnTheDisplayedGrid) {
  // A six-row deck needs a gap of six cells. After the quarter turn the displayed cells are
  // 10 m square (six cells); the unturned grid would give 20 m by 5 m cells and four.
  map.rowRange(17, 23).colRange(9, 11).setTo(bridge_grey);
  roads.rowRange(17, 23).setTo(bridge_grey);
  const auto network = turned_network();
  EXPECT_EQ(cv::countNonZero(network->bridge_mask()), 12);
  EXPECT_EQ(network->component_count(), 1);
}

TEST_F(RiverUnderBridge, FromImageChecksSizesAndModes) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto map_path = dir / "wendral_water_map.png";
  const auto rgb_mask = dir / "wendral_water_rgb_mask.png";
  const auto small_mask = dir / "wendral_water_small_mask.png";
  const auto grey_mask = dir / "wendral_water_grey_mask.png";
  cv::Mat stored;
  cv::cvtColor(map, stored, cv::COLOR_RGBA2BGRA);  // OpenCV writes BGRA
  ASSERT_TRUE(cv::imwrite(map_path.string(), stored));
  ASSERT_TRUE(cv::imwrite(rgb_mask.string(), cv::Mat(40, 20, CV_8UC3, cv::Scalar(255, 255, 255))));
  ASSERT_TRUE(cv::imwrite(small_mask.string(), cv::Mat(10, 20, CV_8UC1, cv::Scalar(255))));
  cv::Mat1b grey(40, 20, std::uint8_t{0});
  grey.rowRange(18, 22).colRange(9, 11).setTo(255);  // the water under the deck, marked by hand
  ASSERT_TRUE(cv::imwrite(grey_mask.string(), grey));
  EXPECT_EQ(error_of([&] {
              WaterNetwork::from_image(map_path, calibration, options, std::nullopt, rgb_mask);
            }),
            "Use prepare_water_mask to create a binary water mask");
  EXPECT_EQ(error_of([&] {
              WaterNetwork::from_image(map_path, calibration, options, std::nullopt, small_mask);
            }),
            "Water mask and map image must have matching dimensions");
  EXPECT_EQ(error_of([&] { WaterNetwork::from_image(map_path, calibration, options, small_mask); }),
            "Water map and roads image must have matching dimensions");
  // The deck is a visible surface: the mask cannot turn it into water.
  const auto masked =
      WaterNetwork::from_image(map_path, calibration, options, std::nullopt, grey_mask);
  EXPECT_EQ(masked->component_count(), 2);
  // An empty mask path means no mask.
  EXPECT_EQ(WaterNetwork::from_image(map_path, calibration, options, std::nullopt,
                                     std::filesystem::path())
                ->component_count(),
            2);
  for (const auto& path : {map_path, rgb_mask, small_mask, grey_mask})
    std::filesystem::remove(path);
}

// A 640 x 640 grid of 5 m cells: a sea along the west coast around an island, a river that
// meanders east from it and a lake. Open water is full of equal-cost paths, so the routes below
// depend on every tie-break of the search.
cv::Mat1b coast_and_river() {
  cv::Mat1b water(640, 640, std::uint8_t{0});
  for (int r = 0; r < water.rows; ++r) {
    for (int c = 0; c < water.cols; ++c) {
      const bool island = std::hypot(c - 100, r - 320) < 50;
      const bool sea = c < 200 + 40 * std::sin(r / 60.0) && !island;
      const bool river = c >= 180 && std::abs(r - (320 + 200 * std::sin(c / 90.0))) < 10;
      const bool lake = std::hypot(c - 520, r - 540) < 60;
      water(r, c) = sea || river || lake ? 1 : 0;
    }
  }
  return water;
}

TEST(WaterRoute, LongRoutesKeepTheirExactPathsAndPoints) {
  const WaterNetwork network(coast_and_river(), cells_of(640, 640, 500), 100, 8);
  const auto world = [](int row, int col) {
    return RoutePoint{col * 500 + 250.0, row * 500 + 250.0};
  };
  struct Case {
    const char* name;
    std::array<int, 2> from;  // row, column
    std::array<int, 2> to;
    const char* digest;
  };
  const Case cases[] = {
      {"along the coast around the island",
       {10, 100},
       {630, 100},
       "72ac5b425e9d36b574b5749d2e0b75c597ed54a4dfb3ef1a05a2b5efa71194b9"},
      {"from the sea up the river",
       {20, 20},
       {320 + static_cast<int>(200 * std::sin(630 / 90.0)), 630},
       "de8ed94d8828e5b99fb24aaa0309cc838f65a98a32280299881a172be7c04c20"},
      {"across open sea",
       {600, 5},
       {30, 170},
       "8aa549f46654b8a97170445d15d6b6ce86b2ce3ad3a45f7ac4e511e86c80906d"},
      {"within the lake",
       {520, 480},
       {570, 560},
       "9efffc14facdb3b1c4cfa2f34dc2674a8140d1c632bfcacc9c4cbe5817b64ce0"},
  };
  for (const Case& c : cases) {
    const RoadRoute route = network.route(world(c.from[0], c.from[1]), world(c.to[0], c.to[1]));
    const std::int32_t from = network.node_at(c.from[0], c.from[1]);
    const std::int32_t to = network.node_at(c.to[0], c.to[1]);
    ASSERT_TRUE(from >= 0 && to >= 0) << c.name;
    const auto path = network.astar(from, to);
    EXPECT_EQ(test::route_digest(route, path.first), c.digest) << c.name;
  }
}

// The search with the landmarks' estimate settles far fewer nodes than the straight-line search
// and must still return its very path: the same nodes, each tie broken alike, and the same
// cost to the bit. Random legs over open sea, around the island, up the river and within the
// lake, on square cells and on cells twice as tall as wide (unequal straight steps), and a leg
// to another body of water, which both refuse alike.
TEST(WaterRoute, LandmarkSearchReturnsTheStraightLineSearchsPaths) {
  const cv::Mat1b water = coast_and_river();
  const MapCalibration square = cells_of(640, 640, 500);
  const MapCalibration tall{"x", "y", 0, 500.0 * 640, 0, 1000.0 * 640};
  for (const MapCalibration& calibration : {square, tall}) {
    const WaterNetwork network(water, calibration, 100, 8);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> any(0, network.node_count() - 1);
    int legs = 0;
    while (legs < 40) {
      const std::int32_t from = any(random);
      const std::int32_t to = any(random);
      if (network.node_label(from) != network.node_label(to)) continue;
      ++legs;
      const auto fast = network.astar(from, to);
      const auto reference = network.straight_line_astar(from, to);
      EXPECT_EQ(fast.first, reference.first) << from << " to " << to;
      EXPECT_EQ(std::memcmp(&fast.second, &reference.second, sizeof(double)), 0)
          << from << " to " << to;
    }
    const std::int32_t sea = network.node_at(20, 20);
    const std::int32_t lake = network.node_at(540, 520);
    ASSERT_NE(network.node_label(sea), network.node_label(lake));
    EXPECT_EQ(error_of([&] { network.astar(sea, lake); }),
              error_of([&] { network.straight_line_astar(sea, lake); }));
  }
}

// Searches at the same time each take records of their own; those kept between searches leave
// nothing behind for the next one.
TEST(WaterRoute, RoutesAtOnceOnSeveralThreadsMatchOneByOne) {
  const WaterNetwork network(coast_and_river(), cells_of(640, 640, 500), 100, 8);
  const auto world = [](std::array<int, 2> cell) {
    return RoutePoint{cell[1] * 500 + 250.0, cell[0] * 500 + 250.0};
  };
  const std::array<std::array<std::array<int, 2>, 2>, 4> legs{{{{{10, 100}, {630, 100}}},
                                                               {{{600, 5}, {30, 170}}},
                                                               {{{520, 480}, {570, 560}}},
                                                               {{{630, 100}, {10, 100}}}}};
  std::vector<std::string> alone;
  for (const auto& leg : legs)
    alone.push_back(test::route_digest(network.route(world(leg[0]), world(leg[1]))));
  std::vector<std::string> together(2 * legs.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < together.size(); ++i)
    threads.emplace_back([&, i] {
      const auto& leg = legs[i % legs.size()];
      together[i] = test::route_digest(network.route(world(leg[0]), world(leg[1])));
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < together.size(); ++i)
    EXPECT_EQ(together[i], alone[i % legs.size()]) << i;
}

TEST(WaterNetworkFromImage, RefusesBadArgumentsBeforeTheFile) {
  const auto missing = std::filesystem::path("/nonexistent/map.png");
  const MapCalibration calibration{"x", "y", 0, 1000, 0, 1000};
  const auto with = [](int max_size, double rotation) {
    WaterBuildOptions options;
    options.max_size = max_size;
    options.rotation = rotation;
    return options;
  };
  EXPECT_EQ(error_of([&] { WaterNetwork::from_image(missing, calibration, with(15, 45)); }),
            "Water raster size must be between 16 and 2048");
  EXPECT_EQ(error_of([&] { WaterNetwork::from_image(missing, calibration, with(2049, 0)); }),
            "Water raster size must be between 16 and 2048");
  EXPECT_EQ(error_of([&] { WaterNetwork::from_image(missing, calibration, with(16, 45)); }),
            "rotation must be a multiple of 90 degrees");
  EXPECT_EQ(error_of([&] { WaterNetwork::from_image(missing, calibration, with(2048, nan)); }),
            "rotation must be finite");
  EXPECT_THROW(WaterNetwork::from_image(missing, calibration, with(2048, -90)), core::OsError);
}

}  // namespace
}  // namespace wendral::map
