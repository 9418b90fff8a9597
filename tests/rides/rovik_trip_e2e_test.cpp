// Two phones, rider and driver, each a whole ride app with its own banking database, meeting over
// mosquitto (TLS and the rides access list) and paying through the bank on the HTTPS fixture:
// a booked ride runs to its end with one phone restarted mid-trip, the trip chat carries messages
// both ways, a driver who lost its store still refunds the rider's reserved fare, and a third
// account's notices never reach the rider's journal nor hold up the driver's money.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "bank/bank_app.h"
#include "bank/bank_history.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_payments.h"
#include "bank/rovik_receipts.h"
#include "bank/today_ride_store.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "map/road_router.h"
#include "platform/scoped_environment.h"
#include "rides/rovik_app.h"
#include "rides/two_phones.h"
#include "store/connection.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/mqtt_broker.h"
#include "support/mqtt_test_client.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;
using namespace std::chrono_literals;

using namespace two_phones;

const Account RIDER{"rider", "1001", "76561197960265729", "tok-rider"};
const Account DRIVER{"driver", "1002", "76561197960265730", "tok-driver"};
const Account STRANGER{"stranger", "1003", "76561197960265731", "tok-stranger"};
const std::vector<const Account*> ACCOUNTS{&RIDER, &DRIVER, &STRANGER};

const Account* account_of(const test_support::RecordedRequest& request) {
  const std::string token = request.header("x-api-key").value_or("");
  for (const Account* a : ACCOUNTS) {
    if (a->token == token) return a;
  }
  return nullptr;
}

