// A rider left with a paid ride its driver's phone does not finish, over mosquitto (TLS, the rides
// access list, one login per account) with the real ride engines, payment stores on disk and the
// bank on the HTTPS fixture: the driver's phone closes Rovik, dies or changes account before the
// pickup, or dies during the trip, and comes back before or after staff released the fare; a
// moment's loss on the rider's phone during the trip; the rider's app restarted while its trip
// waits for the driver's phone. Money moves once in every world, only through the saved request.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "api/http_test_route.h"
#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_receipts.h"
#include "core/build_hosts.h"
#include "core/os_calls.h"
#include "gps/gps_controller.h"
#include "platform/scoped_environment.h"
#include "rides/rovik_app.h"
#include "rides/two_phones.h"
#include "support/page_probe.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;
using namespace std::chrono_literals;
using namespace two_phones;

// How the driver's phone leaves the rider's paid ride.
enum class Gone {
  closed,        // the driver closes Rovik: its phone says the ride is cancelled
  killed,        // the game and the program close at once: not a word
  account_left,  // another account signs in on the driver's phone
};

struct GoneRow {
  std::string name;
  Gone way;
  bool during_trip;  // after the pickup, else before it
  bool staff_first;  // staff release the fare before the driver's phone is back, else after
};
void PrintTo(const GoneRow& row, std::ostream* out) { *out << row.name; }

const std::vector<GoneRow>& gone_rows() {
  static const std::vector<GoneRow> all = {
      {"closed_before_pickup_staff_first", Gone::closed, false, true},
      {"closed_before_pickup_driver_first", Gone::closed, false, false},
      {"killed_before_pickup_staff_first", Gone::killed, false, true},
      {"killed_before_pickup_driver_first", Gone::killed, false, false},
      {"account_left_before_pickup_staff_first", Gone::account_left, false, true},
      {"killed_during_trip_staff_first", Gone::killed, true, true},
      {"killed_during_trip_driver_first", Gone::killed, true, false},
  };
  return all;
}

// A moment's loss during the trip, on the rider's phone (or, the control, on the driver's).
enum class Loss { connection_blip, connection_down, position_stall };

struct MomentRow {
  std::string name;
  Loss loss;
  bool on_rider;
};
void PrintTo(const MomentRow& row, std::ostream* out) { *out << row.name; }

const std::vector<MomentRow>& moment_rows() {
  static const std::vector<MomentRow> all = {
      {"rider_connection_blip", Loss::connection_blip, true},
      {"rider_connection_down_for_seconds", Loss::connection_down, true},
      {"rider_position_stalled", Loss::position_stall, true},
      {"driver_connection_blip", Loss::connection_blip, false},
  };
  return all;
}

// How the rider's paid trip came to wait for its driver's phone before the rider's app restarts.
struct RestartRow {
  std::string name;
  bool driver_closed;  // the driver's Rovik closed during the trip, else the rider cancelled it
};
void PrintTo(const RestartRow& row, std::ostream* out) { *out << row.name; }

const std::vector<RestartRow>& restart_rows() {
  static const std::vector<RestartRow> all = {
      {"driver_closed_during_the_trip", true},
      {"rider_cancelled_during_the_trip", false},
  };
  return all;
}

// How the driver's phone settles a trip whose fare staff already refunded to the rider.
struct RefundedRow {
  std::string name;
  bool from_bank_page;  // its connection stays down and the driver settles from Coffra, else the
                        // phone dies, comes back and its restored trip ends early
};
void PrintTo(const RefundedRow& row, std::ostream* out) { *out << row.name; }

const std::vector<RefundedRow>& refunded_rows() {
  static const std::vector<RefundedRow> all = {
      {"restored_trip_ended_early", false},
      {"settled_from_the_bank_page", true},
  };
  return all;
}

// Each world's accounts, so that no retained packet of one world reaches another's phones.
enum Role { RIDER = 0, DRIVER = 1, OTHER = 2 };
enum Table { GONE = 0, MOMENT = 1, RESTART = 2, REFUNDED = 3 };
constexpr const char* ROLE_NAMES[] = {"rider", "driver", "other"};

const std::vector<Account>& accounts() {
  static const std::vector<Account> all = [] {
    std::vector<Account> made;
    const std::size_t sizes[] = {gone_rows().size(), moment_rows().size(), restart_rows().size(),
                                 refunded_rows().size()};
    for (int table = GONE; table <= REFUNDED; ++table) {
      for (std::size_t row = 0; row < sizes[table]; ++row) {
        for (int role = RIDER; role <= OTHER; ++role) {
          const long long serial = 1000LL * table + 10LL * static_cast<long long>(row) + role;
          const std::string steam = std::to_string(76561197990000000LL + serial);
          made.push_back({ROLE_NAMES[role] + std::to_string(serial),
                          std::to_string(7000 + serial), steam, "tok-" + steam});
        }
      }
    }
    return made;
  }();
  return all;
}
const Account& account(Table table, std::size_t row, Role role) {
  const std::string steam = std::to_string(76561197990000000LL + 1000LL * table +
                                           10LL * static_cast<long long>(row) + role);
  for (const Account& a : accounts())
    if (a.steam == steam) return a;
  throw std::out_of_range("no such account");
}

