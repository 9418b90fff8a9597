#include "bank/rovik_payment_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bank/bank_test_support.h"
#include "bank/fake_ride_link.h"
#include "bank/rovik_receipts.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "store/step_hook.h"
#include "store/transaction.h"
#include "support/temp_dir.h"
#include "support/workers_end.h"

namespace wendral::bank {
namespace {

using core::Json;
using namespace testing;

const std::string DRIVER = "76561198000000009";
const std::string RIDER_HANDLE = address(Json(STEAM_ID));
Json ride(const std::string& state, const std::string& id = "ride-1") {
  return Json{{"id", id},
              {"offer", 1},
              {"rider", address(Json(STEAM_ID))},
              {"driver", address(Json(DRIVER))},
              {"destination", "Harbour"},
              {"fare", {{"total", 100}}},
              {"state", state},
              {"payment_driver", DRIVER}};
}

Json reserved_receipt(const std::string& status = "reserved", Json amount = 100) {
  return Json{{"rovik_id", "rv_1"},
              {"status", status},
              {"amount", amount},
              {"rider_steam_id", STEAM_ID},
              {"driver_steam_id", DRIVER}};
}

// The topic on which `from` tells `to` (both addresses) about the reservation `rovik_id`.
std::string payment_topic(const std::string& to, const std::string& from,
                          const std::string& rovik_id = "rv_1") {
  return RIDE_ROOT + "/payments/" + to + "/" + from + "/" + rovik_id;
}

// The packet in which `from` tells `to` (both addresses) the reservation's `receipt` for `wire`.
Json payment_packet(const std::string& from, const std::string& to, const Json& receipt,
                    const Json& wire) {
  return Json{
      {"version", 2}, {"sender", from}, {"recipient", to}, {"receipt", receipt}, {"ride", wire}};
}

// A reservation packet that `rider` sends the driver about `ride_id`: (topic, payload).
std::pair<std::string, std::string> reservation_packet(const std::string& rider,
                                                       const std::string& ride_id,
                                                       const std::string& rovik_id) {
  Json wire = ride("assigned", ride_id);
  wire["rider"] = address(Json(rider));
  Json receipt = reserved_receipt();
  receipt["rovik_id"] = rovik_id;
  receipt["rider_steam_id"] = rider;
  return {payment_topic(address(Json(DRIVER)), address(Json(rider)), rovik_id),
          payment_packet(address(Json(rider)), address(Json(DRIVER)), receipt, wire).dump()};
}

PaymentReply bank_reply(const Json& body, const std::string& state) {
  PaymentReply reply;
  reply.http = 200;
  reply.state = state;
  reply.server_state = state;
  reply.rovik_id = "rv_1";
  reply.rider_steam_id = STEAM_ID;
  reply.driver_steam_id = DRIVER;
  reply.amount =
      body.is_object() && body.contains("amount") ? body["amount"].get<std::int64_t>() : 100;
  reply.message = state;
  return reply;
}

class RidePaymentFlow : public ::testing::Test {
 protected:
  RidePaymentFlow() {
    rider_app.clock = &clock;
    driver_app.clock = &clock;
    rider_app.own = address(Json(STEAM_ID));
    driver_app.own = address(Json(DRIVER));
  }
  // A settle a poll started may still run: it calls the fake bank below and writes through the
  // store, both members of this fixture.
  void TearDown() override { wendral::testing::expect_workers_ended(); }
  PaymentGateway gateway() {
    PaymentGateway fake;
    fake.balance = [this](const BankAccess&, const api::PlayerIdentity&) { return coins.load(); };
    fake.reserve = [this](const BankAccess&, const api::PlayerIdentity&, const Json& body,
                          std::string_view key) {
      keys.push_back(std::string(key));
      return bank_reply(body, reserve_state);
    };
    fake.finalize = [this](const BankAccess&, const api::PlayerIdentity&, std::string_view action,
                           const Json& row) {
      finals.push_back(std::string(action));
      if (unknown_reservation) throw api::WendralError("No such reservation.", 404);
      PaymentReply reply = bank_reply(row, action == "settle" ? settle_answer : "refunded");
      reply.amount = row["amount"].get<std::int64_t>();
      return reply;
    };
    return fake;
  }
  std::unique_ptr<RidePayments> payments(FakeRide& app) {
    return std::make_unique<RidePayments>(
        app, RidePaymentsOptions{std::make_shared<PaymentLedger>(bank), &clock, gateway()});
  }
  // A ride app of the account `steam_id` on the test's clock.
  FakeRide phone_of(const std::string& steam_id) const {
    FakeRide made;
    made.clock = &clock;
    made.own = address(Json(steam_id));
    return made;
  }
  // The rider's "assigned" hand-over of ride-1 with the reservation `rovik_id`.
  std::string assigned_packet(const std::string& rovik_id) const {
    Json receipt = reserved_receipt();
    receipt["rovik_id"] = rovik_id;
    return Json{{"version", 1},
                {"kind", "assigned"},
                {"sender", address(Json(STEAM_ID))},
                {"time", clock.wall_seconds()},
                {"id", "ride-1"},
                {"offer", 1},
                {"payment", receipt}}
        .dump();
  }
  // Polls until the worker's result was applied.
  void finish(RidePayments& flow) {
    for (int i = 0; i < 500 && flow.busy(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.advance(0.01);
      flow.poll();
    }
    ASSERT_FALSE(flow.busy());
  }
  // Three frames a second apart, each waiting for the worker it started.
  void frames(RidePayments& flow) {
    for (int frame = 0; frame < 3; ++frame) {
      clock.advance(1.0);
      flow.poll();
      finish(flow);
    }
  }
  // The rider's payments once ride-1's fare is reserved (the rider app still shows the ride).
  std::unique_ptr<RidePayments> reserved_flow() {
    auto flow = payments(rider_app);
    flow->start(rider);
    rider_app.current = ride("reserving");
    flow->poll();
    finish(*flow);
    return flow;
  }

  test_support::TempDir dir{"ride-flow"};
  core::FakeClock clock;
  BankLedger bank{dir / "profile" / "banking.sqlite3", LedgerOptions{&clock}};
  FakeRide rider_app;
  FakeRide driver_app;
  std::atomic<std::int64_t> coins = 100;
  std::string reserve_state = "reserved";
  bool unknown_reservation = false;  // the bank knows no reservation a final action names
  // The bank's checked answer to a settle: "refunded" when staff refunded the fare first.
  std::string settle_answer = "settled";
  std::vector<std::string> keys;
  std::vector<std::string> finals;
  api::PlayerIdentity rider = identity();
  api::PlayerIdentity driver = identity("456", DRIVER);
};

TEST_F(RidePaymentFlow, InactiveWithoutAnAccountOrTransport) {
  auto flow = payments(rider_app);
  rider_app.current = ride("reserving");
  EXPECT_EQ(flow->describe(rider_app.current), "Fare is reserved after a driver accepts.");
  EXPECT_NO_THROW(flow->require_clear());
  EXPECT_FALSE(flow->poll());
  EXPECT_FALSE(flow->launch(store::Row(), "reserve"));
  rider_app.enabled = false;
  flow->start(rider);
  EXPECT_FALSE(flow->enabled());
  EXPECT_FALSE(flow->poll());
  EXPECT_TRUE(flow->rows().empty());
}

TEST_F(RidePaymentFlow, TheRiderReservesHandsTheReceiptOverAndBlocksNewBookings) {
  auto flow = payments(rider_app);
  flow->start(rider);
  rider_app.current = ride("reserving");
  EXPECT_TRUE(flow->poll());
  ASSERT_TRUE(flow->busy());
  EXPECT_EQ(flow->busy_key(), std::to_string(flow->busy()->local_id) + " reserve");
  finish(*flow);
  EXPECT_EQ(rider_app.current->at("state"), "assigned");
  EXPECT_EQ(rider_app.current->at("payment"), reserved_receipt());
  EXPECT_EQ(flow->describe(rider_app.current), "Fare reserved");
  EXPECT_EQ(flow->ledger().session(rider, "ride-1", RIDER_HANDLE)->at("payment"),
            reserved_receipt());
  EXPECT_THROW(flow->require_clear(), PaymentError);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], flow->row("ride-1", RIDER_HANDLE)->get<std::string>("request_key"));
  // The reserved receipt goes to the driver, compact and retained, once per 15 s.
  ASSERT_EQ(rider_app.sent.size(), 1u);
  EXPECT_EQ(rider_app.sent[0].recipient, address(Json(DRIVER)));
  EXPECT_EQ(rider_app.sent[0].rovik_id, "rv_1");
  const Json packet = Json::parse(rider_app.sent[0].payload);
  EXPECT_EQ(packet["version"], 2);
  EXPECT_EQ(packet["receipt"], reserved_receipt());
  EXPECT_EQ(rider_app.sent[0].payload.find(", "), std::string::npos);
  flow->poll();
  EXPECT_EQ(rider_app.sent.size(), 1u);
  clock.advance(15);
  flow->poll();
  EXPECT_EQ(rider_app.sent.size(), 2u);
  rider_app.generation = 2;  // a reconnect repeats at once
  flow->poll();
  EXPECT_EQ(rider_app.sent.size(), 3u);
  rider_app.online = false;
  clock.advance(30);
  flow->poll();
  EXPECT_EQ(rider_app.sent.size(), 3u);
}

// A booking refused by an earlier rider fare says which ride holds it and what it waits for:
// a reserved fare waits for the driver's phone; an hour after the last word from that phone, its
// receipt leads to staff. Any other open fare is named by its title.
TEST_F(RidePaymentFlow, ABookingRefusalNamesTheRideThatHoldsItAndWhatItWaitsFor) {
  const auto refusal = [](RidePayments& flow) {
    try {
      flow.require_clear();
    } catch (const PaymentError& refused) {
      return std::string(refused.what());
    }
    return std::string();
  };
  const std::string waits =
      "An earlier ride payment is unfinished: the fare of your ride to Harbour stays reserved "
      "until your driver's phone refunds or settles it. If that phone stays silent for an hour, "
      "its receipt in Coffra leads you to staff.";
  const std::string staff =
      "An earlier ride payment is unfinished: the fare of your ride to Harbour is still reserved, "
      "and your driver's phone has been silent for over an hour. Open its receipt in Coffra and "
      "contact staff with its reference before booking another ride.";
  auto flow = reserved_flow();
  ASSERT_EQ(rider_app.current->at("state"), "assigned");
  clock.advance(3600);
  EXPECT_EQ(refusal(*flow), waits) << "a ride still under way is no silence";
  // The driver's phone cancels before the pickup, or goes: its last word is the ride's.
  (*rider_app.current)["state"] = "cancelled";
  (*rider_app.current)["last_peer"] = clock.wall_seconds();
  flow->poll();
  clock.advance(3599);
  EXPECT_EQ(refusal(*flow), waits);
  clock.advance(1);
  EXPECT_EQ(refusal(*flow), staff);
  // The same from the saved session once the ride's screen was left, or after a restart.
  rider_app.current.reset();
  flow = payments(rider_app);
  flow->start(rider);
  EXPECT_EQ(refusal(*flow), staff);

  // Another open state is named by its title; a row without a ride on this phone keeps the
  // general words.
  store::Connection(dir / "profile" / "banking.sqlite3")
      .execute("UPDATE rovik_payments SET state = 'unknown'");
  EXPECT_EQ(refusal(*flow),
            "An earlier ride payment is unfinished: your ride to Harbour (Payment outcome "
            "unknown). Open Coffra before booking another ride.");
  store::Connection(dir / "profile" / "banking.sqlite3")
      .execute("UPDATE rovik_payments SET state = 'rejected'");
  const std::string other = "76561198000000077";
  Json elsewhere = ride("reserving", "ride-9");
  elsewhere["rider"] = address(Json(other));
  flow->ledger().prepare(identity("123", other), elsewhere, Json(DRIVER));
  EXPECT_EQ(refusal(*flow),
            "An earlier ride payment is unfinished. Open Coffra before booking another ride.");
}

TEST_F(RidePaymentFlow, TheFirstReservationChecksTheBalanceAndFailuresCancelTheRide) {
  for (const std::int64_t balance : {std::int64_t{99}, std::int64_t{100}}) {
    coins = balance;
    auto flow = payments(rider_app);
    flow->start(rider);
    rider_app.current = ride("reserving", "ride-" + std::to_string(balance));
    rider_app.cancels.clear();
    flow->poll();
    finish(*flow);
    const auto row = flow->row("ride-" + std::to_string(balance), RIDER_HANDLE);
    ASSERT_TRUE(row);
    if (balance == 99) {
      EXPECT_EQ(row->get<std::string>("state"), "rejected");
      EXPECT_EQ(flow->error(), "Your bank balance is too low for this fare.");
      EXPECT_EQ(rider_app.error, "Your bank balance is too low for this fare.");
      EXPECT_EQ(rider_app.cancels, std::vector<std::string>{flow->error()});
      EXPECT_TRUE(keys.empty());
    } else {
      EXPECT_EQ(row->get<std::string>("state"), "reserved");
      EXPECT_TRUE(rider_app.cancels.empty());
    }
  }
}

TEST_F(RidePaymentFlow, AResultOfAnEarlierAccountIsDropped) {
  auto flow = payments(rider_app);
  flow->start(rider);
  rider_app.current = ride("reserving");
  flow->poll();
  ASSERT_TRUE(flow->busy());
  const std::uint64_t old = flow->generation();
  flow->start(driver);
  EXPECT_GT(flow->generation(), old);
  EXPECT_FALSE(flow->busy());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  rider_app.current.reset();
  flow->poll();
  EXPECT_EQ(flow->error(), "");
  EXPECT_TRUE(rider_app.cancels.empty());
}

// A ride that gave way to none, on a frame with no ride, no row and no worker: that frame saves
// it as it ended.
TEST_F(RidePaymentFlow, ARideThatEndedWithNoneAfterItIsSavedByTheNextFrame) {
  auto flow = payments(driver_app);
  flow->start(driver);
  flow->poll();  // the restore after the start is done
  Json ended = ride("cancelled");
  ended["accepted"] = true;
  flow->ended(ended);
  flow->poll();
  const std::optional<Json> saved = flow->ledger().session(driver, "ride-1", RIDER_HANDLE);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at("state"), "cancelled");
}

