// Vehicle records, the newest-wins hand-over and the tracker on a fake host with a real canvas.
#include "features/vehicle_tracking.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "features/vehicle_client.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::features {
namespace {

using core::Json;

// Every field is a Json value, so that a test can pass a wrong type, such as a real id or a
// boolean coordinate.
Json car(Json id, Json x = 100, Json y = 200, Json rotation = Json{{"yaw", 90}},
         Json klass = "BP_Laika_C") {
  Json location{{"x", std::move(x)}, {"y", std::move(y)}};
  // A null rotation leaves the field out altogether; it does not send "rotation": null.
  if (!rotation.is_null()) location["rotation"] = std::move(rotation);
  return Json{{"entityId", std::move(id)}, {"location", location}, {"class", std::move(klass)}};
}

// Keeps the map's own order, which the order checks rely on.
std::vector<std::string> ids(const VehicleMap& vehicles) {
  std::vector<std::string> out;
  for (const Vehicle& vehicle : vehicles) out.push_back(vehicle.id);
  return out;
}

TEST(ParseVehicles, WholeSnapshotRules) {
  // The last two snapshots hold a good vehicle and still give nothing: the text "yes" marks a
  // snapshot unavailable just as true does. The check after the loop shows that false keeps the
  // vehicle.
  for (const Json& snapshot :
       {Json::array(), Json::object(), Json{{"vehicles", nullptr}},
        Json{{"vehicles", Json::array({car(1)})}, {"unavailable", true}},
        Json{{"vehicles", Json::array({car(1)})}, {"unavailable", "yes"}}}) {
    EXPECT_TRUE(parse_vehicles(snapshot).empty()) << snapshot;
  }
  EXPECT_EQ(parse_vehicles(Json{{"vehicles", Json::array({car(1)})}, {"unavailable", false}}).size(),
            1u);
}

TEST(ParseVehicles, EachBadVehicleIsDroppedAlone) {
  struct Case {
    const char* name;
    Json item;
    bool kept;
  };
  // An id is a whole number above zero or up to 24 ASCII digits as text. 18446744073709551616 is 2
  // to the power 64, so text ids must not pass through a 64-bit integer. Coordinates may be
  // numbers or numeric text within 10,000,000 either way, but not booleans. A missing rotation or
  // an empty array is accepted; a bare number is not.
  const Case cases[] = {
      {"zero", car(0), false},
      {"leading zeros kept", car("0007"), true},
      {"24 digits", car(std::string(24, '9')), true},
      {"25 digits", car(std::string(25, '9')), false},
      {"negative", car(-5), false},
      {"real", car(5.0), false},
      {"boolean", car(true), false},
      {"letters", car("12a"), false},
      {"other script digits", car("\u0661\u0662"), false},
      {"empty", car(""), false},
      {"signed text", car("+5"), false},
      {"not an object", Json(5), false},
      {"location missing", Json{{"entityId", 3}}, false},
      {"coordinate texts", car(3, "1200.5", "-300"), true},
      {"boolean x", car(3, true), false},
      {"null y", car(3, 1, nullptr), false},
      {"nan text", car(3, "nan"), false},
      {"no rotation", car(3, 1, 2, nullptr), true},
      {"rotation number", car(3, 1, 2, 5), false},
      {"rotation empty array", car(3, 1, 2, Json::array()), true},
      {"yaw text", car(3, 1, 2, Json{{"yaw", " 45 "}}), true},
      {"boolean yaw", car(3, 1, 2, Json{{"yaw", false}}), false},
      {"bound", car(3, 10'000'000, -10'000'000), true},
      {"past bound", car(3, 10'000'000.5), false},
      {"huge digits as text", car("18446744073709551616"), true},
  };
  for (const Case& test : cases) {
    // The good vehicle 99 comes first in each snapshot, so a kept item makes 2 and a dropped one
    // leaves 1. Finding 99 shows that a bad neighbour does not take it along.
    const Json snapshot{{"vehicles", Json::array({car(99), test.item})}};
    const VehicleMap vehicles = parse_vehicles(snapshot);
    EXPECT_EQ(vehicles.size(), test.kept ? 2u : 1u) << test.name;
    EXPECT_TRUE(vehicles.find("99")) << test.name;
  }
}

TEST(ParseVehicles, NamesKindsHeadingsAndOrder) {
  struct Case {
    Json klass;
    std::string name;
    std::string kind;
  };
  // BPC_ is removed first and then BP_, each at most once: BPC_BP_X_C becomes X, while
  // BP_BPC_Laika_C keeps its BPC. One _C goes from the end, runs of underscores become one space,
  // an empty result becomes Vehicle, and 70 characters are cut to 60.
  const Case cases[] = {
      {"BPC_Kinglet_Duster_C", "Kinglet Duster", "plane"},
      {"BP_Wheelbarrow__Metal_C", "Wheelbarrow Metal", ""},
      {"BP_BPC_Laika_C", "BPC Laika", ""},
      {"BPC_BP_X_C", "X", ""},
      {"BPC_BPC_X_C", "BPC X", ""},
      {"BP_BP_X_C", "BP X", ""},
      {"X_C_C", "X C", ""},
      {"_C", "Vehicle", ""},
      {Json(7), "Vehicle", "car"},
      {std::string(70, 'x'), std::string(60, 'x'), "car"},
  };
  for (const Case& test : cases) {
    const VehicleMap vehicles =
        parse_vehicles(Json{{"vehicles", Json::array({car(1, 0, 0, nullptr, test.klass)})}});
    ASSERT_EQ(vehicles.size(), 1u);
    EXPECT_EQ(vehicles.begin()->name, test.name) << test.klass;
    // An empty kind in the table means that the case makes no claim about it.
    if (!test.kind.empty()) {
      EXPECT_EQ(vehicles.begin()->kind, test.kind) << test.klass;
    }
  }

  // Headings are brought into 0 up to but not including 360: 725.5 - 720 = 5.5. Adding 360 to
  // -1e-20 rounds to exactly 360 in a double, so that result has to become 0 as well.
  for (const auto& [yaw, expected] : std::vector<std::pair<double, double>>{
           {-90, 270}, {360, 0}, {725.5, 5.5}, {-1e-20, 0}}) {
    const VehicleMap vehicles =
        parse_vehicles(Json{{"vehicles", Json::array({car(1, 0, 0, Json{{"yaw", yaw}})})}});
    EXPECT_DOUBLE_EQ(vehicles.begin()->yaw, expected) << yaw;
  }

  // The text "42" and the number 42 are the same id. The later one replaces the data, so x is 9,
  // but keeps the first one's place between 5 and 7. "042" is a different id.
  const VehicleMap vehicles = parse_vehicles(
      Json{{"vehicles", Json::array({car(5, 1), car("42"), car(7), car(42, 9), car("042")})}});
  EXPECT_EQ(ids(vehicles), (std::vector<std::string>{"5", "42", "7", "042"}));
  EXPECT_EQ(vehicles.find("42")->x, 9.0);
}

TEST(Latest, KeepsOnlyTheNewestInAOneSlotQueue) {
  core::BoundedQueue<int> channel(1);
  // The queue is full after this call, so the second one has to push the old value out and not
  // wait or give up.
  latest(channel, 1);
  latest(channel, 2);
  EXPECT_EQ(channel.try_pop(), 2);
  EXPECT_FALSE(channel.try_pop());
}

class VehicleTrackingTest : public wendral::testing::TkTest {
 protected:
  // A started tracker's stream is closed on a worker of its own.
  void TearDown() override {
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  VehicleTrackingTest() {
    // The 300 by 560 size is the basis for the edge positions in the drawing test. A highlight
    // border would add to it.
    host.screen = tk::Canvas::create(interp, ".phone",
                                     {"-width", 300, "-height", 560, "-highlightthickness", 0,
                                      "-background", "#17324a"});
    tk::pack(host.screen);
    // Tk gives a packed widget its real size only when pending events are handled.
    interp.update();
    // Only the presence of an image matters here: without one, draw() just removes the markers.
    host.map_image = std::make_shared<cv::Mat>(4, 4, CV_8UC3);
  }

  // The clock is set twice because the tracker ages its vehicles by one and its client times its
  // pauses by the other.
  VehicleTrackingOptions options() {
    VehicleTrackingOptions out;
    out.clock = &clock;
    out.client.clock = &clock;
    return out;
  }
  static VehicleMap map_of(std::vector<Vehicle> vehicles) {
    VehicleMap out;
    for (Vehicle& vehicle : vehicles) out.put(std::move(vehicle));
    return out;
  }
  int items(const std::string& tag) {
    return static_cast<int>(host.screen.call({"find", "withtag", tag}).to_list().size());
  }
  // The index follows the canvas stacking order, lowest item first. A missing item makes at()
  // throw, which fails the test.
  std::string item_option(const std::string& tag, int index, const char* option) {
    const auto found = host.screen.call({"find", "withtag", tag}).to_list();
    return host.screen.call({"itemcget", found.at(static_cast<std::size_t>(index)), option})
        .to_string();
  }

  core::FakeClock clock;
  wendral::testing::FakeHostBase host{interp};
  // Declared after clock and host, since it keeps using both. It is created disabled, so data
  // enters only through publish().
  VehicleTracking tracker{host, false, options()};
};

TEST_F(VehicleTrackingTest, OnlyTheCurrentGenerationIsApplied) {
  const VehicleMap one = map_of({{"1", "Laika", "car", 10, 10, 0}});
  tracker.publish(tracker.generation(), one);
  tracker.publish(tracker.generation(), map_of({{"2", "Duster", "plane", 20, 20, 0}}));
  tracker.poll();
  EXPECT_EQ(ids(tracker.vehicles()), std::vector<std::string>{"2"});  // only the newer pair
  // Two hand-overs before one poll ask for a single render.
  EXPECT_EQ(host.scheduled_renders, 1);

  tracker.publish(tracker.generation(), one);
  tracker.publish(tracker.generation(), std::string("Vehicle tracking interrupted; reconnecting"));
  // Starting raises the generation even though this tracker is disabled, so the vehicles and the
  // status queued above no longer match and are thrown away.
  tracker.start(std::nullopt);  // a restart: what is queued is stale
  tracker.poll();
  EXPECT_TRUE(tracker.vehicles().empty());
  EXPECT_TRUE(host.notices.empty());
  tracker.publish(tracker.generation() - 1, one);  // a replaced client cannot hand over
  tracker.poll();
  EXPECT_TRUE(tracker.vehicles().empty());
  EXPECT_FALSE(tracker.running());  // disabled: start only stops
}

TEST_F(VehicleTrackingTest, ProblemNoticesAreShownOnceUntilSomethingElseComes) {
  struct Case {
    std::vector<std::string> statuses;
    std::size_t notices;
  };
  const std::string a = "Vehicle tracking interrupted; reconnecting";
  const std::string b = "Vehicle stream ended; reconnecting";
  const std::string ok(VEHICLES_CONNECTED);
  // Only the last problem is remembered. With a, ok, a the good status clears it, so the second a
  // is shown again: 2 notices. With a, b, a each one differs from the one before: 3 notices.
  const Case cases[] = {{{a, a}, 1}, {{a, ok, a}, 2}, {{a, b, a}, 3}, {{ok, ok}, 0}};
  for (const Case& test : cases) {
    host.notices.clear();
    // Clears the problem remembered from the previous case; otherwise a case starting with the
    // same text would lose its first notice.
    tracker.publish(tracker.generation(), ok);
    tracker.poll();
    for (const std::string& status : test.statuses) {
      tracker.publish(tracker.generation(), status);
      tracker.poll();
    }
    EXPECT_EQ(host.notices.size(), test.notices) << test.statuses.size();
  }
  // A problem replaced by "connected" before the poll: no notice, and the problem is forgotten.
  host.notices.clear();
  tracker.publish(tracker.generation(), a);
  tracker.publish(tracker.generation(), ok);
  tracker.poll();
  EXPECT_TRUE(host.notices.empty());
  EXPECT_FALSE(tracker.last_problem());
}

TEST_F(VehicleTrackingTest, VehiclesExpireThirtySecondsAfterTheLastSnapshot) {
  // In the middle of the screen, so that its screen shows the whole marker.
  const VehicleMap one = map_of({{"1", "Laika", "car", 150, 280, 0}});
  tracker.publish(tracker.generation(), one);
  tracker.poll();
  clock.advance(20);
  tracker.publish(tracker.generation(), one);  // equal: no redraw, but the age starts again
  tracker.poll();
  EXPECT_EQ(host.scheduled_renders, 1);
  // The second snapshot came at second 20, so this is second 50 and its age is exactly 30, which
  // still counts as current. The extra 0.01 below crosses the limit.
  clock.advance(30);
  tracker.poll();
  tracker.draw();
  EXPECT_EQ(items("owned_vehicle"), 1);
  save_screen("at_thirty_seconds");
  clock.advance(0.01);
  tracker.poll();
  EXPECT_TRUE(tracker.vehicles().empty());
  EXPECT_EQ(items("owned_vehicle"), 0);
  // One render for the first snapshot and one for the expiry; the equal snapshot in between asked
  // for none.
  EXPECT_EQ(host.scheduled_renders, 2);

  host.page = "bank";  // another page: no render asked for
  tracker.publish(tracker.generation(), one);
  tracker.poll();
  EXPECT_EQ(host.scheduled_renders, 2);
  // Even a direct draw() shows nothing while another page is open.
  tracker.draw();
  EXPECT_EQ(items("owned_vehicle"), 0);
}

TEST_F(VehicleTrackingTest, DrawingBoundsAnchorsAndLabels) {
  // The fake host's projection is the identity: world units are canvas pixels (300 x 560).
  tracker.publish(tracker.generation(),
                  map_of({{"1", "Left", "car", -18, 100, 0},
                          {"2", "Gone", "car", -18.5, 100, 0},
                          {"3", "Right", "car", 318, 200, 0},
                          {"4", "Gone", "car", 318.5, 200, 0},
                          {"5", "Top", "car", 100, -18, 0},
                          {"6", "Gone", "car", 100, 578.5, 0},
                          {"7", "Middle", "plane", 150, 300, 45}}));
  // A marker is drawn until its centre is more than 18 pixels past an edge: -18 and 300 + 18 = 318
  // stay, while -18.5, 318.5 and 578.5 go. Vehicles 1, 3, 5 and 7 remain.
  tracker.poll();
  tracker.draw();
  EXPECT_EQ(items("owned_vehicle"), 4);  // folded: markers only
  EXPECT_EQ(items("vehicle_2"), 0);
  save_screen("folded");

  host.unfolded = true;
  tracker.draw();
  // Unfolded, each of the four vehicles has 3 items, 12 in all, and the only plane accounts for 3
  // of them. The label is the third item, hence index 2 below.
  EXPECT_EQ(items("owned_vehicle"), 12);
  EXPECT_EQ(items("vehicle_plane"), 3);
  EXPECT_EQ(item_option("vehicle_7", 2, "-text"), "Middle \u00b7 7");
  EXPECT_EQ(item_option("vehicle_7", 2, "-anchor"), "ne");  // x = W / 2 goes left
  EXPECT_EQ(item_option("vehicle_7", 2, "-fill"), "#f0abfc");
  // This vehicle lies at the left edge, so its label extends to the right.
  EXPECT_EQ(item_option("vehicle_1", 2, "-anchor"), "nw");
  save_screen("unfolded");

  host.map_image.reset();  // no map yet: only deletes
  tracker.draw();
  EXPECT_EQ(items("owned_vehicle"), 0);
}

TEST_F(VehicleTrackingTest, SignInGateStopsOnce) {
  tracker.publish(tracker.generation(), map_of({{"1", "Laika", "car", 10, 10, 0}}));
  tracker.poll();
  host.signing_in = true;
  // Read before the poll, so that the first poll's single step can be told from a second one. A
  // gate that stopped again at each poll would keep raising the number during the whole sign-in.
  const auto generation = tracker.generation();
  tracker.poll();
  EXPECT_TRUE(tracker.vehicles().empty());
  EXPECT_EQ(tracker.generation(), generation + 1);
  tracker.poll();
  EXPECT_EQ(tracker.generation(), generation + 1);
}

TEST_F(VehicleTrackingTest, UnfoldedAndFoldedScreens) {
  // Three kinds with different headings, well inside the canvas, so both pictures show whole
  // markers; the folded one is drawn over the same vehicles.
  host.unfolded = true;
  tracker.publish(tracker.generation(), map_of({{"1001", "Laika", "car", 60, 120, 30},
                                                {"1002", "Kinglet Duster", "plane", 230, 260, 200},
                                                {"1003", "Harbour Skiff", "boat", 120, 420, 300}}));
  tracker.poll();
  tracker.draw();
  save_screen("unfolded");
  host.unfolded = false;
  tracker.draw();
  save_screen("folded");
}

TEST_F(VehicleTrackingTest, StreamVehiclesReachTheMapOfAStartedTracker) {
  // Declared before the tracker, so the server outlives the client that talks to it.
  test_support::HttpsServer server;
  const auto route = server.route(core::build_hosts::API_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  server.reply("GET", "/api/v2/wendral/vehicles/server1",
               test_support::HttpReply::json(Json{{"vehicles", Json::array({car(77)})}}.dump()));
  auto body = server.stream("GET", "/api/v2/wendral/vehicles/server1/stream", 200,
                            {{"Content-Type", "text/event-stream"}});
  VehicleTrackingOptions live = options();
  live.client.credentials = [](const std::string&, const std::string&) {
    return std::optional<std::string>("gvl_token");
  };
  // The client gets real time for its network work, while the tracker keeps the fixture's clock.
  // That clock stands still here, so the vehicle cannot expire during the wait.
  live.client.clock = &core::system_clock();
  {
    // The inner scope destroys the tracker before the loopback route is removed.
    VehicleTracking running(host, true, live);
    running.start(api::PlayerIdentity{"1", "76561198000000001", std::nullopt, {}, {}});
    // Real time limits the wait, so a stream that does not connect fails the check below and does
    // not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running.status() != VEHICLES_CONNECTED &&
           std::chrono::steady_clock::now() < deadline) {
      // Whatever the worker hands over is applied only in poll(), so the status could not change
      // without this call.
      running.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(ids(running.vehicles()), std::vector<std::string>{"77"});
    running.stop();
  }
  api::test_route::clear_loopback_routes();
}

}  // namespace
}  // namespace wendral::features