const Account* account_of(const test_support::RecordedRequest& request) {
  const std::string token = request.header("x-api-key").value_or("");
  for (const Account& a : accounts()) {
    if (a.token == token) return &a;
  }
  return nullptr;
}

template <class Row>
std::size_t index_of(const std::vector<Row>& rows, const Row& row) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].name == row.name) return i;
  throw std::out_of_range("no such row");
}

constexpr const char* WAITS =
    "An earlier ride payment is unfinished: the fare of your ride to Harbour stays reserved until "
    "your driver's phone refunds or settles it. If that phone stays silent for an hour, its "
    "receipt in Coffra leads you to staff.";
constexpr const char* TO_STAFF =
    "An earlier ride payment is unfinished: the fare of your ride to Harbour is still reserved, and "
    "your driver's phone has been silent for over an hour. Open its receipt in Coffra and contact "
    "staff with its reference before booking another ride.";
constexpr const char* DRIVER_SILENT =
    "No word from your driver's phone for an hour. The trip ends once that phone completes it or "
    "ends it early, or once staff release its fare; until then the quoted fare stays reserved. "
    "Open its receipt in Coffra to contact staff.";
constexpr const char* DRIVER_STOPPED =
    "Your driver's phone stopped this trip. It ends once that phone is back and your driver "
    "completes it or ends it early; the quoted fare stays reserved until then.";
constexpr const char* WAITING = "Waiting for your driver\u2019s phone";
constexpr const char* MISMATCH =
    "The payment receipt did not match this ride. Contact staff before continuing.";
constexpr const char* UNCONFIRMED = "The payment outcome is unconfirmed. Keep the saved reference.";
constexpr const char* REFUNDED_BEFORE_SETTLE =
    "This fare was already refunded to the rider; your settle moved nothing and you were not "
    "paid. Nothing is left to check.";
constexpr const char* HELD = "Fare held with no word from your driver's phone since ";
constexpr const char* STAFF_CHECK =
    "Contact staff with the reference first. This check repeats only the original saved request "
    "and action; it does not create a replacement payment.";

// The two phones of one world: the rider's, with its GPS on a straight road, and the driver's;
// `relayed` is the one whose broker connection passes the relay (the other connects directly).
class StrandedRider : public testing::TkTest {
 protected:
  static void SetUpTestSuite() { services_ = std::make_unique<Services>(accounts(), account_of); }
  static void TearDownTestSuite() { services_.reset(); }

