// A paid trip that ends cancelled after its pickup, by every way in, over mosquitto (TLS, the
// rides access list, one login per account) with the real ride engines, payment stores on disk
// and the bank on the HTTPS fixture: the driver's phone loses its broker connection or its
// position for a moment, its app closes, its account changes, or the rider's phone goes; with
// and without another trip driven afterwards, a restart of the driver's process killed by
// SIGKILL, and the rider's phone offline meanwhile; or the driver's connection stays down and
// its bank page settles the trip. A trip brought back within the run while the rider's phone
// never heard of its cancel goes on and completes; any other ends early, on both phones. Each row
// ends with both rows final after one move of the bank's money, the trip receipt on both phones
// and the rider's next booking taken.
//
// A killed driver runs in a process of its own (this program again, as the crash tests start
// their children) until it dies; the parent then starts the driver's phone on the same store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_receipts.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "platform/scoped_environment.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "rides/two_phones.h"
#include "support/https_server.h"
#include "support/journal_crash.h"
#include "support/mqtt_broker.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;
using namespace std::chrono_literals;
using namespace two_phones;

// How the trip under way ends cancelled after its pickup.
enum class Way {
  lost_connection,  // the driver's broker connection breaks
  long_loss,        // the driver's broker connection is down for 3 s, past the cancel's resend
  stale_position,   // the driver's own position is 13 s old for one frame
  app_closed,       // the driver closes Rovik and opens it again
  account_changed,  // another account signs in on the driver's phone, then the driver again
  rider_gone,       // the rider's phone dies mid-trip
  bank_page,        // the driver's connection stays down; its bank page settles the trip and the
                    // phone restarts without a ride
};

