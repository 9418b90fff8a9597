#include "gps/gps_controller.h"

#include <gtest/gtest.h>

#include <future>
#include <opencv2/imgcodecs.hpp>

#include "gps_fixture.h"
#include "store/connection.h"
#include "support/latch.h"
#if defined(__linux__)
#include "core/worker.h"
#include "support/eventually.h"
#include "support/held_file.h"
#endif

namespace wendral::gps {
namespace {

using test::identity;

// ---- Module functions -------------------------------------------------------------------------

TEST(NavigationMode, FollowsTheMountedVehicle) {
  api::PlayerRecord record;
  EXPECT_EQ(navigation_mode(nullptr), "road");
  EXPECT_EQ(navigation_mode(&record), "road");  // not mounted
  record.mounted = true;
  for (const auto& [kind, mode] :
       {std::pair{"car", "road"}, {"plane", "air"}, {"boat", "water"}, {"bicycle", "road"}}) {
    record.vehicle_kind = kind;
    EXPECT_EQ(navigation_mode(&record), mode) << kind;
  }
  record.mounted = false;
  EXPECT_EQ(navigation_mode(&record), "road");  // a boat left behind
}

TEST(ClipSegment, LiangBarskyInAHundredSquare) {
  const struct {
    double x1, y1, x2, y2;
    std::optional<Segment> clipped;
  } cases[] = {
      {-10, 50, 110, 50, Segment{0, 50, 100, 50}},
      {50, 50, 250, 50, Segment{50, 50, 100, 50}},
      {10, 10, 20, 30, Segment{10, 10, 20, 30}},
      {-20, 120, 120, -20, Segment{0, 100, 100, 0}},
      {-5, -5, -5, 50, std::nullopt},  // parallel to the left edge, outside
      {150, 0, 200, 50, std::nullopt},
      {-50, 50, 50, -50, Segment{0, 0, 0, 0}},  // touches the corner only
      {100, 100, 100, 100, Segment{100, 100, 100, 100}},
      {101, 100, 101, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_segment(c.x1, c.y1, c.x2, c.y2, 100, 100), c.clipped) << c.x1 << "," << c.y1;
  }
}

TEST(ProjectedRoutePoint, NearestPointOfTheSegmentClamped) {
  const std::vector<map::RoutePoint> route{{0, 0}, {100, 0}, {100, 0}, {100, 100}};
  EXPECT_EQ(projected_route_point(route, 40, 30, 0), (map::RoutePoint{40, 0}));
  EXPECT_EQ(projected_route_point(route, -40, 30, 0), (map::RoutePoint{0, 0}));    // before it
  EXPECT_EQ(projected_route_point(route, 140, 30, 0), (map::RoutePoint{100, 0}));  // beyond it
  EXPECT_EQ(projected_route_point(route, 7, 7, 1), (map::RoutePoint{100, 0}));     // equal points
  EXPECT_EQ(projected_route_point(route, 7, 7, 9), (map::RoutePoint{100, 100}));   // past the end
  EXPECT_EQ(projected_route_point(std::vector<map::RoutePoint>{{5, 6}}, 0, 0, 0),
            (map::RoutePoint{5, 6}));
}

// ---- State, destinations and saved waypoints ---------------------------------------------------

class GpsStateTest : public test::GpsFixture {};

TEST_F(GpsStateTest, AccountsLoadTheirWaypointsAndASameAccountChangesNothing) {
  GPSController& controller = make();
  NavigationScreen& screen = make_screen();
  EXPECT_EQ(message(), "Tap Navigate to to choose a destination");
  controller.set_identity(identity("1"));
  EXPECT_EQ(message(), "GPS cleared");
  const api::Destination base = controller.save_waypoint("Base", 10, 20, std::nullopt, "house");
  EXPECT_EQ(controller.state().destinations.size(), 1u);
  ASSERT_TRUE(controller.set_waypoint(5, 5));
  const auto generation = controller.state().generation;
  api::PlayerIdentity same = identity("1");
  same.squad_id = "77";
  controller.set_identity(same);
  EXPECT_EQ(controller.state().generation, generation);
  EXPECT_FALSE(controller.state().identity->squad_id.has_value());  // the stored one stays
  EXPECT_NE(controller.state().waypoint, nullptr);

  screen.reset();
  screen.pick_icon("tent");
  controller.set_identity(identity("2"));
  EXPECT_EQ(message(), "GPS cleared");
  EXPECT_EQ(controller.state().generation, generation + 1);
  EXPECT_TRUE(controller.state().destinations.empty());  // the other account saved nothing
  EXPECT_EQ(controller.state().waypoint, nullptr);
  EXPECT_EQ(screen.icon().get(), "dot");  // the screen was reset
  controller.set_identity(identity("1"));
  ASSERT_EQ(controller.state().destinations.size(), 1u);
  EXPECT_EQ(*controller.state().destinations[0].second, base);
}

TEST_F(GpsStateTest, ReloadFollowsTheSelectedSavedWaypoint) {
  GPSController& controller = make();
  controller.set_identity(identity("1"));
  const api::Destination saved = controller.save_waypoint("Base", 10, 20);
  controller.select_destination(controller.saved("Base"));
  const auto generation = controller.state().generation;
  controller.state_for_test().guidance_key = GuidanceKey{};
  controller.save_waypoint("Home", 30, 40, saved.id);  // renamed and moved
  EXPECT_EQ(controller.state().destination->label, "Home");
  EXPECT_EQ(controller.state().destination->x, 30.0);
  EXPECT_EQ(controller.choice().get(), "Home");
  EXPECT_EQ(controller.state().generation, generation);
  EXPECT_FALSE(controller.state().guidance_key.has_value());
  // Another app's target and the pin survive a reload; a deleted saved waypoint clears.
  controller.delete_waypoint(saved.id);
  EXPECT_EQ(controller.state().destination, nullptr);
  EXPECT_EQ(message(), "GPS cleared");
  const DestinationPtr ride = target(1, 2, "ride-7");
  controller.select_destination(ride);
  EXPECT_TRUE(controller.reload_waypoints());
  EXPECT_EQ(controller.state().destination, ride);
}

TEST_F(GpsStateTest, AFailedLoadKeepsWhatWasShown) {
  GPSController& controller = make();
  controller.set_identity(identity("1"));
  controller.save_waypoint("Base", 10, 20);
  controller.select_destination(controller.saved("Base"));
  const DestinationPtr selected = controller.state().destination;
  // A row that no longer reads (the damaged file has its own text, in the waypoint store's tests).
  store::Connection(home.path() / ".gvl-wendral/phones/76561197960265729/waypoints.sqlite3")
      .execute("UPDATE waypoints SET id='not-a-key'");
  EXPECT_FALSE(controller.reload_waypoints());
  EXPECT_EQ(controller.state().waypoint_error,
            "Could not read saved waypoints. Your saved locations were kept.");
  EXPECT_EQ(controller.state().destinations.size(), 1u);
  EXPECT_EQ(controller.state().destination, selected);
}

TEST_F(GpsStateTest, AccessRulesRefuseAndResetWithoutLosingTheDestination) {
  GPSController& controller = make();
  controller.set_identity(identity("1"));
  ASSERT_TRUE(controller.set_waypoint(1000, -2000));
  const DestinationPtr pin = controller.state().waypoint;
  EXPECT_EQ(pin->id, "map-waypoint");
  EXPECT_EQ(pin->name, "Map pin");
  EXPECT_EQ(pin->label, "Map pin \u00b7 " + map::whatsector(1000, -2000));
  EXPECT_EQ(controller.state().destination, pin);
  EXPECT_EQ(controller.state().last_route_time, NO_ROUTE_YET);
  const std::optional<GuidanceKey> key = GuidanceKey{};
  controller.state_for_test().guidance_key = key;
  controller.state_for_test().last_route_time = 5;
  controller.clear();  // keeps both
  EXPECT_EQ(controller.state().guidance_key, key);
  EXPECT_EQ(controller.state().last_route_time, 5);
  ASSERT_TRUE(controller.set_waypoint(1, 1));
  ASSERT_TRUE(controller.set_waypoint(2, 2));  // replaces the pin
  EXPECT_EQ(controller.state().waypoint->x, 2.0);

  host.available = false;
  for (double bad : {std::nan(""), HUGE_VAL}) EXPECT_FALSE(controller.set_waypoint(bad, 0));
  EXPECT_FALSE(controller.set_waypoint(3, 3));
  const auto generation = controller.state().generation;
  controller.select_destination(target(9, 9));
  EXPECT_EQ(controller.state().destination->x, 2.0);
  EXPECT_EQ(controller.state().generation, generation);
  EXPECT_THROW(
      {
        try {
          controller.save_waypoint("x", 0, 0);
        } catch (const map::WaypointError& e) {
          EXPECT_STREQ(e.what(), "Turn your phone on to save waypoints.");
          throw;
        }
      },
      map::WaypointError);
  try {
    controller.delete_waypoint("saved:" + std::string(32, 'a'));
    ADD_FAILURE();
  } catch (const map::WaypointError& e) {
    EXPECT_STREQ(e.what(), "Turn your phone on to manage waypoints.");
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".gvl-wendral"));

