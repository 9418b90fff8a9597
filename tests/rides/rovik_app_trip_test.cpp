// The ride app's trip screen and trip chat on a real Tk canvas with a fake host and the banking
// database on disk: the actions of each role and state, the screen's texts and safety block, the
// trip receipt (once per outcome, retried after a failure), the hand-over to the bank for the tip,
// and opening, closing and sending from the chat. Rides are installed in the dispatcher as the
// network would leave them; the two-phone tests over the broker live in rovik_trip_e2e_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "bank/bank_history.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_payments.h"
#include "bank/rovik_receipts.h"
#include "core/clock.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page.h"
#include "support/disabled_button.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;

const std::string PEER = std::string(31, 'd') + "1";
const std::string RIDE_ID = std::string(31, 'a') + "1";
const std::string DRIVER_STEAM = "76561197960265730";

api::PlayerIdentity account(std::string discord, std::string steam) {
  api::PlayerIdentity identity;
  identity.discord_id = std::move(discord);
  identity.steam_id = std::move(steam);
  return identity;
}
const api::PlayerIdentity ME = account("d-me", "76561197960265729");

// A host whose bank page records what the ride app asked of it.
class BankHost : public testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
  bool open_bank_payment_receipt(std::int64_t local_id) override {
    bank_calls.push_back("receipt " + std::to_string(local_id));
    return true;
  }
  bool open_bank_tip(std::int64_t local_id) override {
    bank_calls.push_back("tip " + std::to_string(local_id));
    return true;
  }
  void show_bank_error(std::string_view text) override {
    bank_calls.push_back("error " + std::string(text));
  }
  std::vector<std::string> bank_calls;
};

class RovikTripTest : public testing::TkTest {
 protected:
  RovikTripTest() {
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
    host.ledger = bank_store;
    host.page = "rovik";
  }
  ~RovikTripTest() override {
    if (app) {
      app->close();
      app->transport().wait_stopped(5);
    }
  }

  // `live`: the ride transport is enabled (it never connects here: no stored token).
  RovikApp& make(bool live = false) {
    if (app) {
      app->close();
      app->transport().wait_stopped(5);
    }
    RovikAppOptions options;
    options.enabled = live;
    options.clock = &clock;
    app.emplace(host, std::move(options));
    app->set_identity(ME);
    return *app;
  }

  // A ride in `state` in which this phone is the driver or the rider.
  Json ride(bool driver, std::string_view state) const {
    const std::string own = app->engine()->address();
    const double now = clock.wall_seconds();
    return Json{
        {"id", RIDE_ID},
        {"offer", std::string(31, 'f') + "1"},
        {"state", state},
        {"rider", driver ? PEER : own},
        {"driver", driver ? own : PEER},
        {"rider_name", "Maren Holt"},
        {"peer_name", driver ? "Maren Holt" : "Ivo Stark"},
        {"destination", "Harbour Quay"},
        {"distance_m", 8046.72},
        {"offroad_m", 0},
        {"pickup", {123456.7, -98765.4}},
        {"target", {140000, -98000}},
        {"cargo", true},
        {"passengers", 2},
        {"fare", {{"base", 200}, {"mileage", 1500}, {"cargo", 250}, {"tip", 0}, {"total", 1950}}},
        {"expires", now + 12.2},
        {"trip_started", state == "on_trip" || state == "completed" || state == "ended_early"},
        {"peer_position", {140010, -98000}},
        {"peer_position_at", now}};
  }
  void install(const Json& value) { app->engine()->set_ride(value); }
  // The driver's phone ends the rider's `trip` early, its packet as the network delivers it.
  void driver_ends_early(const Json& trip) {
    const std::string own = app->engine()->address();
    const Json packet{{"kind", "ended_early"},       {"version", 1},
                      {"sender", PEER},              {"recipient", own},
                      {"time", clock.wall_seconds()}, {"id", trip["id"]},
                      {"offer", trip["offer"]},      {"reason", "Position lost"}};
    ASSERT_TRUE(app->engine()->receive(std::string(ROOT) + "/inbox/" + own + "/" + PEER,
                                       core::to_json_text(packet), false));
  }
  // The same ride under a new ID: the page is built anew, as for any other ride.
  Json fresh(Json value) {
    value["id"] = std::string(28, 'c') + std::to_string(1000 + ++rides);
    return value;
  }
  int rides = 0;

