// The tracking app on a fake host with a real phone canvas, the HTTPS fixture for its reads and a
// banking store for its journal.
#include "features/tracking_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "bank/bank_test_support.h"
#include "features/feature_test_support.h"
#include "support/workers_end.h"

namespace wendral::features {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string VEHICLES_PATH = "/api/v2/wendral/tracking/vehicles";
const std::string SHARES_PATH = "/api/v2/wendral/tracking/shares";

// The tests pick these vehicles by position, so their order matters: 0 is inactive and known to be
// unseated, 1 is active with a renewing subscription, 2 is inactive with no word about the seat.
Json catalog() {
  return Json{{"free_eligible", false},
              {"vehicles", Json::array({Json{{"vehicle_id", "1001"},
                                             {"name", "Laika"},
                                             {"server_name", "server1"},
                                             {"currently_seated", false},
                                             {"tracking", {{"active", false}}}},
                                        Json{{"vehicle_id", "1002"},
                                             {"name", "Kinglet Duster"},
                                             {"server_name", "server1"},
                                             {"tracking",
                                              {{"active", true},
                                               {"subscription_id", "sub_2"},
                                               {"auto_renew", true},
                                               {"paid_until", "2026-12-25T00:00:00Z"}}}},
                                        Json{{"vehicle_id", "1003"},
                                             {"name", "Harbour Skiff"},
                                             {"server_name", "server1"},
                                             {"tracking", {{"active", false}}}}})},
              {"shared_with_me", Json::array({Json{{"vehicle_id", "2001"},
                                                   {"name", "Friend's van"},
                                                   {"server_name", "server1"},
                                                   {"tracking", {{"active", true}}}}})}};
}

class TrackingAppTest : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    // Workers still use bank and clock, which are destroyed after TearDown, so they have to end
    // here first.
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  TrackingAppTest() {
    host.use_credentials(api::credential_store_reader(bank.store));
    host.configuration = Json{{"live_feed", Json::object()}};
    bank.server.reply("GET", VEHICLES_PATH, HttpReply::json(catalog().dump()));
    bank.server.reply("GET", SHARES_PATH,
                      HttpReply::json(R"({"grants": [{"share_id": "sh_1", "vehicle_id": "1002",
                              "recipient_steam_id": "76561197960265730"}]})"));
  }
  // The identity is set before the page opens, because opening it starts the loads for that
  // player. The ASSERT only returns from this helper; the calling test carries on after a failure.
  void open() {
    app.set_identity(player);
    app.show(host.screen, 300, 560);
    app.on_open("tracking");
    testing::settle(app, app, interp);
    ASSERT_TRUE(app.loaded()) << app.error();
  }
  // Reads the app's loaded data, not catalog(), so a test works on what came through the server
  // reply.
  Json vehicle(std::size_t index, const char* list = "vehicles") {
    return app.data()["tracking"][list][index];
  }

  test_support::TempDir dir{"tracking-app"};
  bank::testing::BankServer bank;
  core::FakeClock clock;
  testing::PhoneHost host{interp, dir / "banking.sqlite3", clock};
  api::PlayerIdentity player = bank::testing::identity();
  // The tracker is created disabled and opens no stream; tests hand it frames through publish().
  // It shares the fixture's clock, so advancing that clock ages the frames.
  VehicleTracking tracker{host, false, VehicleTrackingOptions{{}, &clock}};
  // The app reads this through the lambda each time it asks, so a test can fill it in after the
  // app is built.
  core::Json contacts_view = Json::object();
  TrackingApp app{host, tracker, PanelOptions{true, &clock}, [this] { return contacts_view; }};
};

TEST_F(TrackingAppTest, PageRulesAndConfirmations) {
  open();
  save_screen("list");

  app.vehicle(vehicle(0));  // inactive, paid, not seated
  EXPECT_FALSE(app.activate());
  EXPECT_FALSE(app.renewal());
  save_screen("details");

  app.vehicle(vehicle(2));  // inactive, seat unknown: activation allowed at the paid price
  // ASSERT rather than EXPECT, since the next lines dereference the confirmation.
  ASSERT_TRUE(app.activate());
  EXPECT_EQ(app.confirmation()->kind, "tracking_activate");
  EXPECT_EQ(app.confirmation()->body,
            (Json{{"server_name", "server1"}, {"vehicle_id", "1003"}, {"max_charge", 10000}}));
  save_screen("confirm");
  app.back();

  app.vehicle(vehicle(1));  // active with a subscription: renewal only
  EXPECT_FALSE(app.activate());
  ASSERT_TRUE(app.renewal());
  EXPECT_EQ(app.confirmation()->title, "Disable automatic renewal?");
  // The catalogue has auto_renew true for this vehicle, so the request carries the opposite value,
  // false.
  EXPECT_EQ(app.confirmation()->body, (Json{{"auto_renew", false}}));
  EXPECT_EQ(app.confirmation()->resource, "sub_2");
  app.back();

  // The loaded entry has no shared flag, so the test adds it. Its tracking is active, yet neither
  // activation nor renewal is offered for somebody else's vehicle.
  Json shared = vehicle(0, "shared_with_me");
  shared["shared"] = true;
  app.vehicle(shared);
  EXPECT_FALSE(app.activate());
  EXPECT_FALSE(app.renewal());

  // The request addresses the grant by its share_id, while the detail shows the vehicle and the
  // recipient.
  ASSERT_TRUE(app.revoke(app.data()["shares"]["grants"][0]));
  EXPECT_EQ(app.confirmation()->kind, "tracking_revoke");
  EXPECT_EQ(app.confirmation()->resource, "sh_1");
  EXPECT_EQ(app.confirmation()->detail, "1002 \u00b7 76561197960265730");
}

