#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bank/bank_app.h"
#include "bank/fake_ride_link.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_flow.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_receipts.h"
#include "bank_app/bank_page_test.h"
#include "support/eventually.h"
#include "support/latch.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;
using testing::contains;

const std::string DRIVER = "76561198000000009";
const std::string RESERVE_PATH = "/api/v2/wendral/rovik_reserve";

Json ride(const std::string& id) {
  return Json{{"id", id},
              {"rider", address(Json(testing::STEAM_ID))},
              {"driver", address(Json(DRIVER))},
              {"fare", {{"total", 250}}}};
}

class BankRidePayments : public testing::BankPageTest {
 protected:
  BankRidePayments() : BankPageTest({.folder = "bank-rides"}) {
    bank.server.reply("GET", testing::BANK_PATH,
                      HttpReply::json(R"({"Player": {"SteamID": ")" + testing::STEAM_ID +
                                      R"(", "ID": 4417, "Coins": 900}})"));
    app.set_identity(player);
  }
  // Shows the page and lets its first balance read finish.
  void show(int width = 300) {
    app.show(host.screen, width, 600);
    interp.update();
    settle();
  }
  void sql(const std::string& statement, const std::vector<store::Value>& params = {}) {
    store::Connection(store_file()).execute(statement, params);
  }
  // A rider reservation of `ride_id` saved through the journal, then moved by `assignments`.
  std::int64_t rider_row(const std::string& ride_id, const std::string& assignments = "") {
    const std::int64_t id =
        journal.prepare(player, ride(ride_id), Json(DRIVER)).get<std::int64_t>("local_id");
    if (!assignments.empty())
      sql("UPDATE rovik_payments SET " + assignments + " WHERE local_id = ?", {id});
    return id;
  }
  // The driver's copy of a reservation, saved under this account as another phone would.
  std::int64_t driver_row(const std::string& ride_id, const std::string& assignments = "") {
    sql("INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, rovik_id, state, server_state, created_at, "
        "updated_at) VALUES (?, '123', ?, 'driver', ?, ?, 250, ?, 'reported_reserved', "
        "'reported_reserved', ?, ?)",
        {ride_id, testing::STEAM_ID, DRIVER, testing::STEAM_ID, "rv_" + ride_id,
         clock.wall_seconds(), clock.wall_seconds()});
    const std::int64_t id = store::Connection(store_file())
                                .query_row("SELECT max(local_id) AS id FROM rovik_payments")
                                ->get<std::int64_t>("id");
    if (!assignments.empty())
      sql("UPDATE rovik_payments SET " + assignments + " WHERE local_id = ?", {id});
    return id;
  }
  // The saved session of `ride_id` of the rider `rider_steam_id` (by default the rider of the
  // driver rows above).
  void session(const std::string& ride_id, const std::string& state, bool started,
               const std::string& rider_steam_id = DRIVER, const std::string& reason = "") {
    const std::string rider = address(Json(rider_steam_id));
    const Json snapshot = {{"id", ride_id},
                           {"state", state},
                           {"trip_started", started},
                           {"destination", "Harbour"},
                           {"early_end_reason", reason},
                           {"rider", rider},
                           {"fare", {{"base", 1200}, {"mileage", 50}, {"cargo", 0}, {"tip", 0}}}};
    sql("INSERT OR REPLACE INTO rovik_sessions (ride_id, account_discord_id, account_steam_id, "
        "snapshot, updated_at, rider) VALUES (?, '123', ?, ?, ?, ?)",
        {ride_id, testing::STEAM_ID, core::to_json_text(snapshot), clock.wall_seconds(), rider});
  }
  store::Row listed(std::int64_t local_id) {
    app.history();
    for (const store::Row& row : app.ride_payments())
      if (row.get<std::int64_t>("local_id") == local_id) return row;
    ADD_FAILURE() << "row " << local_id << " not listed";
    return {};
  }
  int posts() {
    int count = 0;
    for (const auto& request : bank.server.requests()) count += request.method == "POST";
    return count;
  }

  api::PlayerIdentity player = testing::identity();
  PaymentLedger journal{*host.ledger};
};