  void draw(int width = 420, int height = 760) {
    test_page::draw_page(interp, host.screen, *app, width, height);
  }
  std::string text(std::string_view name) const {
    return test_page::widget_option(*app, name);
  }
  std::string state_of(std::string_view name) const {
    return test_page::widget_option(*app, name, "-state");
  }
  // The page's buttons, top to bottom.
  std::vector<std::string> buttons() const {
    std::vector<std::string> found;
    walk(host.screen.path() + ".phone_rovik", found);
    return found;
  }
  void walk(const std::string& path, std::vector<std::string>& found) const {
    for (const std::string& child : interp.call({"winfo", "children", path}).to_string_list()) {
      if (interp.call({"winfo", "class", child}).to_string() == "Button") {
        found.push_back(interp.call({child, "cget", "-text"}).to_string());
      }
      walk(child, found);
    }
  }
  void press(std::string_view label) {
    ASSERT_TRUE(test_page::press_button(interp, *app, label)) << label;
  }
  std::vector<store::Row> receipts() { return bank::RideReceipts(bank).records(ME); }
  // Adds this account's rider payment row of the ride in `state`, as the journal saves it; its
  // local ID.
  std::int64_t payment_row(std::string_view state) {
    store::Connection db = bank.db(ME);
    bank::PaymentLedger::schema(db);
    const Json body = bank::reserve_body(Json(ME.steam_id), Json(DRIVER_STEAM), Json(1950));
    db.execute(
        "INSERT INTO rovik_payments(ride_id,account_discord_id,account_steam_id,role,"
        "rider_steam_id,driver_steam_id,amount,request_body,request_key,rovik_id,state,"
        "created_at,updated_at) VALUES(?,?,?,'rider',?,?,1950,?,?,'rv_1',?,1,1)",
        {RIDE_ID, ME.discord_id, ME.steam_id, ME.steam_id, DRIVER_STEAM, core::to_json_text(body),
         "0f8fad5b-d9cb-469f-a165-70867728950e", std::string(state)});
    return db.last_insert_rowid();
  }

  core::FakeClock clock;
  test_support::TempDir dir{"rovik-trip"};
  // Shared with the host, as the program's is.
  std::shared_ptr<bank::BankLedger> bank_store =
      std::make_shared<bank::BankLedger>(dir / "profile" / "banking.sqlite3",
                                         bank::LedgerOptions{&clock});
  bank::BankLedger& bank = *bank_store;
  BankHost host{interp};
  std::optional<RovikApp> app;
};

TEST_F(RovikTripTest, ActionsOfEachRoleAndState) {
  make();
  const std::string receipt = "Payment receipt / recovery";
  const struct {
    bool driver;
    std::string state;
    std::vector<std::string> buttons;
  } cases[] = {
      {true,
       "assigned",
       {"GPS to rider \u2197", "Picked up \u00b7 Start ride", "Chat with rider", "Cancel ride",
        receipt}},
      {true,
       "on_trip",
       {"GPS to destination \u2197", "Complete ride", "End ride early", "Chat with rider",
        receipt}},
      {true, "accepting", {"Cancel ride", receipt}},
      {true, "reserving", {"Cancel ride", receipt}},
      {true, "completed", {"Chat with rider", "Back to Rovik", receipt}},
      {false, "searching", {"Cancel request", receipt}},
      {false, "offered", {"Cancel request", receipt}},
      {false, "assigned", {"Track driver \u2197", "Chat with driver", "Cancel request", receipt}},
      {false, "on_trip", {"Chat with driver", "Cancel request", receipt}},
      {false, "completed", {"Tip driver", "Chat with driver", "Back to Rovik", receipt}},
      {false, "ended_early", {"Tip driver", "Back to Rovik", receipt}},
      {false, "cancelled", {"Back to Rovik", receipt}},
      {false, "unavailable", {"Back to Rovik", receipt}},
  };
  for (const auto& row : cases) {
    install(fresh(ride(row.driver, row.state)));
    draw();
    EXPECT_EQ(buttons(), row.buttons) << (row.driver ? "driver " : "rider ") << row.state;
    EXPECT_EQ(app->widget("safety").has_value(), row.driver && row.state == "on_trip") << row.state;
  }
  // The details card's title: a pickup request while the rider waits for a driver's answer.
  const auto title = [&] {
    const std::string card =
        interp.call({"winfo", "parent", app->widget("trip_heading")->path()}).to_string();
    return interp.call({"winfo", "children", card}).to_string_list().front();
  };
  for (const auto& [state, expected] :
       {std::pair{"searching", "YOUR RIDE"}, std::pair{"offered", "PICKUP REQUEST"}}) {
    install(fresh(ride(false, state)));
    draw();
    EXPECT_EQ(interp.call({title(), "cget", "-text"}).to_string(), expected) << state;
  }
  // The driver's own offer is the offer card, not the trip screen.
  install(fresh(ride(true, "offered")));
  draw();
  EXPECT_TRUE(app->widget("offer_accept"));
  EXPECT_FALSE(app->widget("trip_fare"));
}

