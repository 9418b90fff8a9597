#include "map/road_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "core/errors.h"
#include "map_test_util.h"

namespace wendral::map {
namespace {

using core::ValueError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using test::cells_of;
using test::error_of;
using test::nan;
using test::raster_from;

bool is_road(int r, int g, int b, int a, bool railways = false) {
  cv::Mat pixel(1, 1, CV_8UC4, cv::Scalar(r, g, b, a));
  return road_colors(pixel, railways)(0, 0) == 1;
}

TEST(RoadColors, TellsRoadsTracksAndRailways) {
  const struct {
    int r, g, b, a;
    bool road, with_railways;
  } cases[] = {
      {80, 80, 80, 255, true, true},      // darkest neutral track
      {79, 79, 79, 255, false, false},    // too dark
      {200, 200, 200, 47, false, false},  // nearly invisible fringe
      {200, 200, 200, 48, true, true},
      {112, 80, 80, 255, true, true},   // neutral, not red enough for a railway
      {113, 80, 80, 255, false, true},  // neutral but railway-red
      {99, 70, 70, 255, false, false},  // railway-red, but too dark to count even then
      {140, 90, 115, 255, true, true},  // yellow road at its limits
      {200, 100, 0, 255, false, true},  // yellow and railway-red
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_road(c.r, c.g, c.b, c.a), c.road) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(is_road(c.r, c.g, c.b, c.a, true), c.with_railways) << c.r << "," << c.g;
  }
}

cv::Mat transparent_image(int rows, int cols) {
  return cv::Mat(rows, cols, CV_8UC4, cv::Scalar(0, 0, 0, 0));
}

TEST(ImageMask, PoolsAnyRoadPixelPerBlock) {
  cv::Mat image = transparent_image(10, 100);
  image.at<cv::Vec4b>(9, 99) = cv::Vec4b(200, 200, 200, 255);
  auto rows = image_rows_from_mat(image, "RGBA");
  const cv::Mat1b mask = image_mask(*rows, 16);  // factor 7
  ASSERT_EQ(mask.rows, 2);
  ASSERT_EQ(mask.cols, 15);
  EXPECT_EQ(cv::countNonZero(mask), 1);
  EXPECT_EQ(mask(1, 14), 1);
}

TEST(ImageMask, PngStripsMatchTheWholeImageTest) {
  // 200 rows at factor 1 take four strips; an RGB file without alpha reads as opaque.
  cv::Mat bgr(200, 30, CV_8UC3, cv::Scalar(0, 0, 0));
  cv::RNG rng(7);
  for (int i = 0; i < 400; ++i)
    bgr.at<cv::Vec3b>(rng.uniform(0, 200), rng.uniform(0, 30)) = cv::Vec3b(60, 160, 200);
  bgr.at<cv::Vec3b>(199, 29) = cv::Vec3b(90, 90, 90);
  const auto path = std::filesystem::temp_directory_path() / "wendral_road_strips.png";
  ASSERT_TRUE(cv::imwrite(path.string(), bgr));
  auto rows = open_image_rows(path);
  EXPECT_EQ(rows->mode(), "RGB");
  const cv::Mat1b mask = image_mask(*rows, 200);
  cv::Mat rgba;
  cv::cvtColor(bgr, rgba, cv::COLOR_BGR2RGBA);
  const cv::Mat1b expected = road_colors(rgba);
  EXPECT_EQ(cv::countNonZero(mask != expected), 0);
  EXPECT_EQ(mask(199, 29), 1);
  rows.reset();  // Windows removes no file that is open
  std::filesystem::remove(path);
}

TEST(RoadNetworkFromImage, RefusesBadArgumentsBeforeTouchingTheFile) {
  const auto missing = std::filesystem::path("/nonexistent/roads.png");
  const auto calibration = cells_of(4, 4);
  EXPECT_EQ(error_of([&] { RoadNetwork::from_image(missing, calibration, 45, 15); }),
            "max_size must be an integer of at least 16");
  EXPECT_EQ(error_of([&] { RoadNetwork::from_image(missing, calibration, 45, 16); }),
            "rotation must be a multiple of 90 degrees");
  EXPECT_EQ(error_of([&] { RoadNetwork::from_image(missing, calibration, nan, 16); }),
            "rotation must be finite");
  EXPECT_THROW(RoadNetwork::from_image(missing, calibration, -90, 16), core::OsError);
  EXPECT_EQ(quarter_rotation(-90), 270);
  EXPECT_EQ(quarter_rotation(450), 90);
  EXPECT_EQ(quarter_rotation(720), 0);
}

TEST(RoadNetworkFromImage, TurnsTheRasterLikeTheDisplayedMap) {
  // One road stroke along the top row of a 3 x 5 layer; a quarter turn counter-clockwise puts it
  // in the left column of the 5 x 3 raster.
  cv::Mat image = transparent_image(3, 5);
  image.row(0).setTo(cv::Scalar(200, 200, 200, 255));
  const auto path = std::filesystem::temp_directory_path() / "wendral_road_turn.png";
  ASSERT_TRUE(cv::imwrite(path.string(), image));
  const auto network = RoadNetwork::from_image(path, cells_of(5, 3), 90, 16, 100, 1);
  EXPECT_EQ(network->height(), 5);
  EXPECT_EQ(network->width(), 3);
  for (std::int32_t id = 0; id < network->node_count(); ++id) EXPECT_EQ(network->cell(id)[1], 0);
  EXPECT_EQ(network->node_count(), 5);
  std::filesystem::remove(path);
}

TEST(RoadNetwork, RefusesBadConstruction) {
  const cv::Mat1b one = raster_from({"#"});
  const auto calibration = cells_of(1, 1);
  auto axes = calibration;
  axes.horizontal_axis = "y";
  auto flat = calibration;
  flat.right = flat.left;
  auto bad_left = calibration;
  bad_left.left = nan;
  const struct {
    std::function<void()> build;
    std::string message;
  } cases[] = {
      {[&] { RoadNetwork(cv::Mat1b(), calibration); }, "road mask must be a nonempty 2D array"},
      {[&] { RoadNetwork(one, calibration, nan); }, "world_units_per_meter must be finite"},
      {[&] { RoadNetwork(one, calibration, 0); }, "world_units_per_meter must be positive"},
      {[&] { RoadNetwork(one, calibration, 100, 0); }, "min_component_size must be positive"},
      {[&] { RoadNetwork(one, axes); }, "calibration axes must be distinct x and y"},
      {[&] { RoadNetwork(one, bad_left); }, "left must be finite"},
      {[&] { RoadNetwork(one, flat); }, "map calibration must have nonzero width and height"},
      {[&] {
         RoadNetwork(raster_from({"..", ".."}), cells_of(2, 2));
       },
       "No usable connected roads found in the roads image"},
      {[&] {
         RoadNetwork(raster_from({"#.", ".."}), cells_of(2, 2), 100, 2);
       },
       "No usable connected roads found in the roads image"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.build), c.message);
}

TEST(RoadNetwork, LabelsFiltersAndPlacesNodes) {
  // A diagonal of three cells is one 8-connected component; the lone cell is dropped at size 3
  // and is no node.
  const RoadNetwork network(raster_from({"#.....", ".#...#", "..#..."}), cells_of(3, 6), 100, 3);
  EXPECT_EQ(network.component_count(), 1);
  EXPECT_EQ(network.node_count(), 3);
  EXPECT_EQ(network.node_at(1, 5), -1);
  EXPECT_EQ(network.node_at(2, 2), 2);
  EXPECT_EQ(network.label_at(0, 0), 1);
  EXPECT_EQ(network.label_at(1, 5), 0);
  for (std::int32_t id = 0; id < 3; ++id) EXPECT_EQ(network.node_label(id), 1);
  EXPECT_EQ(network.cell(2), (std::array<std::int32_t, 2>{2, 2}));
  EXPECT_EQ(network.position(2), (RoutePoint{250, 250}));
}

TEST(RoadNetwork, WorldPositionsFollowTheCalibrationAxes) {
  cv::Mat1b all(5, 10, std::uint8_t{1});
  MapCalibration calibration{"x", "y", 0, 1000, 0, 500};
  // The raster is thinned, so place cells through the conversion itself.
  const RoadNetwork network(raster_from({"#"}), calibration);
  EXPECT_EQ(network.pixels_to_world({{0, 0}}), std::vector<RoutePoint>({{500, 250}}));
  const RoadNetwork wide(all, calibration);
  EXPECT_EQ(wide.pixels_to_world({{0, 0}, {4, 9}}),
            std::vector<RoutePoint>({{50, 50}, {950, 450}}));
  calibration.horizontal_axis = "y";
  calibration.vertical_axis = "x";
  const RoadNetwork swapped(all, calibration);
  EXPECT_EQ(swapped.pixels_to_world({{0, 9}}), std::vector<RoutePoint>({{50, 950}}));
}

TEST(RoadNetwork, StepLengthsArePositiveWhateverTheAxisDirection) {
  // Horizontal step 3, vertical step -4.
  const RoadNetwork network(raster_from({"#"}), MapCalibration{"x", "y", 0, 3, 0, -4});
  std::vector<double> costs;
  for (const auto& step : network.steps()) costs.push_back(step.cost);
  EXPECT_THAT(costs, ElementsAre(5, 4, 5, 3, 3, 5, 4, 5));
}

TEST(RoadNetwork, ThinsStrokesToOneCellWideLines) {
  // A stroke three cells thick becomes its middle line.
  const RoadNetwork network(
      raster_from({"........", "########", "########", "########", "........"}), cells_of(5, 8));
  for (std::int32_t id = 0; id < network.node_count(); ++id) EXPECT_EQ(network.cell(id)[0], 2);
  EXPECT_GE(network.node_count(), 4);
}

class LShapedRoad : public ::testing::Test {
 protected:
  // Along the top row, then down the right column. The only diagonal shortcut is the one that
  // cuts the corner cell.
  RoadNetwork network{raster_from({"#####", "....#", "....#", "....#", "....#"}), cells_of(5, 5)};
};

TEST_F(LShapedRoad, RoutesAlongTheRoadWithGapsInMetres) {
  const RoadRoute route = network.route(RoutePoint{-100, 50}, RoutePoint{450, 600});
  EXPECT_EQ(route.points, std::vector<RoutePoint>({{50, 50}, {350, 50}, {450, 150}, {450, 450}}));
  EXPECT_DOUBLE_EQ(route.distance_m, 6 + std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(route.start_gap_m, 1.5);
  EXPECT_DOUBLE_EQ(route.end_gap_m, 1.5);
  EXPECT_DOUBLE_EQ(route.total_distance_m(), 9 + std::sqrt(2.0));
}

TEST_F(LShapedRoad, SameNodeGivesOnePoint) {
  const RoadRoute route = network.route(RoutePoint{50, 0}, RoutePoint{0, 50});
  EXPECT_EQ(route.points, std::vector<RoutePoint>({{50, 50}}));
  EXPECT_EQ(route.distance_m, 0.0);
  EXPECT_DOUBLE_EQ(route.start_gap_m, 0.5);
  EXPECT_DOUBLE_EQ(route.end_gap_m, 0.5);
}

TEST_F(LShapedRoad, StraightRunsCompressToTheirEnds) {
  const RoadRoute route = network.route(RoutePoint{450, 150}, RoutePoint{450, 450});
  EXPECT_EQ(route.points, std::vector<RoutePoint>({{450, 150}, {450, 450}}));
  EXPECT_DOUBLE_EQ(route.distance_m, 3);
}

TEST_F(LShapedRoad, RefusesMalformedPositionsStartFirst) {
  const std::vector<double> three{1, 2, 3};
  const RoutePoint good{50, 50};
  const RoutePoint bad_x{nan, nan};
  EXPECT_EQ(error_of([&] { network.route(three, good); }), "start must contain x and y");
  EXPECT_EQ(error_of([&] { network.route(good, bad_x); }), "target.x must be finite");
  EXPECT_EQ(error_of([&] { network.route(RoutePoint{1, nan}, bad_x); }), "start.y must be finite");
}

// A graph whose every step is blocked by an infinite cost.
class BlockedRoads : public RoadNetwork {
 public:
  using RoadNetwork::RoadNetwork;

 protected:
  double edge_cost(std::int32_t, std::int32_t, double) const override {
    return std::numeric_limits<double>::infinity();
  }
};

TEST(RoadNetwork, InfiniteStepCostsLeaveNoRoute) {
  const BlockedRoads network(raster_from({"###"}), cells_of(1, 3));
  EXPECT_EQ(error_of([&] {
              network.route(RoutePoint{50, 50}, RoutePoint{250, 50});
            }),
            "No route found on the selected road component");
}

TEST(RoadRoute, TotalAddsBothGaps) {
  EXPECT_EQ((RoadRoute{{{0, 0}}, 100.0, 12.0, 3.0}).total_distance_m(), 115.0);
}

TEST(RoadNetwork, DestinationSnapsToTheStartsComponent) {
  // Two separate roads; the destination lies on the right one but the start on the left one.
  const RoadNetwork network(raster_from({"#...#", "#...#", "#...#"}), cells_of(3, 5));
  const RoadRoute route = network.route(RoutePoint{50, 50}, RoutePoint{450, 250});
  EXPECT_EQ(route.points, std::vector<RoutePoint>({{50, 50}, {50, 250}}));
  EXPECT_DOUBLE_EQ(route.end_gap_m, 4.0);
}

TEST(RoadNetwork, InterleavedComponentsKeepTheirLabels) {
  // Three roads side by side: numbered row by row, their nodes take turns.
  const RoadNetwork network(raster_from({"#.#.#", "#.#.#", "#.#.#"}), cells_of(3, 5));
  ASSERT_EQ(network.node_count(), 9);
  EXPECT_EQ(network.component_count(), 3);
  EXPECT_NE(network.node_label(0), network.node_label(1));
  EXPECT_NE(network.node_label(1), network.node_label(2));
  EXPECT_NE(network.node_label(0), network.node_label(2));
  for (std::int32_t id = 0; id < network.node_count(); ++id) {
    EXPECT_EQ(network.node_label(id), network.node_label(id % 3)) << id;
    const auto [row, column] = network.cell(id);
    EXPECT_EQ(network.label_at(row, column), network.node_label(id)) << id;
  }
  // Each component's index holds its own nodes only: from the far right, the left road's
  // nearest node is still on the left road.
  const auto left = network.component_index(network.node_label(0));
  EXPECT_EQ(left->size(), 3U);
  EXPECT_EQ(network.cell(static_cast<std::int32_t>(left->nearest({450, 150}).index)),
            (std::array<std::int32_t, 2>{1, 0}));
}

TEST(RoadNetwork, BuildsEachComponentIndexOnceAcrossThreads) {
  // Routes on the short road, a small component, use an index of its own.
  const RoadNetwork network(raster_from({"#####", ".....", "##..."}), cells_of(3, 5));
  std::vector<std::thread> threads;
  std::vector<RoadRoute> routes(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      routes[i] = network.route(RoutePoint{50, 250}, RoutePoint{450, 250});
    });
  for (auto& thread : threads) thread.join();
  for (const auto& route : routes) EXPECT_EQ(route, routes[0]);
  EXPECT_EQ(routes[0].points, (std::vector<RoutePoint>{{50, 250}, {150, 250}}));
  const std::int32_t label = network.label_at(2, 0);
  EXPECT_EQ(network.component_index(label), network.component_index(label));
}

// A 512 x 512 road grid (three-cell streets every 64 cells) with a diagonal avenue: grid routes
// have many paths of equal length, so the routes below depend on every tie-break of the search.
TEST(RoadRoute, LongRoutesKeepTheirExactPathsAndPoints) {
  cv::Mat1b roads(512, 512, std::uint8_t{0});
  for (int r = 0; r < roads.rows; ++r)
    for (int c = 0; c < roads.cols; ++c)
      roads(r, c) = r % 64 < 3 || c % 64 < 3 || std::abs(r - c) < 2 ? 1 : 0;
  const RoadNetwork network(roads, cells_of(512, 512, 500), 100, 20);
  const auto world = [](int row, int col) {
    return RoutePoint{col * 500 + 250.0, row * 500 + 250.0};
  };
  const struct {
    const char* name;
    RoutePoint from;
    RoutePoint to;
    const char* digest;
  } cases[] = {
      {"corner to corner", world(1, 1), world(510, 450),
       "a3fcac9dce529395636bd533b4fc3e9e28c9dc431494599ed504ccbabdb884ff"},
      {"across the grid against the avenue", world(450, 10), world(20, 500),
       "407e213bf8f3a1b8cfa713f927861343b02ec35499d3d4c5f58c049d06a53cac"},
      {"along one street", world(129, 5), world(129, 400),
       "774bb0253cd3bedf6b43589b3548b82a9d1d13ffcac2fd9c7e49545fc7b15559"},
  };
  for (const auto& c : cases) {
    const RoadRoute route = network.route(c.from, c.to);
    EXPECT_EQ(test::route_digest(route), c.digest) << c.name;
  }
}

}  // namespace
}  // namespace wendral::map