TEST_F(BankRidePayments, ReceiptActionsFollowRoleStateAndTheSavedRide) {
  struct Case {
    std::string name;
    std::function<std::int64_t()> make;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  };
  const std::string cancel = "Cancel unsent reservation";
  const std::string check = "Check saved reservation";
  const std::string tip = "Tip driver";
  const std::string back = "Return to Rovik to finish or cancel the ride.";
  const std::string refunded_before_settle =
      "This fare was already refunded to the rider; your settle moved nothing and you were not "
      "paid. Nothing is left to check.";
  const std::vector<Case> cases = {
      {"unsent", [&] { return rider_row("r1"); }, {cancel, "Open Rovik"}, {check, tip}},
      {"unknown",
       [&] { return rider_row("r2", "state = 'unknown', reserve_attempts = 1"); },
       {check},
       {cancel}},
      {"saved settle",
       [&] { return driver_row("d1", "final_action = 'settle', state = 'unknown'"); },
       {"Retry saved settle"},
       {}},
      {"completed trip",
       [&] {
         session("d2", "completed", true);
         return driver_row("d2");
       },
       {"Confirm settle for this ride"},
       {}},
      {"cancelled before pickup",
       [&] {
         session("d3", "cancelled", false);
         return driver_row("d3");
       },
       {"Confirm refund for this ride"},
       {}},
      // Settled as the ride app's restored trip would end, early: no ride to go back to.
      {"cancelled after the pickup is settled",
       [&] {
         session("d7", "cancelled", true);
         return driver_row("d7");
       },
       {"Confirm settle for this ride"},
       {back}},
      // Still on its way (the ride app brings it back): the ride app ends it.
      {"trip under way",
       [&] {
         session("d8", "on_trip", true);
         return driver_row("d8");
       },
       {back},
       {"Confirm settle for this ride"}},
      // A ride is its ID and its rider: another rider's ride under the same ID decides nothing.
      {"another rider's ride of the same ID",
       [&] {
         session("d6", "completed", true, testing::STEAM_ID);
         return driver_row("d6");
       },
       {back},
       {"Confirm settle for this ride", "Destination: Harbour"}},
      {"completed but never started",
       [&] {
         session("d4", "completed", false);
         return driver_row("d4");
       },
       {back},
       {}},
      // A copy that a packet alone made: refund only, shown with the ride its packet named,
      // whatever session its ride ID has since; nothing while a ride here holds its reservation.
      {"packet copy",
       [&] {
         session("p1", "completed", true);
         return driver_row("p1", R"(packet_ride = '{"id": "p1", "destination": "Planted"}')");
       },
       {"Confirm refund for this ride", "Destination: Planted", "Ride outcome: recovery required"},
       {"Confirm settle for this ride", "Destination: Harbour"}},
      {"packet copy of a ride's reservation",
       [&] { return driver_row("p2", R"(packet_ride = '{"id": "p2"}', rovik_id = 'rv_d3')"); },
       {back},
       {"Confirm refund for this ride"}},
      {"settled rider",
       [&] { return rider_row("r3", "state = 'settled', rovik_id = 'rv_r3'"); },
       {tip, "Open Rovik"},
       {check}},
      {"settled driver",
       [&] { return driver_row("d5", "state = 'settled'"); },
       {"Open Rovik"},
       {tip}},
      // The settle found the fare refunded to the rider: said plainly, nothing left to check.
      {"driver's settle answered refunded",
       [&] {
         session("d9", "cancelled", true, DRIVER, std::string(REFUNDED_TRIP_REASON));
         return driver_row("d9", "final_action = 'settle', state = 'refunded', last_error = '" +
                                     refunded_before_settle + "'");
       },
       {"Rovik / Rider refunded", refunded_before_settle, "Ride outcome: cancelled",
        "Early-end reason: " + std::string(REFUNDED_TRIP_REASON), "Open Rovik"},
       {"Retry saved settle", back, tip}},
      {"rejected",
       [&] {
         return rider_row("r4",
                          "state = 'rejected', last_error = 'The bank rejected this request.'");
       },
       {"The bank rejected this request."},
       {check, cancel}},
  };
  show();
  for (const Case& c : cases) {
    // One open rider row at a time: the others are finished first.
    sql("UPDATE rovik_payments SET state = 'rejected' WHERE role = 'rider' AND state NOT IN "
        "('settled', 'refunded', 'rejected')");
    const std::int64_t id = c.make();
    app.open_payment_receipt(listed(id));
    interp.update();
    std::vector<std::string> texts = buttons();
    for (const std::string& label : labels()) texts.push_back(label);
    for (const std::string& text : c.shown) EXPECT_TRUE(contains(texts, text)) << c.name << ": " << text;
    for (const std::string& text : c.hidden) EXPECT_FALSE(contains(texts, text)) << c.name << ": " << text;
    if (c.name == "completed trip") save_screen("driver_receipt");
    if (c.name == "packet copy") save_screen("packet_copy_receipt");
    if (c.name == "driver's settle answered refunded") save_screen("driver_refunded_receipt");
    if (c.name == "completed but never started") {
      EXPECT_FALSE(app.recover_payment());
      EXPECT_EQ(app.error(), "Complete or cancel this ride in Rovik before finalizing its fare.");
    }
  }
  EXPECT_EQ(posts(), 0);
}

