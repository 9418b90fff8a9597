#include "rides/rovik_preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "platform/scoped_environment.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using map::RoutePoint;

// World units equal map pixels of a 1024 x 1024 map, so the drawing can be read off directly.
const core::Json CALIBRATION{{"horizontal_axis", "x"}, {"vertical_axis", "y"}, {"left", 0},
                             {"right", 1024},          {"top", 0},           {"bottom", 1024}};

core::Json offered(std::string id, std::string offer, RoutePoint pickup, RoutePoint target,
                   std::string state = "offered") {
  return {{"id", std::move(id)},
          {"offer", std::move(offer)},
          {"state", std::move(state)},
          {"pickup", {pickup[0], pickup[1]}},
          {"target", {target[0], target[1]}}};
}

// A road network whose searches the test scripts: each answers a straight two-point road between
// points shifted one unit off the ends (so every leg has off-road gaps), or fails for a start the
// test names. Searches wait while the gate is shut.
class ScriptedNetwork final : public map::RoadNetwork {
 public:
  ScriptedNetwork()
      : map::RoadNetwork(cv::Mat1b(1, 2, std::uint8_t{1}),
                         map::MapCalibration{"x", "y", 0, 2, 0, 1}, 100) {}

  map::RoadRoute route(std::span<const double> start,
                       std::span<const double> target) const override {
    std::unique_lock lock(mutex_);
    calls_.push_back({start[0], start[1]});
    opened_.wait(lock, [this] { return open_; });
    if (failing_ && (*failing_)[0] == start[0] && (*failing_)[1] == start[1])
      throw core::ValueError("No route found on the selected road component");
    map::RoadRoute road;
    road.points = {{start[0] + 1, start[1]}, {target[0] - 1, target[1]}};
    road.distance_m = 42;
    road.start_gap_m = 0.5;
    road.end_gap_m = 0.25;
    return road;
  }

  void shut() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void fail_from(RoutePoint start) {
    std::lock_guard lock(mutex_);
    failing_ = start;
  }
  std::vector<RoutePoint> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  mutable std::vector<RoutePoint> calls_;
  bool open_ = true;
  std::optional<RoutePoint> failing_;
};

class MapImagery final : public map::TaxiMapHost {
 public:
  map::SharedImage source_image() const override { return image; }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return generation; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }
  map::SharedImage image;
  int generation = 1;
  core::Json configuration{{"calibration", CALIBRATION}};
};

class OfferPreviewTest : public testing::TkTest {
 protected:
  OfferPreviewTest() : host(interp) {
    host.configuration = {{"gps", core::Json::object()}, {"calibration", CALIBRATION}};
    host.taxi_maps = &maps;
    gps::GpsOptions options;
    options.clock = &clock;
    gps.emplace(host, std::move(options));
    host.gps_controller = &*gps;
    gps->state_for_test().network = network;
    preview.emplace(host);
  }
  ~OfferPreviewTest() override {
    network->open();  // no worker stays blocked after the test
    preview.reset();
    host.gps_controller = nullptr;
  }