  // The access change resets the route once; the destination and its text stay.
  controller.state_for_test().route_loading = true;
  EXPECT_TRUE(controller.sync_access());
  EXPECT_EQ(controller.state().generation, generation + 1);
  EXPECT_FALSE(controller.state().route_loading);
  EXPECT_EQ(controller.state().last_route_time, NO_ROUTE_YET);
  EXPECT_FALSE(controller.sync_access());
  EXPECT_NE(controller.state().destination, nullptr);
  host.available = true;
  EXPECT_TRUE(controller.sync_access());
  controller.select_destination(nullptr);
  EXPECT_EQ(controller.state().destination, nullptr);
  EXPECT_EQ(controller.choice().get(), "");
}

TEST_F(GpsStateTest, ZonesDownloadOneAtATimeAndFailuresKeepTheLastList) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  int calls = 0;
  fetch = [&, released](const core::Json& live_feed) {
    ++calls;
    EXPECT_EQ(live_feed.at("server"), "server1");
    released.wait();
    api::Destination zone;
    zone.id = "z1";
    zone.label = "Zone";
    return std::vector<api::Destination>{zone};
  };
  GPSController& controller = make();
  controller.refresh_zones();
  controller.refresh_zones();  // dropped while the first runs
  release.set_value();
  ASSERT_TRUE(poll_until([&] { return !controller.state().zones_loading; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(controller.state().zones_revision, 1u);
  ASSERT_EQ(controller.state().zones.size(), 1u);
  EXPECT_TRUE(controller.state().zones_error.empty());

  fetch = [](const core::Json&) -> std::vector<api::Destination> {
    throw core::ConnectionError("down");
  };
  controller.refresh_zones();
  ASSERT_TRUE(poll_until([&] { return !controller.state().zones_loading; }));
  EXPECT_EQ(controller.state().zones_error,
            "Could not load zones. Check API access, then Refresh zones.");
  EXPECT_EQ(controller.state().zones_revision, 1u);
  EXPECT_EQ(controller.state().zones.size(), 1u);
  host.configuration.erase("live_feed");
  controller.refresh_zones();
  ASSERT_TRUE(poll_until([&] { return !controller.state().zones_loading; }));
  EXPECT_FALSE(controller.state().zones_error.empty());
}

// ---- Route planning with real networks --------------------------------------------------------

// A built road network whose searches wait until `open` opens, then search it.
class HeldRoads final : public map::RoadNetwork {
 public:
  HeldRoads(std::shared_ptr<const map::RoadNetwork> roads,
            std::shared_ptr<test_support::Latch> open)
      : map::RoadNetwork(cv::Mat1b(1, 1, 1), roads->calibration(), roads->world_units_per_meter()),
        roads_(std::move(roads)),
        open_(std::move(open)) {}
  map::RoadRoute route(std::span<const double> start_xy,
                       std::span<const double> target_xy) const override {
    open_->wait();
    return roads_->route(start_xy, target_xy);
  }

 private:
  std::shared_ptr<const map::RoadNetwork> roads_;
  std::shared_ptr<test_support::Latch> open_;
};

class GpsPlanningTest : public test::GpsFixture {
 protected:
  // A road layer of one straight road along row 5 of a 40 x 40 image; one pixel is 10 m
  // (1000 world units) and the calibration maps the image unturned.
  void road_layer() {
    cv::Mat image(40, 40, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    image.row(5).setTo(cv::Scalar(200, 200, 200, 255));
    const auto path = home.path() / "roads.png";
    ASSERT_TRUE(cv::imwrite(path.string(), image));
    host.configuration["layers"] = {{"roads", path.string()}};
    host.configuration["calibration"] = {
        {"horizontal_axis", "x"}, {"vertical_axis", "y"}, {"left", 0}, {"right", 40000}, {"top", 0},
        {"bottom", 40000}};
    host.configuration["map_rotation_degrees"] = 0;
  }
  GPSController& planner() {
    road_layer();
    return make();
  }
};

TEST_F(GpsPlanningTest, RoadNetworkThenRouteThenGuidance) {
  GPSController& controller = planner();
  controller.state_for_test();  // nothing built before a destination exists
  controller.ensure_network();
  EXPECT_FALSE(controller.state().network_loading);
  place_player(5000, 5500);
  controller.select_destination(target(35000, 5500));
  EXPECT_TRUE(controller.state().network_loading);
  EXPECT_EQ(message().substr(0, 21), "Building road network");
  controller.ensure_network();  // a second build never starts while one runs
  ASSERT_TRUE(poll_until([&] { return controller.state().route != nullptr; }))
      << controller.state().network_error.value_or("") << " " << message();
  EXPECT_FALSE(controller.state().network_loading);
  EXPECT_FALSE(controller.state().route_loading);
  EXPECT_GT(controller.state().route_points.size(), 1u);
  EXPECT_NE(message().find(" remaining \u00b7 Final off-road leg "), std::string::npos)
      << message();
  // The built network is reused, never rebuilt.
  const auto network = controller.state().network;
  controller.select_destination(target(30000, 5500));
  EXPECT_FALSE(controller.state().network_loading);
  EXPECT_EQ(controller.state().network, network);
}

TEST_F(GpsPlanningTest, SearchesAreThrottledAndOlderGenerationsDropped) {
  GPSController& controller = planner();
  place_player(5000, 5500);
  controller.ensure_network(/*for_quote=*/true);  // without a destination, for a quote
  ASSERT_TRUE(poll_until([&] { return controller.state().network != nullptr; }))
      << controller.state().network_error.value_or("");
  controller.state_for_test().destination = target(35000, 5500);
  api::PlayerRecord player = *host.player_map.find(*host.tracked);
  controller.request_route(player);
  EXPECT_TRUE(controller.state().route_loading);
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
  const auto first = controller.state().route;
  controller.request_route(player);  // within 3 s of the last search
  EXPECT_FALSE(controller.state().route_loading);
  clock->advance(3);
  controller.request_route(player);
  EXPECT_TRUE(controller.state().route_loading);
  // A mode change starts a new generation; the old search's result is dropped but counts.
  place_player(5000, 5500, "plane");
  EXPECT_TRUE(controller.sync_mode(host.player_map.find(*host.tracked)));
  place_player(5000, 5500);
  EXPECT_TRUE(controller.sync_mode(host.player_map.find(*host.tracked)));
  EXPECT_EQ(controller.state().route, nullptr);
  // The new search waits for the latch, so it is still running when the poll takes the stale
  // result: a search that finished first would end the loading by itself.
  const auto searching = std::make_shared<test_support::Latch>(1);
  const test_support::OpenAtExit open_at_exit(searching);
  controller.state_for_test().network =
      std::make_shared<HeldRoads>(controller.state().network, searching);
  controller.request_route(player);  // not throttled after the reset
  EXPECT_TRUE(controller.state().route_loading);
  controller.events()->push({EventKind::route_error, controller.state().generation - 1, "old"});
  EXPECT_TRUE(controller.poll(false));
  EXPECT_TRUE(controller.state().route_loading);
  EXPECT_FALSE(controller.state().error.has_value());
  searching->count_down();
  ASSERT_TRUE(poll_until([&] { return controller.state().route != nullptr; }));
  EXPECT_NE(controller.state().route, first);
}

TEST_F(GpsPlanningTest, BuildFailuresReachTheModeTheyBelongTo) {
  make();  // no layers, no calibration, no map image
  place_player(0, 0, "boat");
  gps->select_destination(target(100000, 0));
  EXPECT_EQ(gps->state().mode, "water");
  EXPECT_TRUE(gps->state().water_network_loading);  // only the water build runs
  EXPECT_FALSE(gps->state().network_loading);
  ASSERT_TRUE(poll_until([&] { return !gps->state().water_network_loading; }));
  EXPECT_EQ(gps->state().error, "Could not read waterways from the map.");
  EXPECT_EQ(message(), "Could not read waterways from the map. | Destination 1.00 km W");
  // A road build failure while on water is kept for later, not shown.
  gps->ensure_network(/*for_quote=*/true);
  ASSERT_TRUE(poll_until([&] { return !gps->state().network_loading; }));
  EXPECT_EQ(gps->state().network_error, "Could not build roads. Check the configured Roads image.");
  EXPECT_EQ(gps->state().error, "Could not read waterways from the map.");
  gps->ensure_network(/*for_quote=*/true);  // failed builds are not retried
  EXPECT_FALSE(gps->state().network_loading);
  gps->clear_network_error();  // until the failure is forgotten
  EXPECT_FALSE(gps->state().network_error);
  gps->ensure_network(/*for_quote=*/true);
  EXPECT_TRUE(gps->state().network_loading);
  ASSERT_TRUE(poll_until([&] { return !gps->state().network_loading; }));
  EXPECT_EQ(gps->state().network_error, "Could not build roads. Check the configured Roads image.");
  place_player(0, 0);  // ashore: the road failure shows
  gps->poll(false);
  EXPECT_EQ(gps->state().error, "Could not build roads. Check the configured Roads image.");
  // Air: no build, no search, straight guidance.
  place_player(0, 0, "plane");
  gps->poll(false);
  EXPECT_EQ(message(), "Fly direct \u00b7 1.00 km W to Target");
  EXPECT_FALSE(gps->state().network_loading);
  EXPECT_FALSE(gps->state().route_loading);
}

#if defined(__linux__)
// Quitting while the road network builds: the build works on copies of the configuration and
// shares only the event queue, so the controller and its host go while it waits on the road
// layer, and it then finishes into the queue nobody reads. The next start on the same files
// builds its network and route as usual; quitting while its next search runs leaves the network
// to the search, which frees it as it ends.
TEST_F(GpsPlanningTest, QuittingMidBuildLeavesTheNextStartItsNetworkAndRoute) {
  road_layer();
  place_player(5000, 5500);
  std::optional<test_support::HeldFile> roads(std::in_place, home.path() / "roads.png");
  std::shared_ptr<EventQueue> unread;
  {
    testing::GpsTestHost quitting(interp);
    quitting.configuration = host.configuration;
    quitting.screen = host.screen;
    quitting.tracked = host.tracked;
    quitting.player_map = host.player_map;
    GpsOptions options;
    options.clock = clock.get();
    GPSController controller(quitting, std::move(options));
    controller.select_destination(target(35000, 5500));
    ASSERT_TRUE(controller.state().network_loading);
    ASSERT_TRUE(test_support::eventually([&] { return roads->opener_waiting(); }));
    unread = controller.events();
  }
  roads.reset();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the build ended";
  EXPECT_EQ(unread.use_count(), 1);
  const std::optional<GpsEvent> built = unread->try_pop();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->kind, EventKind::network);

  GPSController& next = make();
  next.select_destination(target(35000, 5500));
  ASSERT_TRUE(poll_until([&] { return next.state().route != nullptr; }))
      << next.state().network_error.value_or("") << " " << message();
  EXPECT_GT(next.state().route_points.size(), 1u);

  const std::weak_ptr<const map::RoadNetwork> network = next.state().network;
  clock->advance(ROUTE_SPACING_S);
  next.request_route(*host.player_map.find(*host.tracked));
  ASSERT_TRUE(next.state().route_loading);
  host.gps_controller = nullptr;
  gps.reset();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the search ended";
  EXPECT_TRUE(network.expired());
}
#endif

// ---- Guidance ---------------------------------------------------------------------------------

class GpsGuidanceTest : public test::GpsFixture {
 protected:
  // One world unit per metre, so positions read as metres.
  GPSController& guide() {
    GPSController& controller = make({{"world_units_per_meter", 1}});
    controller.state_for_test().network = std::make_shared<map::RoadNetwork>(
        cv::Mat1b(1, 2, 1), map::MapCalibration{"x", "y", 0, 2, 0, 1}, 1);
    return controller;
  }
  void route_east(double end_gap = 0) { deliver_route({{0, 0}, {1000, 0}, {1000, 1000}}, end_gap); }
};

TEST_F(GpsGuidanceTest, DecisionTableRows) {
  GPSController& controller = guide();
  EXPECT_FALSE(controller.update_guidance());  // no destination: nothing
  EXPECT_EQ(message(), "Tap Navigate to to choose a destination");
  controller.select_destination(target(-1000, 1000));
  EXPECT_EQ(message(), "Destination selected; waiting for your player location");
  place_player(0, 0, std::nullopt, false);  // stale
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(), "Destination selected; waiting for your player location");
  EXPECT_TRUE(controller.update_guidance());  // every call while waiting

  place_player(0, 0);
  EXPECT_TRUE(controller.update_guidance());  // network ready, no route: a search starts
  EXPECT_EQ(message(), "Planning road route\u2026 | Destination 1.41 km NE");
  EXPECT_TRUE(controller.state().route_loading);
  EXPECT_TRUE(controller.update_guidance());   // the key saw the search start
  EXPECT_FALSE(controller.update_guidance());  // same key
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
  route_east(25);
  EXPECT_EQ(message(),
            "Turn right in 1.00 km | 2.02 km remaining \u00b7 Final off-road leg 0.03 km");
}

TEST_F(GpsGuidanceTest, AlongTheRouteOffItAndTheStickyFinalLeg) {
  GPSController& controller = guide();
  place_player(0, 0);
  controller.select_destination(target(-1000, 1000));
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
  route_east(25);
  controller.state_for_test().last_route_time = clock->monotonic_seconds();  // hold new searches
  const auto instruction = [&] { return message().substr(0, message().find(" | ")); };
  const struct {
    double x, y;
    std::string text;
    bool reroute;
  } rows[] = {
      {500, 60, "Turn right in 0.50 km", false},                    // exactly 60 m: the next turn
      {600, 60.5, "Join the route in 0.06 km", false},              // just over 60 m
      {700, 80, "Join the route in 0.08 km", false},                // exactly 80 m: no reroute
      {700, 80.5, "Off route \u00b7 Recalculating shortly", true},  // over 80 m, search held
      {100, 0, "Off route \u00b7 Recalculating shortly", true},     // far back along the route
  };
  for (const auto& row : rows) {
    place_player(row.x, row.y);
    EXPECT_TRUE(controller.update_guidance());
    EXPECT_EQ(instruction(), row.text) << row.x << "," << row.y;
    EXPECT_EQ(controller.state().needs_reroute, row.reroute) << row.x << "," << row.y;
  }
  EXPECT_NE(message().find(" remaining \u00b7 Final off-road leg 0.03 km"), std::string::npos);
  // Standing still off route: the same key stops evaluation until 3 s after the last search.
  EXPECT_FALSE(controller.update_guidance());
  clock->advance(3);
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_TRUE(controller.state().route_loading);
  EXPECT_EQ(message().substr(0, message().find(" | ")), "Recalculating route\u2026");
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));