class RovikTwoPhones : public testing::TkTest {
 protected:
  RovikTwoPhones()
      : broker({{RIDER.user(), RIDER.password()},
                {DRIVER.user(), DRIVER.password()},
                {STRANGER.user(), STRANGER.password()}},
               rides_acl(RIDER) + rides_acl(DRIVER) + rides_acl(STRANGER)) {
    for (const std::string_view host :
         {core::build_hosts::SERVICE_HOST, core::build_hosts::API_HOST}) {
      const auto route = server.route(host);
      api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    }
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    serve_broker_leases(server, account_of);
    environment.set(core::os::HOME_VARIABLE, home.path().string());
    give_straight_roads(rider, gps);
    rider.place(1000, 1000);
    driver.place(1100, 1000);
    rider.boot();
    driver.boot();
  }
  ~RovikTwoPhones() override {
    close_phones({&rider, &driver, planter ? &*planter : nullptr});
    rider.host.gps_controller = nullptr;
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  // Runs both phones' frames (positions kept fresh) until `done`, at most `limit`.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (Phone* phone : {&rider, &driver, planter ? &*planter : nullptr}) {
        if (phone == nullptr || !phone->app) continue;
        phone->place(phone->host.own_position->x, phone->host.own_position->y);
        phone->app->poll();
      }
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Rider books, driver accepts, the fare is reserved and both phones hold the assigned ride.
  void assign() {
    ASSERT_TRUE(frames_until([&] {
      return rider.app->engine()->ready() && driver.app->engine()->ready();
    })) << rider.app->transport().status()
        << " / " << driver.app->transport().status();
    driver.app->action([&] { driver.app->set_driving(true); });
    ASSERT_TRUE(
        frames_until([&] { return rider.app->engine()->drivers().contains(DRIVER.handle()); }));
    rider.app->choose_destination(1000, 9000, "Harbour");
    rider.app->calculate();
    ASSERT_TRUE(frames_until([&] { return rider.app->quote().has_value(); })) << rider.app->error();
    rider.app->action([&] { rider.app->request(); });
    ASSERT_TRUE(frames_until([&] { return driver.state() == "offered"; })) << rider.app->error();
    driver.app->action([&] { driver.app->engine()->accept(); });
    ASSERT_EQ(driver.app->error(), "");
    ASSERT_TRUE(frames_until([&] {
      return rider.state() == "assigned" && driver.state() == "assigned";
    })) << rider.state()
        << " " << driver.state() << " " << rider.app->error() << traffic();
  }
  // A third driver, closest to the pickup, is offered the rider's ride first and learns its ID,
  // which the ride keeps from offer to offer. As itself, it sends the driver a reservation
  // packet for that ride naming itself as the rider, before the ride reaches the driver; then it
  // declines. Returns the planted copy once the ride is offered to the driver.
  store::Row plant_then_pass_on() {
    const Json wire_offered = offer_to_planter();
    return plant_and_pass_on(wire_offered);
  }
  // The rider books; the third driver, closest to the pickup, is offered the ride and holds it.
  // Returns the ride as that driver's phone got it.
  Json offer_to_planter() {
    planter.emplace(interp, STRANGER, clock, ".planter");
    planter->place(1050, 1000);
    planter->boot();
    EXPECT_TRUE(frames_until([&] {
      return rider.app->engine()->ready() && driver.app->engine()->ready() &&
             planter->app->engine()->ready();
    }));
    for (Phone* phone : {&driver, &*planter})
      phone->app->action([&] { phone->app->set_driving(true); });
    EXPECT_TRUE(frames_until([&] {
      return rider.app->engine()->drivers().contains(DRIVER.handle()) &&
             rider.app->engine()->drivers().contains(STRANGER.handle());
    }));
    rider.app->choose_destination(1000, 9000, "Harbour");
    rider.app->calculate();
    EXPECT_TRUE(frames_until([&] { return rider.app->quote().has_value(); })) << rider.app->error();
    rider.app->action([&] { rider.app->request(); });
    EXPECT_TRUE(frames_until([&] { return planter->state() == "offered"; })) << rider.app->error();
    EXPECT_EQ(driver.state(), "");
    return planter->state() == "offered" ? rides::wire_ride(planter->app->engine()->ride())
                                         : Json();
  }
  store::Row plant_and_pass_on(Json wire) {
    wire["rider"] = STRANGER.handle();
    wire["driver"] = DRIVER.handle();
    const std::string root = std::string(ROOT);
    test_support::MqttTestClient sender(broker.uri(), "planter-client");
    EXPECT_EQ(sender.connect(STRANGER.user(), STRANGER.password(), broker.ca_file().string()), 0);
    EXPECT_EQ(sender.publish(
                  root + "/payments/" + DRIVER.handle() + "/" + STRANGER.handle() + "/rv_planted",
                  core::to_json_text(Json{{"version", 2},
                                          {"sender", STRANGER.handle()},
                                          {"recipient", DRIVER.handle()},
                                          {"receipt",
                                           {{"rovik_id", "rv_planted"},
                                            {"status", "reserved"},
                                            {"amount", wire["fare"]["total"]},
                                            {"rider_steam_id", STRANGER.steam},
                                            {"driver_steam_id", DRIVER.steam}}},
                                          {"ride", wire}},
                                     core::COMPACT_JSON)),
              0);
    const std::string ride_id = wire["id"].get<std::string>();
    EXPECT_TRUE(frames_until([&] { return driver.row_of(ride_id).has_value(); }));
    planter->app->action([&] { planter->app->engine()->decline(); });
    EXPECT_TRUE(frames_until([&] { return driver.state() == "offered"; })) << rider.state();
    EXPECT_EQ(driver.app->engine()->ride()["id"], ride_id);
    const std::optional<store::Row> copy = driver.row_of(ride_id);
    if (!copy) {
      ADD_FAILURE() << "no planted copy";
      return {};
    }
    EXPECT_TRUE(bank::is_packet_row(*copy));
    EXPECT_EQ(copy->get<std::string>("rider_steam_id"), STRANGER.steam);
    EXPECT_EQ(driver.app->payments().describe(driver.app->engine()->ride()),
              "Fare is reserved after a driver accepts.");
    return *copy;
  }
  // The driver's own money goes on: a new transfer is saved.
  void expect_driver_transfer_accepted() {
    EXPECT_NO_THROW(driver.ledger.prepare(DRIVER.identity(), Json(RIDER.steam), Json(25)));
  }
  // The stranger's own client on the broker, speaking as itself.
  test_support::MqttTestClient& stranger_client() {
    if (!stranger_) {
      stranger_.emplace(broker.uri(), "stranger-client");
      EXPECT_EQ(stranger_->connect(STRANGER.user(), STRANGER.password(), broker.ca_file().string()),
                0);
    }
    return *stranger_;
  }
  // A ride the stranger offers `to` as its rider: `id` and `offer`, the fare of the real rides.
  Json stranger_ride(const Account& to, const std::string& id, const std::string& offer,
                     const Json& like = Json()) {
    Json wire =
        like.is_object()
            ? like
            : Json{{"rider_name", "Stranger"},
                   {"destination", "Harbour"},
                   {"pickup", {{"x", 1000.0}, {"y", 1000.0}}},
                   {"target", {{"x", 1000.0}, {"y", 9000.0}}},
                   {"distance_m", 8046.72},
                   {"offroad_m", 0.0},
                   {"cargo", false},
                   {"fare",
                    {{"base", 50}, {"mileage", 200}, {"cargo", 0}, {"tip", 0}, {"total", 250}}},
                   {"passengers", 1},
                   {"payment_required", true}};
    wire["id"] = id;
    wire["offer"] = offer;
    wire["rider"] = STRANGER.handle();
    wire["driver"] = to.handle();
    wire["expires"] = clock.wall_seconds() + 20;
    return wire;
  }
  // A direct ride packet of `kind` about `ride` from the stranger to `to`.
  void stranger_says(const Account& to, const std::string& kind, const Json& ride,
                     Json extra = Json::object()) {
    says(stranger_client(), STRANGER, to, kind, ride, std::move(extra));
  }
  // A direct ride packet of `kind` about `ride` that `from` sends `to` from its own `client`.
  void says(test_support::MqttTestClient& client, const Account& from, const Account& to,
            const std::string& kind, const Json& ride, Json extra = Json::object()) {
    Json packet{{"version", 1},
                {"kind", kind},
                {"sender", from.handle()},
                {"recipient", to.handle()},
                {"time", clock.wall_seconds()},
                {"id", ride["id"]},
                {"offer", ride["offer"]}};
    if (kind == "offer") packet["ride"] = ride;
    for (auto& [key, value] : extra.items()) packet[key] = value;
    EXPECT_EQ(client.publish(std::string(ROOT) + "/inbox/" + to.handle() + "/" + from.handle(),
                             core::to_json_text(packet, core::COMPACT_JSON)),
              0);
  }
  // Waits, running no frame, until `phone`'s transport holds `count` received events that no
  // frame took yet: whatever they are, the next frame takes them all at once.
  static bool waiting(const Phone& phone, std::size_t count) {
    return test_support::eventually(
        [&] { return phone.app->transport().waiting_events() >= count; });
  }
  // The driver picks the rider up and drives to the drop-off, where it may complete the trip.
  void drive_to_the_drop_off() {
    ASSERT_TRUE(frames_until([&] { return !driver.app->engine()->pickup_issue(); }))
        << *driver.app->engine()->pickup_issue();
    driver.press("Picked up \u00b7 Start ride");
    ASSERT_EQ(driver.state(), "on_trip") << driver.app->error();
    ASSERT_TRUE(frames_until([&] { return rider.state() == "on_trip"; }));
    rider.place(1000, 9000);
    driver.place(1000, 9000);
    ASSERT_TRUE(frames_until([&] { return !driver.app->engine()->completion_issue(); }))
        << *driver.app->engine()->completion_issue();
  }
  // The trip receipts `phone` keeps.
  static std::vector<store::Row> receipts_of(Phone& phone) {
    return bank::RideReceipts(phone.ledger).records(phone.account.identity());
  }
  // The stranger's reservation receipt `rovik_id` for its ride, as its rider.
  static Json stranger_receipt(const Account& to, const Json& ride, const std::string& rovik_id) {
    return Json{{"rovik_id", rovik_id},
                {"status", "reserved"},
                {"amount", ride["fare"]["total"]},
                {"rider_steam_id", STRANGER.steam},
                {"driver_steam_id", to.steam}};
  }
  // Its reservation packet for its ride, as the real rider's phone publishes one.
  void stranger_reserves(const Account& to, const Json& ride, const std::string& rovik_id) {
    EXPECT_EQ(stranger_client().publish(
                  std::string(ROOT) + "/payments/" + to.handle() + "/" + STRANGER.handle() + "/" +
                      rovik_id,
                  core::to_json_text(Json{{"version", 2},
                                          {"sender", STRANGER.handle()},
                                          {"recipient", to.handle()},
                                          {"receipt", stranger_receipt(to, ride, rovik_id)},
                                          {"ride", ride}},
                                     core::COMPACT_JSON)),
              0);
  }
  // The rider handle of the phone's current ride.
  static std::string rider_of(const Phone& phone) {
    const Json& ride = phone.app->engine()->ride();
    return ride.is_object() ? ride.value("rider", "") : "";
  }
  // The rider calls ride `ride_id` off: the driver refunds the rider's fare, once, and the rider
  // owes nothing.
  void rider_cancels_and_is_refunded(const std::string& ride_id) {
    rider.app->action([&] { rider.app->engine()->cancel("Changed my mind"); });
    ASSERT_TRUE(frames_until([&] {
      return rider.row_of(ride_id)->get<std::string>("state") == "refunded";
    })) << rider.row_of(ride_id)->get<std::string>("state")
        << traffic();
    EXPECT_EQ(bank.moves("refunded"), 1);
    EXPECT_NO_THROW(rider.app->payments().require_clear());
  }
  // The rider books again: a fresh quote, and the request goes out.
  void expect_next_booking_accepted() {
    rider.app->choose_destination(1000, 9000, "Harbour");
    rider.app->calculate();
    ASSERT_TRUE(frames_until([&] { return rider.app->quote().has_value(); })) << rider.app->error();
    rider.app->action([&] { rider.app->request(); });
    EXPECT_TRUE(frames_until([&] { return rider.state() == "searching"; }))
        << rider.state() << " " << rider.app->error();
    EXPECT_EQ(rider.app->error(), "");
  }
  // The stranger, offered the real ride first, offers the driver a ride of its own under the
  // same ride ID, sends a reservation for it, and withdraws it: when `accepted`, after the driver
  // accepted it and took its hand-over. Then it passes the real ride on, and the driver takes it.
  void fake_ride_then_the_real_one(bool accepted) {
    const Json real = offer_to_planter();
    ASSERT_FALSE(HasFailure());
    const std::string ride_id = real["id"].get<std::string>();
    const Json fake = stranger_ride(DRIVER, ride_id, std::string(31, 'b') + "1", real);
    stranger_says(DRIVER, "offer", fake);
    ASSERT_TRUE(frames_until([&] {
      return driver.state() == "offered" && rider_of(driver) == STRANGER.handle();
    })) << driver.state();
    if (accepted) {
      driver.app->action([&] { driver.app->engine()->accept(); });
      ASSERT_EQ(driver.app->error(), "");
      stranger_says(DRIVER, "assigned", fake,
                    Json{{"payment", stranger_receipt(DRIVER, fake, "rv_fake")}});
      ASSERT_TRUE(frames_until([&] {
        return driver.state() == "assigned" &&
               driver.app->payments().row(ride_id, STRANGER.handle()).has_value();
      })) << driver.state()
          << " " << driver.app->error();
    } else {
      stranger_reserves(DRIVER, fake, "rv_fake");
      ASSERT_TRUE(frames_until([&] { return driver.journal().size() == 1; }));
      EXPECT_TRUE(bank::is_packet_row(driver.journal()[0])) << "an offer never taken";
      EXPECT_FALSE(driver.app->payments().row(ride_id, STRANGER.handle()));
    }
    stranger_says(DRIVER, "cancel", fake);
    ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; })) << driver.state();
    // The driver is back on the rider's list before the stranger passes the real ride on.
    ASSERT_TRUE(
        frames_until([&] { return rider.app->engine()->drivers().contains(DRIVER.handle()); }));
    planter->app->action([&] { planter->app->engine()->decline(); });
    ASSERT_TRUE(frames_until([&] {
      return driver.state() == "offered" && rider_of(driver) == RIDER.handle();
    })) << driver.state()
        << " " << rider.state();
    EXPECT_EQ(driver.app->payments().describe(driver.app->engine()->ride()),
              "Fare is reserved after a driver accepts.");

    driver.app->action([&] { driver.app->engine()->accept(); });
    ASSERT_TRUE(frames_until([&] {
      return rider.state() == "assigned" && driver.state() == "assigned";
    })) << rider.state()
        << " " << driver.state() << " " << driver.app->error() << traffic();
    driver.draw();
    EXPECT_EQ(driver.text("error"), "");
    EXPECT_EQ(driver.text("payment"), "Reservation received from rider");
    save_screen(accepted ? "real_ride_beside_accepted_fake" : "real_ride_beside_fake");
    const std::optional<store::Row> own = driver.app->payments().row(ride_id, RIDER.handle());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->get<std::string>("rovik_id"),
              rider.row_of(ride_id)->get<std::string>("rovik_id"));

    // The rider calls the ride off: the driver refunds the real fare, and the next booking goes.
    ASSERT_NO_FATAL_FAILURE(rider_cancels_and_is_refunded(ride_id));
    expect_next_booking_accepted();
  }

  // Requests that reached the bank for `path` naming `rovik_id`.
  int requests_for(const std::string& path, const std::string& rovik_id) {
    int count = 0;
    for (const auto& request : server.requests())
      count += request.path == path && request.body.find(rovik_id) != std::string::npos;
    return count;
  }
  // Requests that reached the bank for `path`.
  int requests_to(const std::string& path) {
    int count = 0;
    for (const auto& request : server.requests()) count += request.path == path;
    return count;
  }
  // A "settled" notice of `sender` to the rider about `ride` (as `wire` on the wire), for the
  // reservation `rovik_id`: its topic on the sender's level and its payload.
  static std::pair<std::string, std::string> settled_notice(const Account& sender,
                                                            const std::string& rovik_id,
                                                            const Json& ride, const Json& wire) {
    return {
        std::string(ROOT) + "/payments/" + RIDER.handle() + "/" + sender.handle() + "/" + rovik_id,
        core::to_json_text(Json{{"version", 2},
                                {"sender", sender.handle()},
                                {"recipient", RIDER.handle()},
                                {"receipt",
                                 {{"rovik_id", rovik_id},
                                  {"status", "settled"},
                                  {"amount", ride["fare"]["total"]},
                                  {"rider_steam_id", RIDER.steam},
                                  {"driver_steam_id", DRIVER.steam}}},
                                {"ride", wire}},
                           core::COMPACT_JSON)};
  }

  // What reached the bank and what the rider's journal made of it, for a failure's message.
  std::string traffic() {
    std::string out;
    for (const auto& request : server.requests()) {
      out += "\n" + request.method + " " + request.path + " " + request.body;
    }
    for (const auto& row : rider.journal()) {
      out += "\nrider row " + row.get<std::string>("state") + ": " +
             row.get<std::string>("last_error");
    }
    return out;
  }

  test_support::HttpsServer server;
  test_support::MqttBroker broker;
  Bank bank{server, account_of};
  test_support::TempDir home{"rovik-two-phones"};
  platform::testing::ScopedEnvironment environment;
  SharedClock clock;
  Phone rider{interp, RIDER, clock, ".rider"};
  Phone driver{interp, DRIVER, clock, ".driver"};
  std::optional<Phone> planter;
  std::optional<gps::GPSController> gps;
  std::optional<test_support::MqttTestClient> stranger_;
};

