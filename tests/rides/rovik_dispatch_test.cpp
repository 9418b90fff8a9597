// Two ride engines that talk through an in-memory broker (retained presence, inbox topics), on one
// fake wall clock.
#include "rides/rovik_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::rides {
namespace {

using core::Json;

const std::string RIDER = std::string(31, 'a') + "1";
const std::string DRIVER = std::string(31, 'b') + "2";
const std::string OTHER = std::string(31, 'c') + "3";
const std::string RIDER_STEAM = "76561198000000001";
const std::string DRIVER_STOPPED =
    "Your driver's phone stopped this trip. It ends once that phone is back and your driver "
    "completes it or ends it early; the quoted fare stays reserved until then.";
const std::string RIDER_TOLD = "The rider's phone was told this trip was cancelled.";
const std::string EARLY_END_NEXT = " End the ride early once the warning allows.";
const std::string DRIVER_STEAM = "76561198000000002";
constexpr double START = 1'800'000'000.0;

std::string handle_of(const Json& steam_id) {
  if (steam_id == Json(RIDER_STEAM)) return RIDER;
  if (steam_id == Json(DRIVER_STEAM)) return DRIVER;
  if (steam_id == Json("76561198000000003")) return OTHER;
  throw core::ValueError("A linked Steam account is required.");
}

std::string reference(const Json& value) {
  if (!value.is_string() || value.get<std::string>().empty()) {
    throw core::ValueError("Invalid ride payment reference.");
  }
  return value.get<std::string>();
}

struct Message {
  std::string topic;
  std::string payload;
  bool retain = false;
};

template <typename Call>
std::string refusal(Call call) {
  try {
    call();
  } catch (const core::ValueError& error) {
    return error.what();
  }
  return "";
}

class Rides : public ::testing::Test {
 protected:
  struct Phone {
    std::vector<Message> outbox;
    std::unique_ptr<Dispatch> engine;
    std::pair<double, double> at{0, 0};
    Json mounted = nullptr;
    Json alive = nullptr;
  };

