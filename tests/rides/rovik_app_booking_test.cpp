// The ride app's quote and balance check with a live transport: the HTTPS fixture hands out the
// broker lease, mosquitto (TLS, the rides access list) carries the presence, and a stub road
// network answers the route. The bank's balance read is a test function.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "bank/bank_history.h"
#include "bank/rovik_payments.h"
#include "core/build_hosts.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "map/road_router.h"
#include "platform/scoped_environment.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page.h"
#include "support/broker_lease.h"
#include "support/disabled_button.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;
using namespace std::chrono_literals;

const std::string STEAM = "76561197960265729";
const std::string TOKEN = "tok-rider";
const std::string USER = "c2_" + STEAM + "_" + std::string(64, '0');
const std::string PASSWORD = "password-of-rider-" + std::string(24, 'x');

// In a mosquitto access list the topic lines after a user line apply to that user, and + stands
// for one level. An inbox topic names the recipient first and the sender last. The rider may
// therefore write to any inbox, but only as itself, and read only the inbox under its own address.
// The payment topics mirror this with one more level at the end.
std::string rides_acl() {
  const std::string root = std::string(ROOT) + "/";
  const std::string own = bank::address(Json(STEAM));
  return "user " + USER + "\ntopic write " + root + "drivers/" + own + "\ntopic write " + root +
         "inbox/+/" + own + "\ntopic write " + root + "payments/+/" + own + "/+\ntopic read " +
         root + "drivers/+\ntopic read " + root + "inbox/" + own + "/+\ntopic read " + root +
         "payments/" + own + "/+/+\n";
}

// A road network that answers every search with one route: 7,546.72 m of road with 200 m and
// 300 m off-road at the ends (5 miles in all).
class StubRoads : public map::RoadNetwork {
 public:
  // The base class gets a 1 x 2 road mask and a calibration. Neither affects an answer, because
  // route() is overridden and reads only its two arguments.
  StubRoads() : RoadNetwork(cv::Mat1b(1, 2, 1), map::MapCalibration{"x", "y", 0, 2, 0, 1}, 1) {}
  map::RoadRoute route(std::span<const double> start, std::span<const double> target) const override {
    ++searches;
    if (target[0] < 0) throw core::ValueError("No route found on the selected road component");
    map::RoadRoute found;
    found.points = {{start[0], start[1]}, {target[0], target[1]}};
    // 7546.72 + 200 + 300 = 8046.72 m, shown as 8.05 km and charged as 5 miles. The two points are
    // just the ends; the distance does not follow from them.
    found.distance_m = 7546.72;
    found.start_gap_m = 200;
    found.end_gap_m = 300;
    return found;
  }
  mutable std::atomic<int> searches{0};
};

// Answers arrive from live local servers and worker threads in their own time. The tests therefore
// start something and wait for its effect through frames_until(), and they set hold_balance where
// an answer must stay out until a change has been made.
class RovikBookingTest : public testing::TkTest {
 protected:
  RovikBookingTest() : broker({{USER, PASSWORD}}, rides_acl()) {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    // The loopback routes have to be in place before the app exists and gets its identity, or it
    // could try to connect elsewhere. They are set through free functions, not held by this
    // object, so the destructor has to clear them.
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.handle("POST", std::string(api::CREDENTIALS_PATH),
                  [](const auto&) { return test_support::broker_lease(USER, PASSWORD); });
    environment.set(core::os::HOME_VARIABLE, home.path().string());
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    host.screen.configure({"-width", 420, "-height", 760});
    tk::pack(host.screen);
    host.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>(TOKEN);
    };
    host.ledger = bank_store;
    host.page = "rovik";
    gps::GpsOptions gps_options;
    gps_options.fetch_zones = [](const Json&) { return std::vector<api::Destination>{}; };
    gps.emplace(host, std::move(gps_options));
    gps->state_for_test().network = roads;
    host.gps_controller = &*gps;