  StrandedRider(const Account& rider_account, const Account& driver_account, bool rider_relayed)
      : rider(interp, rider_account, clock, ".rider"),
        driver(interp, driver_account, clock, ".driver") {
    const auto route = services_->server.route(core::build_hosts::API_HOST);
    for (const std::string_view host :
         {core::build_hosts::SERVICE_HOST, core::build_hosts::API_HOST})
      api::test_route::route_to_loopback(std::string(host), route.port, route.ca_file);
    environment.set(core::os::HOME_VARIABLE, home.path().string());
    give_straight_roads(rider, gps);
    rider.place(1000, 1000);
    driver.place(1100, 1000);
    // A client keeps the broker address it started with: each phone connects once its route is
    // set.
    for (Phone* phone : {&rider, &driver}) {
      const bool relayed = (phone == &rider) == rider_relayed;
      services_->route_broker(relayed ? services_->relay.port() : services_->broker.port());
      phone->boot();
      EXPECT_TRUE(frames_until({phone}, [&] { return phone->app->transport().online(); }))
          << phone->app->transport().status();
    }
  }
  ~StrandedRider() override {
    close_phones({&rider, &driver});
    rider.host.gps_controller = nullptr;
    api::test_route::clear_loopback_routes();
    api::mqtt_test_route::clear_loopback_routes();
  }

  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return two_phones::frames_until({&rider, &driver}, done, limit);
  }
  static bool frames_until(const std::vector<Phone*>& phones, const std::function<bool()>& done,
                           std::chrono::milliseconds limit = 20s) {
    return two_phones::frames_until(phones, done, limit);
  }
  // The rider books the driver; the driver accepts and the rider's fare is reserved.
  void ride_assigned() {
    ASSERT_NO_FATAL_FAILURE(book_the_driver({&rider, &driver}, rider, driver));
    ASSERT_TRUE(frames_until([&] { return driver.state() == "offered"; }, 30s));
    driver.app->action([&] { driver.app->engine()->accept(); });
    ASSERT_TRUE(frames_until([&] {
      const auto own = rider_row();
      return rider.state() == "assigned" && driver.state() == "assigned" && own &&
             own->get<std::string>("state") == "reserved";
    })) << rider.state() << " " << driver.state();
  }
  // ... and the driver picks the rider up: the trip is under way on both phones.
  void trip_under_way() {
    ASSERT_NO_FATAL_FAILURE(book_the_driver({&rider, &driver}, rider, driver));
    ASSERT_NO_FATAL_FAILURE(drive_to_pickup({&rider, &driver}, driver));
    ASSERT_TRUE(frames_until([&] { return rider.state() == "on_trip"; }));
  }
  std::string trip() const { return rider.app->engine()->ride()["id"].get<std::string>(); }
  std::optional<store::Row> rider_row() {
    const core::Json& ride = rider.app->engine()->ride();
    if (!ride.is_object()) return std::nullopt;
    return rider.row_of(ride["id"].get<std::string>());
  }
  // What the rider's booking says: the refusal's text, empty once the request went out.
  std::string booking() {
    rider.app->choose_destination(1000, 9000, "Harbour");
    rider.app->calculate();
    EXPECT_TRUE(frames_until({&rider}, [&] { return rider.app->quote().has_value(); }))
        << rider.app->error();
    const core::Json before = rider.app->engine()->ride();
    rider.app->action([&] { rider.app->request(); });
    if (!rider.app->error().empty()) return rider.app->error();
    // The balance check runs first; then the request goes out as a new ride.
    EXPECT_TRUE(frames_until({&rider}, [&] {
      return !rider.app->error().empty() || rider.app->engine()->ride() != before;
    }));
    return rider.app->error();
  }
  // The rider's reservations the bank holds: one per saved request, never a second key.
  std::size_t reservations_of(const Account& who) const {
    std::size_t count = 0;
    for (const Bank::Reservation& made : services_->bank.reservations()) count += made.rider == who.steam;
    return count;
  }
  // How often the bank moved the driver's fares, into any final state.
  int moves_of(const Account& who) const {
    return services_->bank.moves_of(who.steam, "settled") +
           services_->bank.moves_of(who.steam, "refunded");
  }
  // The trip ended `outcome` on both phones, its fare settled once, both receipts `outcome`.
  void expect_settled_once(const std::string& ride_id, const std::string& outcome) {
    ASSERT_TRUE(frames_until([&] {
      const auto own = rider.row_of(ride_id);
      return own && own->get<std::string>("state") == "settled";
    }));
    EXPECT_EQ(services_->bank.moves_of(driver.account.steam, "settled"), 1);
    EXPECT_EQ(services_->bank.moves_of(driver.account.steam, "refunded"), 0);
    EXPECT_TRUE(frames_until([&] { return !rider.receipts_of(ride_id).empty(); }));
    for (Phone* phone : {&rider, &driver}) {
      const std::vector<store::Row> kept = phone->receipts_of(ride_id);
      ASSERT_EQ(kept.size(), 1u) << phone->account.name;
      EXPECT_EQ(kept[0].get<std::string>("outcome"), outcome) << phone->account.name;
    }
  }
  // The rider's paid trip under way, its driver's phone silent: it stays under way while that
  // phone may still speak, and meanwhile the rider may neither book nor drive; an hour on, once
  // the rider's phone has listened a while, it waits cancelled, in its words, and the rider may
  // drive again. The availability notice shows beneath those words, which stay.
  void rider_waits_an_hour() {
    clock.skip(13);
    ASSERT_TRUE(frames_until({&rider}, [&] {
      return rider.app->engine()->safety_issue() == "The other phone's location is stale.";
    }));
    rider.app->action([&] { rider.app->set_driving(true); });
    EXPECT_EQ(rider.app->error(), "Finish your passenger ride before accepting requests.");
    EXPECT_EQ(rider.state(), "on_trip");
    clock.skip(3600);
    ASSERT_TRUE(frames_until({&rider}, [&] { return rider.app->engine()->ready(); }));
    clock.skip(31);
    ASSERT_TRUE(frames_until({&rider}, [&] { return rider.app->engine()->awaiting_driver(); }))
        << rider.state() << " " << rider.app->engine()->message();
    EXPECT_EQ(rider.app->engine()->message(), DRIVER_SILENT);
    rider.draw();
    EXPECT_EQ(rider.text("trip_heading"), WAITING);
    save_screen("rider_silent_driver");
    rider.app->action([&] { rider.app->set_driving(true); });
    EXPECT_EQ(rider.app->error(), "") << "the rider may drive again";
    rider.draw();
    EXPECT_EQ(rider.text("trip_heading"), WAITING);
    EXPECT_NE(
        rider.text("trip_details").find(std::string(DRIVER_SILENT) + "\n\nAccepting ride requests"),
        std::string::npos)
        << rider.text("trip_details");
    save_screen("rider_silent_driver_drives");
    rider.app->action([&] { rider.app->set_driving(false); });
  }
  // The staff step on the rider's bank page: the reservation's reference and since when it is
  // held; its check finds the fare refunded.
  void staff_review(const store::Row& own) {
    const std::string rovik_id = own.get<std::string>("rovik_id");
    ASSERT_FALSE(rovik_id.empty());
    const auto review = [&](bank::BankApp&, const std::string& canvas) {
      const std::vector<std::string> labels =
          wendral::testing::texts_under(interp, canvas, "Label");
      const auto has = [&](const std::string& text) {
        return std::find(labels.begin(), labels.end(), text) != labels.end();
      };
      EXPECT_TRUE(has("Reservation reference\n" + rovik_id));
      EXPECT_TRUE(has(STAFF_CHECK));
      EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const std::string& text) {
        return text.starts_with(HELD) && text.ends_with(". Staff can release it.");
      }));
      save_screen("staff_review");
    };
    const store::Row checked =
        rider.recover_from_bank_page(own.get<std::int64_t>("local_id"), review);
    EXPECT_EQ(checked.get<std::string>("state"), "refunded");
  }
  // The driver's phone, back: its trip restored, the 15 s warning over, it ends the trip early.
  void driver_ends_the_restored_trip_early(const std::string& ride_id) {
    ASSERT_TRUE(frames_until([&] {
      return driver.state() == "on_trip" && driver.app->engine()->ride()["id"] == ride_id &&
             driver.app->engine()->early_end_remaining().has_value();
    })) << driver.state() << " " << driver.app->engine()->message();
    clock.skip(16);
    ASSERT_TRUE(frames_until([&] { return driver.app->engine()->early_end_remaining() == 0; }));
    driver.app->early_reason().set("The phone died during the trip");
    driver.press("End ride early");
    ASSERT_EQ(driver.state(), "ended_early") << driver.app->error();
  }

  static std::unique_ptr<Services> services_;
  test_support::TempDir home{"rovik-stranded-rider"};
  platform::testing::ScopedEnvironment environment;
  SharedClock clock;
  Phone rider;
  Phone driver;
  std::optional<gps::GPSController> gps;
};