struct Row {
  std::string name;
  Way way;
  bool another_trip;           // the driver's phone drives another paid trip afterwards
  bool restart;                // the driver's process is killed (SIGKILL) after the way in
  bool rider_offline;          // the rider's phone is away while the driver finishes the trip
  bool rider_unready = false;  // the rider's phone comes back without a fix of its own until its
                               // bank has answered the driver's final receipt
  bool driver_stays = false;   // bank_page: the driver's phone is not restarted; its connection
                               // comes back within the run
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const std::vector<Row>& rows() {
  static const std::vector<Row> all = {
      {"connection_lost", Way::lost_connection, false, false, false},
      {"connection_lost_another_trip_rider_offline", Way::lost_connection, true, false, true},
      {"connection_lost_killed", Way::lost_connection, false, true, false},
      {"connection_down_for_seconds", Way::long_loss, false, false, false},
      {"stale_position", Way::stale_position, false, false, false},
      {"stale_position_killed_rider_offline", Way::stale_position, false, true, true},
      {"stale_position_killed_rider_back_unready", Way::stale_position, false, true, true, true},
      {"app_closed", Way::app_closed, false, false, false},
      {"app_closed_another_trip_rider_offline", Way::app_closed, true, false, true},
      {"account_changed_another_trip", Way::account_changed, true, false, false},
      {"account_changed_killed_rider_offline", Way::account_changed, false, true, true},
      {"rider_gone", Way::rider_gone, false, false, true},
      {"rider_gone_another_trip_killed", Way::rider_gone, true, true, true},
      {"settled_from_the_bank_page", Way::bank_page, false, false, false},
      {"settled_from_the_bank_page_in_the_run", Way::bank_page, false, false, false, false, true},
  };
  return all;
}

// Each row's accounts, so that no retained packet of one row reaches another's phones: its rider,
// its driver, the other account of the driver's phone and a second rider.
enum Role { RIDER = 0, DRIVER = 1, OTHER = 2, SECOND = 3 };
constexpr const char* ROLE_NAMES[] = {"rider", "driver", "other", "second"};

const std::vector<Account>& accounts() {
  static const std::vector<Account> all = [] {
    std::vector<Account> made;
    for (std::size_t row = 0; row < rows().size(); ++row) {
      for (int role = RIDER; role <= SECOND; ++role) {
        const std::string steam = std::to_string(76561197970000000LL + 10 * row + role);
        made.push_back({ROLE_NAMES[role] + std::to_string(row),
                        std::to_string(5000 + 10 * row + role), steam, "tok-" + steam});
      }
    }
    return made;
  }();
  return all;
}
const Account& account(std::size_t row, Role role) { return accounts()[4 * row + role]; }

const Account* account_of(const test_support::RecordedRequest& request) {
  const std::string token = request.header("x-api-key").value_or("");
  for (const Account& a : accounts()) {
    if (a.token == token) return &a;
  }
  return nullptr;
}

// What the parent hands its killed driver.
constexpr const char* ROW_VARIABLE = "WENDRAL_TRIP_ROW";
constexpr const char* STORE_VARIABLE = "WENDRAL_TRIP_STORE";
constexpr const char* BROKER_VARIABLE = "WENDRAL_TRIP_BROKER_PORT";
constexpr const char* BROKER_CA_VARIABLE = "WENDRAL_TRIP_BROKER_CA";
constexpr const char* SERVER_VARIABLE = "WENDRAL_TRIP_SERVER_PORT";
constexpr const char* SERVER_CA_VARIABLE = "WENDRAL_TRIP_SERVER_CA";
// Files in the crash folder: the child's trip is under way; the parent did its part of the way in.
constexpr const char* ON_TRIP_MARK = "on-trip";
constexpr const char* GO_MARK = "go";

void route_api(int port, const std::string& ca_file) {
  for (const std::string_view host : {core::build_hosts::SERVICE_HOST, core::build_hosts::API_HOST})
    api::test_route::route_to_loopback(std::string(host), port, ca_file);
}

constexpr const char* PEER_LEFT = "The other player left or cancelled during the trip.";
constexpr const char* PEER_STALE = "The other phone's location is stale.";
constexpr const char* RIDER_TOLD = "The rider's phone was told this trip was cancelled.";
constexpr const char* TRIP_RESTORED =
    "This trip was restored after a restart; what the rider's phone did meanwhile is not known.";
constexpr const char* ACCOUNT_LEFT =
    "The driver's account left the driver's phone during the trip. The fare is settled once that "
    "account signs in there again.";
constexpr const char* FARE_PAID =
    "Ride ended by your driver. Your driver was paid the quoted fare; see Coffra.";

// The warning the driver's trip carries once it is on its way again, empty when it simply goes
// on (or, for another account, never comes back): brought back after a restart, nothing tells
// what the rider's phone did meanwhile until it answers; brought back within the run, only the
// rider's answer to the cancel does.
std::string warning_of(const Row& row) {
  if (row.way == Way::account_changed) return "";
  if (row.restart || row.way == Way::app_closed) return TRIP_RESTORED;
  if (row.way == Way::rider_gone || row.rider_offline) return PEER_STALE;
  if (row.way == Way::stale_position) return RIDER_TOLD;
  return "";
}

// The killed driver: this program again, running the driver's phone of the parent's row from
// its start until the way in, then dying at once.
class RovikCancelledTripDriver : public testing::TkTest {};

TEST_F(RovikCancelledTripDriver, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  const std::size_t index = std::stoul(std::getenv(ROW_VARIABLE));
  const Row& row = rows().at(index);
  route_api(std::stoi(std::getenv(SERVER_VARIABLE)), std::getenv(SERVER_CA_VARIABLE));
  api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST),
                                          std::stoi(std::getenv(BROKER_VARIABLE)),
                                          std::getenv(BROKER_CA_VARIABLE));
  SharedClock clock;
  Phone driver(interp, account(index, DRIVER), clock, ".driver",
               std::filesystem::path(std::getenv(STORE_VARIABLE)));
  driver.place(1100, 1000);
  driver.boot();
  const std::vector<Phone*> phones{&driver};
  ASSERT_NO_FATAL_FAILURE(drive_to_pickup(phones, driver));
  test_support::write_text_file(child.folder() / ON_TRIP_MARK, "");
  ASSERT_TRUE(
      frames_until(phones, [&] { return std::filesystem::exists(child.folder() / GO_MARK); }));
  switch (row.way) {
    case Way::lost_connection:  // the parent cut the connection
      ASSERT_TRUE(frames_until(phones, [&] { return driver.state() == "cancelled"; }));
      break;
    case Way::stale_position:
      stale_frame(driver);
      ASSERT_EQ(driver.state(), "cancelled");
      break;
    case Way::account_changed:
      driver.sign_in(account(index, OTHER));
      break;
    case Way::rider_gone:  // the parent's rider died; its position goes stale here
      clock.skip(13);
      ASSERT_TRUE(frames_until(phones, [&] {
        return driver.app->engine()->safety_issue() == "The other phone's location is stale.";
      }));
      break;
    case Way::app_closed:
    case Way::long_loss:
    case Way::bank_page:
      FAIL() << "no killed driver";
  }
  child.reach(test_support::KillPoint::prepared);
  FAIL() << "still alive";
}