    RovikAppOptions options;
    // The loop waits while hold_balance is set, so this read has to run on another thread than the
    // test, which clears the flag later. Both controls are atomic for that reason. A negative
    // balance becomes a BankError, whose text the app shows as its own error.
    options.fetch_bank = [this](const bank::BankAccess&, const api::PlayerIdentity& who) {
      while (hold_balance) std::this_thread::sleep_for(5ms);
      if (balance < 0) throw bank::BankError("The bank is busy. Try again shortly.");
      return bank::BankCard{7, who.steam_id, balance.load(), std::nullopt};
    };
    app.emplace(host, std::move(options));
    api::PlayerIdentity identity;
    identity.discord_id = "d-rider";
    identity.steam_id = STEAM;
    app->set_identity(identity);
    place(1000, 1000);
  }
  // The app closes and its transport gets time to stop while the broker and the GPS controller
  // still exist. Then the app goes, then the host's plain pointer to the controller, then the
  // controller. The routes are cleared when no app is left to use them. The server and the broker
  // are the first members, so they are destroyed last, after this body.
  ~RovikBookingTest() override {
    app->close();
    app->transport().wait_stopped(5);
    app.reset();
    host.gps_controller = nullptr;
    gps.reset();
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  void place(double x, double y) {
    host.own_position = host::OwnPosition{x, y, 0, core::system_clock().wall_seconds()};
  }

  // Polls the app (and keeps the position fresh) until `done` or ten seconds pass.
  bool frames_until(const std::function<bool()>& done) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait. On a
    // timeout the result is false, and the caller's ASSERT_TRUE stops the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Writes the same coordinates with a new time, as a long wait could otherwise age the
      // position until it no longer counts as fresh. A position must already be set, which the
      // constructor does.
      place(host.own_position->x, host.own_position->y);
      app->poll();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void draw() {
    app->show(host.screen, 420, 760);
    interp.update();
  }
  std::string text(std::string_view name) const {
    return test_page::widget_option(*app, name);
  }

  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  test_support::TempDir home{"rovik-booking"};
  platform::testing::ScopedEnvironment environment;
  // Shared with the host, as the program's is.
  std::shared_ptr<bank::BankLedger> bank_store =
      std::make_shared<bank::BankLedger>(home / "profile" / "banking.sqlite3");
  bank::BankLedger& bank = *bank_store;
  testing::FakeHostBase host{interp};
  std::shared_ptr<StubRoads> roads = std::make_shared<StubRoads>();
  std::optional<gps::GPSController> gps;
  std::atomic<std::int64_t> balance{700};
  std::atomic<bool> hold_balance{false};
  std::optional<RovikApp> app;
};

TEST_F(RovikBookingTest, QuoteThenBalanceCheckThenBooking) {
  ASSERT_TRUE(frames_until([&] { return app->engine()->ready(); }))
      << app->transport().status();
  app->set_passengers(2);
  app->choose_destination(9000, 1000, "Harbour");
  draw();
  // This call only marks the quote as pending. A worker searches the route and a later poll takes
  // up the answer, so the waiting text shows before the app is polled again.
  app->calculate();
  EXPECT_TRUE(app->pending_quote());
  EXPECT_EQ(text("quote"), "Calculating your road route\u2026");
  EXPECT_TRUE(app->activity().pending_quote);
  ASSERT_TRUE(frames_until([&] { return app->quote().has_value(); })) << app->error();
  EXPECT_EQ(app->quote()->offroad_m, 500);
  EXPECT_EQ(app->quote()->destination, "Harbour");
  EXPECT_FALSE(app->routing_active());
  draw();
  // 2 passengers x 100 + 5 miles x 100 + no cargo = 700.
  EXPECT_EQ(text("price"), "700 coins");
  EXPECT_EQ(text("quote"),
            "8.05 km route distance\nBase \u00d7 2 200\nMileage 500\nCargo 0\n"
            "Includes 0.50 km off-road to/from the nearest road.");
  EXPECT_EQ(app->widget("confirm")->cget("-state").to_string(), "normal");
  // A cargo text adds a flat 200, and clearing it takes the 200 off again. The price follows
  // without a new route search or draw().
  app->set_cargo_needs("Two crates");
  EXPECT_EQ(text("price"), "900 coins");
  app->set_cargo_needs("");

  // One coin short, then a bank error, then a change while the check runs: nothing is booked.
  balance = 699;
  app->action([&] { app->request(); });
  EXPECT_TRUE(app->balance_pending());
  EXPECT_EQ(text("error"), "Checking bank balance...");
  test_support::expect_readable_disabled(*app->widget("confirm"));
  ASSERT_TRUE(frames_until([&] { return !app->balance_pending(); }));
  EXPECT_EQ(app->error(), "Your bank balance is too low for this quoted fare.");

  balance = -1;
  app->action([&] { app->request(); });
  ASSERT_TRUE(frames_until([&] { return !app->balance_pending(); }));
  EXPECT_EQ(app->error(), "The bank is busy. Try again shortly.");

  balance = 700;
  // The hold must be set before the request and released only after the passenger count has
  // changed. Otherwise the check could finish first and book the ride, as 700 covers the fare for
  // two. With three passengers the fare is 800, so the finished check no longer fits and the rider
  // has to confirm again.
  hold_balance = true;
  app->action([&] { app->request(); });
  app->action([&] { app->request(); });  // a second press starts no second check
  app->set_passengers(3);
  hold_balance = false;
  ASSERT_TRUE(frames_until([&] { return !app->balance_pending(); }));
  EXPECT_EQ(app->error(), "Your quote changed. Confirm it again for a fresh balance check.");
  EXPECT_FALSE(app->engine()->busy());

  // Exactly the fare books the ride.
  app->set_passengers(2);
  // With two passengers the fare is 700 again, equal to the balance. An equal amount passes, where
  // 699 was refused above.
  app->action([&] { app->request(); });
  ASSERT_TRUE(frames_until([&] { return !app->balance_pending(); }));
  EXPECT_EQ(app->error(), "");
  // Booked; with no driver online the search ends at once.
  ASSERT_TRUE(app->engine()->ride().is_object());
  EXPECT_EQ(app->engine()->ride()["state"], "unavailable");
  EXPECT_EQ(app->engine()->ride()["destination"], "Harbour");
  draw();
  EXPECT_EQ(text("trip_heading"), "No drivers right now");
  save_screen("no_drivers");
  // This drops the ride and the quote, so the price falls back to a dash, but the chosen
  // destination is kept.
  app->reset();
  draw();
  EXPECT_EQ(app->widget("combo")->call({"get"}).to_string(), "Harbour") << "the destination stays";
  EXPECT_EQ(text("price"), "— coins");
}