TEST_F(RovikTwoPhones, ARideRunsToItsEndWithTheDriverRestartedMidTrip) {
  ASSERT_NO_FATAL_FAILURE(assign());
  ASSERT_EQ(bank.reservations().size(), 1u);
  EXPECT_EQ(bank.reservations()[0].status, "reserved");
  const auto ride_id = rider.app->engine()->ride()["id"].get<std::string>();
  ASSERT_TRUE(driver.app->payments().row(ride_id, RIDER.handle()));
  EXPECT_EQ(driver.app->payments().row(ride_id, RIDER.handle())->get<std::string>("state"),
            "reported_reserved");

  // Pickup once both phones know where the other is.
  ASSERT_TRUE(frames_until([&] { return !driver.app->engine()->pickup_issue(); }))
      << *driver.app->engine()->pickup_issue();
  driver.press("Picked up \u00b7 Start ride");
  ASSERT_EQ(driver.state(), "on_trip") << driver.app->error();
  ASSERT_TRUE(frames_until([&] { return rider.state() == "on_trip"; }));
  driver.draw();
  EXPECT_EQ(driver.text("safety"), "Ride checks OK. Complete only at the drop-off.");

  // The driver's phone dies and comes back: its saved session brings the trip back.
  driver.kill();
  driver.boot();
  ASSERT_TRUE(frames_until([&] { return driver.state() == "on_trip"; }));
  EXPECT_EQ(driver.app->engine()->ride()["id"], ride_id);
  // Nothing tells what the rider's phone did meanwhile: the trip only ends early.
  const std::string restored =
      "This trip was restored after a restart; what the rider's phone did meanwhile is not known.";
  driver.draw();
  EXPECT_EQ(driver.text("safety").substr(0, restored.size()), restored);
  EXPECT_EQ(driver.app->widget("early_button")->cget("-state").to_string(), "disabled");
  EXPECT_EQ(driver.app->widget("complete_button")->cget("-state").to_string(), "disabled");
  EXPECT_EQ(driver.text("safety").substr(0, restored.size() + 30),
            restored + " This trip can only end early.");
  clock.skip(16);  // both phones: the warning has lasted its 15 seconds
  ASSERT_TRUE(frames_until([&] { return driver.app->engine()->early_end_remaining() == 0; }));
  driver.draw();
  save_screen("driver_restored");
  driver.app->early_reason().set("  Phone restarted during the trip  ");
  driver.press("End ride early");
  ASSERT_EQ(driver.state(), "ended_early") << driver.app->error();

  // The driver settles once; the rider learns it from the bank, never from the packet alone.
  ASSERT_TRUE(frames_until([&] {
    const auto row = rider.app->payments().row(ride_id, RIDER.handle());
    return rider.state() == "ended_early" && row && row->get<std::string>("state") == "settled";
  })) << rider.state()
      << " " << rider.app->payments().describe(rider.app->engine()->ride());
  EXPECT_EQ(bank.moves("settled"), 1);
  EXPECT_EQ(bank.moves("refunded"), 0);
  ASSERT_EQ(bank.reservations().size(), 1u);
  EXPECT_EQ(requests_to("/api/v2/wendral/rovik_settle"), 1);
  EXPECT_EQ(driver.app->payments().row(ride_id, RIDER.handle())->get<std::string>("state"),
            "settled");

  // Both phones keep a trip receipt with the trimmed reason.
  for (Phone* phone : {&rider, &driver}) {
    const auto receipts = bank::RideReceipts(phone->ledger).records(phone->account.identity());
    ASSERT_EQ(receipts.size(), 1u) << phone->account.name;
    EXPECT_EQ(receipts[0].get<std::string>("outcome"), "ended_early");
    EXPECT_EQ(receipts[0].get<std::string>("reason"), "Phone restarted during the trip");
  }
  rider.draw();
  EXPECT_NE(rider.text("trip_details").find("Early end: Phone restarted during the trip"),
            std::string::npos);
  EXPECT_TRUE(rider.app->button_named("Tip driver"));
}

// Both phones at the drop-off: one frame with a 13-s-old position cancels the trip on the
// driver's phone, the next brings it back before the rider's phone has heard of the cancel, and
// the driver completes at once. The cancel reaches the rider's phone first, the completion after
// it: both phones record the trip completed, and its fare moves once.
TEST_F(RovikTwoPhones, ACompletionRightAfterAStalePositionsCancelCompletesTheTripOnBothPhones) {
  ASSERT_NO_FATAL_FAILURE(assign());
  ASSERT_NO_FATAL_FAILURE(drive_to_the_drop_off());
  const auto ride_id = rider.app->engine()->ride()["id"].get<std::string>();
  driver.host.own_position->observed = clock.wall_seconds() - 13;
  driver.app->poll();
  ASSERT_EQ(driver.state(), "cancelled");
  driver.place(1000, 9000);
  driver.app->poll();
  ASSERT_EQ(driver.state(), "on_trip");
  EXPECT_EQ(driver.app->engine()->message(), "Live position lost for a moment; the trip goes on.");
  driver.press("Complete ride");
  ASSERT_EQ(driver.state(), "completed") << driver.app->error();
  ASSERT_TRUE(frames_until([&] {
    const auto row = rider.app->payments().row(ride_id, RIDER.handle());
    return rider.state() == "completed" && row && row->get<std::string>("state") == "settled" &&
           !receipts_of(rider).empty();
  })) << rider.state()
      << " " << rider.app->engine()->message();
  EXPECT_EQ(rider.app->engine()->message(), "Ride completed · Thanks for using Rovik");
  EXPECT_EQ(driver.state(), "completed");
  EXPECT_EQ(bank.moves("settled"), 1);
  EXPECT_EQ(bank.moves("refunded"), 0);
  for (Phone* phone : {&rider, &driver}) {
    const auto receipts = receipts_of(*phone);
    ASSERT_EQ(receipts.size(), 1u) << phone->account.name;
    EXPECT_EQ(receipts[0].get<std::string>("outcome"), "completed") << phone->account.name;
    EXPECT_EQ(receipts[0].get<std::string>("reason"), "") << phone->account.name;
  }
  rider.draw();
  EXPECT_EQ(rider.text("trip_heading"), "Ride complete");
  save_screen("rider_completed_after_the_cancel");
}

