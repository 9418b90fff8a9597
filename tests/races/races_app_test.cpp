#include "races/races_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "bank/bank_test_support.h"
#include "core/clock.h"
#include "races/race_client.h"
#include "store/connection.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::races {
namespace {

using core::Json;
using test_support::HttpReply;

const std::string RACE = std::string(32, 'a');
const std::string RACE_2 = std::string(32, 'c');
const std::string ATTEMPT = std::string(32, 'b');
const std::string RACES_PATH = "/api/v2/wendral/races";

class RacesHost : public testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
};

Json race_record(const std::string& id, const std::string& name) {
  return Json{{"id", id},
              {"name", name},
              {"info", "Harbour loop past the cranes"},
              {"type", "checkpoint"},
              {"status", "open"},
              {"server", "server1"},
              {"pot", 12500},
              {"buy_in", 250},
              {"ends_at", "2026-12-20T12:00:00.000Z"},
              {"server_now", "2026-12-17T12:00:00.000Z"},
              {"best_time_ms", 83250},
              {"attempts", Json::array({{{"id", ATTEMPT}, {"status", "complete"},
                                         {"elapsed_ms", 91500}}})},
              {"checkpoints", Json::array({{{"x", 0}, {"y", 0}, {"radius", 25}},
                                           {{"x", 500}, {"y", 0}, {"radius", 25}},
                                           {{"x", 500}, {"y", 500}, {"radius", 25}},
                                           {{"x", 0}, {"y", 500}, {"radius", 25}}})}};
}