TEST_F(RidePaymentFlow, TheDriverKeepsTheReservationAndSettlesOrRefunds) {
  auto flow = payments(driver_app);
  flow->start(driver);
  // This phone accepted the ride, which was called off before the reservation arrived.
  driver_app.current = ride("cancelled");
  (*driver_app.current)["accepted"] = true;
  flow->snapshot();
  driver_app.current.reset();
  Json packet =
      payment_packet(RIDER_HANDLE, address(Json(DRIVER)), reserved_receipt(), ride("assigned"));
  const std::string topic = payment_topic(address(Json(DRIVER)), RIDER_HANDLE);
  // Packets that do not fit are ignored.
  flow->receive_payment(topic + "x", packet.dump());
  Json wrong_amount = packet;
  wrong_amount["receipt"]["amount"] = 90;
  flow->receive_payment(topic, wrong_amount.dump());
  Json old_version = packet;
  old_version["version"] = 1;
  flow->receive_payment(topic, old_version.dump());
  flow->receive_payment(topic, std::string(8193, ' '));
  Json no_offer = packet;
  no_offer["ride"].erase("offer");
  EXPECT_NO_THROW(flow->receive_payment(topic, no_offer.dump()));
  EXPECT_FALSE(flow->row("ride-1", RIDER_HANDLE));
  // A retained copy after a reconnect is handled the same; a repeat changes nothing.
  flow->receive_payment(topic, packet.dump(), true);
  flow->receive_payment(topic, packet.dump());
  ASSERT_TRUE(flow->row("ride-1", RIDER_HANDLE));
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "reported_reserved");
  EXPECT_EQ(flow->rows().size(), 1u);
  EXPECT_EQ(flow->ledger().session(driver, "ride-1", RIDER_HANDLE)->at("state"), "cancelled");

  // An earlier ride's copy whose saved session ended without a trip is refunded.
  flow->poll();
  finish(*flow);
  EXPECT_EQ(finals, std::vector<std::string>{"refund"});
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "refunded");
  EXPECT_EQ(flow->describe(ride("x", "ride-1")), "Rider refunded");
  // Its final receipt goes back to the rider.
  ASSERT_FALSE(driver_app.sent.empty());
  EXPECT_EQ(Json::parse(driver_app.sent.back().payload)["receipt"]["status"], "refunded");

  // A ride this phone has no session of (lost with its store, or made up by the sender): the
  // copy is kept on a row of its own with the ride its packet named, for a refund from the bank
  // page; it is no ride's row and writes no session; a second copy changes nothing.
  const auto reservation = [&](const std::string& ride_id, const std::string& rovik_id) {
    Json copy = packet;
    copy["ride"]["id"] = ride_id;
    copy["receipt"]["rovik_id"] = rovik_id;
    return copy;
  };
  const auto topic_of = [&](const std::string& rovik_id) {
    return payment_topic(address(Json(DRIVER)), RIDER_HANDLE, rovik_id);
  };
  flow->receive_payment(topic_of("rv_2"), reservation("ride-2", "rv_2").dump());
  ASSERT_EQ(flow->rows().size(), 2u);
  const store::Row copy = flow->rows()[0];
  EXPECT_EQ(copy.get<std::string>("ride_id"), "ride-2");
  EXPECT_EQ(copy.get<std::string>("state"), "reported_reserved");
  EXPECT_TRUE(is_packet_row(copy));
  EXPECT_EQ(Json::parse(copy.get<std::string>("packet_ride"))["offer"], 1);
  EXPECT_FALSE(flow->row("ride-2", RIDER_HANDLE));
  EXPECT_FALSE(flow->ledger().session(driver, "ride-2", RIDER_HANDLE));
  flow->receive_payment(topic_of("rv_2"), reservation("ride-2", "rv_2").dump(), true);
  EXPECT_EQ(flow->rows().size(), 2u);
  EXPECT_EQ(flow->rows()[0], copy);
  // An offer this phone never took (it lapsed) is no ride of this phone's: a copy as well.
  driver_app.current = ride("expired", "ride-4");
  flow->snapshot();
  driver_app.current.reset();
  flow->receive_payment(topic_of("rv_4"), reservation("ride-4", "rv_4").dump());
  ASSERT_EQ(flow->rows().size(), 3u);
  EXPECT_TRUE(is_packet_row(flow->rows()[0]));
  EXPECT_FALSE(flow->row("ride-4", RIDER_HANDLE));
  // A later session of that ride ID that ended without a trip does not make a frame refund it.
  driver_app.current = ride("expired", "ride-2");
  flow->snapshot();
  driver_app.current.reset();
  EXPECT_EQ(flow->describe(ride("expired", "ride-2")), "Fare is reserved after a driver accepts.");

  // The current ride completed after its trip: settle. A copy naming another offer of a ride
  // this phone saved is not the sender's to pay for.
  driver_app.current = ride("assigned", "ride-3");
  flow->snapshot();
  Json other_offer = reservation("ride-3", "rv_3");
  other_offer["ride"]["offer"] = "another-offer";
  flow->receive_payment(topic_of("rv_3"), other_offer.dump());
  EXPECT_FALSE(flow->row("ride-3", RIDER_HANDLE)) << "not the offer this phone saw";
  EXPECT_EQ(flow->ledger().session(driver, "ride-3", RIDER_HANDLE)->at("state"), "assigned");
  flow->receive_payment(topic_of("rv_3"), reservation("ride-3", "rv_3").dump());
  ASSERT_TRUE(flow->row("ride-3", RIDER_HANDLE));
  driver_app.current = ride("completed", "ride-3");
  (*driver_app.current)["trip_started"] = true;
  flow->poll();
  finish(*flow);
  EXPECT_EQ(finals, (std::vector<std::string>{"refund", "settle"}));
  EXPECT_EQ(flow->row("ride-3", RIDER_HANDLE)->get<std::string>("final_action"), "settle");
  flow->poll();
  finish(*flow);
  EXPECT_EQ(finals, (std::vector<std::string>{"refund", "settle"}))
      << "ride-2 waits for the bank page";
  for (const store::Row& row : flow->rows()) {
    if (is_packet_row(row)) {
      EXPECT_EQ(row.get<std::string>("state"), "reported_reserved");
    }
  }
}