TEST_F(RovikTwoPhones, TripChatBothWays) {
  ASSERT_NO_FATAL_FAILURE(assign());
  rider.draw();
  rider.press("Chat with driver");
  ASSERT_TRUE(rider.app->chat_open());
  rider.draw();
  EXPECT_EQ(rider.app->widget("chat_send")->cget("-state").to_string(), "normal");

  // Refusals keep the text; a good message goes and is delivered.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {{"   ", "Messages must contain 1\u20132000 characters."},
                 {std::string(1001, 'x'), "Keep trip messages under 1,000 characters."}};
  for (const auto& row : refused) {
    rider.app->chat_draft().set(row.text);
    rider.app->send_chat();
    EXPECT_EQ(rider.text("error"), row.error);
    EXPECT_EQ(rider.app->chat_draft().get(), row.text);
  }
  rider.app->chat_draft().set("At the blue door");
  rider.app->send_chat();
  EXPECT_EQ(rider.text("error"), "");
  EXPECT_EQ(rider.app->chat_draft().get(), "");
  ASSERT_TRUE(frames_until([&] {
    rider.draw();
    return rider.app->engine()->chat().back().value("status", "") == "Delivered";
  }));
  const auto history = [](Phone& phone) {
    phone.draw();
    return phone.app->widget("chat_history")->call({"get", "1.0", "end-1c"}).to_string();
  };
  EXPECT_EQ(history(rider), "You\nAt the blue door\nDelivered\n\n");

  // The driver's chat is closed: the message counts as unread, with a notice.
  driver.draw();
  EXPECT_EQ(driver.text("chat_button"), "Chat with rider (1)");
  EXPECT_EQ(std::count(driver.host.notices.begin(), driver.host.notices.end(),
                       "Rovik \u00b7 New trip message"),
            1);
  driver.press("Chat with rider (1)");
  EXPECT_EQ(driver.app->chat_unread(), 0);
  const auto rider_name = driver.app->engine()->ride()["rider_name"].get<std::string>();
  EXPECT_EQ(history(driver), rider_name + "\nAt the blue door\n\n\n");

  // Two answers reach the rider's open chat: nothing unread there, and a reader scrolled up
  // keeps their place.
  const auto view = [&] {
    return rider.app->widget("chat_history")->call({"yview"}).to_double_list();
  };
  rider.draw();
  rider.app->widget("chat_history")->call({"yview", "moveto", 0});
  interp.update();
  for (const std::string text : {"Two minutes", "Grey truck"}) {
    driver.app->chat_draft().set(text);
    driver.app->send_chat();
  }
  ASSERT_TRUE(frames_until([&] { return rider.app->engine()->chat().size() == 3; }));
  EXPECT_EQ(rider.app->chat_unread(), 0);
  const std::string text = history(rider);
  EXPECT_NE(text.find("\nTwo minutes\n\n\n"), std::string::npos) << text;
  interp.update();
  EXPECT_EQ(view().front(), 0.0) << "still at the top";
  EXPECT_LT(view().back(), 0.98);

  // A reader at the end sees the next message.
  rider.app->widget("chat_history")->call({"see", "end"});
  interp.update();
  driver.app->chat_draft().set("Here");
  driver.app->send_chat();
  ASSERT_TRUE(frames_until([&] { return rider.app->engine()->chat().size() == 4; }));
  rider.draw();
  interp.update();
  EXPECT_EQ(view().back(), 1.0);
  save_screen("chat");

  // Back closes the chat, then leaves the page.
  EXPECT_TRUE(rider.app->back());
  EXPECT_FALSE(rider.app->chat_open());
  EXPECT_FALSE(rider.app->back());
}

// The driver's phone dies with its store during the pickup and comes back empty: the rider's
// retained reservation notice brings the reservation back as a copy for recovery, the driver
// refunds it from the bank page, and the rider's fare is free for the next ride.
TEST_F(RovikTwoPhones, ADriverWhoLostItsStoreStillRefundsTheReservedFare) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const auto ride_id = rider.app->engine()->ride()["id"].get<std::string>();
  const std::string rovik_id = rider.row_of(ride_id)->get<std::string>("rovik_id");
  driver.kill();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(driver.home / "profile" / ("banking.sqlite3" + std::string(suffix)));
  driver.boot();

  ASSERT_TRUE(frames_until([&] {
    const auto row = driver.row_of(ride_id);
    return row && row->get<std::string>("state") == "reported_reserved";
  })) << driver.app->error();
  const store::Row copy = *driver.row_of(ride_id);
  EXPECT_TRUE(bank::is_packet_row(copy));
  EXPECT_EQ(Json::parse(copy.get<std::string>("packet_ride"))["rider"], RIDER.handle());
  EXPECT_FALSE(
      bank::PaymentLedger(driver.ledger).session(DRIVER.identity(), ride_id, RIDER.handle()))
      << "no session of a ride this phone never had";
  EXPECT_EQ(copy.get<std::string>("rovik_id"), rovik_id);
  EXPECT_EQ(driver.state(), "") << "never restored as a ride";
  EXPECT_EQ(bank.moves("refunded"), 0) << "only the user chooses the refund";

  const store::Row refunded = driver.recover_from_bank_page(
      driver.row_of(ride_id)->get<std::int64_t>("local_id"));
  EXPECT_EQ(refunded.get<std::string>("state"), "refunded") << refunded.get<std::string>("last_error");
  EXPECT_EQ(refunded.get<std::string>("final_action"), "refund");

  // The driver's refunded receipt makes the rider ask the bank, whose answer frees the fare.
  clock.skip(31);  // the rider gives up on the silent driver
  ASSERT_TRUE(frames_until([&] {
    return rider.row_of(ride_id)->get<std::string>("state") == "refunded" &&
           rider.state() == "cancelled";
  })) << rider.row_of(ride_id)->get<std::string>("state") << " " << rider.state();
  EXPECT_EQ(bank.moves("refunded"), 1);
  EXPECT_EQ(bank.moves("settled"), 0);
  EXPECT_NO_THROW(rider.app->payments().require_clear());
}

// A third account on the same broker: it cannot speak as the driver or the rider (the access list
// refuses the topic). What it says as itself about a ride it invented leaves a copy on the driver's
// phone that waits for the bank page, and whatever the bank says of it, the driver's other money
// requests go on.
TEST_F(RovikTwoPhones, AStrangersNoticeOrHandOverNeverReachesTheJournal) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const Json ride = rider.app->engine()->ride();
  const auto rider_rows = rider.journal();
  const auto driver_rows = driver.journal();
  ASSERT_EQ(rider_rows.size(), 1u);
  ASSERT_EQ(driver_rows.size(), 1u);
  const std::string real_id = rider_rows[0].get<std::string>("rovik_id");
  const std::size_t requests = server.requests().size();

  test_support::MqttTestClient stranger(broker.uri(), "stranger-phone");
  ASSERT_EQ(stranger.connect(STRANGER.user(), STRANGER.password(), broker.ca_file().string()), 0);
  const std::string root = std::string(ROOT);
  const auto notice = [&](const Account& sender, const Account& recipient, const Json& wire,
                          const std::string& status, const std::string& rovik_id) {
    return core::to_json_text(Json{{"version", 2},
                                   {"sender", sender.handle()},
                                   {"recipient", recipient.handle()},
                                   {"receipt",
                                    {{"rovik_id", rovik_id},
                                     {"status", status},
                                     {"amount", ride["fare"]["total"]},
                                     {"rider_steam_id", RIDER.steam},
                                     {"driver_steam_id", DRIVER.steam}}},
                                   {"ride", wire}},
                              core::COMPACT_JSON);
  };
  Json wire = rides::wire_ride(ride);
  // As the driver: "settled", which would make the rider ask the bank again.
  stranger.publish(root + "/payments/" + RIDER.handle() + "/" + DRIVER.handle() + "/" + real_id,
                   notice(DRIVER, RIDER, wire, "settled", real_id));
  // As the rider: another reservation for the driver's ride.
  stranger.publish(root + "/payments/" + DRIVER.handle() + "/" + RIDER.handle() + "/rv_forged",
                   notice(RIDER, DRIVER, wire, "reserved", "rv_forged"));
  // As itself, the rider of a ride of its own making with the driver.
  Json invented = wire;
  invented["id"] = std::string(32, 'e');
  invented["rider"] = STRANGER.handle();
  Json own = Json::parse(notice(STRANGER, DRIVER, invented, "reserved", "rv_invented"));
  own["receipt"]["rider_steam_id"] = STRANGER.steam;
  stranger.publish(root + "/payments/" + DRIVER.handle() + "/" + STRANGER.handle() + "/rv_invented",
                   core::to_json_text(own, core::COMPACT_JSON));
  // The "assigned" hand-over, as the rider and as itself.
  Json assigned{{"kind", "assigned"},
                {"version", 1},
                {"time", clock.wall_seconds()},
                {"id", ride["id"]},
                {"offer", ride["offer"]},
                {"sender", RIDER.handle()},
                {"payment",
                 {{"rovik_id", "rv_forged"},
                  {"status", "reserved"},
                  {"amount", ride["fare"]["total"]},
                  {"rider_steam_id", RIDER.steam},
                  {"driver_steam_id", DRIVER.steam}}}};
  stranger.publish(root + "/inbox/" + DRIVER.handle() + "/" + RIDER.handle(),
                   core::to_json_text(assigned, core::COMPACT_JSON));
  assigned["sender"] = STRANGER.handle();
  stranger.publish(root + "/inbox/" + DRIVER.handle() + "/" + STRANGER.handle(),
                   core::to_json_text(assigned, core::COMPACT_JSON));

  const std::string made_up(32, 'e');
  const auto until = std::chrono::steady_clock::now() + 2s;
  frames_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(rider.journal(), rider_rows);
  const auto after = driver.journal();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(driver.row_of(ride["id"].get<std::string>()), driver_rows[0]);
  ASSERT_TRUE(driver.row_of(made_up));
  EXPECT_EQ(driver.row_of(made_up)->get<std::string>("rovik_id"), "rv_invented");
  EXPECT_EQ(driver.row_of(made_up)->get<std::string>("state"), "reported_reserved");
  EXPECT_TRUE(bank::is_packet_row(*driver.row_of(made_up)));
  EXPECT_EQ(server.requests().size(), requests) << "nobody asked the bank again";
  EXPECT_EQ(rider.state(), "assigned");
  EXPECT_EQ(driver.state(), "assigned");

  // The bank knows no such reservation: the refund stays unresolved, and holds up nothing else.
  const store::Row refused =
      driver.recover_from_bank_page(driver.row_of(made_up)->get<std::int64_t>("local_id"));
  EXPECT_EQ(refused.get<std::string>("state"), "unknown");
  EXPECT_EQ(refused.get<std::string>("final_action"), "refund");
  EXPECT_EQ(bank.moves("refunded"), 0);
  EXPECT_NO_THROW(driver.ledger.prepare(DRIVER.identity(), Json(RIDER.steam), Json(25)));
  EXPECT_EQ(driver.row_of(ride["id"].get<std::string>())->get<std::string>("state"),
            "reported_reserved");
}