class RacesAppTest : public testing::TkTest {
 protected:
  RacesAppTest() {
    host.configuration = Json{{"live_feed", {{"server", "server1"}}}};
    host.credentials = api::credential_store_reader(bank.store);
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    host.screen.configure({"-width", 360, "-height", 640});
    tk::pack(host.screen);
    interp.update();
    bank.server.reply("GET", RACES_PATH,
                      HttpReply::json(Json{{"races", Json::array({race_record(RACE, "Dockside Dash"),
                                                                 race_record(RACE_2, "Ridge Run")})}}
                                          .dump()));
    bank.server.reply("GET", RACES_PATH + "/" + RACE,
                      HttpReply::json(race_record(RACE, "Dockside Dash").dump()));
  }
  ~RacesAppTest() override {
    app.reset();
    // The cues play from short threads of their own on the host's sound output: let the last
    // ones hand their sound over before the host goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  RacesApp& make(bool enabled = true) {
    app.emplace(host, enabled, RaceHistory(dir / "races.sqlite3"), &clock);
    return *app;
  }
  // Polls until no job runs.
  void settle() {
    for (int i = 0; i < 500 && !app->busy().empty(); ++i) {
      app->poll();
      if (!app->busy().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(app->busy().empty());
  }
  void draw() {
    app->show(host.screen, 360, 640);
    interp.update();
  }

  bank::testing::BankServer bank;
  test_support::TempDir dir{"wendral-races-app"};
  RacesHost host{interp};
  core::FakeClock clock{1'800'000'000.0, 1000.0};
  std::optional<RacesApp> app;
};

TEST(RaceDuration, RoundsToWholeMillisecondsBeforeSplitting) {
  const std::vector<std::pair<double, std::string>> cases = {
      {61.5, "01:01.500"}, {0, "00:00.000"},   {-3, "00:00.000"},     {3600, "60:00.000"},
      {6000.25, "100:00.250"}, {59.9996, "01:00.000"}, {65.25, "01:05.250"}, {59.9994, "00:59.999"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(duration(seconds), text) << seconds;
}

TEST_F(RacesAppTest, SwitchedOffItNeverLoadsNorReadsTheJournal) {
  RacesApp& races = make(false);
  races.set_identity(bank::testing::identity());
  races.on_open("races");
  EXPECT_FALSE(races.available());
  EXPECT_FALSE(races.refresh());
  EXPECT_FALSE(races.open_race(race_record(RACE, "x")));
  EXPECT_TRUE(races.busy().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "races.sqlite3"));
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(RacesAppTest, LoadsTheListThenARaceAndStepsBack) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.on_open("races");
  EXPECT_EQ(races.busy(), "list");
  EXPECT_FALSE(races.refresh());  // one job at a time
  settle();
  ASSERT_EQ(races.catalog().size(), 2U);
  draw();
  save_screen("list");

  EXPECT_TRUE(races.open_race(races.catalog()[0]));
  EXPECT_EQ(races.page(), "detail");
  settle();
  ASSERT_TRUE(races.detail());
  EXPECT_EQ((*races.detail())["name"], "Dockside Dash");
  ASSERT_TRUE(races.server_clock());
  EXPECT_EQ(races.server_clock()->first, timestamp("2026-12-17T12:00:00.000Z"));
  draw();
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "list");
  EXPECT_FALSE(races.back());  // the list: the host goes home
}

TEST_F(RacesAppTest, AResultOfAnEarlierAccountIsDropped) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  ASSERT_TRUE(races.refresh());
  races.set_identity(bank::testing::identity("456", bank::testing::OTHER_STEAM_ID));
  EXPECT_TRUE(races.busy().empty());
  ASSERT_TRUE(bank.server.wait_for_requests(2, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(races.poll());
  EXPECT_TRUE(races.catalog().empty());
  // An equal identity changes nothing.
  const std::uint64_t generation = races.generation();
  races.set_identity(bank::testing::identity("456", bank::testing::OTHER_STEAM_ID));
  EXPECT_EQ(races.generation(), generation);
}

TEST_F(RacesAppTest, ADetailWithoutAClosingTimeIsRefusedWhole) {
  Json broken = race_record(RACE, "Dockside Dash");
  broken.erase("ends_at");
  bank.server.reply("GET", RACES_PATH + "/" + RACE, HttpReply::json(broken.dump()));
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.open_race(race_record(RACE, "Dockside Dash"));
  settle();
  EXPECT_EQ(races.detail(), std::nullopt);
  EXPECT_EQ(races.error(), "Expected a UTC race timestamp.");
}

TEST_F(RacesAppTest, ASavedRequestBringsBackItsRace) {
  RaceHistory(dir / "races.sqlite3")
      .prepare(bank::testing::identity(), "/" + RACE + "/attempts", Json::object());
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  EXPECT_EQ(races.page(), "detail");
  EXPECT_EQ(races.selected(), RACE);
  ASSERT_TRUE(races.pending());
  races.on_open("races");
  settle();
  draw();
}

class RaceActionsTest : public RacesAppTest {
 protected:
  RacesApp& with_detail() {
    RacesApp& races = make();
    races.set_identity(bank::testing::identity());
    races.open_race(race_record(RACE, "Dockside Dash"));
    settle();
    return races;
  }
  // The tracked player's newest snapshot puts them at (x, y).
  void stand_at(double x, double y) {
    api::PlayerRecord record;
    record.x = x;
    record.y = y;
    host.tracked = "player";
    api::PlayerMap players;
    players.insert_or_replace("player", record);
    host.player_map = players;
    host.snapshot_time = clock.monotonic_seconds();
  }
  // One host tick `seconds` later, at (x, y).
  void tick_at(double seconds, double x, double y) {
    clock.advance(seconds);
    stand_at(x, y);
    app->poll();
  }
  RacesApp& started() {
    RacesApp& races = with_detail();
    bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/start",
                      HttpReply::json(R"({"status": "active"})"));
    stand_at(0, 0);
    races.action("start", Json{{"id", ATTEMPT}});
    settle();
    return races;
  }
  std::int64_t finish_rows() {
    store::Connection reader(dir / "races.sqlite3");
    return reader.query_row("SELECT COUNT(*) AS n FROM race_actions WHERE path LIKE '%/finish'")
        ->get<std::int64_t>("n");
  }
  std::string stored_state(const std::string& key) {
    store::Connection reader(dir / "races.sqlite3");
    return reader.query_row("SELECT state FROM race_actions WHERE key = ?", {key})
        ->get<std::string>("state");
  }
};

TEST_F(RaceActionsTest, ADoneBuyLeadsToTheStart) {
  RacesApp& races = with_detail();
  ASSERT_TRUE(races.action("buy"));
  EXPECT_EQ(races.page(), "confirm");
  EXPECT_EQ(races.confirmation()->message,
            "Pay 250 coins for one attempt. No refunds, including abandoned attempts.");
  draw();
  save_screen("confirm");
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts",
                    HttpReply::json(Json{{"status", "purchased"}, {"attempt_id", ATTEMPT}}.dump()));
  ASSERT_TRUE(races.confirm());
  EXPECT_EQ(races.busy(), "action");
  EXPECT_EQ(races.page(), "receipt");
  const std::string key = races.pending()->key;
  settle();  // the action, then the reload of the race
  settle();
  EXPECT_EQ(stored_state(key), "done");
  EXPECT_EQ(races.pending(), std::nullopt);
  EXPECT_EQ(races.confirmation(), std::nullopt);
  EXPECT_EQ(races.page(), "detail");
  EXPECT_FALSE(races.start_navigation_pending());
  EXPECT_EQ(host.opened.back(), "maps");
  EXPECT_EQ(host.notices.back(),
            "Attempt purchased · Follow GPS to the start, then open Races to start");
  // The saved body and key went out as stored.
  const auto posts = bank.server.requests();
  const auto post = std::find_if(posts.begin(), posts.end(),
                                 [](const auto& seen) { return seen.method == "POST"; });
  ASSERT_NE(post, posts.end());
  EXPECT_EQ(post->header("Idempotency-Key"), key);
  EXPECT_EQ(post->body, "{}");
}

TEST_F(RaceActionsTest, AStartNeedsTheStartGateAndArmsTheCountdown) {
  RacesApp& races = with_detail();
  const Json attempt{{"id", ATTEMPT}, {"status", "purchased"}};
  stand_at(40, 0);
  EXPECT_FALSE(races.action("start", attempt));
  EXPECT_EQ(races.error(), "Go to the start marker with a live position before starting.");
  stand_at(25, 0);  // on the circle counts
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/start",
                    HttpReply::json(R"({"status": "active"})"));
  ASSERT_TRUE(races.action("start", attempt));
  settle();
  EXPECT_EQ(races.run_attempt(), ATTEMPT);
  EXPECT_TRUE(races.countdown());
  EXPECT_EQ(host.opened.back(), "maps");
}

TEST_F(RaceActionsTest, APendingReplyHoldsItsRetry) {
  RacesApp& races = with_detail();
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts",
                    HttpReply::json(R"({"status": "review_required"})", 202));
  races.action("buy");
  races.confirm();
  settle();
  EXPECT_EQ(races.error(), "Payment needs staff review. Keep this reference.");
  ASSERT_TRUE(races.pending());
  settle();
  EXPECT_FALSE(races.retry());
  EXPECT_EQ(races.error(), "Wait a moment before retrying the saved request.");
}