  route_east(25);
  controller.state_for_test().last_route_time = clock->monotonic_seconds();
  place_player(1000, 990);  // the road ends 10 m away, the destination 1 km further
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_TRUE(controller.state().final_leg);
  EXPECT_EQ(message(), "Continue off-road 2.00 km E to destination");
  place_player(500, 300);  // walking away keeps the off-road text
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message().substr(0, 18), "Continue off-road ");
  EXPECT_FALSE(controller.state().needs_reroute);
  // Arrival in any mode.
  place_player(-1000, 1050);
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(), "Arrived \u00b7 Target");
  // The unit change rewrites every distance.
  place_player(500, 300);
  host.host_settings.distance_unit = "mi";
  controller.state_for_test().guidance_key.reset();
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(), "Continue off-road 1.03 mi NE to destination");
}

// A departure from the off-route rule: a route planned while the player stands more than the
// reroute distance from every road begins at a road the player has not reached. Until the player
// comes within that distance of it, the guidance says how to join it, and standing still asks
// for no new route; once joined, leaving it is off route again. Going that much farther from a
// route never joined than at its start plans it anew.
TEST_F(GpsGuidanceTest, ARouteNotYetReachedIsOneToJoinNotOneTheUserLeft) {
  GPSController& controller = guide();
  place_player(0, -500);
  controller.select_destination(target(-1000, 1000));
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
  route_east(30);
  const auto instruction = [&] { return message().substr(0, message().find(" | ")); };
  EXPECT_EQ(message(),
            "Join the route in 0.50 km | 2.53 km remaining \u00b7 Final off-road leg 0.03 km");
  EXPECT_FALSE(controller.state().needs_reroute);
  // Standing there: nothing is asked for again, however long.
  for (int tick = 0; tick < 10; ++tick) {
    clock->advance(3);
    EXPECT_FALSE(controller.update_guidance());
  }
  EXPECT_FALSE(controller.state().route_loading);
  EXPECT_EQ(instruction(), "Join the route in 0.50 km");

  const struct {
    double y;
    std::string text;
    bool reroute;
  } rows[] = {
      {-200, "Join the route in 0.20 km", false},               // on the way to it
      {-80, "Join the route in 0.08 km", false},                // reached: within 80 m
      {-80.5, "Off route \u00b7 Recalculating shortly", true},  // then left: off route
  };
  controller.state_for_test().last_route_time = clock->monotonic_seconds();  // hold new searches
  for (const auto& row : rows) {
    place_player(0, row.y);
    EXPECT_TRUE(controller.update_guidance());
    EXPECT_EQ(instruction(), row.text) << row.y;
    EXPECT_EQ(controller.state().needs_reroute, row.reroute) << row.y;
  }

  // A new route from 500 m off, never reached: 80 m farther away than that plans it anew.
  place_player(0, -500);
  route_east(25);
  place_player(0, -580);
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(instruction(), "Join the route in 0.58 km");
  EXPECT_FALSE(controller.state().needs_reroute);
  clock->advance(3);
  place_player(0, -580.5);
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_TRUE(controller.state().needs_reroute);
  EXPECT_TRUE(controller.state().route_loading);
  EXPECT_EQ(instruction(), "Recalculating route\u2026");
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
}