// The driver's ride ended and nothing finished its fare yet: its end is saved (or, replaced in
// the same frame by the next offer, handed over as ended) and then another ride is current: the
// next offer, a later ride and a restart, or a restart alone. A trip that ended with its pickup
// is settled and one called off before it refunded, once. A trip called off after its pickup is
// brought back by a restart, whatever finished ride came after it, for its early end; behind
// the next offer it can no longer be, and is settled as the early end would. A packet's copy
// waits for the bank page.
TEST_F(RidePaymentFlow, AnEndedRidesFareIsFinishedWhateverRideIsCurrentNow) {
  struct End {
    std::string state;
    bool started;
    bool copy;  // the reservation came only as a payment packet's copy
    std::vector<std::string> finals;
    std::string row_state;
    bool rebuilt_by_a_restart;  // a restart brings the trip back on its way instead
  };
  const std::vector<End> ends = {
      {"completed", true, false, {"settle"}, "settled", false},
      {"ended_early", true, false, {"settle"}, "settled", false},
      {"cancelled", false, false, {"refund"}, "refunded", false},
      {"cancelled", true, false, {"settle"}, "settled", true},
      {"completed", true, true, {}, "reported_reserved", false},
  };
  const std::vector<std::string> afterwards = {"next offer", "later ride and restart", "restart"};
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  int n = 0;
  for (const End& end : ends) {
    for (const std::string& then : afterwards) {
      const std::string name =
          end.state + (end.started ? " started" : "") + (end.copy ? " copy" : "") + ", " + then;
      FakeRide app = phone_of(DRIVER);
      const api::PlayerIdentity account = identity(std::to_string(800 + n++), DRIVER);
      auto flow = payments(app);
      flow->start(account);
      if (end.copy) {
        const auto [topic, payload] = reservation_packet(STEAM_ID, "ride-1", "rv_1");
        flow->receive_payment(topic, payload);
        ASSERT_TRUE(flow->rows().size() == 1 && is_packet_row(flow->rows()[0])) << name;
      } else {
        app.current = ride("accepting");
        ASSERT_TRUE(flow->accept_packet(inbox, assigned_packet("rv_1"))) << name << app.error;
        ASSERT_TRUE(flow->row("ride-1", RIDER_HANDLE)) << name;
      }
      // The last frame that saw the ride saw it under way.
      app.current = ride(end.started ? "on_trip" : "assigned");
      (*app.current)["accepted"] = true;
      (*app.current)["trip_started"] = end.started;
      flow->snapshot();
      Json ended = *app.current;
      ended["state"] = end.state;
      // A later ride of another rider under another ID.
      Json later = ride("offered", "ride-2");
      later["rider"] = address(Json("76561198000000077"));
      if (then == "next offer") {
        flow->ended(ended);
        app.current = later;
      } else {
        app.current = ended;
        flow->snapshot();
        if (then == "later ride and restart") {
          later["state"] = "completed";
          later["accepted"] = true;
          later["trip_started"] = true;
          app.current = later;
          clock.advance(1.0);
          flow->snapshot();
        }
        app.current.reset();
        flow = payments(app);
        flow->start(account);
      }
      finals.clear();
      for (int frame = 0; frame < 3; ++frame) {
        clock.advance(1.0);
        flow->poll();
        finish(*flow);
      }
      const bool rebuilt = end.rebuilt_by_a_restart && then != "next offer";
      EXPECT_EQ(finals, rebuilt ? std::vector<std::string>{} : end.finals) << name;
      EXPECT_EQ(flow->rows().back().get<std::string>("state"),
                rebuilt ? "reported_reserved" : end.row_state)
          << name;
      EXPECT_EQ(flow->error(), "") << name;
      if (!end.copy) {
        EXPECT_EQ(flow->ledger().session(account, "ride-1", RIDER_HANDLE)->at("state"),
                  rebuilt ? "on_trip" : end.state)
            << name;
      }
      if (rebuilt) {
        ASSERT_TRUE(app.current) << name;
        EXPECT_EQ(app.current->at("id"), "ride-1") << name;
        EXPECT_EQ(app.current->at("state"), "on_trip") << name;
        EXPECT_EQ(app.current->at("peer_end_requested"), true) << name;
      }
    }
  }
}