  std::unique_ptr<Dispatch> make(const std::string& address, Phone& phone, bool payments) {
    DispatchOptions options;
    options.clock = [this] { return now; };
    options.payments = payments;
    options.payment_address = handle_of;
    options.reservation_id = reference;
    options.driver_silence = driver_silence;
    return std::make_unique<Dispatch>(
        address,
        [&phone](std::string_view topic, std::string_view payload, bool retain) {
          phone.outbox.push_back({std::string(topic), std::string(payload), retain});
          return true;
        },
        Json{{"offer_seconds", 20}}, options);
  }
  void build(bool payments) {
    rider.engine = make(RIDER, rider, payments);
    driver.engine = make(DRIVER, driver, payments);
    rider.engine->set_payment_steam_id(RIDER_STEAM);
    driver.engine->set_payment_steam_id(DRIVER_STEAM);
  }
  void frame(Phone& phone, std::string_view name) {
    phone.engine->environment(true, true, OwnFix{phone.at.first, phone.at.second, 0, now}, name,
                              phone.mounted, phone.alive);
  }
  // One frame on both phones: inputs, then every queued message to its receivers, then ticks.
  void run_frame() {
    frame(rider, "Mira");
    frame(driver, "Dan");
    deliver();
    rider.engine->tick();
    driver.engine->tick();
    deliver();
  }
  void deliver() {
    for (int round = 0; round < 8; ++round) {
      bool moved = false;
      for (Phone* from : {&rider, &driver}) {
        std::vector<Message> messages = std::move(from->outbox);
        from->outbox.clear();
        for (const Message& message : messages) {
          moved = true;
          sent.push_back(message);
          for (Phone* to : {&rider, &driver}) {
            if (message.topic.find("/drivers/") != std::string::npos ||
                message.topic.find("/inbox/" + to->engine->address() + "/") != std::string::npos) {
              to->engine->receive(message.topic, message.payload, false);
            }
          }
        }
      }
      if (!moved) return;
    }
  }
  std::vector<std::string> kinds_sent(const std::string& from) {
    std::vector<std::string> out;
    for (const Message& message : sent) {
      if (message.topic.ends_with("/" + from) && message.topic.find("/inbox/") != std::string::npos)
        out.push_back(core::parse_json(message.payload).value("kind", ""));
    }
    return out;
  }
  Quote quote() {
    return Quote{rider.at, now, 2500, 0, {rider.at.first + 200'000, rider.at.second}, "Harbour"};
  }
  // Rider and driver side by side, the driver available and known to the rider.
  void meet(bool payments) {
    build(payments);
    rider.at = {1000, 1000};
    driver.at = {3000, 1000};
    run_frame();
    driver.engine->set_available(true, true, Json(3));
    run_frame();
    ASSERT_TRUE(rider.engine->drivers().contains(DRIVER));
  }
  // A paid ride its driver accepted: the rider's phone reserves the fare.
  void paid_ride_accepted() {
    meet(true);
    rider.engine->request(quote());
    run_frame();
    driver.engine->accept();
    run_frame();
  }
  // A paid ride with its fare reserved: the driver is on its way to the pickup.
  void paid_ride_assigned() {
    paid_ride_accepted();
    rider.engine->reservation_ready(Json{{"status", "reserved"},
                                         {"amount", 256},
                                         {"rider_steam_id", RIDER_STEAM},
                                         {"driver_steam_id", DRIVER_STEAM},
                                         {"rovik_id", "res_1"}});
    run_frame();
  }
  // A paid trip under way: the fare reserved, the rider picked up, both phones side by side.
  void paid_trip_under_way() {
    paid_ride_assigned();
    driver.engine->pickup();
    run_frame();
    ASSERT_EQ(rider_state(), "on_trip");
    ASSERT_EQ(driver_state(), "on_trip");
  }
  // One frame of the driver's phone whose own position was observed 13 s ago.
  void stale_driver_frame() {
    driver.engine->environment(true, true, OwnFix{driver.at.first, driver.at.second, 0, now - 13},
                               "Dan");
  }
  // Both phones at the drop-off of the trip under way, where the driver completes it.
  void complete_at_the_drop_off() {
    rider.at = driver.at = {201'000, 1000};
    now += 4;
    run_frame();
    driver.engine->complete();
    run_frame();
  }
  std::string rider_state() { return rider.engine->ride().value("state", ""); }
  std::string driver_state() { return driver.engine->ride().value("state", ""); }

  double now = START;
  // The engines' bound on a driver's silence during a paid trip (none unless a test sets one).
  double driver_silence = std::numeric_limits<double>::infinity();
  Phone rider;
  Phone driver;
  std::vector<Message> sent;
};

TEST_F(Rides, UnpaidRideEndToEnd) {
  meet(false);
  rider.engine->request(quote());
  EXPECT_EQ(rider_state(), "searching");
  run_frame();
  EXPECT_EQ(driver_state(), "offered");
  EXPECT_EQ(driver.engine->offer_serial(), 1u);
  EXPECT_FALSE(driver.engine->advertised());  // a busy driver withdraws its presence
  driver.engine->accept();
  run_frame();
  EXPECT_EQ(rider_state(), "assigned");
  EXPECT_EQ(driver_state(), "assigned");
  EXPECT_EQ(rider.engine->message(), "Your driver is on the way");
  EXPECT_EQ(rider.engine->ride().value("peer_name", ""), "Dan");

  driver.engine->pickup();
  run_frame();
  EXPECT_EQ(rider_state(), "on_trip");
  complete_at_the_drop_off();
  EXPECT_EQ(rider_state(), "completed");
  EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
  EXPECT_FALSE(driver.engine->terminal_pending());  // the rider's receipt stopped the repeats
  EXPECT_EQ(rider.engine->ride()["fare"]["total"], 256);
}

TEST_F(Rides, PaidRideWaitsForTheReservation) {
  meet(true);
  rider.engine->request(quote());
  run_frame();
  driver.engine->accept();
  run_frame();
  EXPECT_EQ(rider_state(), "reserving");
  EXPECT_EQ(rider.engine->ride()["payment_driver"], DRIVER_STEAM);
  EXPECT_EQ(driver.engine->message(), "Waiting for the rider’s fare reservation.");
  EXPECT_EQ(refusal([&] { driver.engine->pickup(); }), "You do not have a confirmed pickup.");

  Json receipt{{"status", "reserved"},      {"amount", 256},
               {"rider_steam_id", RIDER_STEAM}, {"driver_steam_id", DRIVER_STEAM},
               {"rovik_id", "res_1"}};
  Json wrong = receipt;
  wrong["amount"] = 256.0;
  EXPECT_EQ(refusal([&] { rider.engine->reservation_ready(wrong); }),
            "The reservation does not match this ride.");
  rider.engine->reservation_ready(receipt);
  run_frame();
  EXPECT_EQ(driver_state(), "assigned");
  EXPECT_EQ(driver.engine->ride()["payment"], receipt);
  EXPECT_EQ(rider.engine->message(), "Your driver is on the way");
  driver.engine->pickup();
  run_frame();
  EXPECT_EQ(rider_state(), "on_trip");
}

// A ride that the next request or offer replaces is kept, as it ended, until the ride app takes
// it: its end may not have been acted on yet. An offer this phone never took is not kept.
TEST_F(Rides, AReplacedRideIsKeptAsItEndedUntilTaken) {
  meet(false);
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  driver.engine->decline();
  run_frame();
  ASSERT_EQ(rider_state(), "unavailable");
  driver.engine->set_available(true, true);
  run_frame();
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  const std::vector<Json> own = rider.engine->take_replaced();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]["state"], "unavailable");
  EXPECT_TRUE(driver.engine->take_replaced().empty()) << "the declined offer was never taken";

  driver.engine->accept();
  run_frame();
  driver.engine->pickup();
  run_frame();
  rider.at = driver.at = {201'000, 1000};
  now += 4;
  run_frame();
  driver.engine->complete();
  const Json trip = driver.engine->ride();
  run_frame();
  ASSERT_EQ(rider_state(), "completed");
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  EXPECT_NE(driver.engine->ride()["id"], trip["id"]);
  const std::vector<Json> replaced = driver.engine->take_replaced();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0]["id"], trip["id"]);
  EXPECT_EQ(replaced[0]["state"], "completed");
  EXPECT_EQ(replaced[0]["trip_started"], true);
  EXPECT_TRUE(driver.engine->take_replaced().empty());
  EXPECT_EQ(rider.engine->take_replaced().size(), 1u);
  // Leaving the screen of an offer never taken keeps nothing either.
  driver.engine->set_ride(Json());
  EXPECT_TRUE(driver.engine->take_replaced().empty());
  // A trip brought back as itself (a restored trip) has not ended: it is not kept.
  Json lost = trip;
  lost["state"] = "cancelled";
  driver.engine->set_ride(lost);
  Json back = lost;
  back["state"] = "on_trip";
  driver.engine->set_ride(back);
  EXPECT_TRUE(driver.engine->take_replaced().empty());
  EXPECT_EQ(driver.engine->ride()["state"], "on_trip");
}

// The driver's phone loses its broker connection for a frame: readiness cancels the trip, but the
// cancel reaches nobody. Brought back within the run, the trip goes on as if nothing happened:
// nothing the driver's phone sends afterwards tells the rider of a cancel, the rider's phone never
// leaves its trip, and the trip completes at the drop-off.
TEST_F(Rides, ATripBroughtBackWithinTheRunGoesOnWhenTheRiderNeverHeardOfItsCancel) {
  paid_trip_under_way();
  driver.engine->environment(false, true, OwnFix{driver.at.first, driver.at.second, 0, now}, "Dan");
  ASSERT_EQ(driver_state(), "cancelled");
  ASSERT_TRUE(driver.engine->terminal_pending());
  driver.outbox.clear();  // offline: lost
  now += 1;
  frame(driver, "Dan");
  const Json cancelled = driver.engine->ride();
  ASSERT_TRUE(driver.engine->resume_trip(cancelled));
  EXPECT_FALSE(driver.engine->terminal_pending());
  EXPECT_EQ(driver_state(), "on_trip");
  EXPECT_EQ(driver.engine->message(), "Connection lost for a moment; the trip goes on.");
  EXPECT_FALSE(driver.engine->ride().contains("peer_end_requested"));
  EXPECT_FALSE(driver.engine->resume_trip(cancelled)) << "brought back once";

  sent.clear();
  for (int second = 0; second < 20; ++second) {  // past the 15 s of the old cancel's repeats
    now += 1;
    run_frame();
  }
  const std::vector<std::string> kinds = kinds_sent(DRIVER);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "cancel"), 0);
  EXPECT_GT(std::count(kinds.begin(), kinds.end(), "heartbeat"), 0);
  EXPECT_EQ(rider_state(), "on_trip");
  EXPECT_EQ(rider.engine->message(), "Ride in progress");
  EXPECT_EQ(driver.engine->safety_issue(), "");
  EXPECT_EQ(driver.engine->message(), "Connection lost for a moment; the trip goes on.");

  complete_at_the_drop_off();
  EXPECT_EQ(driver_state(), "completed");
  EXPECT_EQ(rider_state(), "completed");
  EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
}