TEST_F(RovikTripTest, TextsOfTheTripScreen) {
  make();
  host.host_settings.distance_unit = "km";
  install(ride(false, "searching"));
  draw();
  EXPECT_EQ(text("trip_heading"), "Finding your driver \u00b7 13s") << "seconds rounded up";
  clock.advance(20);
  draw();
  EXPECT_EQ(text("trip_heading"), "Finding your driver \u00b7 0s") << "never below 0";

  Json on_trip = ride(true, "on_trip");
  on_trip["early_end_reason"] = "Rider asked to stop";
  install(on_trip);
  draw();
  EXPECT_EQ(text("trip_heading"), "You\u2019re on a ride");
  EXPECT_EQ(text("trip_summary"),
            "You\u2019re on a ride\nMaren Holt \u00b7 cargo\nHarbour Quay \u00b7 8.05 km");
  EXPECT_EQ(text("trip_fare"), "1,950 coins");
  EXPECT_EQ(
      text("trip_details"),
      "Rider: Maren Holt\nPassengers: 2\n\nPICKUP \u00b7 " + map::whatsector(123456.7, -98765.4) +
          "\n123,457, -98,765\n\nTO\nHarbour Quay\n\n8.05 km \u00b7 Cargo space requested\n\n" +
          app->engine()->message() +
          "\n\nBase \u00d7 2 200 + mileage 1,500\nCargo 250 + tip 0\n\n"
          "Early end: Rider asked to stop");
  EXPECT_EQ(text("payment"), app->payments().describe(on_trip));

  // The rider's phone names the driver, or "Your driver" without a name.
  Json riding = ride(false, "assigned");
  riding.erase("peer_name");
  riding["cargo_needs"] = "Two crates";
  install(riding);
  draw();
  EXPECT_EQ(text("trip_details").substr(0, 35), "Driver: Your driver\nPassengers: 2\n\n");
  EXPECT_NE(text("trip_details").find("8.05 km \u00b7 Two crates"), std::string::npos);

  // Two columns: details left, actions right, no summary.
  draw(700, 720);
  EXPECT_FALSE(app->widget("trip_summary"));
  const auto column = [&](std::string_view name) {
    const std::string card =
        interp.call({"winfo", "parent", app->widget(name)->path()}).to_string();
    return interp.call({"grid", "info", card}).to_string();
  };
  EXPECT_NE(column("trip_details").find("-column 0 -row 0"), std::string::npos);
  EXPECT_NE(column("trip_fare").find("-column 1 -row 0"), std::string::npos);
  save_screen("rider_wide");
}