TEST_F(RaceActionsTest, ARejectedPublicationReturnsToTheBuilder) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  bank.server.reply("POST", RACES_PATH, HttpReply::json(R"({"message": "Course refused"})", 422));
  races.ask_confirmation({"", Json{{"name", "Loop"}}, "Publish Loop?", "Pay 1,000 coins."});
  ASSERT_TRUE(races.confirm());
  settle();
  EXPECT_EQ(races.page(), "create");
  EXPECT_EQ(races.error(), "Course refused");
  EXPECT_EQ(races.pending(), std::nullopt);
}

TEST_F(RaceActionsTest, APublicationReplyWithoutAReadableRaceKeepsItsJournalState) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  bank.server.reply("POST", RACES_PATH, HttpReply::json(R"({"race_id": "not-a-race"})"));
  races.ask_confirmation({"", Json{{"name", "Loop"}}, "Publish Loop?", "Pay 1,000 coins."});
  ASSERT_TRUE(races.confirm());
  const std::string key = races.pending()->key;
  settle();
  EXPECT_EQ(races.error(), "The race service returned an invalid reference.");
  EXPECT_EQ(races.page(), "list");
  EXPECT_EQ(stored_state(key), "done");
}

TEST_F(RaceActionsTest, ALiveRunFromSnapshotsToOneFinishRow) {
  RacesApp& races = started();
  ASSERT_TRUE(races.arming());
  const std::string finish = RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/finish";
  bank.server.reply("POST", finish,
                    HttpReply::json(Json{{"status", "complete"}, {"race_id", RACE},
                                         {"attempt_id", ATTEMPT}, {"elapsed_ms", 3000}}
                                        .dump()));
  tick_at(0, 0, 0);
  EXPECT_EQ(races.timer_text(), "3");
  tick_at(1, 0, 0);
  tick_at(1, 0, 0);
  EXPECT_EQ(races.timer_text(), "1");
  tick_at(1, 0, 0);  // GO: the run starts at the start gate
  ASSERT_TRUE(races.run());
  EXPECT_EQ(races.go_until(), clock.monotonic_seconds() + 1.2);
  EXPECT_EQ(races.progress_text(), "Lap 1/1 · Next: checkpoint 1");
  draw();
  save_screen("running");
  races.poll();  // the same snapshot again counts nothing
  EXPECT_EQ(races.run()->next(), 1U);
  tick_at(1, 500, 0);
  tick_at(1, 500, 500);
  EXPECT_EQ(races.progress_text(), "Lap 1/1 · Next: finish");
  tick_at(1, 0, 500);
  EXPECT_EQ(host.notices.back(), "Course complete · 00:03.000 · Saving result");
  EXPECT_EQ(finish_rows(), 1);
  settle();
  settle();
  races.poll();
  EXPECT_EQ(finish_rows(), 1);
  EXPECT_EQ(races.run_attempt(), std::nullopt);
  const auto saved = RaceHistory(dir / "races.sqlite3").finishes(bank::testing::identity(), RACE);
  ASSERT_TRUE(saved.contains(ATTEMPT));
  EXPECT_EQ(saved.at(ATTEMPT).elapsed_ms, 3000);
  EXPECT_TRUE(saved.at(ATTEMPT).acknowledged);
}