TEST_F(RovikBookingTest, LateAnswersAreDropped) {
  ASSERT_TRUE(frames_until([&] { return app->engine()->ready(); }))
      << app->transport().status();
  app->choose_destination(9000, 1000, "Harbour");
  app->calculate();
  ASSERT_TRUE(frames_until([&] { return app->quote().has_value(); }));

  // A recalculation during the balance check drops its result without a word.
  hold_balance = true;
  app->action([&] { app->request(); });
  ASSERT_TRUE(app->balance_pending());
  // Unlike the changed passenger count in the booking test, a new calculation voids the held check
  // without a message. The wait below covers both the released check and the new quote, as either
  // may finish first.
  app->calculate();
  hold_balance = false;
  ASSERT_TRUE(frames_until([&] { return !app->balance_pending() && app->quote(); }));
  EXPECT_EQ(app->error(), "");
  EXPECT_FALSE(app->engine()->busy());

  // No route: the worker's message; a new destination while routing drops the answer.
  app->choose_destination(-5, 1000, "Nowhere");
  app->calculate();
  // The wait is for the pending flag, as no quote will come. The earlier Harbour quote must be
  // gone too, or its fare would stand beside another destination.
  ASSERT_TRUE(frames_until([&] { return !app->pending_quote(); }));
  EXPECT_EQ(app->error(), "No road route available \u00b7 Try a nearby destination");
  EXPECT_FALSE(app->quote());
  app->choose_destination(9000, 1000, "Harbour");
  app->calculate();
  app->poll();  // the worker starts
  // The search for Harbour is under way by now. Quay is never calculated, so a quote appearing
  // below could only be the late answer for Harbour.
  app->choose_destination(9100, 1000, "Quay");
  ASSERT_TRUE(frames_until([&] { return !app->routing_active(); }));
  EXPECT_FALSE(app->quote()) << "the answer of the old destination";
  EXPECT_FALSE(app->pending_quote());
}