// A driver who saw a ride plants a reservation for it on another driver before the ride reaches
// that driver, which accepts: the rider's real reservation is handed over, the ride confirms on
// both phones and the rider's fare is refunded after a cancellation. The planted copy is refunded
// by nothing but the bank page, and whatever the bank says of it the driver's money goes on.
TEST_F(RovikTwoPhones, APlantedReservationNeverStandsInForTheRidesOwnOnAccept) {
  const store::Row copy = plant_then_pass_on();
  ASSERT_FALSE(HasFailure());
  const std::string ride_id = copy.get<std::string>("ride_id");
  driver.app->action([&] { driver.app->engine()->accept(); });
  ASSERT_EQ(driver.app->error(), "");
  driver.draw();
  EXPECT_EQ(driver.text("payment"), "Fare is reserved after a driver accepts.");
  ASSERT_TRUE(frames_until([&] {
    return rider.state() == "assigned" && driver.state() == "assigned";
  })) << rider.state()
      << " " << driver.state() << " " << driver.app->error() << traffic();
  EXPECT_EQ(driver.app->error(), "");
  const store::Row own = *driver.app->payments().row(ride_id, RIDER.handle());
  EXPECT_EQ(own.get<std::string>("rider_steam_id"), RIDER.steam);
  EXPECT_EQ(own.get<std::string>("rovik_id"), rider.row_of(ride_id)->get<std::string>("rovik_id"));
  driver.draw();
  EXPECT_EQ(driver.text("payment"), "Reservation received from rider");
  save_screen("planted_accept");

  // The rider calls the ride off before the pickup: the driver refunds the real reservation.
  ASSERT_NO_FATAL_FAILURE(rider_cancels_and_is_refunded(ride_id));
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_refund", "rv_planted"), 0);
  EXPECT_EQ(driver.row_of(ride_id)->get<std::string>("state"), "refunded");
  std::optional<store::Row> left;
  for (const store::Row& row : driver.journal())
    if (bank::is_packet_row(row)) left = row;
  ASSERT_TRUE(left);
  EXPECT_EQ(left->get<std::string>("state"), "reported_reserved");

  // The bank knows no such reservation: its refund ends unknown, and holds up nothing else.
  const store::Row refused = driver.recover_from_bank_page(left->get<std::int64_t>("local_id"));
  EXPECT_EQ(refused.get<std::string>("state"), "unknown");
  EXPECT_EQ(refused.get<std::string>("final_action"), "refund");
  expect_driver_transfer_accepted();
}

// The same planting, and the driver lets the offer lapse: its session of that ride ID ends
// expired, and still no frame refunds the planted copy by itself; the bank page refunds it only,
// and the driver's money goes on whatever the bank says.
TEST_F(RovikTwoPhones, APlantedReservationIsNeverRefundedByItselfWhenTheOfferLapses) {
  const store::Row copy = plant_then_pass_on();
  ASSERT_FALSE(HasFailure());
  const std::string ride_id = copy.get<std::string>("ride_id");
  clock.skip(21);  // past the 20-second offer
  // Only the driver's frames run until it has seen its own offer lapse: the rider's phone calls
  // the ride off once no driver is left, and that message may otherwise reach the driver first.
  ASSERT_TRUE(test_support::eventually([&] {
    driver.place(driver.host.own_position->x, driver.host.own_position->y);
    driver.app->poll();
    return driver.state() == "expired";
  })) << driver.state();
  const auto until = std::chrono::steady_clock::now() + 3s;
  frames_until([&] { return std::chrono::steady_clock::now() > until; });
  const auto session =
      bank::PaymentLedger(driver.ledger).session(DRIVER.identity(), ride_id, RIDER.handle());
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["state"], "expired");
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_refund", "rv_planted"), 0);
  ASSERT_EQ(driver.journal().size(), 1u);
  EXPECT_EQ(driver.journal()[0], *driver.row_of(ride_id));
  EXPECT_EQ(driver.row_of(ride_id)->get<std::string>("state"), "reported_reserved");
  EXPECT_FALSE(driver.app->payments().row(ride_id, RIDER.handle()));

  const store::Row refused = driver.recover_from_bank_page(copy.get<std::int64_t>("local_id"));
  EXPECT_EQ(refused.get<std::string>("state"), "unknown");
  EXPECT_EQ(refused.get<std::string>("final_action"), "refund");
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_settle", "rv_planted"), 0);
  expect_driver_transfer_accepted();
}

// A driver offered a ride learns its ID and, from its own client, offers another driver a ride
// of its own under that ID, reserves for it and withdraws it before the real ride reaches that
// driver. The offer was never taken, so its reservation is a refund-only copy; the real ride is
// a ride of another rider: it confirms, and the real rider's fare is refunded and free again.
TEST_F(RovikTwoPhones, AFakeRideUnderTheRealRidesIdNeverRefusesItsHandOver) {
  ASSERT_NO_FATAL_FAILURE(fake_ride_then_the_real_one(false));
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_refund", "rv_fake"), 0);
  std::optional<store::Row> copy;
  for (const store::Row& row : driver.journal())
    if (row.get<std::string>("rovik_id") == "rv_fake") copy = row;
  ASSERT_TRUE(copy);
  EXPECT_TRUE(bank::is_packet_row(*copy));
  EXPECT_EQ(copy->get<std::string>("state"), "reported_reserved");
}

// The same, and the driver did take the stranger's ride and its hand-over: that ride's row is
// the stranger's ride's own, refunded when the stranger calls it off, and it stands beside the
// real ride of that ID without holding up its hand-over.
TEST_F(RovikTwoPhones, AnAcceptedFakeRideUnderTheRealRidesIdNeverRefusesItsHandOver) {
  ASSERT_NO_FATAL_FAILURE(fake_ride_then_the_real_one(true));
  ASSERT_EQ(rider.journal().size(), 1u);
  const std::string ride_id = rider.journal()[0].get<std::string>("ride_id");
  std::optional<store::Row> fake;
  for (const store::Row& row : driver.journal())
    if (row.get<std::string>("rovik_id") == "rv_fake") fake = row;
  ASSERT_TRUE(fake);
  EXPECT_FALSE(bank::is_packet_row(*fake));
  EXPECT_EQ(fake->get<std::string>("ride_id"), ride_id);
  EXPECT_EQ(fake->get<std::string>("final_action"), "refund") << "its own ride was called off";
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_refund", "rv_fake"), 1);
}

// A stranger makes twelve offers to a driver, each followed by a reservation packet and a
// withdrawal; the driver takes none. The reservations are refund-only copies, no more than five
// of that sender, and no frame asks the bank to refund any of them.
TEST_F(RovikTwoPhones, OffersNeverTakenLeaveOnlyBoundedCopiesAndNoRefunds) {
  ASSERT_TRUE(frames_until([&] { return driver.app->engine()->ready(); }));
  driver.app->action([&] { driver.app->set_driving(true); });
  for (int i = 0; i < 12; ++i) {
    const std::string suffix = (i < 10 ? "0" : "") + std::to_string(i);
    const Json ride =
        stranger_ride(DRIVER, std::string(30, 'e') + suffix, std::string(30, 'f') + suffix);
    stranger_says(DRIVER, "offer", ride);
    ASSERT_TRUE(frames_until([&] {
      return driver.state() == "offered" && driver.app->engine()->ride()["id"] == ride["id"];
    })) << i
        << " " << driver.state();
    stranger_reserves(DRIVER, ride, "rv_offer_" + suffix);
    if (i < static_cast<int>(bank::MAX_OPEN_PACKET_ROWS)) {
      ASSERT_TRUE(frames_until([&] { return driver.journal().size() == std::size_t(i + 1); })) << i;
    } else {
      const auto until = std::chrono::steady_clock::now() + 300ms;
      frames_until([&] { return std::chrono::steady_clock::now() > until; });
    }
    stranger_says(DRIVER, "cancel", ride);
    ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; })) << i;
  }
  const auto until = std::chrono::steady_clock::now() + 1s;
  frames_until([&] { return std::chrono::steady_clock::now() > until; });
  const std::vector<store::Row> rows = driver.journal();
  EXPECT_EQ(rows.size(), bank::MAX_OPEN_PACKET_ROWS);
  for (const store::Row& row : rows) {
    EXPECT_TRUE(bank::is_packet_row(row)) << row.get<std::string>("ride_id");
    EXPECT_EQ(row.get<std::string>("state"), "reported_reserved");
  }
  EXPECT_EQ(requests_to("/api/v2/wendral/rovik_refund"), 0);
  EXPECT_EQ(driver.app->error(), "");
  expect_driver_transfer_accepted();
}

