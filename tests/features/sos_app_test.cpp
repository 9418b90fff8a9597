/*
 * Drives SosApp against a loopback server and a banking store on disk: alerts, read schedule,
 * helper registration, form rules, accepts that survive quitting, and the hand-over to the GPS. A
 * test scripts the server's replies, signs in, and lets poll() start a read that settle() waits
 * for. What was sent is checked against the requests the server recorded, and what the player sees
 * against the host's notices and the app's state. App, stores and GPS run on one fake clock, so
 * intervals, cool-downs and leases pass only when a test advances it.
 */
#include "features/sos_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "bank/bank_test_support.h"
#include "bank/feature_ledger.h"
#include "features/feature_test_support.h"
#include "gps/gps_controller.h"
#include "support/eventually.h"
#include "support/latch.h"
#include "support/workers_end.h"

namespace wendral::features {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string SOS_PATH = "/api/v2/wendral/sos";
const std::string PREFERENCES_PATH = "/api/v2/wendral/sos/preferences";

// Builds one request as JSON text. actions is pasted in as a raw array while role is put in
// quotes, so request("e", "[]") is an open request that the player can do nothing with.
std::string request(const std::string& id, const std::string& actions = R"(["accept"])",
                    const std::string& role = "observer") {
  return R"({"id": ")" + id + R"(", "requester_name": "Player )" + id +
         R"(", "message": "Stuck near the dam, need fuel", "reward": 2500, "server_name": "server1",
             "payment": {"state": "reserved"}, "state": "open", "revision": 1, "viewer_role": ")" +
         role + R"(", "allowed_actions": )" + actions + R"(, "location": {"x": 10, "y": 20}})";
}

std::string page(const std::vector<std::string>& requests) {
  std::string joined;
  // The comma goes before each item but the first, so an empty list gives a valid "requests": [].
  for (const auto& item : requests) joined += (joined.empty() ? "" : ",") + item;
  return R"({"requests": [)" + joined + R"(], "next_cursor": null})";
}

class SosAppTest : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so a worker still running is
    // reported while the things it uses exist.
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  SosAppTest() {
    host.use_credentials(api::credential_store_reader(bank.store));
    host.configuration = Json{{"live_feed", Json::object()}};
    // Replies for the plain case, three open requests and an accepted registration; a test
    // replaces them by setting its own for the same method and path.
    bank.server.reply("GET", SOS_PATH,
                      HttpReply::json(page({request("a"), request("b"), request("c")})));
    bank.server.reply("PUT", PREFERENCES_PATH, HttpReply::json(R"({"receive_alerts": true})"));
  }
  void sign_in(bool alerts) {
    // The app takes the alert setting from this file when the identity is set, so the file has to
    // be written first.
    SosPreferences(dir / "sos_preferences.json").save(player, alerts);
    app.set_identity(player);
  }
  // Moves the monotonic clock to the next scheduled read.
  void until_due() { clock.advance(std::max(0.0, app.next_refresh() - clock.monotonic_seconds())); }
  // Polls once and waits for the read it started.
  void read() {
    app.poll();
    testing::settle(app, app, interp);
  }
  // The recorded requests as "METHOD path", in order. Account checks are left out, so the lists in
  // the tests hold only what the SOS app itself asked for.
  std::vector<std::string> paths() {
    std::vector<std::string> seen;
    for (const auto& recorded : bank.server.requests())
      if (recorded.path != bank::testing::ACCOUNT_PATH)
        seen.push_back(recorded.method + " " + recorded.path);
    return seen;
  }

  // app comes last because it refers to the host, the clock and the directory; it is therefore
  // destroyed first.
  test_support::TempDir dir{"sos-app"};
  bank::testing::BankServer bank;
  core::FakeClock clock;
  testing::PhoneHost host{interp, dir / "banking.sqlite3", clock};
  api::PlayerIdentity player = bank::testing::identity();
  SosApp app{host, PanelOptions{true, &clock}, dir / "sos_preferences.json"};
};