// The rider's alert when the driver's last position is near: a message, a notice, the page.
TEST_F(RovikBookingTest, DriverArrivalAlertsOnce) {
  ASSERT_TRUE(frames_until([&] { return app->engine()->ready(); }))
      << app->transport().status();
  RovikApp& rovik = *app;
  host.page = "maps";
  const double now = core::system_clock().wall_seconds();
  const std::string own = rovik.engine()->address();
  // An assigned ride goes straight into the dispatcher, so no second phone is needed. The driver
  // is 100 units, or 1 m, from the pickup and reported 5 s ago, which is recent enough to count.
  rovik.engine()->set_ride(Json{{"id", std::string(32, 'e')},
                                {"state", "assigned"},
                                {"rider", own},
                                {"driver", std::string(32, 'd')},
                                {"offer", std::string(32, 'f')},
                                {"destination", "Harbour"},
                                {"rider_name", "Rider"},
                                {"driver_name", "Driver"},
                                {"distance_m", 8046.72},
                                {"offroad_m", 0},
                                {"pickup", {1000, 1000}},
                                {"target", {9000, 1000}},
                                {"cargo", false},
                                {"passengers", 1},
                                {"fare", {{"base", 100}, {"mileage", 500}, {"cargo", 0},
                                          {"tip", 0}, {"total", 600}}},
                                {"expires", now + 60},
                                {"peer_position", {1100, 1000}},
                                {"last_peer", now - 5}});
  rovik.poll();
  EXPECT_EQ(rovik.engine()->message(), "Your driver has arrived \u00b7 Meet them at your pickup");
  EXPECT_EQ(host.opened, std::vector<std::string>{"rovik"});
  EXPECT_EQ(host.notices, std::vector<std::string>{"Rovik \u00b7 Your driver has arrived"});
  rovik.poll();
  EXPECT_EQ(host.notices.size(), 1u) << "once per ride";

  // While clicks pass through to the game, the notice alone tells of the next ride's driver.
  Json next = rovik.engine()->ride();
  // The new id makes this another ride. The driver's position and the pickup stay the same, so
  // under the old id the alert would already have been given.
  next["id"] = std::string(32, 'c');
  next["last_peer"] = core::system_clock().wall_seconds() - 5;
  rovik.engine()->set_ride(next);
  host.pass_through = true;
  host.page = "maps";
  host.opened.clear();
  host.notices.clear();
  rovik.poll();
  EXPECT_TRUE(host.opened.empty());
  EXPECT_EQ(host.notices, std::vector<std::string>{"Rovik \u00b7 Your driver has arrived"});
}

// A new offer opens the ride page, unless the phone passes clicks through to the game: then a
// notice alone tells of it. Either way it is announced once, and the phone rings.
TEST_F(RovikBookingTest, ANewOfferOpensThePageOrShowsANotice) {
  ASSERT_TRUE(frames_until([&] { return app->engine()->ready(); }))
      << app->transport().status();
  Dispatch& engine = *app->engine();
  const std::string rider(32, 'a');
  int offers = 0;
  for (const bool through : {false, true}) {
    SCOPED_TRACE(through ? "passing clicks through" : "taking clicks");
    app->action([&] { engine.set_available(true, false); });
    ASSERT_EQ(app->error(), "");
    const double now = core::system_clock().wall_seconds();
    // Braced values are evaluated left to right, so the id raises the counter before the offer
    // reads it. Round one ends both in 1 and round two in 2, each 32 characters long, which makes
    // the second a new offer. The mileage is 1.25 km x 62.14 = 77.7, rounded to 78.
    const Json ride{{"id", std::string(31, '1') + std::to_string(++offers)},
                    {"offer", std::string(31, '2') + std::to_string(offers)},
                    {"rider", rider},
                    {"driver", engine.address()},
                    {"rider_name", "Ada Lovelace"},
                    {"destination", "Harbour Market"},
                    {"pickup", {1100, 1000}},
                    {"target", {9000, 1000}},
                    {"distance_m", 1250.0},
                    {"offroad_m", 0.0},
                    {"expires", now + 19},
                    {"cargo", false},
                    {"fare", {{"base", 100}, {"mileage", 78}, {"cargo", 0}, {"tip", 0},
                              {"total", 178}}},
                    {"payment_required", true}};
    const Json packet{{"kind", "offer"}, {"version", 1}, {"sender", rider},
                      {"recipient", engine.address()}, {"time", now}, {"id", ride["id"]},
                      {"offer", ride["offer"]}, {"ride", wire_ride(ride)}};
    // The topic names the recipient and then the sender, and the packet repeats both. Its id and
    // offer come from the ride, so all parts describe one offer.
    ASSERT_TRUE(engine.receive(std::string(ROOT) + "/inbox/" + engine.address() + "/" + rider,
                               core::to_json_text(packet), false));
    ASSERT_EQ(engine.ride()["state"], "offered");
    host.page = "maps";
    host.pass_through = through;
    host.opened.clear();
    host.notices.clear();
    // Counted before the polls, so a ring from the previous round is not taken for this one. The
    // second poll must repeat neither page nor notice. The ring may start later, so it is waited
    // for.
    const std::size_t rings = host.sounds->played_count();
    app->poll();
    app->poll();
    EXPECT_EQ(host.opened,
              through ? std::vector<std::string>{} : std::vector<std::string>{"rovik"});
    EXPECT_EQ(host.notices,
              through ? std::vector<std::string>{"Rovik \u00b7 Ride request \u00b7 Open Rovik to answer"}
                      : std::vector<std::string>{});
    EXPECT_TRUE(frames_until([&] { return host.sounds->played_count() > rings; })) << "the ring";
    engine.decline();
  }
  host.pass_through = false;
}

}  // namespace
}  // namespace wendral::rides