// A paid trip this phone drove is cancelled after its pickup (a lost connection or a stale
// position cancel even a trip). While no other ride is current, the trip is brought back as soon
// as the phone is ready again: as the dispatcher resumes a trip it cancelled in this run, else
// for its early end; once another ride is current, or when its session cannot be rebuilt, it is
// settled as that early end would settle it. Either way the fare moves once, and never back to
// the rider.
TEST_F(RidePaymentFlow, ATripCancelledAfterItsPickupIsBroughtBackOrSettledOnce) {
  struct Case {
    std::string name;
    std::function<void(FakeRide&, const api::PlayerIdentity&)> meanwhile;  // while not ready
    bool rebuilt;
    std::vector<std::string> finals;
    bool resumes = true;  // the dispatcher cancelled the trip in this run
    bool ended_early = false;  // its settled fare ends it early on this phone
  };
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  const auto sql = [&](const std::string& statement, const api::PlayerIdentity& account) {
    store::Connection db = bank.db(account);
    db.execute(statement);
  };
  const std::vector<Case> cases = {
      {"ready again", [](FakeRide&, const api::PlayerIdentity&) {}, true, {}},
      {"ready again after its screen was left",
       [](FakeRide& app, const api::PlayerIdentity&) { app.current.reset(); },
       true,
       {}},
      {"ready again, a trip the dispatcher does not resume",
       [](FakeRide&, const api::PlayerIdentity&) {},
       true,
       {},
       false},
      {"another ride is current",
       [](FakeRide& app, const api::PlayerIdentity&) {
         Json later = ride("offered", "ride-2");
         later["rider"] = address(Json("76561198000000077"));
         app.current = later;
       },
       false,
       {"settle"}},
      {"its session cannot be rebuilt",
       [&](FakeRide&, const api::PlayerIdentity& account) {
         sql("UPDATE rovik_sessions SET snapshot = json_remove(snapshot, '$.offer')", account);
       },
       false,
       {"settle"},
       true,
       true},
      {"its fare was finished from the bank page",
       [&](FakeRide&, const api::PlayerIdentity& account) {
         sql("UPDATE rovik_payments SET final_action = 'settle', state = 'settled'", account);
       },
       false,
       {},
       true,
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    FakeRide app = phone_of(DRIVER);
    const api::PlayerIdentity account = identity(std::to_string(600 + n++), DRIVER);
    app.resumes = c.resumes;
    auto flow = payments(app);
    flow->start(account);
    app.current = ride("accepting");
    ASSERT_TRUE(flow->accept_packet(inbox, assigned_packet("rv_1"))) << c.name << app.error;
    app.current = ride("on_trip");
    (*app.current)["accepted"] = true;
    (*app.current)["trip_started"] = true;
    flow->poll();
    // The frame the phone lost its connection: the engine cancelled the trip.
    app.ready = false;
    (*app.current)["state"] = "cancelled";
    clock.advance(1.0);
    flow->poll();
    EXPECT_EQ(flow->ledger().session(account, "ride-1", RIDER_HANDLE)->at("state"), "cancelled");
    c.meanwhile(app, account);
    app.ready = true;
    finals.clear();
    frames(*flow);
    EXPECT_EQ(finals, c.finals) << c.name;
    const std::optional<store::Row> own = flow->row("ride-1", RIDER_HANDLE);
    ASSERT_TRUE(own) << c.name;
    if (!c.rebuilt) {
      // Nothing brings the trip back under way: its fare is no longer open (its rider's phone
      // learns that it ended), or another ride stands where it was.
      EXPECT_TRUE(app.resumed.empty()) << c.name;
      if (app.current && app.current->at("id") == "ride-1") {
        EXPECT_EQ(app.current->at("state"), std::string(c.ended_early ? "ended_early" : "cancelled"))
            << c.name;
      }
      EXPECT_NE(own->get<std::string>("state"), "refunded") << c.name;
      if (!c.finals.empty()) {
        EXPECT_EQ(own->get<std::string>("state"), "settled") << c.name;
      }
      if (c.ended_early) {
        // As its rider's phone ends it: early, with the reason its receipt keeps.
        EXPECT_EQ(app.current->at("early_end_reason"), std::string(SETTLED_TRIP_REASON)) << c.name;
        EXPECT_EQ(app.messages, std::vector<std::string>{"Ride ended early. " +
                                                         std::string(SETTLED_TRIP_REASON)})
            << c.name;
        EXPECT_EQ(flow->ledger().session(account, "ride-1", RIDER_HANDLE)->at("state"),
                  "ended_early")
            << c.name;
      } else {
        EXPECT_TRUE(app.messages.empty()) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(app.current) << c.name;
    EXPECT_EQ(app.current->at("id"), "ride-1") << c.name;
    EXPECT_EQ(app.current->at("state"), "on_trip") << c.name;
    EXPECT_EQ(app.resumed.size(), c.resumes ? 1u : 0u) << c.name;
    if (c.resumes) {
      // The dispatcher says what happened, and whether the trip simply goes on.
      EXPECT_FALSE(app.current->contains("peer_end_requested")) << c.name;
      EXPECT_TRUE(app.messages.empty()) << c.name;
    } else {
      EXPECT_EQ(app.current->at("peer_end_requested"), true) << c.name;
      EXPECT_EQ(app.current->at("trip_restored"), true) << c.name;
      EXPECT_EQ(app.messages,
                std::vector<std::string>{"Saved ride restored. Check Coffra for its payment; "
                                         "interrupted trips need an early-end review."})
          << c.name;
    }
    EXPECT_EQ(flow->ledger().session(account, "ride-1", RIDER_HANDLE)->at("state"), "on_trip");
    EXPECT_EQ(own->get<std::string>("state"), "reported_reserved") << c.name;
    // The driver ends the trip early: it is settled once.
    (*app.current)["state"] = "ended_early";
    frames(*flow);
    EXPECT_EQ(finals, std::vector<std::string>{"settle"}) << c.name;
    EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "settled") << c.name;
  }

  // The rider's trip cancelled after its pickup is the driver's to finish: nothing brings it
  // back, nothing hands its reservation over again (as for a ride cancelled before its pickup,
  // whose driver refunds it), even after a restart, and it is only checked again.
  auto as_rider = reserved_flow();
  (*rider_app.current)["trip_started"] = true;
  (*rider_app.current)["state"] = "cancelled";
  rider_app.current->erase("payment");
  as_rider = payments(rider_app);
  as_rider->start(rider);
  for (int frame = 0; frame < 3; ++frame) {
    clock.advance(1.0);
    as_rider->poll();
  }
  EXPECT_EQ(rider_app.current->at("state"), "cancelled");
  EXPECT_FALSE(rider_app.current->contains("payment"));
  EXPECT_TRUE(rider_app.messages.empty());
  EXPECT_EQ(keys.size(), 1u);
}

// A settle that the bank answers "refunded" (staff refunded the fare to the rider first) closes
// the driver's row refunded, deviating from the settle's expected state: the trip this phone
// drove, completed or ended early here, ends cancelled, as on its rider's phone, with the reason
// its session and trip receipt keep, and nothing is sent for its fare again.
TEST_F(RidePaymentFlow, ASettleFindingItsFareRefundedEndsTheTripCancelledDeviatingFromTheSettle) {
  settle_answer = "refunded";
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  const std::string reason(REFUNDED_TRIP_REASON);
  int n = 0;
  for (const std::string ended : {"ended_early", "completed"}) {
    SCOPED_TRACE(ended);
    FakeRide app = phone_of(DRIVER);
    const api::PlayerIdentity account = identity(std::to_string(700 + n++), DRIVER);
    auto flow = payments(app);
    flow->start(account);
    app.current = ride("accepting");
    ASSERT_TRUE(flow->accept_packet(inbox, assigned_packet("rv_1"))) << app.error;
    app.current = ride("on_trip");
    (*app.current)["accepted"] = true;
    (*app.current)["trip_started"] = true;
    (*app.current)["rider_name"] = "Maren Holt";  // a driver's trip receipt names its rider
    flow->poll();
    (*app.current)["state"] = ended;
    finals.clear();
    frames(*flow);
    EXPECT_EQ(finals, std::vector<std::string>{"settle"});
    const std::optional<store::Row> own = flow->row("ride-1", RIDER_HANDLE);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->get<std::string>("state"), "refunded");
    EXPECT_EQ(own->get<std::string>("final_action"), "settle");
    ASSERT_TRUE(app.current);
    EXPECT_EQ(app.current->at("state"), "cancelled");
    EXPECT_EQ(app.current->at("early_end_reason"), reason);
    EXPECT_EQ(app.messages, std::vector<std::string>{"Ride cancelled. " + reason});
    const std::optional<Json> session = flow->ledger().session(account, "ride-1", RIDER_HANDLE);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->at("state"), "cancelled");
    EXPECT_EQ(session->at("early_end_reason"), reason);
    const std::vector<store::Row> receipts = RideReceipts(bank).records(account);
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].get<std::string>("outcome"), "cancelled");
    EXPECT_EQ(receipts[0].get<std::string>("reason"), reason);
    frames(*flow);
    EXPECT_EQ(finals, std::vector<std::string>{"settle"}) << "sent once";
    EXPECT_EQ(app.messages.size(), 1u) << "ended once";
  }
}