class RovikCancelledTrips : public testing::TkTest, public ::testing::WithParamInterface<Row> {
 protected:
  // One broker, bank and relay for the whole program: each row has accounts of its own.
  static void SetUpTestSuite() { suite_ = std::make_unique<Services>(accounts(), account_of); }
  static void TearDownTestSuite() { suite_.reset(); }

  RovikCancelledTrips()
      : index(static_cast<std::size_t>(
            std::find_if(rows().begin(), rows().end(),
                         [&](const Row& r) { return r.name == GetParam().name; }) -
            rows().begin())),
        row(GetParam()) {
    const auto route = suite_->server.route(core::build_hosts::API_HOST);
    route_api(route.port, route.ca_file);
    environment.set(core::os::HOME_VARIABLE, home.path().string());
    give_straight_roads(rider, rider_gps);
    give_straight_roads(second, second_gps);
    rider.place(1000, 1000);
    driver.place(1100, 1000);
    second.place(1050, 1000);
    // The rider connects to the broker itself; the driver's phone through the relay, which cuts
    // only the connections that pass it.
    suite_->route_broker(suite_->broker.port());
    rider.boot();
    EXPECT_TRUE(frames_until({&rider}, [&] { return rider.app->transport().online(); }))
        << rider.app->transport().status();
    suite_->route_broker(suite_->relay.port());
  }
  ~RovikCancelledTrips() override {
    close_phones({&rider, &driver, &second});
    rider.host.gps_controller = nullptr;
    second.host.gps_controller = nullptr;
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  bool frames_until(const std::vector<Phone*>& phones, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = 20s) {
    return two_phones::frames_until(phones, done, limit);
  }
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return frames_until({&rider, &driver, &second}, done, limit);
  }
  void book(Phone& who) { two_phones::book({&rider, &driver, &second}, who); }
  void book_the_driver(Phone& who) {
    two_phones::book_the_driver({&rider, &driver, &second}, who, driver);
  }
  // The driver's phone drives `who`'s booked ride from the offer to its completion at the
  // drop-off; both rows of it end settled.
  void drive_a_whole_trip(Phone& who) {
    if (!who.app) {
      who.boot();
      ASSERT_TRUE(frames_until([&] { return who.app->transport().online(); }));
    }
    ASSERT_NO_FATAL_FAILURE(book_the_driver(who));
    ASSERT_NO_FATAL_FAILURE(drive_to_pickup({&rider, &driver, &second}, driver));
    ASSERT_TRUE(frames_until([&] { return who.state() == "on_trip"; }));
    const std::string trip = who.app->engine()->ride()["id"].get<std::string>();
    const double x = driver.host.own_position->x;
    who.place(1000, 9000);
    driver.place(1000, 9000);
    ASSERT_TRUE(frames_until([&] { return !driver.app->engine()->completion_issue(); }));
    driver.press("Complete ride");
    ASSERT_EQ(driver.state(), "completed") << driver.app->error();
    ASSERT_TRUE(frames_until([&] {
      const auto own = who.row_of(trip);
      return own && own->get<std::string>("state") == "settled";
    })) << who.state();
    who.place(1000, 1000);
    driver.place(x, 1000);
  }
  // The rider's trip until both phones hold it under way.
  void trip_under_way() {
    ASSERT_NO_FATAL_FAILURE(book_the_driver(rider));
    ASSERT_NO_FATAL_FAILURE(drive_to_pickup({&rider, &driver}, driver));
    ASSERT_TRUE(frames_until([&] { return rider.state() == "on_trip"; }));
  }
  // The killed driver's run: its process drives the trip from its start to the way in and dies;
  // the rider's frames run meanwhile.
  void trip_under_way_in_a_killed_process() {
    platform::testing::ScopedEnvironment handed;
    handed.set(ROW_VARIABLE, std::to_string(index));
    handed.set(STORE_VARIABLE, (driver.home / "profile" / "banking.sqlite3").string());
    handed.set(BROKER_VARIABLE, std::to_string(suite_->relay.port()));
    handed.set(BROKER_CA_VARIABLE, suite_->broker.ca_file().string());
    const auto route = suite_->server.route(core::build_hosts::API_HOST);
    handed.set(SERVER_VARIABLE, std::to_string(route.port));
    handed.set(SERVER_CA_VARIABLE, route.ca_file);
    test_support::CrashBench bench;
    std::atomic<int> status = -1;
    std::thread waiter([&] {
      status =
          bench.kill_child("RovikCancelledTripDriver.Child", test_support::KillPoint::prepared);
    });
    const auto ended = [&] { return status.load() != -1; };
    const bool booked = frames_until(
        {&rider},
        [&] { return ended() || rider.app->engine()->drivers().contains(driver.account.handle()); },
        30s);
    if (booked && !ended()) book(rider);
    const bool under_way = frames_until(
        {&rider},
        [&] {
          return ended() || (rider.state() == "on_trip" &&
                             std::filesystem::exists(bench.folder() / ON_TRIP_MARK));
        },
        30s);
    if (under_way && !ended()) {
      if (row.way == Way::lost_connection) suite_->relay.cut();
      if (row.way == Way::rider_gone) rider.kill();
      test_support::write_text_file(bench.folder() / GO_MARK, "");
    }
    // A child that never ends holds the join below: it says so first, where the report shows it.
    if (!frames_until({&rider}, ended, 40s)) {
      ADD_FAILURE() << "the driver's child has not ended (booked " << booked << ", under way "
                    << under_way << "); waiting for it";
    }
    waiter.join();
    ASSERT_TRUE(under_way) << rider.state() << " " << rider.app->error();
    ASSERT_EQ(status.load(), test_support::killed_by_sigkill);
    driver.boot();
  }
  // The driver's trip on its way again: brought back, or still with its rider gone.
  void trip_back(const std::string& trip) {
    ASSERT_TRUE(frames_until([&] {
      return driver.state() == "on_trip" && driver.app->engine()->ride()["id"] == trip;
    })) << driver.state()
        << " " << driver.app->engine()->message();
  }
  // The trip brought back within the run while the rider's phone never heard of its cancel goes
  // on for both phones: the rider's never leaves its trip, the driver's says what happened, and
  // the trip completes at the drop-off.
  void complete_the_trip_brought_back(const std::string& trip) {
    bool rider_left = false;
    const auto rider_on_trip = [&] {
      rider_left = rider_left || rider.state() != "on_trip";
      return !rider_left;
    };
    ASSERT_NO_FATAL_FAILURE(trip_back(trip));
    EXPECT_TRUE(rider_on_trip());
    // Well past the moment the old cancel's repetition would have reached the rider.
    EXPECT_FALSE(frames_until([&] { return !rider_on_trip() || driver.state() != "on_trip"; }, 5s));
    EXPECT_FALSE(rider_left) << rider.app->engine()->message();
    EXPECT_EQ(driver.app->engine()->message(), "Connection lost for a moment; the trip goes on.");
    EXPECT_EQ(rider.app->engine()->message(), "Ride in progress");
    for (Phone* phone : {&driver, &rider}) {
      phone->draw();
      EXPECT_EQ(phone->text("trip_heading"), "You\u2019re on a ride") << phone->account.name;
    }
    EXPECT_EQ(driver.text("safety").substr(0, 15), "Ride checks OK.");
    save_screen("driver_trip_goes_on");
    rider.place(1000, 9000);
    driver.place(1000, 9000);
    ASSERT_TRUE(frames_until([&] { return !driver.app->engine()->completion_issue(); }));
    driver.press("Complete ride");
    ASSERT_EQ(driver.state(), "completed") << driver.app->error();
    EXPECT_TRUE(frames_until([&] { return rider.state() == "completed"; })) << rider.state();
  }
  // The driver's trip on its way again with `warning`: it lasts 15 s, then the driver ends the
  // trip early.
  void end_the_trip_early(const std::string& trip, const std::string& expected) {
    ASSERT_NO_FATAL_FAILURE(trip_back(trip));
    if (expected == PEER_STALE) {
      clock.skip(13);
      ASSERT_TRUE(frames_until([&] { return driver.app->engine()->safety_issue() == PEER_STALE; }));
    }
    // A restored trip's rider phone that holds it cancelled answers its packets with a cancel:
    // what it did is known then.
    std::string warning = expected;
    ASSERT_TRUE(frames_until([&] {
      warning = driver.app->engine()->safety_issue();
      return warning == expected || (expected == TRIP_RESTORED && warning == PEER_LEFT &&
                                     rider.app && rider.state() == "cancelled");
    })) << driver.app->engine()->safety_issue();
    driver.draw();
    EXPECT_EQ(driver.text("safety").substr(0, warning.size()), warning);
    if (warning == RIDER_TOLD) {
      // Both phones show the early end as what follows.
      EXPECT_EQ(driver.app->engine()->message(),
                "Live position lost for a moment, and the rider's phone was told the trip was "
                "cancelled. End the ride early once the warning allows.");
      EXPECT_EQ(rider.state(), "cancelled");
      EXPECT_EQ(rider.app->engine()->message(),
                "Your driver's phone stopped this trip. It ends once that phone is back and your "
                "driver completes it or ends it early; the quoted fare stays reserved until "
                "then.");
      rider.draw();
      EXPECT_EQ(rider.text("trip_heading"), "Waiting for your driver\u2019s phone");
      EXPECT_FALSE(rider.app->button_named("Back to Rovik")) << "the trip has not ended";
    } else if (warning == PEER_LEFT || warning == TRIP_RESTORED) {
      EXPECT_EQ(driver.app->engine()->ride().value("peer_end_requested", false), true);
    }
    if (warning != PEER_STALE) {
      // The rider's phone holds the trip cancelled, or may: it only ends early, as the page says
      // before anything is pressed.
      driver.draw();
      EXPECT_EQ(driver.app->widget("complete_button")->cget("-state").to_string(), "disabled");
      EXPECT_EQ(driver.text("safety").substr(0, warning.size() + 30),
                warning + " This trip can only end early.");
    }
    save_screen("driver_trip_back");
    clock.skip(16);
    ASSERT_TRUE(frames_until([&] { return driver.app->engine()->early_end_remaining() == 0; }));
    driver.app->early_reason().set("Connection lost during the trip");
    driver.press("End ride early");
    ASSERT_EQ(driver.state(), "ended_early") << driver.app->error();
  }
  // The driver's connection breaks during the trip and stays down, so the rider's phone never
  // hears of the cancel; the driver settles the trip from the bank page and its phone restarts
  // without a ride, or (staying) gets its connection back: its fare is no longer open, so the
  // trip ends early there and stays ended. The rider's phone learns from the bank that the fare
  // is paid and ends the trip early too: both receipts say it ended early.
  void settled_from_the_bank_page() {
    const Account& driver_account = account(index, DRIVER);
    Bank& bank = suite_->bank;
    driver.boot();
    ASSERT_NO_FATAL_FAILURE(trip_under_way());
    const std::string trip = rider.app->engine()->ride()["id"].get<std::string>();
    suite_->relay.drop_upstream(true);
    suite_->relay.cut();
    ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; }));
    EXPECT_EQ(rider.state(), "on_trip");
    const auto own = driver.row_of(trip);
    ASSERT_TRUE(own);
    EXPECT_EQ(
        driver.recover_from_bank_page(own->get<std::int64_t>("local_id")).get<std::string>("state"),
        "settled");
    EXPECT_EQ(bank.moves_of(driver_account.steam, "settled"), 1);
    if (row.driver_stays) {
      suite_->relay.drop_upstream(false);
      suite_->relay.cut();
      ASSERT_TRUE(frames_until([&] { return driver.app->engine()->ready(); }));
      ASSERT_TRUE(frames_until([&] { return driver.state() == "ended_early"; }))
          << driver.state() << " " << driver.app->engine()->message();
      EXPECT_EQ(driver.app->engine()->message(),
                "Ride ended early. " + std::string(bank::SETTLED_TRIP_REASON));
      EXPECT_FALSE(frames_until([&] { return driver.state() != "ended_early"; }, 3s))
          << driver.state() << " " << driver.app->engine()->message();
    } else {
      driver.kill();
      suite_->relay.drop_upstream(false);
      suite_->relay.cut();
      driver.boot();
      ASSERT_TRUE(frames_until([&] { return driver.app->payments().restore_done(); }));
      EXPECT_FALSE(driver.app->engine()->ride().is_object()) << driver.state();
    }

    // The driver's phone back in the run answers the rider's trip with a cancel first: the rider's
    // trip waits for it until the bank's answer ends it.
    ASSERT_TRUE(frames_until([&] {
      return !rider.app->engine()->busy() && !rider.app->engine()->awaiting_driver();
    })) << rider.app->engine()->message();
    EXPECT_EQ(rider.state(), "ended_early");
    EXPECT_FALSE(rider.app->engine()->busy());
    EXPECT_EQ(rider.app->engine()->message(), FARE_PAID);
    rider.draw();
    EXPECT_EQ(rider.text("trip_heading"), "Ride ended early");
    EXPECT_NE(rider.text("trip_details").find(FARE_PAID), std::string::npos);
    EXPECT_EQ(rider.text("payment"), "Driver paid");
    save_screen("rider_fare_paid");
    const std::vector<store::Row> ridden = rider.receipts_of(trip);
    ASSERT_EQ(ridden.size(), 1u);
    EXPECT_EQ(ridden[0].get<std::string>("outcome"), "ended_early");
    EXPECT_EQ(ridden[0].get<std::string>("reason"),
              "Your driver closed the trip while this phone could not hear it.");
    const std::vector<store::Row> driven = driver.receipts_of(trip);
    ASSERT_EQ(driven.size(), 1u);
    EXPECT_EQ(driven[0].get<std::string>("outcome"), "ended_early");
    EXPECT_EQ(driven[0].get<std::string>("reason"), bank::SETTLED_TRIP_REASON);

    ASSERT_NO_FATAL_FAILURE(book_the_driver(rider));
    EXPECT_TRUE(frames_until([&] { return rider.state() == "searching"; }))
        << rider.state() << " " << rider.app->error();
    EXPECT_EQ(bank.moves_of(driver_account.steam, "settled"), 1);
    EXPECT_EQ(bank.moves_of(driver_account.steam, "refunded"), 0);
    EXPECT_EQ(driver.row_of(trip)->get<std::int64_t>("final_attempts"), 1);
  }
  // The rider's phone, booted again, runs its frames with a 13 s old fix (the driver's fresh)
  // until `settled`: the driver's final receipt reaches it and the bank answers its re-check
  // before its ride engine is ready.
  void answered_while_unready(const std::function<bool()>& settled) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!settled() && std::chrono::steady_clock::now() < deadline) {
      driver.place(driver.host.own_position->x, driver.host.own_position->y);
      driver.app->poll();
      stale_frame(rider);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(settled());
    EXPECT_FALSE(rider.app->engine()->ready());
    EXPECT_FALSE(rider.app->payments().restore_done());
  }

  static std::unique_ptr<Services> suite_;

  const std::size_t index;
  const Row& row;
  test_support::TempDir home{"rovik-cancelled-trip"};
  platform::testing::ScopedEnvironment environment;
  SharedClock clock;
  Phone rider{interp, account(index, RIDER), clock, ".rider"};
  Phone driver{interp, account(index, DRIVER), clock, ".driver"};
  Phone second{interp, account(index, SECOND), clock, ".second"};
  std::optional<gps::GPSController> rider_gps;
  std::optional<gps::GPSController> second_gps;
};