TEST_F(BankRidePayments, CancellingAnUnsentReservationSendsNothing) {
  show();
  const std::int64_t id = rider_row("r1");
  ASSERT_TRUE(app.open_payment_receipt(id));
  EXPECT_EQ(app.page(), "payment_receipt");
  EXPECT_TRUE(app.recover_payment());
  EXPECT_EQ(app.page(), "payment_receipt");
  ASSERT_TRUE(app.payment_selected());
  EXPECT_EQ(app.payment_selected()->get<std::string>("state"), "rejected");
  interp.update();
  EXPECT_TRUE(contains(labels(), "Unsent reservation cancelled; no fare was reserved."));
  EXPECT_FALSE(contains(buttons(), "Cancel unsent reservation"));
  EXPECT_EQ(posts(), 0);
  EXPECT_FALSE(app.open_payment_receipt(id + 100));
}

TEST_F(BankRidePayments, RowsThatNeedStaffGoThroughTheReviewPageOnce) {
  show();
  const std::int64_t id = rider_row("r1", "state = 'unknown', reserve_attempts = 1, last_http = 409");
  app.open_payment_receipt(listed(id));
  EXPECT_FALSE(app.recover_payment());
  EXPECT_EQ(app.page(), "payment_review");
  interp.update();
  save_screen("review");
  EXPECT_TRUE(contains(buttons(), "I contacted staff - check saved result"));
  EXPECT_EQ(posts(), 0);
  const Json receipt = {{"rovik_id", "rv_1"},       {"status", "reserved"},
                        {"amount", 250},            {"rider_steam_id", testing::STEAM_ID},
                        {"driver_steam_id", DRIVER}};
  bank.server.reply("POST", RESERVE_PATH, HttpReply::json(receipt.dump()));
  bank.server.reply("GET", testing::BANK_PATH,
                    HttpReply::json(R"({"Player": {"SteamID": ")" + testing::STEAM_ID +
                                    R"(", "ID": 4417, "Coins": 900}})"));
  ASSERT_TRUE(app.confirm_payment_review());
  EXPECT_EQ(app.busy(), "rovik_payment");
  EXPECT_EQ(app.status_text().get(), "Sending saved request...");
  settle();  // the check, then the balance read a reserved fare starts
  settle();
  EXPECT_EQ(app.page(), "payment_receipt");
  EXPECT_EQ(app.payment_selected()->get<std::string>("state"), "reserved");
  EXPECT_EQ(posts(), 1);
  const auto requests = bank.server.requests();
  const auto post = std::find_if(requests.begin(), requests.end(),
                                 [](const auto& request) { return request.method == "POST"; });
  EXPECT_EQ(post->header("Idempotency-Key"), app.payment_selected()->get<std::string>("request_key"));

  // Rows of another Steam account of the same Discord account are listed but not checked.
  const store::Row mine = listed(id);
  std::vector<store::Value> values = mine.values();
  for (std::size_t i = 0; i < mine.names().size(); ++i)
    if (mine.names()[i] == "account_steam_id") values[i] = testing::OTHER_STEAM_ID;
  app.open_payment_receipt(store::Row(mine.names(), values));
  EXPECT_FALSE(app.recover_payment());
  EXPECT_EQ(app.error(), "Sign in to the original linked account to check this ride payment.");
}