TEST_F(TrackingAppTest, ShowOnMapNeedsAFreshFrameOfThisServer) {
  open();
  app.vehicle(vehicle(1));
  // The vehicle is selected, but no frame has been published, so there is no position to show.
  EXPECT_FALSE(app.location());
  VehicleMap frame;
  frame.put({"1002", "Kinglet Duster", "plane", 120, 240, 90});
  tracker.publish(tracker.generation(), frame);
  tracker.poll();
  ASSERT_TRUE(app.location());
  EXPECT_EQ(app.location()->x, 120);
  // The test does not poll after moving the clock, so location() has to notice by itself that a
  // frame 31 seconds old is stale.
  clock.advance(31);
  EXPECT_FALSE(app.location());
  EXPECT_FALSE(app.navigate());

  // A fresh frame rules out age as the reason for the next refusal: the vehicle is on server1 and
  // the configuration now names server2.
  tracker.publish(tracker.generation(), frame);
  tracker.poll();
  host.configuration = Json{{"live_feed", {{"server", "server2"}}}};
  EXPECT_FALSE(app.location());
}

TEST_F(TrackingAppTest, AnAccountChangeDropsTheSelection) {
  open();
  app.vehicle(vehicle(1));
  ASSERT_TRUE(app.selected());
  api::PlayerIdentity other = player;
  other.discord_id = "other";
  other.steam_id = "76561197960265799";
  // The open vehicle belonged to the first player, so the selection goes and the page falls back
  // to the list.
  app.set_identity(other);
  EXPECT_FALSE(app.selected());
  EXPECT_EQ(app.page(), "list");
}

Json contact(const std::string& number, const std::string& name, int blocked = 0) {
  return Json{{"number", number}, {"name", name}, {"blocked", blocked}, {"share_live", 0}};
}

TEST_F(TrackingAppTest, ShareBatchStopsAtTheFirstUnconfirmedOperation) {
  // Counted on the server's thread, which may still answer after this test body has ended.
  const auto posts = std::make_shared<std::atomic<int>>(0);
  bank.server.handle("POST", SHARES_PATH, [posts](const test_support::RecordedRequest& request) {
    // The increment gives each request its own number, even when requests arrive on different
    // threads. Only the second gets the unconfirmed 202; the others are echoed back with a
    // share_id.
    const int post = ++*posts;
    if (post == 2) return HttpReply::json(R"({"status": "pending"})", 202);
    Json share = Json::parse(request.body);
    share["share_id"] = "sh_" + std::to_string(post);
    return HttpReply::json(share.dump());
  });
  // Of the five contacts, one is blocked by its own flag and Dee only by the separate blocked
  // list. That leaves Ana, Bo and Cy, the 3 expected from contacts().
  contacts_view =
      Json{{"contacts", Json::array({contact("0000000002", "Ana"), contact("0000000003", "Bo"),
                                     contact("0000000004", "Blocked", 1),
                                     contact("0000000005", "Cy"), contact("0000000006", "Dee")})},
           {"blocked", Json::array({"0000000006"})}};
  open();
  app.vehicle(vehicle(0));  // not active: nothing to share
  EXPECT_FALSE(app.open_share());
  app.vehicle(vehicle(1));
  ASSERT_TRUE(app.open_share());
  EXPECT_EQ(app.contacts().size(), 3u);
  EXPECT_FALSE(app.share());
  EXPECT_EQ(app.error(), "Choose at least one saved contact.");
  // Four numbers are chosen, but the blocked 0000000004 does not count, so the confirmation speaks
  // of 3. The remaining order decides which operation comes second.
  for (const char* number : {"0000000002", "0000000004", "0000000003", "0000000005"}) {
    app.choose(number, true);
  }
  app.redraw();
  save_screen("form");
  ASSERT_TRUE(app.share());
  EXPECT_EQ(app.confirmation()->detail, "Share live tracking with 3 contact(s).");
  ASSERT_TRUE(app.submit());
  testing::settle(app, app, interp);
  ASSERT_EQ(app.page(), "share_result") << app.error();
  // Taken as a copy, because the page is left further down.
  const Json result = *app.share_result();
  // Ana's share completes, Bo's stays pending and the batch stops before Cy: 3 requested, 2
  // results, and 2 posts seen by the server.
  EXPECT_EQ(result["requested"], 3);
  ASSERT_EQ(result["results"].size(), 2u);  // the third contact got no saved operation
  EXPECT_EQ(result["results"][0]["state"], "completed");
  EXPECT_EQ(result["results"][1]["state"], "pending");
  EXPECT_EQ(posts->load(), 2);
  save_screen("result");
  app.back();
  EXPECT_EQ(app.page(), "list");
  // The list reloads on a worker that reads the fixture's credentials: let it end first.
  testing::settle(app, app, interp);
}

}  // namespace
}  // namespace wendral::features