// A stale position for a frame sends the cancel at once, and the rider's phone hears it: its
// trip is over there. The driver's phone knows it from the rider's receipt, whether that arrives
// before the trip is brought back or after, and both phones show the early end as what follows;
// the driver ends the trip early after the warning and the rider's phone shows that end.
TEST_F(Rides, ATripBroughtBackAfterTheRiderHeardOfItsCancelEndsEarlyOnBothPhones) {
  const std::string told =
      "Live position lost for a moment, and the rider's phone was told the trip was cancelled. "
      "End the ride early once the warning allows.";
  for (const bool receipt_first : {true, false}) {
    SCOPED_TRACE(receipt_first ? "receipt before the trip is back" : "receipt after");
    rider = Phone{};
    driver = Phone{};
    paid_trip_under_way();
    stale_driver_frame();
    ASSERT_EQ(driver_state(), "cancelled");
    std::vector<Message> receipt;
    if (receipt_first) {
      deliver();
    } else {
      for (const Message& message : std::exchange(driver.outbox, {}))
        rider.engine->receive(message.topic, message.payload, false);
      receipt = std::exchange(rider.outbox, {});
    }
    EXPECT_EQ(rider_state(), "cancelled");
    EXPECT_EQ(rider.engine->message(), DRIVER_STOPPED);
    frame(driver, "Dan");
    ASSERT_TRUE(driver.engine->resume_trip(driver.engine->ride()));
    if (!receipt_first) {
      EXPECT_EQ(driver.engine->message(), "Live position lost for a moment; the trip goes on.");
      rider.outbox = receipt;
      deliver();
    }
    EXPECT_EQ(driver_state(), "on_trip");
    EXPECT_FALSE(driver.engine->terminal_pending());
    EXPECT_EQ(driver.engine->safety_issue(), RIDER_TOLD);
    EXPECT_EQ(driver.engine->message(), told);
    // A completion would end the trip differently on the rider's phone, which holds it cancelled.
    EXPECT_EQ(refusal([&] { driver.engine->complete(); }), RIDER_TOLD + EARLY_END_NEXT);
    EXPECT_EQ(driver_state(), "on_trip");
    run_frame();
    EXPECT_EQ(driver.engine->message(), told) << "the warning began with it";
    EXPECT_EQ(driver.engine->early_end_remaining(), 15);
    now += 15;
    run_frame();
    ASSERT_EQ(driver.engine->early_end_remaining(), 0);
    driver.engine->end_early(Json("Position lost"));
    run_frame();
    EXPECT_EQ(rider_state(), "ended_early");
    EXPECT_EQ(rider.engine->message(), "Driver ended the ride early. Settlement is pending.");
    EXPECT_EQ(rider.engine->ride()["early_end_reason"], "Position lost");
  }
}

// Both phones at the drop-off; a stale position cancels the trip on the driver's phone, and the
// rider's phone hears the cancel. The driver completes before that phone's receipt arrives: the
// completion follows the cancel to the rider's phone, which completes the trip too once its own
// checks pass, so that both phones record one ending. Until they pass it waits, and the driver's
// phone repeats the completion.
TEST_F(Rides, ACompletionThatFollowsTheCancelToTheRidersPhoneCompletesTheTripThere) {
  for (const bool rider_away : {false, true}) {
    SCOPED_TRACE(rider_away ? "the rider's phone 60 m from the drop-off at first" : "both there");
    rider = Phone{};
    driver = Phone{};
    sent.clear();
    paid_trip_under_way();
    rider.at = driver.at = {201'000, 1000};
    now += 4;
    run_frame();
    stale_driver_frame();
    ASSERT_EQ(driver_state(), "cancelled");
    for (const Message& message : std::exchange(driver.outbox, {}))
      rider.engine->receive(message.topic, message.payload, false);
    const std::vector<Message> receipt = std::exchange(rider.outbox, {});
    ASSERT_EQ(rider_state(), "cancelled");
    EXPECT_EQ(rider.engine->message(), DRIVER_STOPPED);
    frame(driver, "Dan");
    ASSERT_TRUE(driver.engine->resume_trip(driver.engine->ride()));
    EXPECT_EQ(driver.engine->message(), "Live position lost for a moment; the trip goes on.");
    driver.engine->complete();
    ASSERT_EQ(driver_state(), "completed");
    if (rider_away) {
      rider.at.first += 6000;
      frame(rider, "Mira");
      deliver();
      EXPECT_EQ(rider_state(), "cancelled");
      EXPECT_EQ(rider.engine->message(),
                "Ride action could not be verified: Both players must be within 0.05 km of the "
                "drop-off to complete the ride.");
      EXPECT_TRUE(driver.engine->terminal_pending()) << "no receipt: the completion is repeated";
      rider.at.first -= 6000;
      now += 2;
      frame(rider, "Mira");
      frame(driver, "Dan");
      driver.engine->tick();
    }
    deliver();
    EXPECT_EQ(rider_state(), "completed");
    EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
    EXPECT_EQ(rider.engine->ride()["trip_started"], true);
    EXPECT_FALSE(driver.engine->terminal_pending());
    rider.outbox = receipt;  // the receipt of the cancel, late
    for (int second = 0; second < 20; ++second) {
      now += 1;
      run_frame();
    }
    EXPECT_EQ(driver_state(), "completed");
    EXPECT_EQ(rider_state(), "completed");
    EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
  }
}

// Both phones at the drop-off: the rider cancels the paid trip as the driver completes it, before
// either phone heard the other. The rider's cancel leaves the trip to the driver's phone, so its
// completion, verified there, completes it on both phones; the late cancel changes nothing.
TEST_F(Rides, ACompletionThatCrossesTheRidersCancelCompletesTheTripOnBothPhones) {
  paid_trip_under_way();
  rider.at = driver.at = {201'000, 1000};
  now += 4;
  run_frame();
  rider.engine->cancel();
  ASSERT_EQ(rider_state(), "cancelled");
  const std::vector<Message> cancel = std::exchange(rider.outbox, {});
  driver.engine->complete();
  ASSERT_EQ(driver_state(), "completed");
  deliver();
  EXPECT_EQ(rider_state(), "completed");
  EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
  EXPECT_FALSE(driver.engine->terminal_pending()) << "the rider's receipt arrived";
  for (const Message& message : cancel)
    driver.engine->receive(message.topic, message.payload, false);
  for (int second = 0; second < 20; ++second) {
    now += 1;
    run_frame();
  }
  EXPECT_EQ(driver_state(), "completed");
  EXPECT_EQ(rider_state(), "completed");
}

// A moment's loss on the rider's phone during a paid trip (its connection, for a frame or for
// seconds, or its position stalled past 12 s while it stays connected) holds the trip: nothing
// tells the driver's phone of a cancel, the rider's phone says the trip goes on once it is back
// and then that it went on, and at the drop-off the driver's completion completes it on both
// phones. Before the pickup a loss still cancels the ride.
TEST_F(Rides, ARidersMomentsLossHoldsItsPaidTripWhichThenCompletesOnBothPhones) {
  struct Loss {
    std::string name;
    bool connected;  // during the loss
    int seconds;
    std::string word;
  };
  const std::vector<Loss> losses = {
      {"connection lost for a frame", false, 1, "Connection"},
      {"connection down for seconds", false, 5, "Connection"},
      {"position stalled", true, 14, "Live position"},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    rider = Phone{};
    driver = Phone{};
    sent.clear();
    paid_trip_under_way();
    const double fix = now;
    for (int second = 0; second < loss.seconds; ++second) {
      now += 1;
      rider.engine->environment(loss.connected, true,
                                OwnFix{rider.at.first, rider.at.second, 0, loss.connected ? fix : now},
                                "Mira");
      frame(driver, "Dan");
      if (loss.connected) {
        deliver();  // the driver's heartbeats reach the rider's phone meanwhile
      } else {
        rider.outbox.clear();
        driver.outbox.clear();
      }
      rider.engine->tick();
      driver.engine->tick();
      if (loss.connected) {
        deliver();
      } else {
        rider.outbox.clear();
        driver.outbox.clear();
      }
    }
    EXPECT_FALSE(rider.engine->ready());
    EXPECT_EQ(rider_state(), "on_trip");
    EXPECT_EQ(rider.engine->message(), loss.word + " lost; the trip goes on once this phone is back.");
    const std::vector<std::string> kinds = kinds_sent(RIDER);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "cancel"), 0);
    EXPECT_EQ(driver_state(), "on_trip");
    EXPECT_EQ(driver.engine->held_issue(), "");
    run_frame();
    EXPECT_EQ(rider.engine->message(), loss.word + " lost for a moment; the trip goes on.");
    complete_at_the_drop_off();
    EXPECT_EQ(driver_state(), "completed");
    EXPECT_EQ(rider_state(), "completed");
    EXPECT_EQ(rider.engine->message(), "Ride completed · Thanks for using Rovik");
  }
  // Before the pickup nothing is under way: the ride is cancelled, as the driver's phone learns.
  rider = Phone{};
  driver = Phone{};
  paid_ride_assigned();
  rider.engine->environment(false, true, OwnFix{rider.at.first, rider.at.second, 0, now}, "Mira");
  EXPECT_EQ(rider_state(), "cancelled");
  EXPECT_EQ(rider.engine->message(), "Ride cancelled · Phone connection or location lost");
}