TEST_F(RidePaymentFlow, TheDriversFinalReceiptOnlyMakesTheRiderAskTheBankAgain) {
  auto flow = reserved_flow();
  rider_app.current.reset();
  const std::string topic = payment_topic(RIDER_HANDLE, address(Json(DRIVER)));
  Json packet = payment_packet(address(Json(DRIVER)), RIDER_HANDLE,
                               reserved_receipt("settled", true), ride("completed"));
  flow->receive_payment(topic, packet.dump());
  packet["receipt"]["amount"] = 100.0;
  flow->receive_payment(topic, packet.dump());
  EXPECT_TRUE(flow->pending_checks().empty());
  packet["receipt"]["amount"] = 100;
  // Someone else who knows the reference names itself the ride's driver, on its own topic: the
  // row's driver is the one its receipt names, so nothing is asked of the bank.
  const std::string stranger = address(Json("76561198000000077"));
  Json forged = packet;
  forged["sender"] = stranger;
  forged["ride"]["driver"] = stranger;
  flow->receive_payment(payment_topic(RIDER_HANDLE, stranger), forged.dump());
  EXPECT_TRUE(flow->pending_checks().empty());
  flow->receive_payment(topic, packet.dump());
  flow->receive_payment(topic, packet.dump());
  EXPECT_EQ(flow->pending_checks().size(), 1u);
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"),
            "reserved");  // no packet finalizes
  // The re-check waits out the journal's back-off, then repeats the saved request and key.
  flow->poll();
  EXPECT_FALSE(flow->busy());
  clock.advance(3);
  reserve_state = "settled";
  flow->poll();
  finish(*flow);
  EXPECT_TRUE(flow->pending_checks().empty());
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "settled");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_NO_THROW(flow->require_clear());
}

// The row's own driver sends "settled" notices before it settles anything: each makes the rider
// ask the bank, which answers that the fare is still reserved. None of those answers spends an
// attempt, so the driver's real refund is still learned from the bank.
TEST_F(RidePaymentFlow, FalseNoticesOfTheRowsOwnDriverNeverHideTheBanksFinalAnswer) {
  auto flow = reserved_flow();
  const auto notice = [&](const std::string& status) {
    flow->receive_payment(payment_topic(RIDER_HANDLE, address(Json(DRIVER))),
                          payment_packet(address(Json(DRIVER)), RIDER_HANDLE,
                                         reserved_receipt(status), ride("completed"))
                              .dump());
  };
  for (int i = 0; i < 10; ++i) {
    clock.advance(61);
    notice("settled");
    flow->poll();
    ASSERT_TRUE(flow->busy()) << i;
    finish(*flow);
    EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::int64_t>("reserve_attempts"), 1) << i;
  }
  EXPECT_EQ(keys.size(), 11u);
  // Another notice within the minute after a contradicted one waits for it.
  notice("settled");
  clock.advance(59);
  flow->poll();
  EXPECT_FALSE(flow->busy());
  EXPECT_EQ(flow->pending_checks().size(), 1u);

  // The driver refunds for real: the next check learns it.
  reserve_state = "refunded";
  notice("refunded");
  clock.advance(2);
  flow->poll();
  finish(*flow);
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "refunded");
  EXPECT_EQ(flow->error(), "");
  EXPECT_NO_THROW(flow->require_clear());
}

// A ride that ended and was replaced in the same frame (by the next offer, or by none when the
// user left its screen) is saved as it ended before anything reads its session: a frame that
// cannot save it keeps it for the next, and the restore never brings back a trip that ended.
TEST_F(RidePaymentFlow, AnEndedRideIsSavedBeforeAnythingReadsItsSession) {
  struct Case {
    std::string name;
    bool locked;  // the frame after the end finds the store locked by another writer
    bool next_offer;
  };
  const std::vector<Case> cases = {
      {"the next offer, the store locked for a frame", true, true},
      {"the screen left", false, false},
  };
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  // Writers wait briefly for the lock here, as a real one waits its time-out.
  BankLedger quick{
      dir / "profile" / "banking.sqlite3",
      LedgerOptions{&clock, nullptr,
                    store::OpenOptions{.busy_timeout = std::chrono::milliseconds(50)}}};
  int n = 0;
  for (const Case& c : cases) {
    FakeRide app = phone_of(DRIVER);
    const api::PlayerIdentity account = identity(std::to_string(500 + n++), DRIVER);
    RidePayments flow(
        app, RidePaymentsOptions{std::make_shared<PaymentLedger>(quick), &clock, gateway()});
    flow.start(account);
    app.current = ride("accepting");
    ASSERT_TRUE(flow.accept_packet(inbox, assigned_packet("rv_1"))) << c.name;
    // The last frame that saw the ride saw it under way: on its trip, or (picked up and
    // completed between two frames) still waiting for its pickup.
    app.current = ride(c.locked ? "assigned" : "on_trip");
    (*app.current)["accepted"] = true;
    (*app.current)["trip_started"] = !c.locked;
    clock.advance(1.0);
    flow.poll();
    Json ended = *app.current;
    ended["state"] = "completed";
    ended["trip_started"] = true;
    flow.ended(ended);
    if (c.next_offer) {
      Json later = ride("offered", "ride-2");
      later["rider"] = address(Json("76561198000000077"));
      app.current = later;
    } else {
      app.current.reset();
    }
    finals.clear();
    if (c.locked) {
      store::Connection other(dir / "profile" / "banking.sqlite3");
      const store::Transaction writing(other);
      flow.poll();
      EXPECT_EQ(flow.error(), "Ride payment history is unavailable. Check Coffra before booking.");
    }
    for (int frame = 0; frame < 3; ++frame) {
      clock.advance(1.0);
      flow.poll();
      finish(flow);
    }
    EXPECT_EQ(finals, std::vector<std::string>{"settle"}) << c.name;
    EXPECT_EQ(flow.ledger().session(account, "ride-1", RIDER_HANDLE)->at("state"), "completed")
        << c.name;
    EXPECT_TRUE(app.messages.empty()) << c.name << ": nothing was brought back";
    EXPECT_EQ(app.current.has_value(), c.next_offer) << c.name;
  }
}

// Riders choose ride IDs: another rider's ride under the same ID, state and fare is another
// session, saved as its own.
TEST_F(RidePaymentFlow, EachRidersRideUnderOneIdIsSavedAsItsOwnSession) {
  FakeRide app = phone_of(DRIVER);
  auto flow = payments(app);
  flow->start(driver);
  app.current = ride("offered");
  flow->poll();
  const std::string other = address(Json("76561198000000077"));
  Json theirs = ride("offered");
  theirs["rider"] = other;
  app.current = theirs;
  flow->poll();
  ASSERT_TRUE(flow->ledger().session(driver, "ride-1", other));
  EXPECT_EQ(flow->ledger().session(driver, "ride-1", other)->at("rider"), other);
  EXPECT_TRUE(flow->ledger().session(driver, "ride-1", RIDER_HANDLE));
}

TEST_F(RidePaymentFlow, TheAssignedPacketIsStoredBeforeTheDriverConfirms) {
  auto flow = payments(driver_app);
  flow->start(driver);
  driver_app.current = ride("accepting");
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  const Json assigned = {{"version", 1},
                         {"kind", "assigned"},
                         {"sender", address(Json(STEAM_ID))},
                         {"recipient", address(Json(DRIVER))},
                         {"time", clock.wall_seconds()},
                         {"id", "ride-1"},
                         {"offer", 1},
                         {"payment", reserved_receipt()}};
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::string topic;
    bool retained;
  };
  const std::vector<Case> drops = {
      {"retained", [](Json&) {}, inbox, true},
      {"old", [&](Json& p) { p["time"] = clock.wall_seconds() - 31; }, inbox, false},
      {"ahead", [&](Json& p) { p["time"] = clock.wall_seconds() + 6; }, inbox, false},
      {"offer", [](Json& p) { p["offer"] = 2; }, inbox, false},
      {"topic", [](Json&) {}, inbox + "0", false},
  };
  for (const Case& c : drops) {
    Json packet = assigned;
    c.change(packet);
    EXPECT_FALSE(flow->accept_packet(c.topic, packet.dump(), c.retained)) << c.name;
    EXPECT_EQ(driver_app.error, "") << c.name;
  }
  EXPECT_FALSE(flow->accept_packet(inbox, "[1]"));
  EXPECT_EQ(driver_app.error, "");
  Json mismatch = assigned;
  mismatch["payment"]["amount"] = 99;
  EXPECT_FALSE(flow->accept_packet(inbox, mismatch.dump()));
  EXPECT_EQ(driver_app.error,
            "Could not save the fare reservation. The ride has not been confirmed.");
  driver_app.error.clear();
  EXPECT_FALSE(flow->accept_packet(inbox, "{not json"));
  EXPECT_FALSE(driver_app.error.empty());
  EXPECT_FALSE(flow->row("ride-1", RIDER_HANDLE));
  // Before this phone took the offer, or after the ride ended, a hand-over is the engine's to
  // ignore: it passes, and leaves no row.
  driver_app.error.clear();
  for (const char* state : {"offered", "declined", "expired", "cancelled"}) {
    driver_app.current = ride(state);
    EXPECT_TRUE(flow->accept_packet(inbox, assigned.dump())) << state;
    EXPECT_EQ(driver_app.error, "") << state;
    EXPECT_TRUE(flow->ledger().records(driver).empty()) << state;
  }
  driver_app.current = ride("accepting");
  // Other kinds, presence and everything of a phone without payments pass unchanged.
  EXPECT_TRUE(flow->accept_packet(inbox, Json{{"kind", "chat"}}.dump()));
  EXPECT_TRUE(flow->accept_packet(RIDE_ROOT + "/presence/x", "{not json"));
  EXPECT_TRUE(flow->accept_packet(inbox, assigned.dump()));
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "reported_reserved");
}