TEST_F(SosAppTest, NewOpenRequestsAreAnnouncedOnce) {
  sign_in(true);
  EXPECT_TRUE(app.alerts_enabled());
  EXPECT_TRUE(app.helper_sync_needed());
  read();
  // The registration as a helper goes out before the list is read.
  EXPECT_EQ(paths(), (std::vector<std::string>{"PUT " + PREFERENCES_PATH, "GET " + SOS_PATH}));
  EXPECT_EQ(host.notices, std::vector<std::string>{"SOS \u00b7 3 request(s) for help"});
  EXPECT_FALSE(app.helper_sync_needed());
  // The sound may come a little after the notice, so it is given up to 200 x 5 ms, one second of
  // real time.
  for (int i = 0; i < 200 && host.sounds->played().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(host.sounds->played().size(), 1u);

  // The same list again: nothing new. A fourth request is announced alone.
  until_due();
  // Both d and e are new, but e allows no action. Only d is announced, hence 1 in the notice,
  // while both are remembered, hence 5 seen.
  bank.server.reply("GET", SOS_PATH,
                    HttpReply::json(page({request("a"), request("b"), request("c"), request("d"),
                                          request("e", "[]")})));
  read();
  EXPECT_EQ(host.notices.back(), "SOS \u00b7 1 request(s) for help");
  EXPECT_EQ(app.seen().size(), 5u);
}

TEST_F(SosAppTest, AlertsOffStillFillSeen) {
  host.host_settings.message_sounds = false;
  sign_in(false);
  read();
  EXPECT_TRUE(host.notices.empty());
  EXPECT_EQ(app.seen().size(), 3u);
  EXPECT_EQ(paths(), std::vector<std::string>{"GET " + SOS_PATH});
  // Switching on announces none of them and reads at once, with the registration first.
  interp.set_var(app.receive_variable(), 1);
  EXPECT_TRUE(app.toggle());
  EXPECT_EQ(app.next_refresh(), 0.0);
  read();
  EXPECT_TRUE(host.notices.empty());
  // Entry 0 is the read made with alerts off, so entry 1 is the first request after switching on.
  EXPECT_EQ(paths().at(1), "PUT " + PREFERENCES_PATH);
}

TEST_F(SosAppTest, ScheduleAndFailedReads) {
  sign_in(false);
  bank.server.reply("GET", SOS_PATH, HttpReply::json("{}", 500));
  const double start = clock.monotonic_seconds();
  read();
  // A failed read is scheduled like a finished one, counted from the unmoved clock, so the app
  // does not ask again at each poll.
  EXPECT_EQ(app.next_refresh(), start + SOS_IDLE_SECONDS);
  EXPECT_EQ(app.error(), "Could not verify SOS status. Actions are paused; refresh to try again.");
  app.poll();
  EXPECT_FALSE(app.busy());  // not due yet

  // The viewer is now the requester, and an own open request moves the schedule from the idle
  // interval to SOS_WATCH_SECONDS.
  bank.server.reply("GET", SOS_PATH,
                    HttpReply::json(page({request("a", R"(["accept"])", "requester")})));
  until_due();
  read();
  EXPECT_TRUE(app.loaded());
  until_due();
  read();
  EXPECT_EQ(app.next_refresh(), clock.monotonic_seconds() + SOS_WATCH_SECONDS);

  // A failed read keeps the list without actions.
  app.open_request(app.records()[0]);
  until_due();
  bank.server.reply("GET", SOS_PATH, HttpReply::json("{}", 500));
  read();
  // The actions are taken from the list and from the selected copy alike, so neither page offers a
  // step based on an outdated state.
  EXPECT_TRUE(app.records()[0]["allowed_actions"].empty());
  EXPECT_TRUE((*app.selected())["allowed_actions"].empty());

  // Loaded, hidden, alerts off, nothing selected, no own request: no read at all.
  app.set_identity(bank::testing::identity("999", bank::testing::OTHER_STEAM_ID));
  bank.server.reply(
      "GET", bank::testing::ACCOUNT_PATH,
      HttpReply::json(bank::testing::account_reply(bank::testing::OTHER_STEAM_ID, "999")));
  bank.server.reply("GET", SOS_PATH, HttpReply::json(page({request("z")})));
  read();
  ASSERT_TRUE(app.loaded());
  // This count includes account checks, so the comparison below shows that nothing at all was sent
  // during four watch intervals.
  const std::size_t sent = bank.server.requests().size();
  clock.advance(SOS_WATCH_SECONDS * 4);
  app.poll();
  EXPECT_FALSE(app.busy());
  EXPECT_EQ(bank.server.requests().size(), sent);
}

TEST_F(SosAppTest, HelperRegistrationByRevision) {
  bank.server.reply("PUT", PREFERENCES_PATH, HttpReply::json("{}", 500));
  sign_in(true);
  read();
  // The failed registration is kept apart from error(), in the data, because the list itself was
  // read without trouble.
  EXPECT_EQ(app.data()["_helper_error"],
            "Could not connect to SOS alerts. Retrying automatically.");
  EXPECT_TRUE(app.helper_sync_needed());
  EXPECT_EQ(app.helper_sync_after(), clock.monotonic_seconds() + HELPER_RETRY_SECONDS);
  // Within the minute the message stays and nothing is sent again.
  clock.advance(HELPER_RETRY_SECONDS - 1);
  // A refresh by hand, one second before the retry is due: the list is read again, but the count
  // of PUT requests stays at 1.
  ASSERT_TRUE(app.refresh());
  testing::settle(app, app, interp);
  const std::vector<std::string> sent = paths();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "PUT " + PREFERENCES_PATH), 1);
  EXPECT_TRUE(app.data().contains("_helper_error"));
  // Switching alerts off clears it at once and for good.
  interp.set_var(app.receive_variable(), 0);
  ASSERT_TRUE(app.toggle());
  EXPECT_FALSE(app.data().contains("_helper_error"));
  read();
  EXPECT_FALSE(app.data().contains("_helper_error"));
}