// A paid trip whose driver's phone fell silent (it died without a word): an hour after the last
// packet from it, the rider's phone stops holding the trip under way. It waits for that phone
// cancelled, in words that lead to staff, and the rider may drive again. Heartbeats keep a long
// trip under way, and a trip restored with an old silence first gives the driver's phone a while.
TEST_F(Rides, ARidersTripWhoseDriversPhoneFellSilentWaitsCancelledAfterAnHour) {
  const std::string silent =
      "No word from your driver's phone for an hour. The trip ends once that phone completes it "
      "or ends it early, or once staff release its fare; until then the quoted fare stays "
      "reserved. Open its receipt in Coffra to contact staff.";
  driver_silence = 3600;
  // Rider frames alone: the driver's phone is gone.
  const auto alone = [&](double seconds) {
    for (double passed = 0; passed < seconds; passed += 4) {
      now += 4;
      frame(rider, "Mira");
      rider.engine->tick();
      rider.outbox.clear();
    }
  };
  paid_trip_under_way();
  const double heard = now;
  alone(3596);
  EXPECT_EQ(rider_state(), "on_trip");
  EXPECT_EQ(refusal([&] { rider.engine->set_available(true, false); }),
            "Finish your passenger ride before accepting requests.");
  now = heard + 3600.5;
  frame(rider, "Mira");
  rider.engine->tick();
  EXPECT_EQ(rider_state(), "cancelled");
  EXPECT_TRUE(rider.engine->awaiting_driver());
  EXPECT_EQ(rider.engine->message(), silent);
  EXPECT_EQ(rider.engine->ride()["waiting_message"], silent);
  EXPECT_EQ(refusal([&] { rider.engine->set_available(true, false); }), "");

  // The driver's heartbeats keep the trip under way for as long as it lasts.
  rider = Phone{};
  driver = Phone{};
  paid_trip_under_way();
  for (int beat = 0; beat < 1000; ++beat) {
    now += 4;
    run_frame();
  }
  EXPECT_EQ(rider_state(), "on_trip");

  // Restored with a silence older than the hour: the driver's phone first gets 30 s to speak.
  for (const bool speaks : {true, false}) {
    SCOPED_TRACE(speaks ? "the driver's phone speaks" : "the driver's phone stays silent");
    rider = Phone{};
    driver = Phone{};
    paid_trip_under_way();
    Json trip = rider.engine->ride();
    trip["last_peer"] = now - 7200;
    rider.engine = make(RIDER, rider, true);
    rider.engine->set_payment_steam_id(RIDER_STEAM);
    rider.engine->set_ride(trip);
    for (int second = 0; second < 40; ++second) {
      now += 1;
      if (speaks) {
        run_frame();
      } else {
        frame(rider, "Mira");
        rider.engine->tick();
        rider.outbox.clear();
      }
      if (second < 29) {
        ASSERT_EQ(rider_state(), "on_trip") << second;
      }
    }
    EXPECT_EQ(rider_state(), speaks ? "on_trip" : "cancelled");
  }
}