// A rider's ride is called off while its driver's phone is gone with its store; the rider then
// drives, and a stranger offers it a ride under the ID of that earlier ride. The rider's own
// session stays its ride's, its reservation packets keep carrying that ride, and the driver,
// back with an empty store, keeps a copy it refunds from the bank page.
TEST_F(RovikTwoPhones, AStrangersOfferUnderTheRidersOwnRideIdNeverTakesOverItsPackets) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const std::string ride_id = rider.app->engine()->ride()["id"].get<std::string>();
  driver.kill();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(driver.home / "profile" / ("banking.sqlite3" + std::string(suffix)));
  rider.app->action([&] { rider.app->engine()->cancel("Changed my mind"); });
  ASSERT_EQ(rider.state(), "cancelled");
  ASSERT_TRUE(frames_until([&] {
    const auto saved =
        bank::PaymentLedger(rider.ledger).session(RIDER.identity(), ride_id, RIDER.handle());
    return saved && (*saved)["state"] == "cancelled";
  }));
  rider.app->action([&] { rider.app->set_driving(true); });
  const Json offer = stranger_ride(RIDER, ride_id, std::string(31, 'b') + "1");
  stranger_says(RIDER, "offer", offer);
  ASSERT_TRUE(frames_until([&] {
    return rider.state() == "offered" && rider_of(rider) == STRANGER.handle();
  })) << rider.state()
      << " " << rider.app->error();
  frames_until([&] {
    return bank::PaymentLedger(rider.ledger)
        .session(RIDER.identity(), ride_id, STRANGER.handle())
        .has_value();
  });
  const auto own =
      bank::PaymentLedger(rider.ledger).session(RIDER.identity(), ride_id, RIDER.handle());
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["driver"], DRIVER.handle());
  EXPECT_EQ((*own)["state"], "cancelled");
  EXPECT_EQ(bank::PaymentLedger(rider.ledger)
                .session(RIDER.identity(), ride_id, STRANGER.handle())
                ->at("state"),
            "offered");

  // The rider's next hand-overs, after the stranger's offer, carry its own ride.
  clock.skip(16);
  const auto republished = std::chrono::steady_clock::now() + 1s;
  frames_until([&] { return std::chrono::steady_clock::now() > republished; });
  driver.boot();
  ASSERT_TRUE(frames_until([&] { return driver.row_of(ride_id).has_value(); }))
      << driver.app->error();
  const store::Row copy = *driver.row_of(ride_id);
  EXPECT_TRUE(bank::is_packet_row(copy));
  EXPECT_EQ(Json::parse(copy.get<std::string>("packet_ride"))["rider"], RIDER.handle());
  EXPECT_EQ(copy.get<std::string>("rovik_id"), rider.row_of(ride_id)->get<std::string>("rovik_id"));
  const store::Row refunded = driver.recover_from_bank_page(copy.get<std::int64_t>("local_id"));
  EXPECT_EQ(refunded.get<std::string>("state"), "refunded")
      << refunded.get<std::string>("last_error");
  ASSERT_TRUE(frames_until([&] {
    return rider.row_of(ride_id)->get<std::string>("state") == "refunded";
  })) << rider.row_of(ride_id)->get<std::string>("state");
  EXPECT_EQ(bank.moves("refunded"), 1);
  EXPECT_NO_THROW(rider.app->payments().require_clear());
}

// The driver's store was damaged by the layout that found a ride by its ride ID alone: a
// stranger's ride under a real ride's ID left a driver row of that ID under the stranger. On
// open that row is a refund-only copy of the stranger's; refunding it from the bank page sends
// the stranger its receipt with the stranger's ride, and the frames go on: a ride confirms next.
TEST_F(RovikTwoPhones, ADamagedStoreIsRepairedAndItsRepairedCopyRefundedWithTheFramesRunning) {
  driver.kill();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(driver.home / "profile" / ("banking.sqlite3" + std::string(suffix)));
  {
    std::filesystem::create_directories(driver.home / "profile");
    store::Connection db(driver.home / "profile" / "banking.sqlite3");
    db.execute_script(bank::testing::TODAY_RIDE_STORE);
  }
  bank.add("made-elsewhere", {"rv_fake", STRANGER.steam, DRIVER.steam, "reserved", 250});
  test_support::MqttTestClient& listener = stranger_client();
  ASSERT_EQ(listener.subscribe(std::string(ROOT) + "/payments/" + STRANGER.handle() + "/+/+"), 1);
  driver.boot();
  const std::string damaged(32, 'a');
  ASSERT_TRUE(frames_until([&] { return driver.app->engine()->ready(); }));
  std::optional<store::Row> copy;
  for (const store::Row& row : driver.journal())
    if (row.get<std::string>("rovik_id") == "rv_fake") copy = row;
  ASSERT_TRUE(copy);
  ASSERT_TRUE(bank::is_packet_row(*copy));
  const Json named = Json::parse(copy->get<std::string>("packet_ride"));
  EXPECT_EQ(named["id"], damaged);
  EXPECT_EQ(named["rider"], STRANGER.handle());
  EXPECT_NO_THROW(rides::check_ride(named));
  EXPECT_FALSE(driver.app->payments().row(damaged, STRANGER.handle()));
  EXPECT_EQ(driver.state(), "") << "the newest saved ride was finished";

  const store::Row refunded = driver.recover_from_bank_page(copy->get<std::int64_t>("local_id"));
  EXPECT_EQ(refunded.get<std::string>("state"), "refunded")
      << refunded.get<std::string>("last_error");
  EXPECT_EQ(bank.moves("refunded"), 1);
  // The next frames hand the refunded receipt to the stranger with its own ride, and go on.
  std::optional<test_support::ReceivedMessage> receipt;
  ASSERT_TRUE(frames_until([&] {
    while (auto message = listener.next_message(0ms)) {
      if (message->topic.ends_with("/rv_fake")) receipt = message;
    }
    return receipt.has_value();
  })) << driver.app->error();
  const Json packet = Json::parse(receipt->payload);
  EXPECT_EQ(packet["receipt"]["status"], "refunded");
  EXPECT_EQ(packet["ride"]["rider"], STRANGER.handle());
  EXPECT_EQ(driver.app->error(), "");
  ASSERT_NO_FATAL_FAILURE(assign());
  EXPECT_EQ(driver.app->error(), "");
  EXPECT_EQ(driver.app->payments().error(), "");
}