TEST_F(SosAppTest, ScreensAtBothWidths) {
  sign_in(true);
  read();
  // These widths lie on either side of the step between the two layouts, so each screen is saved
  // in both.
  for (const int width : {299, 300}) {
    const std::string suffix = std::to_string(width);
    app.back();  // to the list
    app.show(host.screen, width, 540);
    testing::save_screen(interp, "SosApp.List" + suffix);

    app.open_request(app.records()[0]);
    Json record = *app.selected();
    // The actions are replaced by hand to show buttons the server's reply does not offer.
    // "dispute" is left out on purpose for the check below.
    record["allowed_actions"] = Json::array({"withdraw", "confirm", "accept"});
    app.open_request(record);
    testing::save_screen(interp, "SosApp.Details" + suffix);
    // "withdraw" is allowed here but needs a description, and none has been entered.
    EXPECT_FALSE(app.review_action("withdraw"));
    EXPECT_EQ(app.error(), "Enter a description of 1\u2013300 characters.");
    EXPECT_FALSE(app.review_action("dispute"));  // not allowed: silent

    app.new_request();
    interp.set_var(app.message_variable(), "Need a ride to the coast");
    // The spaces around the number are dropped: the confirmation holds the number 2500.
    interp.set_var(app.reward_variable(), " 2500 ");
    ASSERT_TRUE(app.review_create());
    EXPECT_EQ(app.confirmation()->title, "Post SOS?");
    EXPECT_EQ(app.confirmation()->body, (Json{{"server_name", "server1"},
                                              {"message", "Need a ride to the coast"},
                                              {"reward", 2500}}));
    testing::save_screen(interp, "SosApp.Confirm" + suffix);
    app.back();
  }
  // A reward outside the digit rule.
  app.new_request();
  // These fail as text: empty, a sign, a fraction, and eleven digits, where the upper limit of
  // 1,000,000,000 needs only ten. The "0" tried afterwards is a proper number and fails on its
  // amount, with another message.
  for (const std::string reward : {"", "+5", "1.5", "12345678901"}) {
    interp.set_var(app.reward_variable(), reward);
    EXPECT_FALSE(app.review_create());
    EXPECT_EQ(app.error(), "Enter a positive whole coin reward.") << reward;
  }
  interp.set_var(app.reward_variable(), "0");
  EXPECT_FALSE(app.review_create());
  EXPECT_EQ(app.error(), "Enter a positive whole coin amount, up to 1,000,000,000.");

  // A receipt that is cooling down.
  bank.server.reply("POST", "/api/v2/wendral/sos/a/accept", [] {
    HttpReply reply = HttpReply::json(R"({"status": "pending", "sos": {"id": "a"}})", 202);
    reply.headers = {{"Retry-After", "12"}};
    return reply;
  }());
  app.back();
  app.open_request(app.records()[0]);
  ASSERT_TRUE(app.review_action("accept"));
  ASSERT_TRUE(app.submit());
  testing::settle(app, app, interp);
  // Setting the clock back by 0.2 seconds leaves 12.2 of the 12 seconds to wait, so the receipt is
  // seen with a fraction to round.
  clock.advance(-0.2);
  app.poll();
  EXPECT_EQ(app.page(), "receipt");
  testing::save_screen(interp, "SosApp.Receipt");
}