// A reservation packet names its sender as the ride's rider; a copy it makes for a ride this phone
// has no session of is no ride's row. When the ride reaches this phone, the real rider's hand-over
// is accepted beside any such copy, and only a copy of that rider and that reservation becomes
// the ride's row.
TEST_F(RidePaymentFlow, APacketsCopyBecomesARidesRowOnlyForItsRiderAndReservation) {
  const std::string planter = "76561198000000077";
  const std::string inbox =
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID));
  const auto plant = [&](RidePayments& flow, const std::string& rider,
                         const std::string& rovik_id) {
    const auto [topic, payload] = reservation_packet(rider, "ride-1", rovik_id);
    flow.receive_payment(topic, payload);
  };
  struct Case {
    std::string name;
    std::string planter;     // the copy's sender and rider
    std::string planted_id;  // its reservation
    bool adopted;
  };
  const std::vector<Case> cases = {
      {"another rider, another reference", planter, "rv_planted", false},
      {"another rider, the real reference", planter, "rv_1", false},
      {"the rider, a made-up reference", STEAM_ID, "rv_made_up", false},
      {"the rider, the real reference", STEAM_ID, "rv_1", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    FakeRide app = phone_of(DRIVER);
    auto flow = payments(app);
    flow->start(identity(std::to_string(700 + n++), DRIVER));
    plant(*flow, c.planter, c.planted_id);
    ASSERT_EQ(flow->rows().size(), 1u) << c.name;
    const store::Row copy = flow->rows()[0];
    ASSERT_TRUE(is_packet_row(copy)) << c.name;

    // The real offer reaches this phone: it is no reservation yet, whatever the copy says.
    app.current = ride("offered");
    flow->poll();
    EXPECT_EQ(flow->describe(app.current), "Fare is reserved after a driver accepts.") << c.name;
    app.current = ride("accepting");
    ASSERT_TRUE(flow->accept_packet(inbox, assigned_packet("rv_1"))) << c.name << ": " << app.error;
    EXPECT_EQ(app.error, "") << c.name;
    const std::optional<store::Row> own = flow->row("ride-1", RIDER_HANDLE);
    ASSERT_TRUE(own) << c.name;
    EXPECT_EQ(own->get<std::string>("rovik_id"), "rv_1") << c.name;
    EXPECT_EQ(own->get<std::string>("rider_steam_id"), STEAM_ID) << c.name;
    EXPECT_FALSE(is_packet_row(*own)) << c.name;
    EXPECT_EQ(own->get<std::int64_t>("local_id") == copy.get<std::int64_t>("local_id"), c.adopted)
        << c.name;
    EXPECT_EQ(flow->rows().size(), c.adopted ? 1u : 2u) << c.name;
    EXPECT_EQ(flow->describe(app.current), "Reservation received from rider") << c.name;

    // The ride is cancelled before the pickup: only its own row is refunded, by itself.
    app.current = ride("cancelled");
    finals.clear();
    flow->poll();
    finish(*flow);
    flow->poll();
    finish(*flow);
    EXPECT_EQ(finals, std::vector<std::string>{"refund"}) << c.name;
    EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "refunded") << c.name;
    if (!c.adopted) {
      const auto left = std::find_if(flow->rows().begin(), flow->rows().end(), is_packet_row);
      ASSERT_NE(left, flow->rows().end()) << c.name;
      EXPECT_EQ(left->get<std::string>("state"), "reported_reserved") << c.name;
    }
  }
}

// The ride's own rider hands over a reference of its own making: the driver's settle ends with
// no known outcome, and that holds up none of the driver's other money requests; a rider's
// unresolved fare still does.
TEST_F(RidePaymentFlow, ARidersMadeUpReferenceNeverFreezesTheDriversMoney) {
  auto flow = payments(driver_app);
  flow->start(driver);
  driver_app.current = ride("accepting");
  ASSERT_TRUE(flow->accept_packet(
      RIDE_ROOT + "/inbox/" + address(Json(DRIVER)) + "/" + address(Json(STEAM_ID)),
      assigned_packet("rv_made_up")));
  driver_app.current = ride("completed");
  (*driver_app.current)["trip_started"] = true;
  unknown_reservation = true;
  flow->poll();
  finish(*flow);
  EXPECT_EQ(finals, std::vector<std::string>{"settle"});
  EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "unknown");
  EXPECT_NO_THROW(bank.prepare(driver, Json(STEAM_ID), Json(25)));

  // This account's own fare as a rider, unresolved, blocks as before.
  auto as_rider = payments(rider_app);
  as_rider->start(rider);
  rider_app.current = ride("reserving");
  reserve_state = "unknown";
  as_rider->poll();
  finish(*as_rider);
  ASSERT_EQ(as_rider->row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "unknown");
  try {
    bank.prepare(rider, Json(DRIVER), Json(25));
    ADD_FAILURE() << "a transfer was saved beside an unresolved fare";
  } catch (const BankError& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "A ride payment is unresolved. Check its Bank receipt before sending another "
                 "transfer.");
  }
}

// Copies that packets alone make are bounded per sender and account, counted before anything is
// written; one past the bound is dropped and noted once per sender and connection.
TEST_F(RidePaymentFlow, PacketCopiesAreBoundedPerSender) {
  std::vector<std::pair<std::string, Json>> events;
  RidePayments flow(driver_app,
                    RidePaymentsOptions{std::make_shared<PaymentLedger>(bank), &clock, gateway(),
                                        [&](std::string_view name, const Json& fields) {
                                          events.emplace_back(std::string(name), fields);
                                        }});
  flow.start(driver);
  const auto plant_through = [&](RidePayments& payments, const std::string& rider, int n) {
    const auto [topic, payload] =
        reservation_packet(rider, "made-up-" + std::to_string(n), "rv_" + std::to_string(n));
    payments.receive_payment(topic, payload);
  };
  const auto plant = [&](const std::string& rider, int n) { plant_through(flow, rider, n); };
  const std::string sender = "76561198000000077";
  const std::string other = "76561198000000078";
  for (int n = 1; n <= 8; ++n) plant(sender, n);
  EXPECT_EQ(flow.rows().size(), 5u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "rovik.payment_packet_dropped");
  EXPECT_EQ(events[0].second["sender"], address(Json(sender)));
  // Retained copies of the kept ones change nothing; another sender has a bound of its own.
  for (int n = 1; n <= 5; ++n) plant(sender, n);
  plant(other, 9);
  EXPECT_EQ(flow.rows().size(), 6u);
  EXPECT_EQ(events.size(), 1u);
  // Every reconnect brings the retained copies back: one note per connection.
  ++driver_app.generation;
  for (int n = 6; n <= 8; ++n) plant(sender, n);
  EXPECT_EQ(events.size(), 2u);
  // A final copy frees a place. The store's count decides when this phone's rows are behind
  // it: another instance of the program kept that place meanwhile.
  {
    store::Connection db = bank.db(driver);
    db.execute("UPDATE rovik_payments SET state = 'refunded' WHERE rovik_id = 'rv_1'");
  }
  flow.reload();
  FakeRide second_app = driver_app;
  RidePayments second(
      second_app, RidePaymentsOptions{std::make_shared<PaymentLedger>(bank), &clock, gateway()});
  second.start(driver);
  plant_through(second, sender, 6);
  EXPECT_EQ(second.rows().size(), 7u);
  plant_through(flow, sender, 7);
  EXPECT_EQ(flow.ledger().records(driver).size(), 7u);
  EXPECT_EQ(events.size(), 2u) << "noted once on this connection already";
}