// What the repair of a store damaged by the layout that found a ride by its ride ID alone makes
// of the driver's own rows whose saved session a later offer of the same ID (a stranger's)
// replaced. The store cannot tell them from planted rows, so each becomes a copy of its own
// rider: a settled trip a final copy, listed beside its trip receipt; an open trip that was
// completed a refund-only copy that no frame settles; a row whose session was no JSON a copy
// whose ride the ride rules cannot read, refunded from the bank page, whose final receipt never
// goes back to its rider.
TEST_F(RovikTwoPhones, WhatTheRepairOfADamagedStoreMakesOfTheDriversOwnRows) {
  driver.kill();
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(driver.home / "profile" / ("banking.sqlite3" + std::string(suffix)));
  const std::string paid(32, '1'), open(32, '2'), unread(32, '3');
  {
    std::filesystem::create_directories(driver.home / "profile");
    store::Connection db(driver.home / "profile" / "banking.sqlite3");
    db.execute_script(bank::testing::TODAY_RIDE_STORE);
    const auto row = [&](const std::string& ride_id, const std::string& rovik_id,
                         const std::string& state, const std::string& action) {
      db.execute(
          "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
          "rider_steam_id, driver_steam_id, amount, rovik_id, state, server_state, final_action, "
          "created_at, updated_at) VALUES (?, ?, ?, 'driver', ?, ?, 250, ?, ?, ?, ?, 1767000010, "
          "1767000010)",
          {ride_id, DRIVER.discord, DRIVER.steam, RIDER.steam, DRIVER.steam, rovik_id, state, state,
           action});
    };
    row(paid, "rv_paid", "settled", "settle");
    row(open, "rv_open", "reported_reserved", "");
    row(unread, "rv_unread", "reported_reserved", "");
    // The stranger's offers under the first two IDs replaced their sessions; the third is no JSON.
    for (const std::string& ride_id : {paid, open}) {
      Json offered = stranger_ride(DRIVER, ride_id, std::string(31, 'c') + ride_id.substr(0, 1));
      offered["state"] = "expired";
      offered["trip_started"] = false;
      db.execute("INSERT INTO rovik_sessions VALUES(?, ?, ?, ?, 1767000011)",
                 {ride_id, DRIVER.discord, DRIVER.steam, core::to_json_text(offered)});
    }
    db.execute("INSERT INTO rovik_sessions VALUES(?, ?, ?, 'not a ride', 1767000011)",
               {unread, DRIVER.discord, DRIVER.steam});
    for (const std::string& ride_id : {paid, open})
      db.execute(
          "INSERT INTO rovik_receipts VALUES(?, ?, ?, 'driver', 'completed', 'rider', 'Harbour', "
          "'{\"total\": 250}', '', 1767000009.0, 1767000009.0, 'awaiting_settlement')",
          {ride_id, DRIVER.discord, DRIVER.steam});
  }
  for (const std::string& rovik_id : {std::string("rv_open"), std::string("rv_unread")})
    bank.add(rovik_id, {rovik_id, RIDER.steam, DRIVER.steam, "reserved", 250});
  test_support::MqttTestClient listener(broker.uri(), "rider-listener");
  ASSERT_EQ(listener.connect(RIDER.user(), RIDER.password(), broker.ca_file().string()), 0);
  ASSERT_EQ(listener.subscribe(std::string(ROOT) + "/payments/" + RIDER.handle() + "/+/+"), 1);
  driver.boot();
  ASSERT_TRUE(frames_until([&] { return driver.app->engine()->ready(); }));

  std::map<std::string, store::Row> by_reference;
  for (const store::Row& row : driver.journal())
    by_reference[row.get<std::string>("rovik_id")] = row;
  for (const char* rovik_id : {"rv_paid", "rv_open", "rv_unread"}) {
    ASSERT_TRUE(by_reference.contains(rovik_id)) << rovik_id;
    EXPECT_TRUE(bank::is_packet_row(by_reference[rovik_id])) << rovik_id;
  }
  EXPECT_EQ(by_reference["rv_paid"].get<std::string>("state"), "settled");
  EXPECT_EQ(by_reference["rv_open"].get<std::string>("state"), "reported_reserved");
  const Json unreadable = Json::parse(by_reference["rv_unread"].get<std::string>("packet_ride"));
  EXPECT_EQ(unreadable, (Json{{"id", unread}, {"rider", RIDER.handle()}}));
  EXPECT_THROW(rides::check_ride(unreadable), std::exception);
  EXPECT_NO_THROW(
      rides::check_ride(Json::parse(by_reference["rv_open"].get<std::string>("packet_ride"))));

  // The bank page lists both trip receipts beside the copies, and offers a refund only.
  {
    driver.host.page = "bank";
    bank::BankApp bank_page(driver.host, {.ledger = driver.ledger_store});
    bank_page.set_identity(DRIVER.identity());
    ASSERT_TRUE(bank_page.history());
    std::set<std::string> receipts;
    for (const store::Row& receipt : bank_page.rides())
      receipts.insert(receipt.get<std::string>("ride_id"));
    EXPECT_TRUE(receipts.contains(paid));
    EXPECT_TRUE(receipts.contains(open));
    for (const char* rovik_id : {"rv_open", "rv_unread"})
      EXPECT_EQ(bank_page.payment_action(by_reference[rovik_id]), "refund") << rovik_id;
    bank_page.close();
    driver.host.page = "rovik";
  }
  for (const char* rovik_id : {"rv_unread", "rv_open"}) {
    const store::Row refunded =
        driver.recover_from_bank_page(by_reference[rovik_id].get<std::int64_t>("local_id"));
    EXPECT_EQ(refunded.get<std::string>("state"), "refunded") << rovik_id;
  }
  // The frames hand the refunded and the settled copies back, the newest row first in each
  // pass: once the open trip's receipt is seen, the unreadable one would have come before it.
  std::set<std::string> handed_back;
  ASSERT_TRUE(frames_until([&] {
    while (auto message = listener.next_message(0ms))
      handed_back.insert(message->topic.substr(message->topic.rfind('/') + 1));
    return handed_back.contains("rv_open") && handed_back.contains("rv_paid");
  })) << driver.app->error();
  EXPECT_FALSE(handed_back.contains("rv_unread"));
  EXPECT_EQ(driver.app->error(), "");
  EXPECT_EQ(requests_for("/api/v2/wendral/rovik_settle", "rv_open"), 0);
  EXPECT_EQ(bank.moves("refunded"), 2);
  // The finished trip the store kept as its ride's own row is settled by the frames, once.
  EXPECT_TRUE(frames_until([&] {
    return requests_for("/api/v2/wendral/rovik_settle", "rv_done") == 1 &&
           driver.row_of(std::string(32, 'f'))->get<std::string>("state") != "submitting";
  }));
  EXPECT_EQ(driver.row_of(std::string(32, 'f'))->get<std::string>("final_action"), "settle");
}

// The rider of a finished trip, from a second client of its own, offers the driver a new ride
// under that trip's ride ID just as the driver completes it, and withdraws the offer. The offer
// never stands in for the trip the driver took: the trip is settled, never refunded.
TEST_F(RovikTwoPhones, ARidersNewOfferUnderItsFinishedTripsIdNeverRefundsThatTrip) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const Json real = rider.app->engine()->ride();
  const std::string ride_id = real["id"].get<std::string>();
  ASSERT_NO_FATAL_FAILURE(drive_to_the_drop_off());

  test_support::MqttTestClient again(broker.uri(), "rider-second-client");
  ASSERT_EQ(again.connect(RIDER.user(), RIDER.password(), broker.ca_file().string()), 0);
  Json offer = rides::wire_ride(real);
  offer["offer"] = std::string(31, 'c') + "2";
  offer["expires"] = clock.wall_seconds() + 20;
  // The offer waits in the driver's transport while the driver completes the trip.
  const std::size_t queued = driver.app->transport().waiting_events();
  says(again, RIDER, DRIVER, "offer", offer);
  ASSERT_TRUE(waiting(driver, queued + 1));
  driver.press("Complete ride");
  ASSERT_EQ(driver.state(), "completed") << driver.app->error();
  // The next frame drops it: it names a ride of that rider this phone took.
  ASSERT_TRUE(frames_until([&] { return driver.app->transport().waiting_events() == 0; }));
  says(again, RIDER, DRIVER, "cancel", offer);
  ASSERT_TRUE(frames_until([&] {
    const auto row = driver.app->payments().row(ride_id, RIDER.handle());
    return row && bank::is_final_payment(row->get<std::string>("state"));
  })) << driver.state()
      << " " << driver.app->error() << traffic();
  EXPECT_EQ(driver.state(), "completed");
  EXPECT_EQ(driver.app->payments().row(ride_id, RIDER.handle())->get<std::string>("state"),
            "settled");
  EXPECT_EQ(bank.moves("settled"), 1);
  EXPECT_EQ(bank.moves("refunded"), 0);
  const auto saved =
      bank::PaymentLedger(driver.ledger).session(DRIVER.identity(), ride_id, RIDER.handle());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["state"], "completed");
  EXPECT_EQ((*saved)["offer"], real["offer"]);
}

// How a paid ride ends on the driver's phone while new offers wait in its transport, all taken
// by the same frame: the ride's end is a thing of the past by the time the payments look.
struct RideEnd {
  std::string name;
  bool completed;           // the driver completes the trip; else the rider cancels before pickup
  const Account* offerer;   // who offers the driver a new ride meanwhile, from its own client
  bool under_the_trips_id;  // that offer names the trip's own ride ID
  bool withdrawn_first;     // before it, one more offer and its withdrawal wait in the same frame
  bool lapses;              // the offer shown lapses in the end; else the driver declines it
};

void PrintTo(const RideEnd& row, std::ostream* out) { *out << row.name; }

class RovikRideEnds : public RovikTwoPhones, public ::testing::WithParamInterface<RideEnd> {};