// The driver's account leaves its phone mid-trip while the rider's phone is away, so that the
// early end never reaches it. Offline, the rider's phone holds its trip and says it goes on once
// the phone is back; back or restarted, it is on its trip with the warning that is true there
// (the driver's phone is silent), never one about the rider's own phone. In both, the bank's
// final fare ends it early.
TEST_F(Rides, ARiderAwayAtItsDriversAccountChangeReadsTrueWordsUntilTheFareIsFinal) {
  const std::string fare_paid =
      "Ride ended by your driver. Your driver was paid the quoted fare; see Coffra.";
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "the rider's phone restarted" : "the rider's phone offline");
    rider = Phone{};
    driver = Phone{};
    paid_trip_under_way();
    const Json trip = rider.engine->ride();
    if (restarted) {
      rider.engine = make(RIDER, rider, true);
      rider.engine->set_payment_steam_id(RIDER_STEAM);
    } else {
      rider.engine->environment(false, true, OwnFix{rider.at.first, rider.at.second, 0, now},
                                "Mira");
      EXPECT_EQ(rider_state(), "on_trip");
      EXPECT_EQ(rider.engine->message(),
                "Connection lost; the trip goes on once this phone is back.");
    }
    driver.engine->account_leaves();
    ASSERT_EQ(driver_state(), "ended_early");
    driver.engine.reset();  // another account's phone now: nothing of this trip arrives
    rider.outbox.clear();
    driver.outbox.clear();
    if (restarted) {
      Json back = trip;  // as the restore rebuilds a started trip's session
      back["peer_end_requested"] = true;
      back["trip_restored"] = true;
      rider.engine->set_ride(back);
    }
    for (int second = 0; second < 20; ++second) {
      now += 1;
      frame(rider, "Mira");
      rider.engine->tick();
      rider.outbox.clear();
    }
    EXPECT_EQ(rider_state(), "on_trip");
    EXPECT_EQ(rider.engine->message(), "Ride warning: The other phone's location is stale.");
    EXPECT_EQ(rider.engine->held_issue(), "");
    rider.engine->fare_final("settled");
    EXPECT_EQ(rider_state(), "ended_early");
    EXPECT_EQ(rider.engine->message(), fare_paid);
    EXPECT_EQ(rider.engine->ride()["early_end_reason"],
              "Your driver closed the trip while this phone could not hear it.");
    EXPECT_FALSE(rider.engine->awaiting_driver());
  }
}

// A second loss in the same trip, after an earlier warning: the driver's words say which warning
// still stands and that the trip ends early, not that it goes on.
TEST_F(Rides, ASecondLossKeepsTheEarlierWarningInTheDriversWords) {
  const std::string peer_left = "The other player left or cancelled during the trip.";
  struct Case {
    std::string name;
    std::function<void()> first;  // the earlier warning
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"the rider's phone was told of a stale position's cancel",
       [this] {
         stale_driver_frame();
         deliver();
         frame(driver, "Dan");
         ASSERT_TRUE(driver.engine->resume_trip(driver.engine->ride()));
       },
       RIDER_TOLD},
      {"the rider's phone cancelled",
       [this] {
         rider.engine->cancel();
         deliver();
       },
       peer_left},
  };
  for (const Case& c : cases) {
    for (const bool screen_left : {false, true}) {
      SCOPED_TRACE(c.name + (screen_left ? ", its screen left meanwhile" : ""));
      rider = Phone{};
      driver = Phone{};
      paid_trip_under_way();
      c.first();
      ASSERT_EQ(driver.engine->safety_issue(), c.warning);
      now += 1;
      driver.engine->environment(false, true, OwnFix{driver.at.first, driver.at.second, 0, now},
                                 "Dan");
      ASSERT_EQ(driver_state(), "cancelled");
      driver.outbox.clear();  // offline: lost
      now += 1;
      frame(driver, "Dan");
      Json trip = driver.engine->ride();
      if (screen_left) {
        // Brought back from its saved session, which keeps none of the warning's keys.
        driver.engine->set_ride(Json());
        for (const char* key : {"peer_heard_cancel", "peer_end_requested", "safety_since"})
          trip.erase(key);
      }
      ASSERT_TRUE(driver.engine->resume_trip(trip));
      EXPECT_EQ(driver.engine->message(),
                "Connection lost for a moment. " + c.warning + EARLY_END_NEXT);
      EXPECT_EQ(driver.engine->safety_issue(), c.warning);
      EXPECT_EQ(refusal([&] { driver.engine->complete(); }), c.warning + EARLY_END_NEXT);
    }
  }
}