TEST_F(RovikTripTest, SafetyBlockOfTheDriversTrip) {
  make();
  install(ride(true, "on_trip"));
  draw(420, 900);
  EXPECT_EQ(text("safety"), "Ride checks OK. Complete only at the drop-off.");
  EXPECT_EQ(state_of("early_button"), "disabled");
  app->early_reason().set("Rider left the car");

  // The rider's phone goes quiet: a warning, and the early end waits its 15 seconds.
  clock.advance(20);
  draw(420, 900);
  EXPECT_EQ(text("safety"),
            "The other phone's location is stale. Wait 15s before choosing an early end.");
  EXPECT_EQ(state_of("early_button"), "disabled");
  clock.advance(14.5);
  draw(420, 900);
  EXPECT_EQ(text("safety"),
            app->engine()->safety_issue() + " Wait 1s before choosing an early end.");
  clock.advance(0.5);
  draw(420, 900);
  EXPECT_EQ(text("safety"), app->engine()->safety_issue() + " You may end the ride with a reason.");
  EXPECT_EQ(state_of("early_button"), "normal");
  save_screen("driver_on_trip");

  // The dispatcher decides: this phone is not connected, so the early end is refused and shown.
  press("End ride early");
  EXPECT_EQ(text("error"),
            "An active ride warning must last 15 seconds before you can end the ride early.");
  EXPECT_EQ(app->engine()->ride()["state"], "on_trip");
  // The typed reason survives rebuilds and the next ride.
  draw(700, 900);
  install(fresh(ride(true, "assigned")));
  draw();
  EXPECT_EQ(app->early_reason().get(), "Rider left the car");
}

// While the rider's phone holds the trip cancelled, or may, a completion would end it differently
// there: "Complete ride" shows disabled (readable) and the safety line says the trip only ends
// early, before anything is pressed; the early end stays the way out.
TEST_F(RovikTripTest, CompleteRideIsOffWhileTheRidersPhoneMayHoldTheTripCancelled) {
  make();
  const struct {
    std::string name;
    std::vector<std::string> flags;
    std::string warning;
  } cases[] = {
      {"the rider's phone heard the cancel",
       {"peer_end_requested", "peer_heard_cancel"},
       "The rider's phone was told this trip was cancelled."},
      {"the rider's phone cancelled",
       {"peer_end_requested"},
       "The other player left or cancelled during the trip."},
      {"restored after a restart",
       {"peer_end_requested", "trip_restored"},
       "This trip was restored after a restart; what the rider's phone did meanwhile is not "
       "known."},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Json trip = fresh(ride(true, "on_trip"));
    for (const std::string& flag : row.flags) trip[flag] = true;
    install(trip);
    draw(420, 900);
    ASSERT_TRUE(app->widget("complete_button"));
    test_support::expect_readable_disabled(*app->widget("complete_button"));
    EXPECT_EQ(text("safety"), row.warning +
                                  " This trip can only end early. Wait 15s before choosing an "
                                  "early end.");
    EXPECT_EQ(state_of("early_button"), "disabled");
    clock.advance(15);
    draw(420, 900);
    EXPECT_EQ(state_of("complete_button"), "disabled");
    EXPECT_EQ(state_of("early_button"), "normal");
    EXPECT_EQ(text("safety"),
              row.warning + " This trip can only end early. You may end the ride with a reason.");
    save_screen("driver_trip_only_ends_early");
  }
  // Any other warning leaves the completion to the dispatcher's checks at the press.
  install(fresh(ride(true, "on_trip")));
  clock.advance(20);
  draw(420, 900);
  EXPECT_EQ(text("safety"),
            "The other phone's location is stale. Wait 15s before choosing an early end.");
  EXPECT_EQ(state_of("complete_button"), "normal");
}