// A rider's fare reserved for a ride that ended without a word from its driver's phone: for an
// hour its check only asks the bank again; after that its receipt says since when the fare is held
// and leads to the staff review, whose one check repeats the saved reservation with its saved key.
// A fare staff released at the bank is found refunded by that check. A ride still under way
// on this phone never counts as silent.
TEST_F(BankRidePayments, ARiderFareItsDriversPhoneLeftSilentForAnHourGoesToStaff) {
  show();
  const std::string rider = address(Json(testing::STEAM_ID));
  const auto session_of = [&](const std::string& ride_id, const std::string& state,
                              double last_peer) {
    const Json snapshot = {{"id", ride_id},       {"state", state},         {"trip_started", false},
                           {"destination", "Harbour"}, {"rider", rider},    {"last_peer", last_peer},
                           {"fare", {{"base", 200}, {"mileage", 50}, {"cargo", 0}, {"tip", 0}}}};
    sql("INSERT OR REPLACE INTO rovik_sessions (ride_id, account_discord_id, account_steam_id, "
        "snapshot, updated_at, rider) VALUES (?, '123', ?, ?, ?, ?)",
        {ride_id, testing::STEAM_ID, core::to_json_text(snapshot), clock.wall_seconds(), rider});
  };
  const auto answer = [&](const std::string& status) {
    const Json receipt = {{"rovik_id", "rv_r1"},   {"status", status},
                          {"amount", 250},         {"rider_steam_id", testing::STEAM_ID},
                          {"driver_steam_id", DRIVER}};
    bank.server.reply("POST", RESERVE_PATH, HttpReply::json(receipt.dump()));
  };
  const std::string staff = "I contacted staff - check saved result";
  const std::string held = "Fare held with no word from your driver's phone since ";
  const auto held_line = [&] {
    for (const std::string& text : labels())
      if (text.starts_with(held)) return text;
    return std::string();
  };
  const std::int64_t id =
      rider_row("r1", "state = 'reserved', server_state = 'reserved', rovik_id = 'rv_r1', "
                      "reserve_attempts = 1");
  clock.advance(120);
  const double heard = clock.wall_seconds();  // the driver's phone's last packet
  session_of("r1", "cancelled", heard);

  // Within the hour the check asks the bank again, as before.
  clock.advance(1800);
  app.open_payment_receipt(listed(id));
  interp.update();
  EXPECT_EQ(held_line(), "");
  answer("reserved");
  ASSERT_TRUE(app.recover_payment()) << app.error();
  settle();
  settle();
  EXPECT_EQ(app.page(), "payment_receipt");
  EXPECT_EQ(posts(), 1);

  // An hour after that last word it goes to staff, with its reference and time.
  clock.advance(1799);
  app.open_payment_receipt(listed(id));
  interp.update();
  EXPECT_EQ(held_line(), "") << "a second before the hour";
  clock.advance(1);
  app.open_payment_receipt(listed(id));
  interp.update();
  EXPECT_EQ(held_line(), held + local_time_text(heard, true) + ". Staff can release it.");
  EXPECT_FALSE(app.recover_payment());
  EXPECT_EQ(app.page(), "payment_review");
  interp.update();
  save_screen("silent_driver_review");
  EXPECT_EQ(held_line(), held + local_time_text(heard, true) + ". Staff can release it.");
  EXPECT_TRUE(contains(labels(), "Reservation reference\nrv_r1"));
  EXPECT_TRUE(contains(labels(),
                       "Contact staff with the reference first. This check repeats only the "
                       "original saved request and action; it does not create a replacement "
                       "payment."));
  EXPECT_EQ(posts(), 1) << "nothing is sent before the staff step";

  // Staff released the fare at the bank: the check finds it refunded.
  answer("refunded");
  ASSERT_TRUE(contains(buttons(), staff));
  ASSERT_TRUE(app.confirm_payment_review());
  settle();
  settle();
  EXPECT_EQ(app.page(), "payment_receipt");
  ASSERT_TRUE(app.payment_selected());
  EXPECT_EQ(app.payment_selected()->get<std::string>("state"), "refunded");
  EXPECT_EQ(posts(), 2);
  for (const auto& request : bank.server.requests()) {
    if (request.method != "POST") continue;
    EXPECT_EQ(request.header("Idempotency-Key"), listed(id).get<std::string>("request_key"));
    EXPECT_EQ(core::parse_json(request.body),
              core::parse_json(listed(id).get<std::string>("request_body")));
  }
  interp.update();
  EXPECT_EQ(held_line(), "");
  EXPECT_FALSE(contains(buttons(), "Check saved reservation")) << "a final row has no check";

  // The same silence while the ride is still under way on this phone: that ride ends first.
  const std::int64_t next =
      rider_row("r2", "state = 'reserved', server_state = 'reserved', rovik_id = 'rv_r2', "
                      "reserve_attempts = 1");
  session_of("r2", "on_trip", clock.wall_seconds());
  clock.advance(7200);
  app.open_payment_receipt(listed(next));
  interp.update();
  EXPECT_EQ(held_line(), "");
  answer("reserved");
  EXPECT_TRUE(app.recover_payment());
  settle();
  EXPECT_EQ(app.page(), "payment_receipt");
  EXPECT_EQ(posts(), 3);
}