// A trip brought back after a restart: nothing tells what the rider's phone did meanwhile. Its
// warning says so, and it only ends early, on both phones.
TEST_F(Rides, ATripRestoredAfterARestartOnlyEndsEarly) {
  const std::string restored =
      "This trip was restored after a restart; what the rider's phone did meanwhile is not known.";
  paid_trip_under_way();
  Json trip = driver.engine->ride();
  driver.engine = make(DRIVER, driver, true);  // the driver's phone restarts
  driver.engine->set_payment_steam_id(DRIVER_STEAM);
  trip["peer_end_requested"] = true;  // as the restore brings it back
  trip["trip_restored"] = true;
  driver.engine->set_ride(trip);
  rider.at = driver.at = {201'000, 1000};
  now += 4;
  run_frame();
  EXPECT_EQ(rider_state(), "on_trip");
  EXPECT_EQ(driver.engine->safety_issue(), restored);
  EXPECT_EQ(driver.engine->message(), "Ride warning: " + restored);
  EXPECT_EQ(driver.engine->completion_issue(), std::nullopt) << "both at the drop-off";
  EXPECT_EQ(refusal([&] { driver.engine->complete(); }), restored + EARLY_END_NEXT);
  now += 15;
  run_frame();
  driver.engine->end_early(Json("Restarted during the trip"));
  run_frame();
  EXPECT_EQ(driver_state(), "ended_early");
  EXPECT_EQ(rider_state(), "ended_early");
  EXPECT_EQ(rider.engine->ride()["early_end_reason"], "Restarted during the trip");

  // Once the rider's phone answers with a cancel, what it did is known.
  rider = Phone{};
  driver = Phone{};
  paid_trip_under_way();
  trip = driver.engine->ride();
  rider.engine->cancel();
  driver.engine = make(DRIVER, driver, true);
  driver.engine->set_payment_steam_id(DRIVER_STEAM);
  trip["peer_end_requested"] = true;
  trip["trip_restored"] = true;
  driver.engine->set_ride(trip);
  now += 4;
  run_frame();  // the driver's heartbeat; the rider's phone holds the trip cancelled
  EXPECT_EQ(driver.engine->safety_issue(), "The other player left or cancelled during the trip.");
}

// Another account signs in on the driver's phone: the paid trip that phone drives ends early on
// both phones, with the reason; any other busy ride is cancelled as before.
TEST_F(Rides, AnAccountLeavingThePhoneEndsThePaidTripItDrivesEarly) {
  const std::string reason =
      "The driver's account left the driver's phone during the trip. The fare is settled once "
      "that account signs in there again.";
  paid_trip_under_way();
  driver.engine->account_leaves();
  EXPECT_EQ(driver_state(), "ended_early");
  EXPECT_EQ(driver.engine->ride()["early_end_reason"], reason);
  EXPECT_EQ(driver.engine->message(),
            "Ride ended early: this account left the phone. Quoted fare retained; settlement is "
            "pending.");
  deliver();
  EXPECT_EQ(rider_state(), "ended_early");
  EXPECT_EQ(rider.engine->ride()["early_end_reason"], reason);
  EXPECT_EQ(rider.engine->message(), "Driver ended the ride early. Settlement is pending.");
  EXPECT_FALSE(driver.engine->terminal_pending()) << "the rider's receipt arrived";

  // The rider's own trip, and a ride before its pickup, are cancelled; the paid trip still ends
  // as the driver's phone ends it.
  for (const bool rider_leaves : {true, false}) {
    rider = Phone{};
    driver = Phone{};
    if (rider_leaves) {
      paid_trip_under_way();
    } else {
      paid_ride_accepted();
    }
    Phone& leaving = rider_leaves ? rider : driver;
    leaving.engine->account_leaves();
    EXPECT_EQ(leaving.engine->ride()["state"], "cancelled");
    EXPECT_EQ(leaving.engine->message(),
              rider_leaves ? "Rovik account changed. The trip ends once your driver's phone "
                             "completes it or ends it early; the quoted fare stays reserved "
                             "until then."
                           : "Rovik account changed");
  }
}

// Only a trip this phone drove that its own readiness cancelled in this run is brought back as it
// goes on; the restore decides everything else as after a start.
TEST_F(Rides, OnlyATripItsReadinessCancelledIsResumed) {
  paid_trip_under_way();
  const Json trip = driver.engine->ride();
  EXPECT_FALSE(driver.engine->resume_trip(trip)) << "never cancelled";
  // The rider's own loss holds its trip under way: there is nothing to bring back.
  rider.engine->environment(false, true, OwnFix{rider.at.first, rider.at.second, 0, now}, "Mira");
  ASSERT_EQ(rider_state(), "on_trip");
  EXPECT_FALSE(rider.engine->resume_trip(rider.engine->ride()));
  stale_driver_frame();
  Json other_offer = driver.engine->ride();
  other_offer["offer"] = "another-offer";
  frame(driver, "Dan");
  EXPECT_FALSE(driver.engine->resume_trip(other_offer));
  EXPECT_EQ(driver_state(), "cancelled");
}

// The rider's started trip whose fare the bank reports final ends as the fare did; a fare still
// open, a trip never started, an ended one and the driver's phone are left as they are.
TEST_F(Rides, ARidersTripWhoseFareIsFinalEndsAsTheFareDid) {
  struct Case {
    std::string name;
    std::function<void()> before;
    Phone* phone;
    std::string status;
    std::string state;  // afterwards
    std::string message;
  };
  const std::string paid =
      "Ride ended by your driver. Your driver was paid the quoted fare; see Coffra.";
  const std::string refunded = "Ride closed. Your fare was refunded; see Coffra.";
  // The rider's phone drifts off the driver's, and once the warning allows, the driver ends the
  // trip early.
  const auto ended_early = [this] {
    rider.at.first += 10'000;
    for (int second = 0; second < 40 && driver.engine->early_end_remaining() != 0; ++second) {
      now += 1;
      run_frame();
    }
    driver.engine->end_early(Json("Gone"));
    run_frame();
  };
  const std::vector<Case> cases = {
      {"under way, settled", [] {}, &rider, "settled", "ended_early", paid},
      {"under way, refunded", [] {}, &rider, "refunded", "cancelled", refunded},
      {"cancelled by the driver's phone, settled",
       [this] {
         stale_driver_frame();
         deliver();
       },
       &rider, "settled", "ended_early", paid},
      {"under way, still reserved", [] {}, &rider, "reserved", "on_trip", ""},
      {"ended early", ended_early, &rider, "settled", "ended_early",
       "Driver ended the ride early. Settlement is pending."},
      {"the driver's phone", [] {}, &driver, "settled", "on_trip", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rider = Phone{};
    driver = Phone{};
    paid_trip_under_way();
    c.before();
    const std::string before = c.phone->engine->message();
    c.phone->engine->fare_final(c.status);
    EXPECT_EQ(c.phone->engine->ride()["state"], c.state);
    EXPECT_EQ(c.phone->engine->message(), c.message.empty() ? before : c.message);
    if (c.state == "ended_early" && c.message == paid) {
      EXPECT_EQ(c.phone->engine->ride()["early_end_reason"],
                "Your driver closed the trip while this phone could not hear it.");
    }
    EXPECT_FALSE(rider.engine->busy() && c.phone == &rider && c.state != "on_trip");
  }
  // A ride cancelled before its pickup never had a trip to end: its fare, settled or refunded by
  // its driver, leaves it as it was cancelled.
  for (const std::string status : {"settled", "refunded"}) {
    rider = Phone{};
    driver = Phone{};
    paid_ride_assigned();
    driver.engine->cancel("Ride cancelled");
    run_frame();
    ASSERT_EQ(rider_state(), "cancelled") << status;
    const std::string before = rider.engine->message();
    rider.engine->fare_final(status);
    EXPECT_EQ(rider_state(), "cancelled") << status;
    EXPECT_EQ(rider.engine->message(), before) << status;
    EXPECT_FALSE(rider.engine->ride().contains("early_end_reason")) << status;
  }
  // A trip never started keeps waiting for its pickup.
  rider = Phone{};
  driver = Phone{};
  paid_ride_accepted();
  rider.engine->fare_final("refunded");
  EXPECT_EQ(rider_state(), "reserving");
  // A trip whose fare staff refunded stays cancelled when its driver's phone ends it early later:
  // its one ending is the money's.
  rider = Phone{};
  driver = Phone{};
  paid_trip_under_way();
  rider.engine->fare_final("refunded");
  ended_early();
  EXPECT_EQ(driver_state(), "ended_early");
  EXPECT_EQ(rider_state(), "cancelled");
  EXPECT_FALSE(rider.engine->ride().contains("early_end_reason"));
  EXPECT_EQ(rider.engine->message(), refunded);
}

TEST_F(Rides, OfferGoesToTheNearestEligibleDriverAndEndsUnavailable) {
  meet(false);
  // A second driver, nearer, with too few seats for three passengers.
  Json presence{{"version", 1}, {"address", OTHER}, {"name", "Near"},          {"x", 1000},
                {"y", 1500},    {"cargo", true},    {"passenger_capacity", 2}, {"time", now}};
  ASSERT_TRUE(rider.engine->receive(std::string(ROOT) + "/drivers/" + OTHER,
                                    core::to_json_text(presence, core::COMPACT_JSON), true));
  rider.engine->request(quote(), false, 0, 3);
  EXPECT_EQ(rider.engine->ride()["driver"], DRIVER);
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  driver.engine->decline();
  run_frame();
  EXPECT_EQ(rider_state(), "unavailable");
  EXPECT_EQ(rider.engine->message(), "No available drivers could take this ride. Try again shortly.");
  EXPECT_TRUE(driver.engine->seen(driver.engine->ride()["offer"].get<std::string>()));
}

TEST_F(Rides, RefusedAndIgnoredInboxPackets) {
  meet(false);
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  const Json ride = rider.engine->ride();
  const auto packet = [&](std::string sender, double time) {
    return Json{{"version", 1}, {"kind", "cancel"}, {"sender", sender}, {"recipient", DRIVER},
                {"time", time}, {"id", ride["id"]}, {"offer", ride["offer"]}};
  };
  const std::string inbox = std::string(ROOT) + "/inbox/" + DRIVER + "/";
  const auto text = [](const Json& value) { return core::to_json_text(value, core::COMPACT_JSON); };
  struct Case {
    const char* name;
    std::string topic;
    std::string payload;
    bool retained;
    bool processed;
  };
  const Case cases[] = {
      {"retained", inbox + RIDER, text(packet(RIDER, now)), true, false},
      {"wrong topic", inbox + OTHER, text(packet(RIDER, now)), false, false},
      {"stranger", inbox + OTHER, text(packet(OTHER, now)), false, true},
      {"31 s old", inbox + RIDER, text(packet(RIDER, now - 31)), false, true},
      {"6 s ahead", inbox + RIDER, text(packet(RIDER, now + 6)), false, true},
      {"not json", inbox + RIDER, "{", false, false},
      {"too large", inbox + RIDER, std::string(8193, ' '), false, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(driver.engine->receive(test.topic, test.payload, test.retained), test.processed)
        << test.name;
    EXPECT_EQ(driver_state(), "offered") << test.name;
  }
  EXPECT_TRUE(driver.engine->receive(inbox + RIDER, text(packet(RIDER, now - 29)), false));
  EXPECT_EQ(driver_state(), "cancelled");
}

TEST_F(Rides, RepeatsAreAnsweredNotReapplied) {
  meet(false);
  rider.engine->request(quote());
  run_frame();
  driver.engine->accept();
  // The rider's repeated offer reaches the accepting driver: answered with accept only.
  const std::size_t serial = driver.engine->offer_serial();
  now += 2;
  rider.engine->tick();
  const std::size_t before = sent.size();
  deliver();
  EXPECT_EQ(driver.engine->offer_serial(), serial);
  std::vector<std::string> answers;
  for (std::size_t i = before; i < sent.size(); ++i)
    answers.push_back(core::parse_json(sent[i].payload).value("kind", ""));
  EXPECT_NE(std::find(answers.begin(), answers.end(), "accept"), answers.end());
  // The same ride ID and offer from someone else, as its rider, is another ride: declined, and
  // the rider of this one hears nothing of it.
  Json other = Json{{"version", 1},         {"kind", "offer"},
                    {"sender", OTHER},      {"recipient", DRIVER},
                    {"time", now},          {"id", driver.engine->ride()["id"]},
                    {"offer", driver.engine->ride()["offer"]}};
  other["ride"] = wire_ride(driver.engine->ride());
  other["ride"]["rider"] = OTHER;
  const std::string taken = driver_state();
  driver.outbox.clear();
  EXPECT_TRUE(driver.engine->receive(std::string(ROOT) + "/inbox/" + DRIVER + "/" + OTHER,
                                     core::to_json_text(other, core::COMPACT_JSON), false));
  ASSERT_EQ(driver.outbox.size(), 1u);
  EXPECT_EQ(core::parse_json(driver.outbox[0].payload).value("kind", ""), "decline");
  EXPECT_EQ(driver.outbox[0].topic, std::string(ROOT) + "/inbox/" + OTHER + "/" + DRIVER);
  EXPECT_EQ(driver_state(), taken);
  run_frame();
  EXPECT_EQ(driver_state(), "assigned");

  // A cancel from the rider; every later copy of it is answered with another receipt.
  rider.engine->cancel();
  run_frame();
  EXPECT_EQ(driver_state(), "cancelled");
  EXPECT_FALSE(rider.engine->terminal_pending());
  const auto receipts = [&] {
    const auto kinds = kinds_sent(DRIVER);
    return std::count(kinds.begin(), kinds.end(), "receipt");
  };
  const auto first = receipts();
  driver.engine->receive(sent.back().topic, sent.back().payload, false);  // unrelated copy
  for (const Message& message : std::vector<Message>(sent)) {
    if (message.topic.find("/inbox/" + DRIVER) != std::string::npos &&
        core::parse_json(message.payload).value("kind", "") == "cancel") {
      driver.engine->receive(message.topic, message.payload, false);
    }
  }
  deliver();
  EXPECT_GT(receipts(), first);
  EXPECT_EQ(driver_state(), "cancelled");
}

TEST_F(Rides, TimerEdges) {
  meet(false);
  // Presence: exactly 18 s old survives, older is dropped with one revision.
  driver.engine->set_available(false, std::nullopt);
  deliver();
  Json presence{{"version", 1}, {"address", OTHER}, {"name", "Near"}, {"x", 1000}, {"y", 1500},
                {"cargo", false}, {"time", now}};
  rider.engine->receive(std::string(ROOT) + "/drivers/" + OTHER,
                        core::to_json_text(presence, core::COMPACT_JSON), true);
  EXPECT_EQ(rider.engine->drivers().at(OTHER).passenger_capacity, 1);
  now += 18;
  rider.engine->tick();
  EXPECT_TRUE(rider.engine->drivers().contains(OTHER));
  now += 0.05;
  const auto revision = rider.engine->revision();
  rider.engine->tick();
  EXPECT_FALSE(rider.engine->drivers().contains(OTHER));
  EXPECT_EQ(rider.engine->revision(), revision + 1);

  // An offer that lapses on the driver's phone ends expired after the decline.
  run_frame();
  driver.engine->set_available(true, true);
  run_frame();
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  now += 20;
  const auto driver_revision = driver.engine->revision();
  driver.engine->tick();
  EXPECT_EQ(driver_state(), "expired");
  EXPECT_EQ(driver.engine->message(), "Offer expired · Passed to the next driver");
  EXPECT_GE(driver.engine->revision(), driver_revision + 2);
}

TEST_F(Rides, SilentPeerCancelsAnAssignedRideAndTerminalRepeatsStop) {
  meet(false);
  rider.engine->request(quote());
  run_frame();
  driver.engine->accept();
  run_frame();
  ASSERT_EQ(rider_state(), "assigned");
  // The driver goes silent: the rider's ride lasts exactly 30 s and is cancelled after.
  const double last = rider.engine->ride()["last_peer"].get<double>();
  now = last + 30;
  frame(rider, "Mira");
  rider.engine->tick();
  EXPECT_EQ(rider_state(), "assigned");
  now = last + 30.05;
  frame(rider, "Mira");
  rider.engine->tick();
  EXPECT_EQ(rider_state(), "cancelled");
  EXPECT_EQ(rider.engine->message(), "Ride cancelled · The other phone stopped responding");
  // The cancel repeats every 2 s without a receipt and ends after 15 s.
  rider.outbox.clear();
  for (int step = 0; step < 20; ++step) {
    now += 1;
    frame(rider, "Mira");
    rider.engine->tick();
  }
  std::size_t cancels = 0;
  for (const Message& message : rider.outbox) {
    if (message.payload.find("\"kind\":\"cancel\"") != std::string::npos) ++cancels;
  }
  EXPECT_GE(cancels, 6u);
  EXPECT_LE(cancels, 8u);
  EXPECT_FALSE(rider.engine->terminal_pending());
}

// With no ride left on the phone and no driver in view, the timers still run: an answered offer
// is forgotten on time, a message still waiting ends undelivered.
TEST_F(Rides, TimersRunOnOnceTheRideIsLeft) {
  meet(false);
  rider.engine->request(quote());
  run_frame();
  ASSERT_EQ(driver_state(), "offered");
  const std::string offer = driver.engine->ride()["offer"].get<std::string>();
  driver.engine->decline();
  driver.engine->set_ride(Json());
  ASSERT_TRUE(driver.engine->drivers().empty());
  now += 119.9;
  driver.engine->tick();
  EXPECT_TRUE(driver.engine->seen(offer));
  now += 0.1;
  driver.engine->tick();
  EXPECT_FALSE(driver.engine->seen(offer));

  run_frame();
  driver.engine->set_available(true, true, Json(3));
  run_frame();
  rider.engine->request(quote());
  run_frame();
  driver.engine->accept();
  run_frame();
  ASSERT_EQ(rider_state(), "assigned");
  rider.engine->send_chat(Json("On my way"));
  rider.engine->set_ride(Json());
  ASSERT_TRUE(rider.engine->drivers().empty());
  const auto revision = rider.engine->revision();
  rider.engine->tick();
  EXPECT_EQ(rider.engine->chat_pending(), 0u);
  EXPECT_EQ(rider.engine->chat().back().value("status", ""), "Not delivered");
  EXPECT_EQ(rider.engine->revision(), revision + 1);
}

TEST_F(Rides, TripChatIsAcknowledgedOnceListed) {
  meet(false);
  EXPECT_EQ(refusal([&] { rider.engine->send_chat("hi"); }),
            "Trip chat is available while your ride is active.");
  rider.engine->request(quote());
  run_frame();
  driver.engine->accept();
  run_frame();
  rider.engine->send_chat("  On my way ü  ");
  deliver();
  EXPECT_EQ(driver.engine->chat().size(), 1u);
  EXPECT_EQ(driver.engine->chat()[0]["text"], "On my way ü");
  EXPECT_EQ(rider.engine->chat()[0]["status"], "Delivered");
  EXPECT_EQ(rider.engine->chat_pending(), 0u);
  // A resend after a lost acknowledgement is acknowledged again, not listed twice.
  for (const Message& message : std::vector<Message>(sent)) {
    if (message.payload.find("\"kind\":\"chat\"") != std::string::npos) {
      EXPECT_NE(message.payload.find("ü"), std::string::npos);  // inbox text stays UTF-8
      driver.engine->receive(message.topic, message.payload, false);
    }
  }
  EXPECT_EQ(driver.engine->chat().size(), 1u);
  EXPECT_EQ(driver.engine->chat_serial(), 1u);
  EXPECT_EQ(refusal([&] { rider.engine->send_chat(std::string(1001, 'x')); }),
            "Keep trip messages under 1,000 characters.");
}

TEST_F(Rides, ReadinessAvailabilityAndRequestRefusals) {
  build(false);
  rider.at = {1000, 1000};
  EXPECT_EQ(refusal([&] { rider.engine->set_available(true, false); }),
            "Connect your powered phone and wait for a fresh location first.");
  rider.engine->set_available(false, std::nullopt);
  EXPECT_EQ(rider.engine->message(), "Driver availability off");

  rider.engine->environment(true, true, OwnFix{1000, 1000, 0, now - 12}, "  Mira  ", 1, false);
  EXPECT_TRUE(rider.engine->ready());
  EXPECT_EQ(rider.engine->name(), "Mira");
  rider.engine->environment(true, true, OwnFix{1000, 1000, 0, now + 3}, "a\tb");
  EXPECT_TRUE(rider.engine->ready());
  EXPECT_EQ(rider.engine->name(), "Rovik user");
  rider.engine->environment(true, true, OwnFix{1000, 1000, 0, now - 12.5}, "");
  EXPECT_FALSE(rider.engine->ready());

  frame(rider, "Mira");
  Quote old = quote();
  old.time = now - 60.5;
  EXPECT_EQ(refusal([&] { rider.engine->request(old); }),
            "Your quote expired or you moved. Calculate the route again.");
  Quote far = quote();
  far.pickup = {1000 + 5000.5, 1000};
  EXPECT_EQ(refusal([&] { rider.engine->request(far); }),
            "Your quote expired or you moved. Calculate the route again.");
  rider.engine->request(quote(), true, 0, 1, Json("   "));
  EXPECT_EQ(rider.engine->ride()["cargo"], false);
  EXPECT_EQ(rider_state(), "unavailable");
}

TEST_F(Rides, QuietOperationsAndTheRememberedOffers) {
  meet(false);
  const auto revision = rider.engine->revision();
  const std::string message = rider.engine->message();
  rider.engine->cancel();  // not busy: nothing sent, nothing shown
  driver.engine->decline();
  EXPECT_EQ(rider.engine->revision(), revision);
  rider.engine->changed();
  EXPECT_EQ(rider.engine->revision(), revision + 1);
  EXPECT_EQ(rider.engine->message(), message);

  // The driver remembers at most 1,024 answered offers; the oldest goes first.
  std::string first_offer;
  for (int n = 0; n < 1025; ++n) {
    rider.engine->request(quote());
    run_frame();
    ASSERT_EQ(driver_state(), "offered") << n;
    if (n == 0) first_offer = driver.engine->ride()["offer"].get<std::string>();
    driver.engine->decline();
    deliver();
    driver.engine->set_available(true, true, Json(3));
    rider.engine->tick();
    deliver();
  }
  EXPECT_FALSE(driver.engine->seen(first_offer));
  EXPECT_TRUE(driver.engine->seen(driver.engine->ride()["offer"].get<std::string>()));
}

}  // namespace
}  // namespace wendral::rides