std::unique_ptr<Services> StrandedRider::services_;

class RovikDriverGone : public StrandedRider, public ::testing::WithParamInterface<GoneRow> {
 protected:
  RovikDriverGone()
      : StrandedRider(account(GONE, index_of(gone_rows(), GetParam()), RIDER),
                      account(GONE, index_of(gone_rows(), GetParam()), DRIVER), false),
        row(GetParam()),
        other(account(GONE, index_of(gone_rows(), GetParam()), OTHER)) {}

  // The driver's phone leaves the ride, as the row says.
  void driver_goes() {
    switch (row.way) {
      case Gone::closed:
        driver.app->close();
        driver.app->transport().wait_stopped(5);
        driver.app.reset();
        break;
      case Gone::killed:
        driver.kill();
        break;
      case Gone::account_left:
        driver.sign_in(other);
        break;
    }
  }
  // The driver's phone comes back with the driver's account.
  void driver_returns() {
    if (row.way == Gone::account_left) {
      driver.sign_in(driver.account);
    } else {
      driver.boot();
    }
  }

  const GoneRow& row;
  const Account& other;
};

// The rider is told which ride holds its bookings and why; an hour after the last word of the
// driver's phone the booking refusal and the fare's receipt lead to staff; a fare staff released
// is found on its check and the rider books again; and a driver's phone that comes back ends the
// ride once, before or after staff, with one move of money in all.
TEST_P(RovikDriverGone, TheRidersFareLeadsToStaffAndMovesOnce) {
  Bank& bank = services_->bank;
  if (row.during_trip) {
    ASSERT_NO_FATAL_FAILURE(trip_under_way());
  } else {
    ASSERT_NO_FATAL_FAILURE(ride_assigned());
  }
  const std::string ride_id = trip();
  const std::optional<store::Row> reserved = rider_row();
  ASSERT_TRUE(reserved);
  driver_goes();

  if (row.during_trip) {
    ASSERT_NO_FATAL_FAILURE(rider_waits_an_hour());
  } else {
    if (row.way == Gone::killed) clock.skip(31);  // the rider's phone gives up on the silence
    ASSERT_TRUE(frames_until({&rider}, [&] { return rider.state() == "cancelled"; }))
        << rider.state();
    EXPECT_EQ(booking(), WAITS);
    clock.skip(3600);
    ASSERT_TRUE(frames_until({&rider}, [&] { return rider.app->engine()->ready(); }));
  }
  EXPECT_EQ(booking(), TO_STAFF);
  EXPECT_EQ(rider_row()->get<std::string>("state"), "reserved");

  const auto rider_final = [&] {
    const auto own = rider.row_of(ride_id);
    return own && bank::is_final_payment(own->get<std::string>("state"));
  };
  if (row.staff_first) {
    // Staff release the fare at the bank: nothing but the fare's own check finds that out.
    bank.release(reserved->get<std::string>("rovik_id"));
    EXPECT_FALSE(frames_until({&rider}, rider_final, 2s));
    ASSERT_NO_FATAL_FAILURE(staff_review(*rider.row_of(ride_id)));
    ASSERT_TRUE(frames_until({&rider}, [&] { return !rider.app->engine()->awaiting_driver(); }));
    EXPECT_EQ(booking(), "") << "the rider books again";
    EXPECT_EQ(rider.state(), "unavailable") << "no driver about, but the request went out";
    // The driver's phone comes back and ends the ride it holds: the bank moves nothing more.
    driver_returns();
    if (row.during_trip) {
      ASSERT_NO_FATAL_FAILURE(driver_ends_the_restored_trip_early(ride_id));
    }
  } else {
    driver_returns();
    if (row.during_trip) {
      // The rider's waiting trip answers the restored one with its cancel; the early end ends it.
      ASSERT_NO_FATAL_FAILURE(driver_ends_the_restored_trip_early(ride_id));
      ASSERT_TRUE(frames_until([&] { return rider.state() == "ended_early"; })) << rider.state();
    }
    ASSERT_TRUE(frames_until(rider_final)) << rider.row_of(ride_id)->get<std::string>("state");
    ASSERT_NO_FATAL_FAILURE(book_the_driver({&rider, &driver}, rider, driver));
    EXPECT_TRUE(frames_until([&] { return rider.state() == "searching"; })) << rider.app->error();
  }
  ASSERT_TRUE(frames_until([&] {
    const auto own = driver.row_of(ride_id);
    return own && own->get<std::int64_t>("final_attempts") == 1 &&
           own->get<std::string>("state") != "submitting";
  })) << driver.app->error();

  // One move of the fare in all, its one saved request, no row reopened. A trip's settle that
  // finds its fare released by staff moves nothing and closes the driver's row refunded too.
  const std::string fare_state =
      row.during_trip && !row.staff_first ? std::string("settled") : std::string("refunded");
  EXPECT_EQ(moves_of(driver.account), 1);
  EXPECT_EQ(bank.moves_of(driver.account.steam, fare_state), 1);
  EXPECT_EQ(reservations_of(rider.account), 1u);
  EXPECT_FALSE(frames_until(
      [&] {
        return rider.row_of(ride_id)->get<std::string>("state") != fare_state ||
               driver.row_of(ride_id)->get<std::string>("state") != fare_state;
      },
      2s))
      << "a final row stays as it is";
  EXPECT_EQ(driver.row_of(ride_id)->get<std::int64_t>("final_attempts"), 1);
  if (row.during_trip) {
    // Both trip receipts carry the fare's one ending.
    const std::string outcome = row.staff_first ? "cancelled" : "ended_early";
    for (Phone* phone : {&rider, &driver}) {
      const std::vector<store::Row> kept = phone->receipts_of(ride_id);
      ASSERT_EQ(kept.size(), 1u) << phone->account.name;
      EXPECT_EQ(kept[0].get<std::string>("outcome"), outcome) << phone->account.name;
    }
    if (row.staff_first) {
      EXPECT_EQ(driver.receipts_of(ride_id)[0].get<std::string>("reason"),
                bank::REFUNDED_TRIP_REASON);
      EXPECT_EQ(driver.row_of(ride_id)->get<std::string>("last_error"), REFUNDED_BEFORE_SETTLE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Riders, RovikDriverGone, ::testing::ValuesIn(gone_rows()),
                         [](const ::testing::TestParamInfo<GoneRow>& row) { return row.param.name; });

class RovikMomentsLoss : public StrandedRider, public ::testing::WithParamInterface<MomentRow> {
 protected:
  RovikMomentsLoss()
      : StrandedRider(account(MOMENT, index_of(moment_rows(), GetParam()), RIDER),
                      account(MOMENT, index_of(moment_rows(), GetParam()), DRIVER),
                      GetParam().on_rider),
        row(GetParam()) {}
  const MomentRow& row;
};

// A moment's loss during a paid trip (a broken connection, one down for seconds, a position that
// stalls past 12 s) ends nothing: the trip goes on on both phones, the phone that lost it says so
// once it is back, and at the drop-off the driver completes it on both. The fare is settled once.
TEST_P(RovikMomentsLoss, ThePaidTripGoesOnAndCompletesOnBothPhones) {
  ASSERT_NO_FATAL_FAILURE(trip_under_way());
  const std::string ride_id = trip();
  Phone& lost = row.on_rider ? rider : driver;
  Phone& other_phone = row.on_rider ? driver : rider;
  bool rider_left = false;
  const auto watch = [&] { rider_left = rider_left || rider.state() != "on_trip"; };
  const auto frames_watching = [&](const std::function<bool()>& done,
                                   std::chrono::milliseconds limit = 20s) {
    return frames_until([&] {
      watch();
      return done();
    }, limit);
  };
  switch (row.loss) {
    case Loss::connection_blip:
      services_->relay.cut();
      ASSERT_TRUE(frames_watching([&] { return !lost.app->engine()->ready(); }));
      break;
    case Loss::connection_down:
      services_->relay.drop_upstream(true);
      services_->relay.cut();
      ASSERT_TRUE(frames_watching([&] { return !lost.app->engine()->ready(); }));
      EXPECT_FALSE(frames_watching([&] { return lost.app->engine()->ready(); }, 3s));
      services_->relay.drop_upstream(false);
      services_->relay.cut();
      break;
    case Loss::position_stall: {
      // The game's position stalls: the same fix for 16 s (7 of them skipped, too few for the
      // other phone's to age), the other phone's heartbeats arriving meanwhile.
      const double fix = lost.host.own_position->observed;
      clock.skip(7);
      const auto deadline = std::chrono::steady_clock::now() + 9s;
      while (std::chrono::steady_clock::now() < deadline) {
        other_phone.place(other_phone.host.own_position->x, other_phone.host.own_position->y);
        other_phone.app->poll();
        lost.host.own_position->observed = fix;
        lost.app->poll();
        watch();
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_FALSE(lost.app->engine()->ready());
      break;
    }
  }
  if (row.on_rider) {
    const std::string word = row.loss == Loss::position_stall ? "Live position" : "Connection";
    EXPECT_EQ(rider.app->engine()->message(),
              word + " lost; the trip goes on once this phone is back.");
    ASSERT_TRUE(frames_watching([&] { return rider.app->engine()->ready(); }))
        << rider.app->transport().status();
    EXPECT_EQ(rider.app->engine()->message(), word + " lost for a moment; the trip goes on.");
  } else {
    ASSERT_TRUE(frames_watching([&] {
      return driver.state() == "on_trip" && driver.app->engine()->ready();
    })) << driver.state();
    EXPECT_EQ(driver.app->engine()->message(), "Connection lost for a moment; the trip goes on.");
  }
  EXPECT_EQ(driver.app->engine()->held_issue(), "") << "nothing holds the trip cancelled";
  // Both phones at the drop-off, their fixes fresh again.
  rider.place(1000, 9000);
  driver.place(1000, 9000);
  ASSERT_TRUE(frames_watching([&] { return !driver.app->engine()->completion_issue(); }))
      << *driver.app->engine()->completion_issue();
  for (Phone* phone : {&rider, &driver}) {
    phone->draw();
    EXPECT_EQ(phone->text("trip_heading"), "You\u2019re on a ride") << phone->account.name;
  }
  save_screen("trip_goes_on");
  driver.press("Complete ride");
  ASSERT_EQ(driver.state(), "completed") << driver.app->error();
  ASSERT_TRUE(frames_until([&] { return rider.state() == "completed"; })) << rider.state();
  EXPECT_FALSE(rider_left) << "the rider's phone never left the trip before its end";
  expect_settled_once(ride_id, "completed");
}

INSTANTIATE_TEST_SUITE_P(Riders, RovikMomentsLoss, ::testing::ValuesIn(moment_rows()),
                         [](const ::testing::TestParamInfo<MomentRow>& row) {
                           return row.param.name;
                         });

class RovikWaitingRestart : public StrandedRider,
                            public ::testing::WithParamInterface<RestartRow> {
 protected:
  RovikWaitingRestart()
      : StrandedRider(account(RESTART, index_of(restart_rows(), GetParam()), RIDER),
                      account(RESTART, index_of(restart_rows(), GetParam()), DRIVER), false),
        row(GetParam()) {}
  const RestartRow& row;
};

// The rider's paid trip waits for its driver's phone (that phone stopped it, or the rider
// cancelled it); the rider's app restarts. The trip comes back waiting, in the words and with the
// choices it had, and it is never shown under way again: the driver's early end ends it on both
// phones, settled once.
TEST_P(RovikWaitingRestart, TheRestoredTripKeepsWaitingForTheDriversPhone) {
  ASSERT_NO_FATAL_FAILURE(trip_under_way());
  const std::string ride_id = trip();
  if (row.driver_closed) {
    driver.app->close();
    driver.app->transport().wait_stopped(5);
    driver.app.reset();
  } else {
    rider.press("Cancel request");
  }
  ASSERT_TRUE(frames_until([&] { return rider.app->engine()->awaiting_driver(); }))
      << rider.state();
  const std::string words = rider.app->engine()->message();
  EXPECT_EQ(words, row.driver_closed
                       ? std::string(DRIVER_STOPPED)
                       : "Ride cancelled. The trip ends once your driver's phone completes it or "
                         "ends it early; the quoted fare stays reserved until then.");
  const auto screen = [&] {
    rider.draw();
    std::vector<std::string> shown;
    for (const char* label : {"Cancel request", "Back to Rovik", "Payment receipt / recovery"})
      if (rider.app->button_named(label)) shown.push_back(label);
    return std::pair{rider.text("trip_heading"), shown};
  };
  const auto before = screen();
  EXPECT_EQ(before.first, WAITING);

  rider.app->close();
  rider.app->transport().wait_stopped(5);
  rider.app.reset();
  rider.boot();
  ASSERT_TRUE(frames_until({&rider}, [&] { return rider.app->payments().restore_done(); }));
  EXPECT_EQ(rider.state(), "cancelled");
  EXPECT_TRUE(rider.app->engine()->awaiting_driver());
  EXPECT_EQ(rider.app->engine()->message(), words);
  EXPECT_EQ(screen(), before);
  save_screen("rider_waits_after_restart");

  // The driver's phone, back or still there, ends the trip early; the rider's is never under way
  // meanwhile.
  if (row.driver_closed) driver.boot();
  bool under_way = false;
  const auto watch = [&] { under_way = under_way || rider.state() == "on_trip"; };
  ASSERT_TRUE(frames_until([&] {
    watch();
    return driver.state() == "on_trip" && driver.app->engine()->early_end_remaining().has_value();
  })) << driver.state();
  clock.skip(16);
  ASSERT_TRUE(frames_until([&] {
    watch();
    return driver.app->engine()->early_end_remaining() == 0;
  }));
  driver.app->early_reason().set("The rider's phone holds the trip cancelled");
  driver.press("End ride early");
  ASSERT_EQ(driver.state(), "ended_early") << driver.app->error();
  ASSERT_TRUE(frames_until([&] {
    watch();
    return rider.state() == "ended_early";
  })) << rider.state();
  EXPECT_FALSE(under_way);
  expect_settled_once(ride_id, "ended_early");
}

INSTANTIATE_TEST_SUITE_P(Riders, RovikWaitingRestart, ::testing::ValuesIn(restart_rows()),
                         [](const ::testing::TestParamInfo<RestartRow>& row) {
                           return row.param.name;
                         });

class RovikRefundedBeforeSettle : public StrandedRider,
                                  public ::testing::WithParamInterface<RefundedRow> {
 protected:
  RovikRefundedBeforeSettle()
      : StrandedRider(account(REFUNDED, index_of(refunded_rows(), GetParam()), RIDER),
                      account(REFUNDED, index_of(refunded_rows(), GetParam()), DRIVER), false),
        row(GetParam()) {}

  // The settles the driver's phone sent to the bank.
  std::size_t settles() const {
    std::size_t count = 0;
    for (const test_support::RecordedRequest& request : services_->server.requests())
      count +=
          request.path == "/api/v2/wendral/rovik_settle" && account_of(request) == &driver.account;
    return count;
  }
  const RefundedRow& row;
};

// The driver's phone falls silent during a paid trip; an hour on, the rider goes to staff, who
// refund the fare; then the driver's phone settles the trip. Each answer that fails one of the
// receipt's checks (amount, rider, driver, reference, a status that is no final answer) leaves
// the driver's row open and moves nothing; the checked "refunded" answer closes it refunded, for
// good: the driver's receipt says that the fare was refunded to the rider and the driver was
// not paid, both phones' receipts say cancelled, nothing moves but staff's refund, and nothing
// sends that settle again, a restart of the driver's phone included.
TEST_P(RovikRefundedBeforeSettle, TheSettleClosesTheDriversRowRefundedOnlyOnItsChecks) {
  Bank& bank = services_->bank;
  ASSERT_NO_FATAL_FAILURE(trip_under_way());
  const std::string ride_id = trip();
  const std::optional<store::Row> reserved = rider_row();
  ASSERT_TRUE(reserved);
  if (row.from_bank_page) {
    // Its connection goes and stays down: the driver's phone cancels the trip, unheard.
    services_->relay.drop_upstream(true);
    services_->relay.cut();
    ASSERT_TRUE(frames_until([&] { return driver.state() == "cancelled"; })) << driver.state();
  } else {
    driver.kill();
  }
  ASSERT_NO_FATAL_FAILURE(rider_waits_an_hour());
  bank.release(reserved->get<std::string>("rovik_id"));
  ASSERT_NO_FATAL_FAILURE(staff_review(*rider_row()));
  ASSERT_TRUE(frames_until({&rider}, [&] { return !rider.app->engine()->awaiting_driver(); }));
  EXPECT_EQ(rider.state(), "cancelled");
  EXPECT_EQ(rider.app->engine()->message(), "Ride closed. Your fare was refunded; see Coffra.");
  ASSERT_EQ(moves_of(driver.account), 1) << "staff's refund";

  const core::Json other_steam("76561197999999999");
  const struct {
    std::string name;
    Bank::Forge forge;
    std::string message;
  } forged[] = {
      {"another amount", [](core::Json& r, int&) { r["amount"] = r["amount"].get<int>() + 1; },
       MISMATCH},
      {"another rider", [&](core::Json& r, int&) { r["rider_steam_id"] = other_steam; }, MISMATCH},
      {"another driver", [&](core::Json& r, int&) { r["driver_steam_id"] = other_steam; },
       MISMATCH},
      {"another reservation", [](core::Json& r, int&) { r["rovik_id"] = "rv_999"; }, MISMATCH},
      {"no final answer", [](core::Json&, int& status) { status = 202; }, UNCONFIRMED},
  };
  std::string driven = row.from_bank_page ? "cancelled" : "ended_early";
  const auto local_id = [&] { return driver.row_of(ride_id)->get<std::int64_t>("local_id"); };
  for (std::size_t sent = 0; sent < std::size(forged); ++sent) {
    SCOPED_TRACE(forged[sent].name);
    bank.forge_finals(forged[sent].forge);
    if (sent == 0 && !row.from_bank_page) {
      // The first settle is the restored trip's, sent when it ends early.
      driver.boot();
      ASSERT_NO_FATAL_FAILURE(driver_ends_the_restored_trip_early(ride_id));
      ASSERT_TRUE(frames_until([&] {
        const auto own = driver.row_of(ride_id);
        return own && own->get<std::int64_t>("final_attempts") == 1 &&
               own->get<std::string>("state") != "submitting";
      }));
    } else {
      clock.skip(61);  // past the last send's back-off
      driver.recover_from_bank_page(local_id());
    }
    const store::Row open = *driver.row_of(ride_id);
    EXPECT_EQ(open.get<std::string>("state"), "unknown");
    EXPECT_EQ(open.get<std::string>("last_error"), forged[sent].message);
    EXPECT_EQ(settles(), sent + 1);
    EXPECT_EQ(moves_of(driver.account), 1);
    EXPECT_EQ(driver.state(), driven) << "the trip stays as the driver's phone ended it";
  }

  // The answer as the bank gave it.
  bank.forge_finals(nullptr);
  clock.skip(61);
  const store::Row closed = driver.recover_from_bank_page(local_id());
  EXPECT_EQ(closed.get<std::string>("state"), "refunded");
  EXPECT_EQ(closed.get<std::string>("final_action"), "settle");
  EXPECT_EQ(closed.get<std::string>("last_error"), REFUNDED_BEFORE_SETTLE);
  if (row.from_bank_page) {
    services_->relay.drop_upstream(false);
    services_->relay.cut();
  }
  const std::string ended = "Ride cancelled. " + std::string(bank::REFUNDED_TRIP_REASON);
  ASSERT_TRUE(frames_until([&] {
    return driver.app->engine()->ready() && driver.app->engine()->message() == ended;
  })) << driver.state()
      << " " << driver.app->engine()->message();
  EXPECT_EQ(driver.state(), "cancelled");
  for (Phone* phone : {&rider, &driver}) {
    phone->draw();
    EXPECT_EQ(phone->text("trip_heading"), "Ride cancelled") << phone->account.name;
  }
  save_screen("driver_refunded_before_settle");
  for (Phone* phone : {&rider, &driver}) {
    const std::vector<store::Row> kept = phone->receipts_of(ride_id);
    ASSERT_EQ(kept.size(), 1u) << phone->account.name;
    EXPECT_EQ(kept[0].get<std::string>("outcome"), "cancelled") << phone->account.name;
  }
  EXPECT_EQ(driver.receipts_of(ride_id)[0].get<std::string>("reason"), bank::REFUNDED_TRIP_REASON);

  // Final for good: no frame, restart or restore sends the settle again or reopens the row.
  const std::size_t sent = settles();
  EXPECT_EQ(sent, std::size(forged) + 1);
  EXPECT_FALSE(frames_until([&] { return driver.state() != "cancelled"; }, 2s)) << driver.state();
  driver.kill();
  driver.boot();
  EXPECT_FALSE(frames_until(
      [&] {
        return driver.app->engine()->ride().is_object() || settles() != sent ||
               driver.row_of(ride_id)->get<std::string>("state") != "refunded" ||
               rider.row_of(ride_id)->get<std::string>("state") != "refunded";
      },
      3s))
      << driver.state();
  EXPECT_TRUE(driver.app->engine()->ready());
  EXPECT_EQ(moves_of(driver.account), 1);
  EXPECT_EQ(bank.moves_of(driver.account.steam, "settled"), 0);
  EXPECT_EQ(reservations_of(rider.account), 1u);
}

INSTANTIATE_TEST_SUITE_P(Riders, RovikRefundedBeforeSettle, ::testing::ValuesIn(refunded_rows()),
                         [](const ::testing::TestParamInfo<RefundedRow>& row) {
                           return row.param.name;
                         });

}  // namespace
}  // namespace wendral::rides