// Quitting while a fare reservation is in flight: the payment worker shares the journal and so the
// banking store, and the host that drops its ledger frees nothing under it. The row keeps its
// committed lease; once that lapsed the next start reads it as unknown, refuses a new booking,
// brings the interrupted pickup back cancelled and sends nothing by itself; the bank page checks
// it with the saved key, and the first send's late reply changes nothing.
TEST_F(BankRidePayments, QuittingMidReservationKeepsTheLeasedRowForTheNextStart) {
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  const std::string reserved = Json{{"rovik_id", "rv_1"},
                                    {"status", "reserved"},
                                    {"amount", 250},
                                    {"rider_steam_id", testing::STEAM_ID},
                                    {"driver_steam_id", DRIVER}}
                                   .dump();
  bank.server.handle("POST", RESERVE_PATH, [held, posts, reserved](const auto&) {
    if (++*posts == 1) {
      held->wait();
      return HttpReply::json(R"({"error": "late"})", 400);
    }
    return HttpReply::json(reserved);
  });
  show();
  // The ride app as the payments see it, with a ride whose driver just accepted.
  const auto ride_app = [&] {
    auto made = std::make_unique<testing::FakeRide>();
    made->clock = &clock;
    made->own = address(Json(testing::STEAM_ID));
    made->credentials = host.credentials;
    return made;
  };
  // The ride app's payments on the host's ledger of the moment.
  const auto payment_options = [&] {
    RidePaymentsOptions made;
    made.ledger = std::make_shared<PaymentLedger>(host.ledger);
    made.clock = &clock;
    return made;
  };
  Json booked = ride("r1");
  booked.update({{"offer", 1}, {"state", "reserving"}, {"payment_driver", DRIVER}});
  auto rides = ride_app();
  rides->current = booked;
  auto payments = std::make_unique<RidePayments>(*rides, payment_options());
  payments->start(player);
  ASSERT_TRUE(payments->poll());
  ASSERT_TRUE(payments->busy());
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));

  // The host goes: the ride app with its payments, the bank page, then the host's ledger. The
  // closed bank page (a member of the fixture) and the worker still hold it.
  payments.reset();
  rides.reset();
  const std::weak_ptr<BankLedger> gone = quit_host();
  EXPECT_EQ(gone.use_count(), 2);

  // The next start, after the lease lapsed, on a ledger of its own over the same store.
  restart_host(91);
  rides = ride_app();
  RidePayments next(*rides, payment_options());
  next.start(player);
  ASSERT_EQ(next.rows().size(), 1u);
  const store::Row left = next.rows()[0];
  EXPECT_EQ(left.get<std::string>("state"), "unknown");
  EXPECT_EQ(left.get<std::int64_t>("reserve_attempts"), 1);
  EXPECT_EQ(bank.server.requests().back().header("Idempotency-Key"),
            left.get<std::string>("request_key"));
  EXPECT_EQ(next.describe(booked), "Payment outcome unknown");
  try {
    next.require_clear();
    ADD_FAILURE() << "a new booking was allowed";
  } catch (const PaymentError& refusal) {
    EXPECT_STREQ(refusal.what(),
                 "An earlier ride payment is unfinished. Open Coffra before booking another ride.");
  }
  // Nothing is sent by itself: no worker starts on that frame, nor on the frames after the
  // journal's back-off has passed.
  next.poll();
  EXPECT_FALSE(next.busy()) << "an uncertain outcome is repeated only from the bank page";
  ASSERT_TRUE(rides->current);
  EXPECT_EQ(rides->current->at("state"), "cancelled");
  EXPECT_EQ(rides->messages,
            std::vector<std::string>{
                "Previous pickup interrupted. Driver refund confirmation is pending."});
  for (int frame = 0; frame < 6; ++frame) {
    clock.advance(0.5);
    next.poll();
    EXPECT_FALSE(next.busy()) << "frame " << frame;
  }
  EXPECT_EQ(*posts, 1);

  BankAppOptions page_options;
  page_options.measure = [](int size, std::string_view text) {
    return size * static_cast<int>(text.size());
  };
  BankApp page(host, std::move(page_options));
  const auto settle_page = [&] {
    return wendral::testing::settle_app(page, interp, [&] { return page.busy(); });
  };
  page.set_identity(player);
  page.show(host.screen, 300, 600);
  settle_page();
  ASSERT_TRUE(page.open_payment_receipt(left.get<std::int64_t>("local_id")));
  interp.update();
  EXPECT_TRUE(contains(labels(), "Rovik / Payment outcome unknown"));
  EXPECT_TRUE(contains(buttons(), "Check saved reservation"));
  save_screen("next_start");
  ASSERT_TRUE(page.recover_payment());
  settle_page();  // the check, then the balance read a reserved fare starts
  settle_page();
  EXPECT_EQ(*posts, 2);
  const auto sent = bank.server.requests();
  const auto check = std::find_if(sent.rbegin(), sent.rend(),
                                  [](const auto& request) { return request.method == "POST"; });
  EXPECT_EQ(check->header("Idempotency-Key"), left.get<std::string>("request_key"));
  EXPECT_EQ(core::parse_json(check->body), core::parse_json(left.get<std::string>("request_body")));
  ASSERT_TRUE(page.payment_selected());
  EXPECT_EQ(page.payment_selected()->get<std::string>("state"), "reserved");

  // The first send's reply comes last: its lease is gone, so the row stays as the check left it,
  // and the first worker lets go of the old ledger.
  held->count_down();
  ASSERT_TRUE(test_support::eventually([&] { return gone.use_count() == 1; }));
  const store::Row after = PaymentLedger(host.ledger).records(player).at(0);
  EXPECT_EQ(after.get<std::string>("state"), "reserved");
  EXPECT_EQ(after.get<std::int64_t>("reserve_attempts"), 2);
  page.close();
}