TEST_F(RaceActionsTest, TheRaceBoxOnTheMap) {
  RacesApp& races = started();
  host.page = "maps";
  tick_at(0, 0, 0);
  ASSERT_TRUE(races.overlay_key());
  EXPECT_NE(races.overlay_key()->find("|3|Stay inside the start checkpoint"), std::string::npos);
  save_screen("countdown");
  const auto items = host.screen.find_withtag("race_overlay");
  races.draw_overlay();  // unchanged: the same items, only raised
  EXPECT_EQ(host.screen.find_withtag("race_overlay"), items);
  tick_at(3, 0, 0);
  EXPECT_NE(races.overlay_key()->find("|GO|"), std::string::npos);
  tick_at(1.5, 500, 0);
  EXPECT_NE(races.overlay_key()->find("|Lap 1/1 · Checkpoint 2"), std::string::npos);
  save_screen("lap");
  host.page = "races";
  races.draw_overlay();
  EXPECT_TRUE(host.screen.find_withtag("race_overlay").empty());
  EXPECT_EQ(races.overlay_key(), std::nullopt);
}

TEST_F(RaceActionsTest, AFinishReachedWhileAJobRunsIsJournalledAtOnce) {
  RacesApp& races = started();
  tick_at(0, 0, 0);
  tick_at(3, 0, 0);
  ASSERT_TRUE(races.run());
  tick_at(1, 500, 0);
  tick_at(1, 500, 500);
  Json slow = race_record(RACE, "Dockside Dash");
  test_support::HttpReply stalled = HttpReply::json(slow.dump());
  stalled.delay = std::chrono::milliseconds(1500);
  bank.server.reply("GET", RACES_PATH + "/" + RACE, stalled);
  ASSERT_TRUE(races.refresh());
  tick_at(1, 0, 500);
  ASSERT_TRUE(races.run()->finished());
  EXPECT_EQ(races.busy(), "detail");
  EXPECT_EQ(finish_rows(), 1);  // saved before anything could be sent
  races.close();
  EXPECT_EQ(RaceHistory(dir / "races.sqlite3").pending(bank::testing::identity())->path,
            "/" + RACE + "/attempts/" + ATTEMPT + "/finish");
}

TEST_F(RaceActionsTest, ALocalTestSendsNothing) {
  RacesApp& races = with_detail();
  const std::size_t before = bank.server.requests().size();
  ASSERT_TRUE(races.test_locally());
  EXPECT_EQ(host.notices.back(),
            "Local test · Follow GPS to the start · No charge or submitted result");
  EXPECT_FALSE(races.action("buy"));
  EXPECT_EQ(races.error(), "Exit local testing before using paid race actions.");
  tick_at(0, 0, 0);
  tick_at(3, 0, 0);
  tick_at(2, 500, 0);
  tick_at(2, 500, 500);
  tick_at(2, 0, 500);
  EXPECT_EQ(host.notices.back(), "Local test complete · 00:06.000");
  EXPECT_EQ(races.test_result(RACE), 6.0);
  EXPECT_TRUE(races.test_mode());
  EXPECT_EQ(races.run(), std::nullopt);
  EXPECT_EQ(bank.server.requests().size(), before);
  EXPECT_FALSE(std::filesystem::exists(dir / "races.sqlite3") && finish_rows() > 0);
  draw();
}

TEST_F(RaceActionsTest, BackFromAConfirmation) {
  RacesApp& races = with_detail();
  races.action("buy");
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "detail");
  races.ask_confirmation({"", Json::object(), "Publish?", ""});
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "create");
  EXPECT_EQ(races.confirmation(), std::nullopt);
}

}  // namespace
}  // namespace wendral::races