// The rider's paid trip that its driver's phone stopped (or the rider cancelled) after its pickup
// has not ended: only the driver's phone ends it. Its screen offers no way back and its receipt
// waits, so that whatever ends it (the driver's early end, or the fare final at the bank) is the
// one ending recorded; then the way back appears.
TEST_F(RovikTripTest, ARiderTripItsDriversPhoneStoppedStaysUntilItEnds) {
  make(true);
  const std::string own = app->engine()->address();
  const auto stopped_trip = [&] {
    Json stopped = fresh(ride(false, "cancelled"));
    stopped["trip_started"] = true;
    stopped["payment_required"] = true;
    return stopped;
  };
  const auto receipts_of = [&](const Json& trip) {
    std::vector<store::Row> found;
    for (store::Row& row : receipts())
      if (row.get<std::string>("ride_id") == trip["id"]) found.push_back(std::move(row));
    return found;
  };
  // What the rider's phone shows while the trip waits: no way back, no receipt yet.
  const auto expect_waiting = [&](const Json& trip) {
    app->poll();
    draw();
    EXPECT_EQ(text("trip_heading"), "Waiting for your driver\u2019s phone");
    EXPECT_EQ(buttons(), std::vector<std::string>{"Payment receipt / recovery"});
    EXPECT_TRUE(receipts_of(trip).empty()) << "not ended yet";
  };
  const struct {
    std::string name;
    std::function<void(const Json& trip)> end;
    std::string outcome;
    std::string reason;
    std::string heading;
  } cases[] = {
      {"the driver's early end", [&](const Json& trip) { driver_ends_early(trip); },
       "ended_early", "Position lost", "Ride ended early"},
      {"a settled fare", [&](const Json&) { app->fare_final("settled"); }, "ended_early",
       "Your driver closed the trip while this phone could not hear it.", "Ride ended early"},
      {"a refunded fare", [&](const Json&) { app->fare_final("refunded"); }, "cancelled", "",
       "Ride cancelled"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Json trip = stopped_trip();
    install(trip);
    app->changed(
        "Your driver's phone stopped this trip. It ends once that phone is back and your driver "
        "completes it or ends it early; the quoted fare stays reserved until then.");
    expect_waiting(trip);
    save_screen("rider_waits_for_the_driver");

    row.end(trip);
    app->poll();
    draw();
    const std::vector<store::Row> saved = receipts_of(trip);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].get<std::string>("outcome"), row.outcome);
    EXPECT_EQ(saved[0].get<std::string>("reason"), row.reason);
    EXPECT_EQ(text("trip_heading"), row.heading);
    EXPECT_TRUE(app->button_named("Back to Rovik"));
  }
  // The rider cancels the paid trip under way: its words say who ends it, and it waits too.
  Json riding = fresh(ride(false, "on_trip"));
  riding["payment_required"] = true;
  install(riding);
  draw();
  press("Cancel request");
  EXPECT_EQ(app->engine()->ride()["state"], "cancelled");
  EXPECT_EQ(app->engine()->message(),
            "Ride cancelled. The trip ends once your driver's phone completes it or ends it early; "
            "the quoted fare stays reserved until then.");
  expect_waiting(riding);
  cases[0].end(riding);
  app->poll();
  ASSERT_EQ(receipts_of(riding).size(), 1u);
  EXPECT_EQ(receipts_of(riding)[0].get<std::string>("outcome"), "ended_early");

  // Closed meanwhile, the phone keeps the trip's session (a start brings it back) and writes no
  // receipt.
  const Json trip = stopped_trip();
  install(trip);
  app->close();
  EXPECT_TRUE(receipts_of(trip).empty());
  const auto session = bank::PaymentLedger(bank).session(ME, trip["id"].get<std::string>(), own);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["state"], "cancelled");
}

// The trip screen's status line is one shared message: while the trip waits for its driver's
// phone, the words of what it waits for stay, and a later notice (the availability switch)
// shows beneath them, never in their place. Once the trip ends, its ending speaks alone.
TEST_F(RovikTripTest, AWaitingTripKeepsItsWordsBeneathALaterNotice) {
  make(true);
  Json riding = fresh(ride(false, "on_trip"));
  riding["payment_required"] = true;
  install(riding);
  draw();
  press("Cancel request");
  ASSERT_TRUE(app->engine()->awaiting_driver());
  const std::string words =
      "Ride cancelled. The trip ends once your driver's phone completes it or ends it early; the "
      "quoted fare stays reserved until then.";
  // The details' status part: between the distance and cargo line and the fare.
  const auto status_of = [&] {
    const std::string details = text("trip_details");
    const std::size_t from = details.find("\n\n", details.find(" km \u00b7 "));
    const std::size_t to = details.find("\n\nBase");
    return from == std::string::npos || to == std::string::npos
               ? details
               : details.substr(from + 2, to - from - 2);
  };
  app->poll();
  draw();
  EXPECT_EQ(status_of(), words);
  app->action([&] { app->set_driving(false); });
  app->poll();
  draw();
  ASSERT_EQ(app->engine()->message(), "Driver availability off") << app->error();
  EXPECT_EQ(text("trip_heading"), "Waiting for your driver\u2019s phone");
  EXPECT_EQ(status_of(), words + "\n\nDriver availability off");
  save_screen();
  // The driver's early end ends the wait: the status line is that ending's alone.
  driver_ends_early(riding);
  app->poll();
  draw();
  EXPECT_EQ(text("trip_heading"), "Ride ended early");
  EXPECT_EQ(status_of(), "Driver ended the ride early. Settlement is pending.");
}