TEST_F(BankRidePayments, HistoryListsARideOnceAndTripReceiptsWithoutPayments) {
  RideReceipts receipts(*host.ledger);
  Json trip = ride("r1");
  trip["trip_started"] = true;
  trip["state"] = "ended_early";
  trip["destination"] = "Harbour";
  trip["rider_name"] = "Rider";
  trip["peer_name"] = "Vex";
  trip["early_end_reason"] = "Flat tyre";
  trip["fare"] = Json{{"base", 1200}, {"mileage", 34}, {"cargo", 0}, {"tip", 0}, {"total", 1234}};
  receipts.save(player, address(Json(testing::STEAM_ID)), trip);
  trip["id"] = "r2";
  receipts.save(player, address(Json(testing::STEAM_ID)), trip);
  rider_row("r2", "state = 'settled', rovik_id = 'rv_r2'");
  FeatureLedger(*host.ledger).prepare(player, "sos_accept", Json::object(), "s1");
  ASSERT_TRUE(app.history());
  ASSERT_EQ(app.rides().size(), 1u);  // r2 is listed by its payment row
  const auto entries = app.activity_entries();
  ASSERT_EQ(entries.size(), 3u);
  // Equal times: ride payments, trip receipts, then feature requests.
  EXPECT_EQ(entries[0].text, "Rovik / Driver paid\n250 coins");
  EXPECT_EQ(entries[1].text, "Rovik / Settlement pending\n1,234 coins / ended early");
  EXPECT_EQ(entries[2].text, "Sos Accept / prepared");
  show();
  app.open_ride_receipt(app.rides()[0]);
  interp.update();
  save_screen("ride_receipt");
  EXPECT_TRUE(contains(labels(), "Driver: Vex"));
  EXPECT_TRUE(contains(labels(), "Early-end reason: Flat tyre"));
  EXPECT_TRUE(contains(labels(), "No payment has been confirmed. The quoted fare is recorded for settlement."));
  // A failing ride payment read keeps the earlier lists and the trip receipts unfiltered.
  sql("UPDATE rovik_payments SET request_key = 'short'");
  EXPECT_FALSE(app.history());
  EXPECT_EQ(app.rides().size(), 2u);
  EXPECT_TRUE(app.ride_payments().empty());
  EXPECT_EQ(app.error(), "Could not read bank activity. Transfers are paused until history is available.");
}