// Counts the journal's connections; the payments' own look at the store is not one of them.
class OpenCounter : public store::StepHook {
 public:
  void on(store::StoreStep step) override {
    if (step == store::StoreStep::open) ++opens;
  }
  int opens = 0;
};

TEST_F(RidePaymentFlow, TheScheduledReReadReadsOnlyAfterACommitOrALapsedLease) {
  const auto counter = std::make_shared<OpenCounter>();
  BankLedger watched{dir / "profile" / "banking.sqlite3",
                     LedgerOptions{&clock, nullptr, store::OpenOptions{.hook = counter}}};
  RidePayments flow(
      rider_app, RidePaymentsOptions{std::make_shared<PaymentLedger>(watched), &clock, gateway()});
  flow.start(rider);  // creates the store
  clock.advance(1.0);
  flow.poll();  // reads it once more, now that there is one to watch
  const auto quiet_seconds = [&](int seconds) {
    counter->opens = 0;
    for (int i = 0; i < seconds; ++i) {
      clock.advance(1.0);
      EXPECT_FALSE(flow.poll()) << "nothing changed, nothing to draw";
    }
    return counter->opens;
  };
  EXPECT_EQ(quiet_seconds(5), 0);
  // Between its looks the payments hold no lock on the store: a writer that waits for none
  // commits at once.
  {
    store::Connection writer(dir / "profile" / "banking.sqlite3",
                             store::OpenOptions{.mode = store::OpenMode::read_write,
                                                .busy_timeout = std::chrono::milliseconds{0}});
    EXPECT_NO_THROW({
      writer.execute("BEGIN EXCLUSIVE");
      writer.execute("COMMIT");
    });
  }

  // Another connection commits: the next scheduled re-read shows it.
  PaymentLedger(bank).prepare(rider, ride("reserving"), Json(DRIVER));
  clock.advance(1.0);
  EXPECT_TRUE(flow.poll());
  ASSERT_TRUE(flow.row("ride-1", RIDER_HANDLE));
  EXPECT_EQ(flow.row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "prepared");
  EXPECT_EQ(quiet_seconds(3), 0);

  // A sending row's lease lapses without any commit; the journal's read turns it "unknown".
  {
    store::Connection db = bank.db(rider);
    db.execute("UPDATE rovik_payments SET state = 'submitting', lease_until = ?",
               {clock.wall_seconds() + 90.0});
  }
  clock.advance(1.0);
  flow.poll();
  EXPECT_EQ(flow.row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "submitting");
  EXPECT_EQ(quiet_seconds(88), 0);
  clock.advance(1.0);
  EXPECT_TRUE(flow.poll());
  EXPECT_EQ(flow.row("ride-1", RIDER_HANDLE)->get<std::string>("state"), "unknown");

#if !defined(_WIN32)  // Windows removes no file that is open
  // A store removed under the payments is read anew.
  std::filesystem::remove(dir / "profile" / "banking.sqlite3");
  clock.advance(1.0);
  EXPECT_TRUE(flow.poll());
  EXPECT_FALSE(flow.row("ride-1", RIDER_HANDLE));
#endif
}

// A copy whose ride cannot be read (a row that an earlier layout let another ride stand in for)
// is never handed over, and the frame's other rows still are: its refund stops no frame.
TEST_F(RidePaymentFlow, ACopyWhoseRideCannotBeReadStopsNoFrame) {
  auto flow = payments(driver_app);
  flow->start(driver);
  driver_app.current = ride("cancelled", "ride-6");
  (*driver_app.current)["accepted"] = true;
  flow->snapshot();
  driver_app.current.reset();
  {
    store::Connection db = bank.db(driver);
    for (const auto& [ride_id, packet_ride] : std::vector<std::pair<std::string, std::string>>{
             {"ride-6", ""}, {"ride-5", R"({"id": "ride-5"})"}})
      db.execute(
          "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
          "rider_steam_id, driver_steam_id, amount, rovik_id, state, server_state, final_action, "
          "created_at, updated_at, packet_ride) VALUES (?, '456', ?, 'driver', ?, ?, 100, ?, "
          "'refunded', 'refunded', 'refund', 1, 1, ?)",
          {ride_id, DRIVER, STEAM_ID, DRIVER, "rv_" + ride_id, packet_ride});
  }
  flow->reload();
  ASSERT_EQ(flow->rows().size(), 2u);
  ASSERT_TRUE(is_packet_row(flow->rows()[0])) << "the copy is walked first";
  flow->poll();
  EXPECT_EQ(flow->error(), "");
  EXPECT_EQ(driver_app.error, "");
  ASSERT_EQ(driver_app.sent.size(), 1u);
  EXPECT_EQ(driver_app.sent[0].rovik_id, "rv_ride-6");
}