// Quitting while an accept is in flight: only the worker still holds the banking store the host
// let go of, and lets go of it once the reply came. The row keeps its committed lease; the next
// start, once the lease lapsed, finds it unknown with its saved key.
TEST_F(SosAppTest, QuittingMidRequestLeavesTheRowForTheNextStart) {
  sign_in(true);
  read();
  // Shared with the handler, which the server keeps and may still be running when this test's own
  // variables are gone.
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  bank.server.handle("POST", "/api/v2/wendral/sos/a/accept", [held, posts](const auto&) {
    ++*posts;
    held->wait();
    return HttpReply::with_fault(test_support::ReplyFault::close_without_reply);
  });
  app.open_request(app.records()[0]);
  ASSERT_TRUE(app.review_action("accept"));
  ASSERT_TRUE(app.submit());
  // Waits until the POST has reached the server, so that close() really comes in the middle of the
  // request.
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));

  app.close();
  // The weak pointer watches the store without keeping it alive; once the host's pointer is reset,
  // what still holds it is the worker.
  std::weak_ptr<bank::BankLedger> gone = host.ledger;
  host.ledger.reset();
  EXPECT_FALSE(gone.expired()) << "the worker holds the store";

  // Takes the clock past the lease. A second ledger on the same file then plays the next start and
  // reports the row as unknown, since nobody can tell yet whether the accept went through.
  clock.advance(91);
  auto next = std::make_shared<bank::BankLedger>(dir / "banking.sqlite3",
                                                 bank::LedgerOptions{&clock, [] { return 0.0; }});
  const std::vector<store::Row> rows = bank::FeatureLedger(next).records(player);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("state"), "unknown");
  // The key sent with the POST is the row's own id, so the saved row is enough to ask about the
  // same request again.
  EXPECT_EQ(bank.server.requests().back().header("Idempotency-Key"),
            rows[0].get<std::string>("id"));

  // Lets the handler go on and drop the connection. The worker ends and frees the store, and its
  // late failure does not change the row.
  held->count_down();
  EXPECT_TRUE(test_support::eventually([&] { return gone.expired(); })) << "the worker let go";
  EXPECT_EQ(bank::FeatureLedger(next).records(player).at(0).get<std::string>("state"), "unknown");
}

TEST_F(SosAppTest, SwitchedOffInTheHost) {
  SosApp off(host, PanelOptions{false, &clock}, dir / "sos_preferences.json");
  // Alerts are on in the file, so it is the option alone that keeps the app from registering or
  // reading.
  SosPreferences(dir / "sos_preferences.json").save(player, true);
  off.set_identity(player);
  EXPECT_TRUE(off.alerts_enabled());
  EXPECT_FALSE(off.poll());
  EXPECT_FALSE(off.busy());
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(SosAppTest, NavigateHandsTheRequestPositionToTheGps) {
  gps::GpsOptions options;
  // An empty zone list, so the GPS has no zones to load and the only destination is the one the
  // app hands over.
  options.fetch_zones = [](const Json&) { return std::vector<api::Destination>{}; };
  options.clock = &clock;
  gps::GPSController gps(host, std::move(options));
  // The host keeps a plain pointer to this local object, which is why it is cleared at the end of
  // the test, before gps is destroyed.
  host.gps_controller = &gps;
  sign_in(false);
  read();
  EXPECT_FALSE(app.navigate());  // nothing selected
  app.open_request(app.records()[0]);
  ASSERT_TRUE(app.navigate());
  EXPECT_EQ(host.opened.back(), "maps");
  ASSERT_NE(gps.state().destination, nullptr);
  api::Destination expected;
  expected.id = "sos-a";
  expected.label = "SOS \u00b7 Player a";
  expected.x = 10;
  expected.y = 20;
  expected.region = "SOS";
  expected.name = "SOS";
  EXPECT_EQ(*gps.state().destination, expected);

  // The GPS keeps its destination while access is not allowed; a refused map page stops early.
  Json other = *app.selected();
  other["id"] = "b";
  app.open_request(other);
  host.available = false;
  EXPECT_FALSE(app.navigate());
  EXPECT_EQ(gps.state().destination->id, "sos-a");
  host.available = true;
  host.opens_pages = false;
  EXPECT_FALSE(app.navigate());
  host.opens_pages = true;

  // Another server's request, or a missing or bad location, is never navigated.
  for (const Json& change : {Json{{"server_name", "server2"}}, Json{{"location", nullptr}},
                             Json{{"location", {{"x", "10"}, {"y", 20}}}}}) {
    Json record = *app.selected();
    record.update(change);
    app.open_request(record);
    EXPECT_FALSE(app.navigate()) << change.dump();
  }
  // A configured server the check refuses says so.
  host.configuration = Json{{"live_feed", {{"server", "server9"}}}};
  EXPECT_FALSE(app.navigate());
  EXPECT_EQ(app.error(), "Choose server1 or server2.");
  host.gps_controller = nullptr;
}

}  // namespace
}  // namespace wendral::features