// A ride is its ID and its rider: a packet's copy under a ride's ID (also one from the ride's own
// rider), or another rider's row of that ID, never hides the ride's trip receipt; the ride's own
// row lists it once.
TEST_F(BankRidePayments, ATripReceiptIsHiddenOnlyByTheRowOfItsOwnRideAndRider) {
  Json trip = ride("d1");
  trip["rider"] = address(Json(DRIVER));
  trip["driver"] = address(Json(testing::STEAM_ID));
  trip["trip_started"] = true;
  trip["state"] = "completed";
  trip["destination"] = "Harbour";
  trip["rider_name"] = "Rider";
  trip["fare"] = Json{{"base", 200}, {"mileage", 50}, {"cargo", 0}, {"tip", 0}, {"total", 250}};
  RideReceipts(*host.ledger).save(player, address(Json(testing::STEAM_ID)), trip);
  driver_row("d1", R"(packet_ride = '{"id": "d1"}', rider_steam_id = '76561198000000077')");
  driver_row("d1", R"(packet_ride = '{"id": "d1"}')");
  driver_row("d1", "rider_steam_id = '76561198000000078', rovik_id = 'rv_other'");
  ASSERT_TRUE(app.history());
  ASSERT_EQ(app.rides().size(), 1u);
  EXPECT_EQ(app.rides()[0].get<std::string>("rider"), address(Json(DRIVER)));
  EXPECT_EQ(app.activity_entries().size(), 4u);
  driver_row("d1", "rovik_id = 'rv_own'");
  ASSERT_TRUE(app.history());
  EXPECT_TRUE(app.rides().empty());
  EXPECT_EQ(app.activity_entries().size(), 4u);
}