  // Polls with `ride` until an answer was applied or the worker's answer was taken.
  bool poll_until_answered(const core::Json& ride) {
    for (int i = 0; i < 1000; ++i) {
      const bool applied = preview->poll(ride);
      if (applied || !preview->running()) return applied;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the road worker never answered";
    return false;
  }

  // A window holding the mounted canvas at width x height.
  tk::Canvas mounted(int width, int height) {
    if (!window) {
      window = tk::Toplevel::create(interp, ".offer", {"-bg", "#172018"});
      card = tk::create_widget(interp, tk::WidgetKind::frame, ".offer.card", {"-bg", "#172018"});
      tk::pack(*card, {"-fill", "both", "-expand", 1});
    }
    window->set_geometry(std::to_string(width) + "x" + std::to_string(height + 10) + "+40+40");
    tk::Canvas canvas = preview->mount(*card, height);
    interp.update();
    return canvas;
  }
  void resize(int width, int height) {
    window->set_geometry(std::to_string(width) + "x" + std::to_string(height + 10));
    preview->canvas()->configure({"-height", height});
    interp.update();
  }

  std::vector<tk::ItemId> items(const char* tag = "all") const {
    return preview->canvas()->find_withtag(tag);
  }
  // Centre of the first oval among the items of `tag` (a pin or the driver's dot).
  RoutePoint oval_centre(const char* tag, std::size_t nth = 0) const {
    std::vector<tk::ItemId> ovals;
    for (tk::ItemId id : items(tag))
      if (preview->canvas()->type(id) == "oval") ovals.push_back(id);
    const tk::Coords c = preview->canvas()->coords(ovals.at(nth));
    return {(c[0] + c[2]) / 2, (c[1] + c[3]) / 2};
  }
  // Drawing tests hand the preview its roads themselves: no search starts (a build "runs").
  void without_road_search() {
    gps->state_for_test().network.reset();
    gps->state_for_test().network_loading = true;
  }
  // Hands the preview the roads of its current offer, as the worker would.
  void deliver(const core::Json& ride, OfferRoads roads) {
    preview->events()->push({preview->generation(), std::move(roads)});
    ASSERT_TRUE(preview->poll(ride));
  }

  core::FakeClock clock;
  MapImagery maps;
  testing::FakeHostBase host;
  std::shared_ptr<ScriptedNetwork> network = std::make_shared<ScriptedNetwork>();
  std::optional<gps::GPSController> gps;
  std::optional<OfferPreview> preview;
  std::optional<tk::Toplevel> window;
  std::optional<tk::Widget> card;
};

// ---- Road estimates --------------------------------------------------------------------------

TEST_F(OfferPreviewTest, OneWorkerPerOfferWhateverTheRefreshes) {
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  network->shut();
  for (int i = 0; i < 3; ++i) {
    preview->select(ride, std::pair{1000.0, 3000.0});
    EXPECT_FALSE(preview->poll(ride));
  }
  // Straight line at once: 3000 world units at 100 per metre.
  EXPECT_DOUBLE_EQ(*preview->approach_m(), 30);
  EXPECT_TRUE(preview->approach().empty());
  EXPECT_TRUE(preview->running());
  EXPECT_EQ(preview->revision(), 1u);

  network->open();
  EXPECT_TRUE(poll_until_answered(ride));
  EXPECT_EQ(preview->revision(), 2u);
  EXPECT_DOUBLE_EQ(*preview->approach_m(), 42.75);  // both gaps included
  EXPECT_EQ(preview->approach(), (std::vector<RoutePoint>{{1001, 3000}, {999, 0}}));
  EXPECT_EQ(preview->trip(), (std::vector<RoutePoint>{{1001, 0}, {4999, 0}}));
  for (int i = 0; i < 3; ++i) {
    preview->select(ride, std::pair{0.0, 0.0});  // a moved driver changes nothing
    EXPECT_FALSE(preview->poll(ride));
  }
  // The trip first, then the approach; never again for this offer.
  EXPECT_EQ(network->calls(), (std::vector<RoutePoint>{{1000, 0}, {1000, 3000}}));
  EXPECT_DOUBLE_EQ(*preview->approach_m(), 42.75);
  EXPECT_EQ(preview->revision(), 2u);
}

TEST_F(OfferPreviewTest, ANewOfferOfTheSameRideIsMeasuredAndRoutedAfresh) {
  preview->select(offered("r1", "o1", {1000, 0}, {5000, 0}), std::pair{1000.0, 3000.0});
  poll_until_answered(offered("r1", "o1", {1000, 0}, {5000, 0}));
  const core::Json again = offered("r1", "o2", {1000, 0}, {5000, 0});
  preview->select(again, std::pair{1000.0, 5000.0});
  EXPECT_DOUBLE_EQ(*preview->approach_m(), 50);
  EXPECT_TRUE(preview->trip().empty());
  EXPECT_TRUE(poll_until_answered(again));
  EXPECT_EQ(network->calls().size(), 4u);
  EXPECT_EQ(preview->approach().front(), (RoutePoint{1001, 5000}));
}

TEST_F(OfferPreviewTest, WithoutADriverPositionOnlyTheTripIsRouted) {
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  preview->select(ride, std::nullopt);
  EXPECT_FALSE(preview->approach_m());
  EXPECT_TRUE(poll_until_answered(ride));
  EXPECT_FALSE(preview->approach_m());
  EXPECT_TRUE(preview->approach().empty());
  EXPECT_EQ(preview->trip().size(), 2u);
  EXPECT_EQ(network->calls(), (std::vector<RoutePoint>{{1000, 0}}));
}

TEST_F(OfferPreviewTest, AnAnswerForAnOfferThatWentAwayIsDropped) {
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  const struct {
    const char* why;
    core::Json current;
  } cases[] = {
      {"withdrawn", offered("r1", "o1", {1000, 0}, {5000, 0}, "cancelled")},
      {"no ride", core::Json()},
      {"another ride", offered("r2", "o1", {1000, 0}, {5000, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    preview.emplace(host);
    network->shut();
    preview->select(ride, std::pair{0.0, 0.0});
    EXPECT_FALSE(preview->poll(c.current));
    EXPECT_FALSE(preview->key());
    network->open();
    EXPECT_FALSE(poll_until_answered(c.current));
    EXPECT_FALSE(preview->running());
    EXPECT_TRUE(preview->trip().empty());
    EXPECT_EQ(preview->revision(), 1u);
  }
}

TEST_F(OfferPreviewTest, ASecondOfferWaitsForTheFirstWorkerAndStartsInTheSamePoll) {
  const core::Json first = offered("r1", "o1", {1000, 0}, {5000, 0});
  const core::Json second = offered("r2", "o9", {2000, 0}, {6000, 0});
  network->shut();
  preview->select(first, std::nullopt);
  preview->select(second, std::nullopt);
  EXPECT_FALSE(preview->requested());  // one worker at a time
  EXPECT_EQ(preview->key()->ride_id, "r2");
  network->open();
  bool applied = false;
  for (int i = 0; i < 1000 && !preview->requested(); ++i) {
    applied = preview->poll(second) || applied;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(applied);  // the first answer does not count
  ASSERT_TRUE(preview->requested());  // the poll that took it started the second worker
  EXPECT_TRUE(preview->running());
  EXPECT_TRUE(poll_until_answered(second));
  EXPECT_EQ(preview->trip().front(), (RoutePoint{2001, 0}));
}

TEST_F(OfferPreviewTest, TheWorkerStartsOnceTheRoadNetworkExists) {
  // The GPS's own build fails here (no roads layer configured) and records its error.
  test_support::TempDir home("wendral-offer-preview");
  platform::testing::ScopedEnvironment environment;
  environment.set(core::os::HOME_VARIABLE, home.path().string());
  gps->state_for_test().network.reset();
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  preview->select(ride, std::pair{0.0, 0.0});
  // The preview asked the GPS for a road network although no destination is chosen.
  EXPECT_TRUE(gps->state().network_loading);
  EXPECT_FALSE(preview->poll(ride));
  EXPECT_FALSE(preview->requested());
  gps->state_for_test().network = network;
  EXPECT_TRUE(poll_until_answered(ride));
  EXPECT_EQ(preview->trip().size(), 2u);
  for (int i = 0; i < 1000 && gps->events()->size() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(gps->events()->size(), 1u);  // the build's answer, while HOME is still the test's
}

TEST_F(OfferPreviewTest, AFailedSearchKeepsTheStraightLineButCountsAsAnswered) {
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  for (const RoutePoint failing : {RoutePoint{1000, 0}, RoutePoint{1000, 4000}}) {
    preview.emplace(host);
    network->fail_from(failing);
    preview->select(ride, std::pair{1000.0, 4000.0});
    EXPECT_TRUE(poll_until_answered(ride));
    EXPECT_DOUBLE_EQ(*preview->approach_m(), 40);
    EXPECT_TRUE(preview->trip().empty());  // a failed approach loses the trip too
    EXPECT_EQ(preview->revision(), 2u);
    EXPECT_FALSE(preview->poll(ride));
    EXPECT_FALSE(preview->running());  // not started again for this offer
  }
  // A failing trip skips the approach search.
  EXPECT_EQ(network->calls(), (std::vector<RoutePoint>{{1000, 0}, {1000, 0}, {1000, 4000}}));
}

TEST_F(OfferPreviewTest, CloseDropsTheRunningAnswerAndStartsNothing) {
  const core::Json ride = offered("r1", "o1", {1000, 0}, {5000, 0});
  network->shut();
  preview->select(ride, std::pair{0.0, 0.0});
  preview->close();  // returns at once although the search is blocked
  network->open();
  EXPECT_FALSE(poll_until_answered(ride));
  EXPECT_TRUE(preview->trip().empty());
  const core::Json next = offered("r2", "o2", {1000, 0}, {5000, 0});
  preview->select(next, std::pair{0.0, 0.0});
  EXPECT_FALSE(preview->poll(next));
  EXPECT_FALSE(preview->requested());
  EXPECT_EQ(network->calls().size(), 2u);
}

// The real road search: a pickup and a driver off a straight east-west road.
TEST(SearchOfferRoads, OffRoadEndsCountInTheApproachDistance) {
  const map::RoadNetwork road(cv::Mat1b(1, 40, std::uint8_t{1}),
                              map::MapCalibration{"x", "y", 0, 40000, 0, 1000}, 100);
  // Cell centres lie at x = 500, 1500, ... and y = 500.
  const OfferRoads roads =
      search_offer_roads(road, RoutePoint{2500, 3500}, {10500, 1500}, {30500, 500});
  ASSERT_TRUE(roads.approach_m);
  EXPECT_NEAR(*roads.approach_m, 30 + 80 + 10, 1e-6);  // off-road 30 m, road 80 m, off-road 10 m
  EXPECT_EQ(roads.approach, (std::vector<RoutePoint>{{2500, 500}, {10500, 500}}));
  EXPECT_EQ(roads.trip, (std::vector<RoutePoint>{{10500, 500}, {30500, 500}}));
  EXPECT_FALSE(search_offer_roads(road, std::nullopt, {10500, 1500}, {30500, 500}).approach_m);
}

// ---- Drawing ---------------------------------------------------------------------------------

TEST(FitOfferView, CentresTheBoxWithinTheMargins) {
  const struct {
    std::vector<RoutePoint> points;
    int width, height;
    OfferView view;
  } cases[] = {
      {{{100, 200}, {160, 230}}, 300, 160, {262.0 / 60, 150 - 130 * 262.0 / 60, 80 - 215 * 262.0 / 60}},
      {{{500, 500}, {500, 500}}, 300, 160, {11, 150 - 5500, 80 - 5500}},
      {{{0, 0}, {262, 132}}, 300, 160, {1, 19, 14}},
      {{{0, 0}}, 1, 1, {1.0 / 12, 0.5, 0.5}},  // a canvas not laid out yet
  };
  for (const auto& c : cases) {
    const OfferView view = fit_offer_view(c.points, c.width, c.height);
    EXPECT_NEAR(view.scale, c.view.scale, 1e-9);
    EXPECT_NEAR(view.offset_x, c.view.offset_x, 1e-9);
    EXPECT_NEAR(view.offset_y, c.view.offset_y, 1e-9);
  }
}

TEST_F(OfferPreviewTest, MountedCanvasDrawsOnConfigureAndPlacesThePins) {
  without_road_search();
  preview->select(offered("r1", "o1", {100, 200}, {160, 230}), std::nullopt);
  const tk::Canvas canvas = mounted(300, 160);
  EXPECT_EQ(canvas.cget("-bg").to_string(), "#e5e9dd");
  EXPECT_EQ(canvas.cget("-highlightthickness").to_int(), 0);
  // The <Configure> of the first layout drew it; no map is loaded, so no map item.
  ASSERT_FALSE(items("rovik_offer_pin").empty());
  EXPECT_TRUE(items("rovik_offer_map").empty());
  EXPECT_TRUE(items("rovik_offer_driver").empty());
  const RoutePoint pickup = oval_centre("rovik_offer_pin", 0);
  const RoutePoint target = oval_centre("rovik_offer_pin", 1);
  EXPECT_NEAR(pickup[0], 19, 1e-6);
  EXPECT_NEAR(pickup[1], 14.5, 1e-6);
  EXPECT_NEAR(target[0], 281, 1e-6);
  EXPECT_NEAR(target[1], 145.5, 1e-6);
  std::vector<std::string> letters;
  for (tk::ItemId id : items("rovik_offer_pin"))
    if (canvas.type(id) == "text") letters.push_back(canvas.itemcget(id, "-text").to_string());
  EXPECT_EQ(letters, (std::vector<std::string>{"P", "D"}));
  // Without roads the trip is one dashed line.
  ASSERT_EQ(items("rovik_offer_gap").size(), 1u);
  EXPECT_EQ(canvas.itemcget(items("rovik_offer_gap")[0], "-dash").to_string(), "4 3");
  EXPECT_TRUE(items("rovik_offer_road").empty());
}

TEST_F(OfferPreviewTest, TheMemoSkipsUnchangedDrawingsAndRedrawsOnEachInput) {
  without_road_search();
  const core::Json ride = offered("r1", "o1", {100, 200}, {160, 230});
  preview->select(ride, std::pair{120.0, 260.0});
  mounted(300, 160);
  const auto drawn = items();
  preview->draw();
  preview->select(ride, std::pair{0.0, 0.0});
  preview->draw();
  EXPECT_EQ(items(), drawn);  // same items: no canvas operation

  resize(340, 120);
  preview->draw();
  auto now = items();
  EXPECT_NE(now, drawn);
  // The box's centre lands on the new canvas's centre.
  EXPECT_NEAR((oval_centre("rovik_offer_pin", 0)[0] + oval_centre("rovik_offer_pin", 1)[0]) / 2,
              170, 1e-6);

  deliver(ride, {std::nullopt, {}, {}});  // a road answer raises the revision
  preview->draw();
  EXPECT_NE(items(), now);
  now = items();

  maps.image = std::make_shared<cv::Mat>(1024, 1024, CV_8UC3, cv::Scalar(90, 120, 80));
  preview->draw();  // a new map composition
  EXPECT_NE(items(), now);
  EXPECT_EQ(items("rovik_offer_map").size(), 1u);
  now = items();

  preview->detach();
  preview->draw();  // detached: the canvas is not touched
  EXPECT_EQ(preview->canvas(), std::nullopt);
}

TEST_F(OfferPreviewTest, RoadLegsGetDashedConnectorsOnlyWhereTheyLeaveTheRoad) {
  without_road_search();
  const core::Json ride = offered("r1", "o1", {100, 200}, {160, 230});
  const struct {
    const char* name;
    std::vector<RoutePoint> trip;
    std::size_t roads, gaps;
  } cases[] = {
      {"off-road at both ends", {{110, 200}, {150, 230}}, 1, 2},
      {"starts at the pickup", {{100, 200}, {150, 230}}, 1, 1},
      {"exactly pickup to drop-off", {{100, 200}, {130, 215}, {160, 230}}, 1, 0},
      {"one road point", {{130, 215}}, 0, 2},
      {"one road point at the pickup", {{100, 200}}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    preview.emplace(host);
    preview->select(ride, std::nullopt);
    deliver(ride, {std::nullopt, {}, c.trip});
    mounted(300, 160);
    preview->draw();
    EXPECT_EQ(items("rovik_offer_road").size(), c.roads);
    EXPECT_EQ(items("rovik_offer_gap").size(), c.gaps);
    preview->canvas()->destroy();
  }
}

TEST_F(OfferPreviewTest, SamePickupAndDropOffMeetAtTheCentre) {
  without_road_search();
  preview->select(offered("r1", "o1", {500, 500}, {500, 500}), std::nullopt);
  mounted(300, 160);
  EXPECT_EQ(oval_centre("rovik_offer_pin", 0), (RoutePoint{150, 80}));
  EXPECT_EQ(oval_centre("rovik_offer_pin", 1), (RoutePoint{150, 80}));
  ASSERT_EQ(items("rovik_offer_gap").size(), 1u);  // two equal points, still issued
  EXPECT_EQ(preview->canvas()->coords(items("rovik_offer_gap")[0]),
            (tk::Coords{150, 80, 150, 80}));
}

// Pickup (0, 0) and drop-off (262, 132) fill a 300 x 160 canvas at scale 1, offset (19, 14).
TEST_F(OfferPreviewTest, ADriverOnAPinIsMovedAsideWithinTheCanvas) {
  without_road_search();
  const struct {
    const char* name;
    RoutePoint driver;
    RoutePoint dot;
    bool leader;
  } cases[] = {
      {"17.9 px from the pickup", {17.9, 0}, {19 + 17.9 + 18, 14 + 18}, true},
      {"18 px from the pickup", {18, 0}, {37, 14}, false},
      {"beside the drop-off in the corner", {262, 128}, {293, 153}, true},
      {"far from both", {100, 60}, {119, 74}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    preview.emplace(host);
    preview->select(offered("r1", "o1", {0, 0}, {262, 132}),
                    std::pair{c.driver[0], c.driver[1]});
    mounted(300, 160);
    const RoutePoint dot = oval_centre("rovik_offer_driver");
    EXPECT_NEAR(dot[0], c.dot[0], 1e-9);
    EXPECT_NEAR(dot[1], c.dot[1], 1e-9);
    std::vector<tk::Coords> leaders;
    for (tk::ItemId id : items("rovik_offer_driver"))
      if (preview->canvas()->type(id) == "line") leaders.push_back(preview->canvas()->coords(id));
    ASSERT_EQ(leaders.size(), c.leader ? 1u : 0u);
    if (c.leader) {
      EXPECT_NEAR(leaders[0][0], c.driver[0] + 19, 1e-9);
      EXPECT_NEAR(leaders[0][3], c.dot[1], 1e-9);
    }
    if (c.leader) save_screen(std::to_string(static_cast<int>(c.driver[0])));
    preview->canvas()->destroy();
  }
}

TEST_F(OfferPreviewTest, TheMapCutShowsTheOutsideColourBeyondTheMapEdge) {
  without_road_search();
  maps.image = std::make_shared<cv::Mat>(1024, 1024, CV_8UC3, cv::Scalar(200, 180, 120));
  preview->select(offered("r1", "o1", {0, 0}, {262, 132}), std::nullopt);
  mounted(300, 160);
  ASSERT_EQ(items("rovik_offer_map").size(), 1u);
  const std::string photo =
      preview->canvas()->itemcget(items("rovik_offer_map")[0], "-image").to_string();
  const auto pixel = [&](int x, int y) {
    return interp.call({"lindex", interp.call({photo, "get", x, y}), 0}).to_int() * 0x10000 +
           interp.call({"lindex", interp.call({photo, "get", x, y}), 1}).to_int() * 0x100 +
           interp.call({"lindex", interp.call({photo, "get", x, y}), 2}).to_int();
  };
  EXPECT_EQ(pixel(5, 5), 0x243229);     // left of and above the map's corner
  EXPECT_EQ(pixel(150, 80), 0xc8b478);  // on the map
  // The map lies beneath everything else.
  EXPECT_EQ(items().front(), items("rovik_offer_map")[0]);
}

TEST_F(OfferPreviewTest, DrawingIsSafeWithoutCanvasOfferOrCalibration) {
  without_road_search();
  preview->draw();  // nothing mounted
  mounted(300, 160);
  EXPECT_TRUE(items().empty());  // no offer yet
  preview->canvas()->destroy();
  preview->select(offered("r1", "o1", {0, 0}, {262, 132}), std::nullopt);
  preview->draw();  // a destroyed canvas
  host.configuration.erase("calibration");
  mounted(300, 160);
  EXPECT_TRUE(items().empty());
}

// The offer card's map as the driver sees it: a map with roads, the road legs with their
// off-road ends, the pins and the driver's dot, at the two-column size.
TEST_F(OfferPreviewTest, OfferMapScreen) {
  without_road_search();
  auto picture = std::make_shared<cv::Mat>(1024, 1024, CV_8UC3, cv::Scalar(74, 104, 70));
  cv::line(*picture, {0, 400}, {1023, 400}, cv::Scalar(222, 196, 92), 3);
  cv::line(*picture, {500, 0}, {500, 1023}, cv::Scalar(222, 196, 92), 3);
  cv::line(*picture, {500, 560}, {900, 560}, cv::Scalar(200, 200, 200), 2);
  cv::rectangle(*picture, {560, 300}, {640, 380}, cv::Scalar(60, 90, 140), cv::FILLED);
  maps.image = picture;
  const core::Json ride = offered("r1", "o1", {470, 410}, {880, 570});
  preview->select(ride, std::pair{520.0, 150.0});
  deliver(ride, {31.4, {{500, 160}, {500, 400}, {470, 400}}, {{470, 400}, {500, 400}, {500, 560}, {880, 560}}});
  mounted(540, 240);
  EXPECT_EQ(items("rovik_offer_road").size(), 2u);
  EXPECT_EQ(items("rovik_offer_gap").size(), 4u);
  EXPECT_EQ(items("rovik_offer_driver").size(), 1u);
}

}  // namespace
}  // namespace wendral::rides