// A paid ride cancelled before its pickup (by either phone) never had a trip for the driver's
// phone to end: it is over at once, before and after its refund, with its way back.
TEST_F(RovikTripTest, APaidRideCancelledBeforeItsPickupWaitsForNoDriversPhone) {
  make(true);
  Json cancelled = fresh(ride(false, "cancelled"));
  cancelled["payment_required"] = true;
  cancelled["trip_started"] = false;
  install(cancelled);
  app->changed("The other person cancelled this ride");
  for (const std::string fare : {"", "refunded"}) {
    SCOPED_TRACE(fare.empty() ? "fare reserved" : "fare refunded");
    if (!fare.empty()) app->fare_final(fare);
    app->poll();
    draw();
    EXPECT_FALSE(app->engine()->awaiting_driver());
    EXPECT_EQ(text("trip_heading"), "Ride cancelled");
    EXPECT_TRUE(app->button_named("Back to Rovik"));
  }
}

TEST_F(RovikTripTest, ButtonsRunTheDispatcherAndRefusalsShow) {
  make();
  install(ride(true, "assigned"));
  draw();
  press("Picked up \u00b7 Start ride");
  EXPECT_EQ(text("error"), "Wait for fresh locations from both phones before starting the trip.");
  EXPECT_EQ(app->engine()->ride()["state"], "assigned");
  press("Payment receipt / recovery");
  EXPECT_EQ(host.opened.back(), "bank");
  host.page = "rovik";
  draw();
  press("Cancel ride");
  EXPECT_EQ(app->engine()->ride()["state"], "cancelled");
  EXPECT_EQ(buttons().front(), "Back to Rovik");
  press("Back to Rovik");
  EXPECT_FALSE(app->engine()->ride().is_object());
  EXPECT_TRUE(app->button_named("Calculate fare")) << "the booking card again";
}

TEST_F(RovikTripTest, TripReceiptOncePerOutcome) {
  make(true);
  const struct {
    std::string state;
    bool started;
    std::size_t rows;
  } cases[] = {{"cancelled", false, 0},
               {"completed", false, 0},
               {"expired", true, 0},
               {"completed", true, 1}};
  for (const auto& row : cases) {
    Json value = ride(true, row.state);
    value["trip_started"] = row.started;
    install(value);
    app->poll();
    EXPECT_EQ(receipts().size(), row.rows) << row.state << " " << row.started;
  }
  const double saved = receipts()[0].get<double>("updated_at");
  clock.advance(5);
  app->poll();
  EXPECT_EQ(receipts()[0].get<double>("updated_at"), saved)
      << "the same outcome is not saved again";

  // A new reason is a new outcome: the same row follows it.
  Json ended = ride(true, "ended_early");
  ended["early_end_reason"] = "Rider left";
  install(ended);
  app->poll();
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(receipts()[0].get<std::string>("outcome"), "ended_early");
  EXPECT_EQ(receipts()[0].get<std::string>("reason"), "Rider left");
  EXPECT_GT(receipts()[0].get<double>("updated_at"), saved);
}

TEST_F(RovikTripTest, AFailedReceiptIsTriedAgainAfterThreeSeconds) {
  make(true);
  const auto database = dir / "profile" / "banking.sqlite3";
  std::filesystem::remove(database);
  std::filesystem::create_directories(database);  // the store cannot open its file
  Json done = ride(false, "completed");
  install(done);
  app->poll();
  const std::string message = "Could not save the trip receipt. No payment has been confirmed.";
  EXPECT_EQ(app->error(), message);
  clock.advance(2.9);
  app->poll();
  clock.advance(0.2);
  app->poll();  // the second failure, 3.1 s after the first
  std::filesystem::remove(database);
  clock.advance(2.9);
  app->poll();
  EXPECT_TRUE(receipts().empty()) << "not before 3 s after the last failure";
  clock.advance(0.2);
  app->poll();
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(receipts()[0].get<std::string>("role"), "rider");
  EXPECT_EQ(receipts()[0].get<std::string>("peer_name"), "Ivo Stark");
  EXPECT_EQ(app->error(), message) << "a later success does not clear it";
}