TEST_F(BankRidePayments, ATipIsReviewedThenSavedAndSentAsAFeatureRequest) {
  show();
  const std::int64_t unsettled = rider_row("r0", "state = 'reserved', rovik_id = 'rv_r0'");
  EXPECT_FALSE(app.open_tip(unsettled));
  EXPECT_EQ(app.error(), "The fare must be confirmed as settled before you can tip.");
  sql("UPDATE rovik_payments SET state = 'refunded' WHERE local_id = ?", {unsettled});
  const std::int64_t id = rider_row("r1", "state = 'settled', rovik_id = 'rv_r1'");
  app.tip_amount().set("77");
  ASSERT_TRUE(app.open_tip(id));
  EXPECT_EQ(app.page(), "tip");
  EXPECT_EQ(app.tip_amount().get(), "");  // always starts empty
  const std::string whole_tip = "Enter a positive whole coin tip.";
  const std::string range = "Enter a positive whole coin amount, up to 1,000,000,000.";
  const std::vector<std::pair<std::string, std::string>> typed = {
      {"", whole_tip},           {"12a", whole_tip},         {"\u0661\u0662", whole_tip},
      {"10000000000", whole_tip}, {"0", range},              {"000", range},
      {"1000000001", range},     {"1000000000", ""},          {" 25 ", ""}};
  for (const auto& [text, error] : typed) {
    app.tip_amount().set(text);
    EXPECT_EQ(app.review_tip(), error.empty()) << text;
    EXPECT_EQ(app.error(), error) << text;
    if (error.empty()) {
      EXPECT_EQ(app.page(), "tip_confirm");
      app.open_tip(id);
    }
  }
  app.tip_amount().set(" 25 ");
  ASSERT_TRUE(app.review_tip());
  EXPECT_EQ(*app.tip_body(), (Json{{"rovik_id", "rv_r1"}, {"amount", 25}}));
  interp.update();
  save_screen("tip_confirm");
  EXPECT_TRUE(contains(labels(), "25 coins"));
  bank.server.reply("POST", "/api/v2/wendral/rovik_tip",
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  ASSERT_TRUE(app.confirm_tip());
  EXPECT_EQ(app.page(), "feature_receipt");
  EXPECT_EQ(app.busy(), "feature_operation");
  settle();
  ASSERT_TRUE(app.feature_selected());
  EXPECT_EQ(app.feature_selected()->get<std::string>("kind"), "rovik_tip");
  EXPECT_EQ(app.feature_selected()->get<std::string>("state"), "unknown");
  // A paid tip blocks a second one for the ride.
  sql("UPDATE wendral_operations SET state = 'completed'");
  ASSERT_TRUE(app.open_tip(id));
  app.tip_amount().set("5");
  ASSERT_TRUE(app.review_tip());
  EXPECT_FALSE(app.confirm_tip());
  EXPECT_EQ(app.error(), "A tip has already been sent for this ride.");
  EXPECT_EQ(app.page(), "tip_confirm");
}

}  // namespace
}  // namespace wendral::bank