TEST_F(GpsGuidanceTest, NoRouteRowsAndWater) {
  GPSController& controller = guide();
  place_player(0, 0);
  controller.state_for_test().network.reset();
  controller.state_for_test().network_loading = true;  // a build under way
  controller.select_destination(target(-1000, 0));
  EXPECT_EQ(message(), "Building road network\u2026 | Destination 1.00 km E");
  controller.state_for_test().network_loading = false;
  controller.state_for_test().error = "No usable road route found from your location.";
  controller.state_for_test().guidance_key.reset();
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(), "No usable road route found from your location. | Destination 1.00 km E");

  // On a boat: the water route, "Bear" for "Turn" and the gap to the destination.
  place_player(0, 0, "boat");
  controller.state_for_test().water_network = std::make_shared<map::WaterNetwork>(
      cv::Mat1b(1, 2, 1), map::MapCalibration{"x", "y", 0, 2, 0, 1}, 1);
  controller.update_guidance();
  EXPECT_EQ(controller.state().mode, "water");
  ASSERT_TRUE(poll_until([&] { return !controller.state().route_loading; }));
  route_east(40);
  controller.state_for_test().last_route_time = clock->monotonic_seconds();
  place_player(10, 0, "boat");
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(),
            "Boat \u00b7 Bear right in 0.99 km | 1.99 km by water \u00b7 Destination gap 0.04 km");
  place_player(1000, 990, "boat");
  EXPECT_TRUE(controller.update_guidance());
  EXPECT_EQ(message(), "Nearest reachable water \u00b7 Destination 2.23 km SE");
}

}  // namespace
}  // namespace wendral::gps