std::unique_ptr<Services> RovikCancelledTrips::suite_;

TEST_P(RovikCancelledTrips, ATripCancelledAfterItsPickupEndsSettledOnce) {
  const Account& driver_account = account(index, DRIVER);
  Bank& bank = suite_->bank;
  if (row.way == Way::bank_page) {
    ASSERT_NO_FATAL_FAILURE(settled_from_the_bank_page());
    return;
  }
  if (row.restart) {
    ASSERT_NO_FATAL_FAILURE(trip_under_way_in_a_killed_process());
  } else {
    driver.boot();
    ASSERT_NO_FATAL_FAILURE(trip_under_way());
  }
  const std::string trip = rider.app ? rider.app->engine()->ride()["id"].get<std::string>()
                                     : rider.journal().front().get<std::string>("ride_id");

  // The way in, on a driver that was not killed.
  if (!row.restart) {
    switch (row.way) {
      case Way::lost_connection:
        suite_->relay.cut();
        ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; }));
        break;
      case Way::stale_position:
        stale_frame(driver);
        ASSERT_EQ(driver.state(), "cancelled");
        break;
      case Way::long_loss:
        suite_->relay.drop_upstream(true);
        suite_->relay.cut();
        ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; }));
        EXPECT_FALSE(frames_until([&] { return driver.state() != "cancelled"; }, 3s));
        suite_->relay.drop_upstream(false);
        suite_->relay.cut();
        break;
      case Way::app_closed:
        driver.app->close();
        driver.app->transport().wait_stopped(5);
        driver.app.reset();
        driver.boot();
        break;
      case Way::account_changed:
        driver.sign_in(account(index, OTHER));
        // The trip ends early at the change, on both phones; its fare waits for the account.
        ASSERT_TRUE(frames_until([&] { return rider.state() == "ended_early"; }))
            << rider.state() << " " << rider.app->engine()->message();
        EXPECT_EQ(rider.app->engine()->ride()["early_end_reason"], ACCOUNT_LEFT);
        EXPECT_EQ(rider.app->engine()->message(),
                  "Driver ended the ride early. Settlement is pending.");
        // The other account drives a paid trip of its own meanwhile.
        if (row.another_trip) {
          ASSERT_NO_FATAL_FAILURE(drive_a_whole_trip(second));
        }
        driver.sign_in(driver_account);
        break;
      case Way::bank_page:
        break;
      case Way::rider_gone:
        rider.kill();
        clock.skip(13);
        ASSERT_TRUE(frames_until({&driver}, [&] {
          return driver.app->engine()->safety_issue() == "The other phone's location is stale.";
        }));
        break;
    }
  } else if (row.way == Way::account_changed && row.another_trip) {
    FAIL() << "no such row";
  }
  EXPECT_EQ(bank.moves_of(driver_account.steam, "settled"), 0) << "nothing settled by itself";
  if (row.rider_offline && rider.app) rider.kill();

  // The driver's phone brings the trip back: it goes on, or ends early after its warning.
  // After another account, nothing comes back: the trip ended early at the change.
  const bool ended_at_the_change = row.way == Way::account_changed;
  const std::string warning = warning_of(row);
  if (ended_at_the_change) {
    ASSERT_TRUE(frames_until([&] { return driver.app->payments().restore_done(); }));
    EXPECT_NE(driver.state(), "on_trip");
  } else if (warning.empty()) {
    ASSERT_NO_FATAL_FAILURE(complete_the_trip_brought_back(trip));
  } else {
    ASSERT_NO_FATAL_FAILURE(end_the_trip_early(trip, warning));
  }
  ASSERT_TRUE(frames_until([&] {
    const auto own = driver.app->payments().row(trip, account(index, RIDER).handle());
    return own && own->get<std::string>("state") == "settled";
  })) << driver.app->error();

  // The rider learns it from the bank when its phone is back, whichever comes first: the bank's
  // answer or its ride engine being ready to bring the trip back.
  const auto rider_settled = [&] {
    const auto own = rider.app->payments().row(trip, account(index, RIDER).handle());
    return own && own->get<std::string>("state") == "settled";
  };
  if (!rider.app) {
    rider.boot();
    if (row.rider_unready) {
      ASSERT_NO_FATAL_FAILURE(answered_while_unready(rider_settled));
    }
  }
  ASSERT_TRUE(frames_until([&] {
    return rider_settled() && rider.app->payments().restore_done() && !rider.app->engine()->busy();
  })) << rider.state()
      << " " << rider.app->engine()->message();
  EXPECT_EQ(bank.moves_of(driver_account.steam, "settled"), 1);
  EXPECT_EQ(bank.moves_of(driver_account.steam, "refunded"), 0);
  // Both phones keep the trip's receipt: the driver's as it ended, the rider's as its phone saw
  // the trip end.
  const std::vector<store::Row> driven = driver.receipts_of(trip);
  ASSERT_EQ(driven.size(), 1u);
  const bool completed = warning.empty() && !ended_at_the_change;
  EXPECT_EQ(driven[0].get<std::string>("outcome"), completed ? "completed" : "ended_early");
  EXPECT_EQ(
      driven[0].get<std::string>("reason"),
      ended_at_the_change ? ACCOUNT_LEFT : (completed ? "" : "Connection lost during the trip"));
  // The receipt is written by the app's loop, not with the bank's answer: it is waited for.
  EXPECT_TRUE(frames_until([&] { return !rider.receipts_of(trip).empty(); }));
  const std::vector<store::Row> ridden = rider.receipts_of(trip);
  ASSERT_EQ(ridden.size(), 1u);
  // The rider's phone saw the trip's end, or (away meanwhile) learned from the bank that the
  // fare was paid; it is never left on a trip, nor on a cancel, with its fare final. One that
  // heard the early end at the account change before it went away shows no ride once back.
  const bool heard_before_away =
      ended_at_the_change && row.rider_offline && !rider.app->engine()->ride().is_object();
  if (heard_before_away) {
    EXPECT_EQ(ridden[0].get<std::string>("outcome"), "ended_early");
    EXPECT_EQ(ridden[0].get<std::string>("reason"), ACCOUNT_LEFT);
  } else if (completed) {
    EXPECT_EQ(rider.state(), "completed");
    EXPECT_EQ(rider.app->engine()->message(), "Ride completed · Thanks for using Rovik");
  } else {
    EXPECT_EQ(rider.state(), "ended_early");
    const std::string message = rider.app->engine()->message();
    EXPECT_TRUE(message == "Driver ended the ride early. Settlement is pending." ||
                message == FARE_PAID)
        << message;
  }
  if (!heard_before_away) {
    EXPECT_EQ(ridden[0].get<std::string>("outcome"), rider.state());
    rider.draw();
    EXPECT_EQ(rider.text("payment"), "Driver paid");
  }
  save_screen("rider_after");

  // Another paid trip afterwards moves its own fare once, and a restart brings nothing back.
  if (row.another_trip && row.way != Way::account_changed) {
    ASSERT_NO_FATAL_FAILURE(drive_a_whole_trip(second));
    EXPECT_EQ(bank.moves_of(driver_account.steam, "settled"), 2);
    driver.kill();
    driver.boot();
    ASSERT_TRUE(frames_until([&] { return driver.app->payments().restore_done(); }));
    EXPECT_FALSE(driver.app->engine()->ride().is_object()) << driver.state();
  }

  // The rider books its next ride.
  ASSERT_NO_FATAL_FAILURE(book_the_driver(rider));
  EXPECT_TRUE(frames_until([&] { return rider.state() == "searching"; }))
      << rider.state() << " " << rider.app->error();
  EXPECT_EQ(bank.moves_of(driver_account.steam, "refunded"), 0);
  const auto own = driver.row_of(trip);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->get<std::string>("state"), "settled");
  EXPECT_EQ(own->get<std::int64_t>("final_attempts"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, RovikCancelledTrips, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace wendral::rides