// The trip's end is acted on whatever the frame took after it: both rows end final after one
// bank move, the trip's receipt is kept when it started, the new offer is shown, and the rider
// books again.
TEST_P(RovikRideEnds, TheEndOfAPaidRideIsActedOnWhateverOfferArrivesInTheSameFrame) {
  const RideEnd& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(assign());
  const Json trip = rider.app->engine()->ride();
  const std::string ride_id = trip["id"].get<std::string>();
  if (row.completed) {
    ASSERT_NO_FATAL_FAILURE(drive_to_the_drop_off());
  }

  std::optional<test_support::MqttTestClient> second;
  test_support::MqttTestClient* client = &stranger_client();
  if (row.offerer == &RIDER) {
    second.emplace(broker.uri(), "rider-second-client");
    ASSERT_EQ(second->connect(RIDER.user(), RIDER.password(), broker.ca_file().string()), 0);
    client = &*second;
  }
  const auto offer_of = [&](const std::string& id, const std::string& serial) {
    Json ride = stranger_ride(DRIVER, id, serial, rides::wire_ride(trip));
    ride["rider"] = row.offerer->handle();
    return ride;
  };
  const Json shown = offer_of(row.under_the_trips_id ? ride_id : std::string(31, 'd') + "1",
                              std::string(31, 'c') + "1");

  // No frame runs until the ride has ended and everything after it waits on the driver's phone.
  std::size_t queued = driver.app->transport().waiting_events();
  if (!row.completed) {
    rider.app->action([&] { rider.app->engine()->cancel("Changed my mind"); });
    ASSERT_TRUE(waiting(driver, ++queued)) << "the rider's cancellation";
  }
  if (row.withdrawn_first) {
    const Json first = offer_of(std::string(31, 'd') + "2", std::string(31, 'c') + "2");
    says(*client, *row.offerer, DRIVER, "offer", first);
    says(*client, *row.offerer, DRIVER, "cancel", first);
    queued += 2;
  }
  says(*client, *row.offerer, DRIVER, "offer", shown);
  ASSERT_TRUE(waiting(driver, ++queued));
  if (row.completed) {
    driver.press("Complete ride");
    ASSERT_EQ(driver.state(), "completed") << driver.app->error();
  }

  // The offer is shown, at once or a frame later.
  const auto offer_shown = [&] {
    return driver.state() == "offered" && driver.app->engine()->ride()["id"] == shown["id"] &&
           rider_of(driver) == row.offerer->handle();
  };
  ASSERT_TRUE(frames_until(offer_shown)) << driver.state() << " " << driver.app->error();
  driver.draw();
  save_screen("offer_shown");

  // Both rows end final after one move of the bank's money.
  const std::string end = row.completed ? "settled" : "refunded";
  ASSERT_TRUE(frames_until([&] {
    const auto own = driver.app->payments().row(ride_id, RIDER.handle());
    return own && bank::is_final_payment(own->get<std::string>("state")) &&
           bank::is_final_payment(rider.row_of(ride_id)->get<std::string>("state"));
  })) << driver.app->payments().row(ride_id, RIDER.handle())->get<std::string>("state")
      << " " << driver.app->error() << traffic();
  EXPECT_EQ(driver.app->payments().row(ride_id, RIDER.handle())->get<std::string>("state"), end);
  EXPECT_EQ(rider.row_of(ride_id)->get<std::string>("state"), end);
  EXPECT_EQ(bank.moves(end), 1);
  EXPECT_EQ(bank.moves("settled") + bank.moves("refunded"), 1);
  const auto saved =
      bank::PaymentLedger(driver.ledger).session(DRIVER.identity(), ride_id, RIDER.handle());
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["state"], row.completed ? "completed" : "cancelled");
  EXPECT_EQ((*saved)["offer"], trip["offer"]);
  // A started trip keeps its receipt on both phones; one called off before the pickup, none.
  for (Phone* phone : {&driver, &rider}) {
    const std::vector<store::Row> receipts = receipts_of(*phone);
    ASSERT_EQ(receipts.size(), row.completed ? 1u : 0u) << phone->account.name;
    if (row.completed) {
      EXPECT_EQ(receipts[0].get<std::string>("ride_id"), ride_id);
      EXPECT_EQ(receipts[0].get<std::string>("rider"), RIDER.handle());
      EXPECT_EQ(receipts[0].get<std::string>("outcome"), "completed");
    }
  }
  EXPECT_TRUE(offer_shown()) << "still up while the payments finished";
  EXPECT_EQ(driver.app->error(), "");

  // The offer goes, and the rider books its next ride.
  if (row.lapses) {
    clock.skip(21);
    ASSERT_TRUE(frames_until([&] { return driver.state() == "expired"; })) << driver.state();
  } else {
    driver.app->action([&] { driver.app->engine()->decline(); });
    ASSERT_EQ(driver.state(), "declined");
  }
  ASSERT_TRUE(
      frames_until([&] { return rider.app->engine()->drivers().contains(DRIVER.handle()); }));
  expect_next_booking_accepted();
  EXPECT_EQ(bank.moves("settled") + bank.moves("refunded"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RovikRideEnds,
    ::testing::Values(RideEnd{"completed_while_a_stranger_offers_another_ride", true, &STRANGER,
                              false, false, true},
                      RideEnd{"completed_while_a_stranger_offers_under_the_trips_id", true,
                              &STRANGER, true, false, false},
                      RideEnd{"completed_while_the_trips_rider_offers_a_new_ride", true, &RIDER,
                              false, false, false},
                      RideEnd{"completed_while_a_stranger_offers_withdraws_and_offers_again", true,
                              &STRANGER, false, true, false},
                      RideEnd{"cancelled_before_the_pickup_while_a_stranger_offers", false,
                              &STRANGER, false, false, false}),
    [](const ::testing::TestParamInfo<RideEnd>& row) { return row.param.name; });

// Someone who knows the ride's reservation reference, its rider and its driver sends the rider
// "settled" notices naming itself the ride's driver. None makes the rider ask the bank, so none
// spends the row's re-checks: the real driver's refund later frees the fare for the next ride.
TEST_F(RovikTwoPhones, AStrangersSettledNoticesSpendNoneOfTheRidersReChecks) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const Json ride = rider.app->engine()->ride();
  const std::string ride_id = ride["id"].get<std::string>();
  const store::Row reserved = *rider.row_of(ride_id);
  const std::string rovik_id = reserved.get<std::string>("rovik_id");
  const auto reserves = [&] { return requests_to("/api/v2/wendral/rovik_reserve"); };
  const int reserved_once = reserves();
  test_support::MqttTestClient& stranger = stranger_client();
  ASSERT_EQ(stranger.subscribe(std::string(ROOT) + "/inbox/" + STRANGER.handle() + "/+"), 1);
  Json wire = rides::wire_ride(ride);
  wire["driver"] = STRANGER.handle();
  const auto [notice_topic, notice] = settled_notice(STRANGER, rovik_id, ride, wire);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(stranger.publish(notice_topic, notice), 0);
    // An offer behind the notice: once the busy rider has declined it, the notice was handled.
    const std::string suffix = std::to_string(10 + i);
    const Json marker =
        stranger_ride(RIDER, std::string(30, '9') + suffix, std::string(30, '8') + suffix);
    stranger_says(RIDER, "offer", marker);
    bool declined = false;
    ASSERT_TRUE(frames_until([&] {
      while (auto message = stranger.next_message(0ms)) {
        const Json packet = Json::parse(message->payload, nullptr, false);
        declined = declined || (packet.is_object() && packet.value("kind", "") == "decline" &&
                                packet.value("offer", "") == marker["offer"]);
      }
      return declined;
    })) << i;
    EXPECT_TRUE(rider.app->payments().pending_checks().empty()) << i;
  }
  EXPECT_EQ(reserves(), reserved_once) << "no notice made the rider ask the bank";
  EXPECT_EQ(rider.row_of(ride_id)->get<std::int64_t>("reserve_attempts"),
            reserved.get<std::int64_t>("reserve_attempts"));
  EXPECT_EQ(rider.state(), "assigned");

  ASSERT_NO_FATAL_FAILURE(rider_cancels_and_is_refunded(ride_id));
  ASSERT_TRUE(
      frames_until([&] { return rider.app->engine()->drivers().contains(DRIVER.handle()); }));
  expect_next_booking_accepted();
}

// The ride's own driver, from a second client of its account, sends the rider ten "settled"
// notices a minute apart before it settles anything. Each makes the rider ask the bank, which
// answers that the fare is still reserved; none of those answers spends one of the row's
// attempts, so the driver's real refund afterwards is learned and frees the rider's next ride.
TEST_F(RovikTwoPhones, TheDriversFalseNoticesNeverKeepTheRiderFromTheBanksAnswer) {
  ASSERT_NO_FATAL_FAILURE(assign());
  const Json ride = rider.app->engine()->ride();
  const std::string ride_id = ride["id"].get<std::string>();
  const store::Row reserved = *rider.row_of(ride_id);
  const std::string rovik_id = reserved.get<std::string>("rovik_id");
  const auto reserves = [&] { return requests_to("/api/v2/wendral/rovik_reserve"); };
  test_support::MqttTestClient as_driver(broker.uri(), "driver-second-client");
  ASSERT_EQ(as_driver.connect(DRIVER.user(), DRIVER.password(), broker.ca_file().string()), 0);
  const auto [notice_topic, notice] =
      settled_notice(DRIVER, rovik_id, ride, rides::wire_ride(ride));
  for (int i = 0; i < 10; ++i) {
    const int before = reserves();
    EXPECT_EQ(as_driver.publish(notice_topic, notice), 0);
    ASSERT_TRUE(frames_until([&] {
      return reserves() == before + 1 && !rider.app->payments().busy();
    })) << i
        << traffic();
    EXPECT_EQ(rider.row_of(ride_id)->get<std::string>("state"), "reserved") << i;
    EXPECT_EQ(rider.row_of(ride_id)->get<std::int64_t>("reserve_attempts"),
              reserved.get<std::int64_t>("reserve_attempts"))
        << i;
    // A minute passes, in steps the phones' heartbeats keep the ride through.
    for (int step = 0; step < 3; ++step) {
      clock.skip(20.5);
      const double skipped = clock.wall_seconds();
      ASSERT_TRUE(frames_until([&] {
        return rider.app->engine()->ride().value("last_peer", 0.0) >= skipped &&
               driver.app->engine()->ride().value("last_peer", 0.0) >= skipped;
      })) << i;
    }
  }
  EXPECT_EQ(rider.state(), "assigned");
  EXPECT_EQ(bank.moves("settled") + bank.moves("refunded"), 0);

  ASSERT_NO_FATAL_FAILURE(rider_cancels_and_is_refunded(ride_id));
  ASSERT_TRUE(
      frames_until([&] { return rider.app->engine()->drivers().contains(DRIVER.handle()); }));
  expect_next_booking_accepted();
}

}  // namespace
}  // namespace wendral::rides