TEST_F(RidePaymentFlow, ARestartRebuildsTheNewestInterruptedRideOnce) {
  const std::string stopped =
      "Your driver's phone stopped this trip. It ends once that phone is back and your driver "
      "completes it or ends it early; the quoted fare stays reserved until then.";
  struct Case {
    std::string saved_state;
    bool started;
    std::optional<std::string> restored;
    bool paid = false;
    std::optional<std::string> words = std::nullopt;  // the waiting trip's own, saved with it
    std::string message = "";          // what the restore says; its usual words when empty
  };
  const std::vector<Case> cases = {
      {"assigned", false, "cancelled"},
      {"on_trip", true, "on_trip"},
      {"cancelled", true, "on_trip"},
      {"on_trip", true, "on_trip", true},
      // The rider's paid trip waiting for its driver's phone waits again, in its own words.
      {"cancelled", true, "cancelled", true, stopped, stopped},
      {"cancelled", true, "cancelled", true, std::nullopt,
       "Saved ride restored. The trip ends once your driver's phone completes it or ends it "
       "early; the quoted fare stays reserved until then."},
      {"completed", true, std::nullopt},
      {"recovery_required", false, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    FakeRide app = phone_of(STEAM_ID);
    auto before = payments(app);
    const api::PlayerIdentity account = identity(std::to_string(900 + n++));
    before->start(account);
    app.current = ride(c.saved_state, "ride-" + c.saved_state + std::to_string(n));
    (*app.current)["trip_started"] = c.started;
    (*app.current)["payment_required"] = c.paid;
    if (c.words) (*app.current)["waiting_message"] = *c.words;
    before->snapshot();
    app.current.reset();
    app.ready = false;
    auto after = payments(app);
    after->start(account);
    after->poll();
    EXPECT_FALSE(after->restore_done());  // waits for a ready phone
    app.ready = true;
    after->poll();
    EXPECT_TRUE(after->restore_done());
    if (!c.restored) {
      EXPECT_FALSE(app.current) << c.saved_state;
      continue;
    }
    ASSERT_TRUE(app.current) << c.saved_state;
    EXPECT_EQ(app.current->at("state"), *c.restored);
    EXPECT_EQ(app.current->value("peer_end_requested", false), *c.restored == "on_trip");
    ASSERT_EQ(app.messages.size(), 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(app.messages[0], c.message);
      // The waiting trip keeps the words it says, for its screen's later notices.
      EXPECT_EQ(app.current->value("waiting_message", ""), c.message);
    } else {
      EXPECT_EQ(app.messages[0], c.started ? "Saved ride restored. Check Coffra for its payment; "
                                             "interrupted trips need an early-end review."
                                           : "Previous pickup interrupted. Driver refund "
                                             "confirmation is pending.");
    }
    EXPECT_EQ(after->ledger().session(account)->at("state"), *c.restored);
  }

  // A newer session that a payment packet made for recovery, or of an offer this phone never
  // took as a driver (anyone can offer it one), is no ride of this phone's: the interrupted trip
  // behind it is still rebuilt.
  Json never_taken = ride("expired", "ride-offered");
  never_taken["rider"] = address(Json(DRIVER));
  never_taken["driver"] = address(Json(STEAM_ID));
  int account_number = 990;
  for (const Json& newer : {ride("recovery_required", "ride-made-up"), never_taken}) {
    FakeRide app = phone_of(STEAM_ID);
    const api::PlayerIdentity account = identity(std::to_string(account_number++));
    auto before = payments(app);
    before->start(account);
    app.current = ride("on_trip", "ride-own");
    (*app.current)["trip_started"] = true;
    before->snapshot();
    app.current.reset();
    clock.advance(1.0);
    before->ledger().save_session(account, newer, app);
    ASSERT_EQ(before->ledger().session(account)->at("id"), newer["id"]);
    auto after = payments(app);
    after->start(account);
    after->poll();
    ASSERT_TRUE(app.current) << newer["id"];
    EXPECT_EQ(app.current->at("id"), "ride-own");
    EXPECT_EQ(app.current->at("state"), "on_trip");
  }
}

// The driver's row of `ride_id` (reservation `rovik_id`) and its session in `state`, saved on
// `app`'s flow as the phone's frames would.
void drove(RidePayments& flow, FakeRide& app, const api::PlayerIdentity& account,
           const std::string& ride_id, const std::string& state, bool started,
           const std::string& rovik_id) {
  Json receipt = reserved_receipt();
  receipt["rovik_id"] = rovik_id;
  app.current = ride("assigned", ride_id);
  (*app.current)["accepted"] = true;
  flow.snapshot();
  flow.ledger().handoff(account, *app.current, receipt);
  (*app.current)["state"] = state;
  (*app.current)["trip_started"] = started;
  flow.snapshot();
  app.current.reset();
}

// A start brings back the newest interrupted trip whose fare is still open: the newest session
// when it is one, else the newest trip this phone drove behind a finished ride; never a driver's
// trip whose fare is final. A rider's started trip whose fare is final comes back only to end at
// once as that fare says.
TEST_F(RidePaymentFlow, AStartBringsBackTheNewestInterruptedTripWhoseFareIsOpen) {
  struct Case {
    std::string name;
    std::string newest_fare;  // the newer trip's row afterwards
    bool finished_ride_after;
    std::optional<std::string> restored;
  };
  const std::vector<Case> cases = {
      {"two trips under way", "reported_reserved", false, "ride-new"},
      {"two trips behind a finished ride", "reported_reserved", true, "ride-new"},
      {"the newer trip's fare settled", "settled", false, "ride-old"},
      {"the newer trip's fare refunded, behind a finished ride", "refunded", true, "ride-old"},
  };
  int n = 0;
  for (const Case& c : cases) {
    FakeRide app = phone_of(DRIVER);
    const api::PlayerIdentity account = identity(std::to_string(700 + n++), DRIVER);
    auto before = payments(app);
    before->start(account);
    drove(*before, app, account, "ride-old", "on_trip", true, "rv_old");
    clock.advance(1.0);
    drove(*before, app, account, "ride-new", "cancelled", true, "rv_new");
    if (c.newest_fare != "reported_reserved") {
      store::Connection db = bank.db(account);
      db.execute("UPDATE rovik_payments SET final_action = 'x', state = ? WHERE ride_id = ?",
                 {c.newest_fare, std::string("ride-new")});
    }
    if (c.finished_ride_after) {
      clock.advance(1.0);
      Json done = ride("completed", "ride-done");
      done["rider"] = address(Json("76561198000000077"));
      done["accepted"] = true;
      done["trip_started"] = true;
      app.current = done;
      before->snapshot();
      app.current.reset();
    }
    auto after = payments(app);
    after->start(account);
    after->poll();
    EXPECT_EQ(after->error(), "") << c.name;
    ASSERT_EQ(app.current.has_value(), c.restored.has_value()) << c.name;
    if (!c.restored) continue;
    EXPECT_EQ(app.current->at("id"), *c.restored) << c.name;
    EXPECT_EQ(app.current->at("state"), "on_trip") << c.name;
    EXPECT_EQ(app.current->at("peer_end_requested"), true) << c.name;
  }

  // The rider's trip whose fare the bank refunded before the phone was ready comes back and is
  // closed as refunded in the frame that rebuilds it.
  auto as_rider = reserved_flow();
  (*rider_app.current)["state"] = "on_trip";
  (*rider_app.current)["trip_started"] = true;
  as_rider->snapshot();
  rider_app.current.reset();
  {
    store::Connection db = bank.db(rider);
    db.execute("UPDATE rovik_payments SET state = 'refunded'");
  }
  as_rider = payments(rider_app);
  as_rider->start(rider);
  as_rider->poll();
  EXPECT_TRUE(as_rider->restore_done());
  ASSERT_TRUE(rider_app.current);
  EXPECT_EQ(rider_app.current->at("trip_started"), true);
  EXPECT_EQ(rider_app.fares_final, std::vector<std::string>{"refunded"});
}

// A ride interrupted before it ended that can no longer be brought back (another ride is
// current, or its session cannot be rebuilt) ends as the rebuilt ride would: a trip started is
// settled as its early end, a ride never started refunded.
TEST_F(RidePaymentFlow, AnInterruptedRideThatCannotComeBackIsRefundedUnlessItsTripStarted) {
  struct Case {
    std::string state;
    bool started;
    bool unreadable;  // else another ride is current
    std::string final_action;
  };
  const std::vector<Case> cases = {
      {"assigned", false, false, "refund"}, {"reserving", false, false, "refund"},
      {"on_trip", true, false, "settle"},   {"assigned", false, true, "refund"},
      {"on_trip", true, true, "settle"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = c.state + (c.unreadable ? ", session unreadable" : ", another ride");
    FakeRide app = phone_of(DRIVER);
    const api::PlayerIdentity account = identity(std::to_string(750 + n++), DRIVER);
    auto flow = payments(app);
    flow->start(account);
    drove(*flow, app, account, "ride-1", c.state, c.started, "rv_1");
    if (c.unreadable) {
      store::Connection db = bank.db(account);
      db.execute("UPDATE rovik_sessions SET snapshot = json_remove(snapshot, '$.offer')");
      flow = payments(app);
      flow->start(account);
    } else {
      Json later = ride("offered", "ride-2");
      later["rider"] = address(Json("76561198000000077"));
      app.current = later;
    }
    finals.clear();
    frames(*flow);
    EXPECT_EQ(finals, std::vector<std::string>{c.final_action}) << name;
    EXPECT_EQ(flow->row("ride-1", RIDER_HANDLE)->get<std::string>("final_action"), c.final_action)
        << name;
  }
}

// The rider's row of the current ride, handed to the dispatcher: a reservation to the ride that
// waits for it, a final fare that the waiting ride can no longer use, and a final fare of a trip
// that has started, which ends it. A row of another rider's ride under the same ID is not this
// ride's, whatever its state.
TEST_F(RidePaymentFlow, TheRidersRowIsHandedOnlyToItsOwnRide) {
  struct Case {
    std::string row_state;
    std::string ride_state;
    bool started;
    bool other_rider;
    std::string after;  // the ride's state afterwards
    std::vector<std::string> cancels;
    std::vector<std::string> fares_final;
  };
  const std::string finalized =
      "This saved fare is already finalized or rejected. Check Coffra; no new ride was started.";
  const std::vector<Case> cases = {
      {"reserved", "reserving", false, false, "assigned", {}, {}},
      {"rejected", "reserving", false, false, "cancelled", {finalized}, {}},
      {"settled", "reserving", false, false, "cancelled", {finalized}, {}},
      {"reserved", "reserving", false, true, "reserving", {}, {}},
      {"refunded", "reserving", false, true, "reserving", {}, {}},
      {"settled", "on_trip", true, false, "on_trip", {}, {"settled"}},
      {"refunded", "cancelled", true, false, "cancelled", {}, {"refunded"}},
      {"settled", "on_trip", true, true, "on_trip", {}, {}},
      {"settled", "assigned", false, false, "assigned", {}, {}},
      {"settled", "completed", true, false, "completed", {}, {}},
      // Cancelled before its pickup: a final fare ends no trip that never started.
      {"settled", "cancelled", false, false, "cancelled", {}, {}},
      {"refunded", "cancelled", false, false, "cancelled", {}, {}},
  };
  auto reserved = reserved_flow();
  for (const Case& c : cases) {
    const std::string name = c.row_state + " row, " + c.ride_state + " ride" +
                             (c.other_rider ? " of another rider" : "");
    {
      store::Connection db = bank.db(rider);
      db.execute("UPDATE rovik_payments SET state = ?", {c.row_state});
    }
    FakeRide app = phone_of(STEAM_ID);
    auto flow = payments(app);
    flow->start(rider);
    const std::optional<store::Row> own = flow->row("ride-1", RIDER_HANDLE);
    ASSERT_TRUE(own) << name;
    app.current = ride(c.ride_state);
    (*app.current)["trip_started"] = c.started;
    if (c.other_rider) (*app.current)["rider"] = address(Json("76561198000000077"));
    flow->apply_row(*own);
    EXPECT_EQ(app.current->at("state"), c.after) << name;
    EXPECT_EQ(app.current->contains("payment"),
              c.ride_state == "reserving" && c.after == "assigned")
        << name;
    EXPECT_EQ(app.cancels, c.cancels) << name;
    EXPECT_EQ(app.fares_final, c.fares_final) << name;
  }
}

}  // namespace
}  // namespace wendral::bank