// Two trips this phone drove under one ride ID for two riders (riders choose ride IDs, so a
// stranger may reuse a real ride's): each keeps its own trip receipt.
TEST_F(RovikTripTest, TripsOfTwoRidersUnderOneRideIdEachKeepTheirReceipt) {
  make(true);
  install(ride(true, "completed"));
  app->poll();
  ASSERT_EQ(receipts().size(), 1u);
  Json other = ride(true, "completed");
  other["rider"] = std::string(32, '9');
  other["offer"] = std::string(31, 'f') + "2";
  other["rider_name"] = "Tove Lind";
  install(other);
  app->poll();
  std::map<std::string, std::string> names;
  for (const store::Row& row : receipts())
    names[row.get<std::string>("rider")] = row.get<std::string>("peer_name");
  EXPECT_EQ(names, (std::map<std::string, std::string>{{PEER, "Maren Holt"},
                                                       {std::string(32, '9'), "Tove Lind"}}));
}

TEST_F(RovikTripTest, ReceiptsNeedLiveServicesAndClosingSavesTheCancelledTrip) {
  make(false);
  install(ride(true, "completed"));
  app->poll();
  EXPECT_TRUE(receipts().empty()) << "the offline preview saves none";

  // An offline phone cancels its ride on the next frame; closing cancels it at once.
  make(true);
  install(ride(true, "on_trip"));
  app->close();
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(receipts()[0].get<std::string>("outcome"), "cancelled");
  EXPECT_EQ(receipts()[0].get<std::string>("role"), "driver");
}

// The last frame before the close saw nothing of a trip that completed and gave way to the next
// offer: the close still hands that trip over, and it is saved as it ended.
TEST_F(RovikTripTest, ClosingHandsOverATripTheNextOfferReplaced) {
  make(true);
  install(ride(true, "completed"));
  Json next = fresh(ride(true, "offered"));
  next["trip_started"] = false;
  install(next);
  app->close();
  const auto session = bank::PaymentLedger(bank).session(ME, RIDE_ID, PEER);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["state"], "completed");
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(receipts()[0].get<std::string>("ride_id"), RIDE_ID);
  EXPECT_EQ(receipts()[0].get<std::string>("outcome"), "completed");
}

// Another account gets the app as a new one: the paid trip the old account drives ends early
// (its fare is settled when that account signs in here again) and keeps its receipt under the
// account that drove it, and the old account's booking inputs are gone.
TEST_F(RovikTripTest, AnotherAccountEndsThePaidTripItDrivesEarlyAndForgetsTheBooking) {
  const std::string reason =
      "The driver's account left the driver's phone during the trip. The fare is settled once "
      "that account signs in there again.";
  make(true);
  app->set_passengers(3);
  app->set_cargo_needs("Two crates");
  app->choose_destination(10, 20, "Harbour");
  Json trip = ride(true, "on_trip");
  trip["payment_required"] = true;
  install(trip);
  const api::PlayerIdentity other = account("d-other", DRIVER_STEAM);
  app->set_identity(other);
  ASSERT_EQ(receipts().size(), 1u);
  EXPECT_EQ(receipts()[0].get<std::string>("outcome"), "ended_early");
  EXPECT_EQ(receipts()[0].get<std::string>("reason"), reason);
  EXPECT_EQ(receipts()[0].get<std::string>("role"), "driver");
  const auto session = bank::PaymentLedger(bank).session(ME, RIDE_ID, PEER);
  ASSERT_TRUE(session);
  EXPECT_EQ((*session)["state"], "ended_early");
  EXPECT_EQ((*session)["trip_started"], true);

  EXPECT_EQ(app->identity()->steam_id, DRIVER_STEAM);
  EXPECT_TRUE(app->transport().enabled());
  EXPECT_EQ(app->engine()->ride(), Json());
  EXPECT_EQ(app->passengers(), 1);
  EXPECT_EQ(app->cargo_needs(), "");
  EXPECT_FALSE(app->selected());
  EXPECT_TRUE(bank::RideReceipts(bank).records(other).empty());
}

TEST_F(RovikTripTest, TipGoesThroughTheBankApp) {
  make(true);
  draw();
  // Not the rider's finished ride: nothing happens.
  for (const auto& [driver, state] : {std::pair{true, "completed"}, std::pair{false, "on_trip"}}) {
    install(ride(driver, state));
    EXPECT_FALSE(app->after_ride_tip()) << state;
  }
  EXPECT_TRUE(host.opened.empty());

  install(ride(false, "completed"));
  draw();
  press("Tip driver");
  EXPECT_EQ(text("error"), "Waiting for the ride payment receipt.");
  EXPECT_TRUE(host.opened.empty());

  // A reserved fare: the receipt opens with the bank's message, no tip page.
  const std::int64_t id = payment_row("reserved");
  app->payments().reload();
  EXPECT_FALSE(app->after_ride_tip());
  EXPECT_EQ(host.opened, std::vector<std::string>{"bank"});
  EXPECT_EQ(host.bank_calls,
            (std::vector<std::string>{
                "receipt " + std::to_string(id),
                "error The fare must be confirmed as settled before you can tip."}));

  // The host refuses the bank page: nothing more is asked of it.
  host.bank_calls.clear();
  host.opens_pages = false;
  EXPECT_FALSE(app->after_ride_tip());
  EXPECT_TRUE(host.bank_calls.empty());

  // Settled: the tip page.
  host.opens_pages = true;
  bank.db(ME).execute("UPDATE rovik_payments SET state='settled'");
  app->payments().reload();
  install(ride(false, "ended_early"));
  EXPECT_TRUE(app->after_ride_tip());
  EXPECT_EQ(host.bank_calls, (std::vector<std::string>{"receipt " + std::to_string(id),
                                                       "tip " + std::to_string(id)}));
}

TEST_F(RovikTripTest, ChatOpensClosesAndKeepsItsDraft) {
  make();
  // Only a ride that has a driver offers the chat.
  for (const Json& value : {Json(), ride(false, "searching"), ride(false, "cancelled")}) {
    install(value);
    app->message_peer();
    EXPECT_FALSE(app->chat_open()) << value.dump();
  }
  EXPECT_FALSE(app->back()) << "Back leaves the page when no chat is open";

  install(ride(true, "assigned"));
  draw();
  press("Chat with rider");
  ASSERT_TRUE(app->chat_open());
  EXPECT_EQ(app->widget("chat_history")->call({"get", "1.0", "end-1c"}).to_string(),
            "Say hello to coordinate your pickup.");
  EXPECT_EQ(app->widget("chat_history")->call({"tag", "names", "1.0"}).to_string(), "status");
  EXPECT_EQ(state_of("chat_send"), "disabled") << "not ready: no connection";
  EXPECT_EQ(state_of("chat_entry"), "disabled");
  EXPECT_TRUE(app->button_named("\u2039 Ride details"));

  // A refusal is shown and keeps the text.
  app->chat_draft().set("On my way");
  app->send_chat();
  EXPECT_EQ(text("error"), "Trip chat is available while your ride is active.");
  EXPECT_EQ(app->chat_draft().get(), "On my way");
  save_screen("chat");

  // Back closes the chat, then leaves the page; the button does the same.
  EXPECT_TRUE(app->back());
  EXPECT_FALSE(app->chat_open());
  EXPECT_TRUE(app->button_named("Chat with rider"));
  EXPECT_FALSE(app->back());
  press("Chat with rider");
  press("\u2039 Ride details");
  EXPECT_FALSE(app->chat_open());

  // A completed ride opens the chat to read; a new ride closes it and empties the draft.
  install(ride(true, "completed"));
  app->poll();
  app->message_peer();
  ASSERT_TRUE(app->chat_open());
  EXPECT_EQ(state_of("chat_send"), "disabled");
  Json next = ride(true, "assigned");
  next["id"] = std::string(31, 'b') + "2";
  install(next);
  app->poll();
  EXPECT_FALSE(app->chat_open());
  EXPECT_EQ(app->chat_draft().get(), "");
}

}  // namespace
}  // namespace wendral::rides
