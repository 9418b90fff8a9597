/*
 * Drives a RacesApp through a fake host, a loopback bank server, a journal file on disk and a
 * clock the tests move by hand, and checks its pages, requests, journal rows and drawn widgets. A
 * call such as refresh() or confirm() starts a job on a worker, and its result is taken up in
 * poll(), which settle() and tick_at() call. Paid actions go from a confirmation to a journal row
 * to a POST, and the tests read the row back through connections of their own. The fixtures build
 * on each other: the base wires host, server and GPS, the next adds player positions and runs, the
 * last adds a map picture and widget lookups. A server reply has to be registered before the call
 * that sends the request.
 */
#include "races/races_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>

#include "bank/bank_test_support.h"
#include "core/clock.h"
#include "core/worker.h"
#include "gps/gps_controller.h"
#include "races/race_client.h"
#include "store/connection.h"
#include "support/damaged_file.h"
#include "support/phone_screens.h"
#include "support/disabled_button.h"
#include "support/page_probe.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/latch.h"
#include "support/path_labels.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::races {
namespace {

using core::Json;
using test_support::HttpReply;

// The ids have the same length but different letters, so a race id used where an attempt id
// belongs gives a different path and fails the test.
const std::string RACE = std::string(32, 'a');
const std::string RACE_2 = std::string(32, 'c');
const std::string ATTEMPT = std::string(32, 'b');
const std::string RACES_PATH = "/api/v2/wendral/races";

class RacesHost : public testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
};

// One record serves both as a row of the list and as the full detail reply. The gates are the
// corners of a 500 by 500 square with radius 25, so no two overlap and a position on one corner
// counts for that gate alone. server_now lies three days before ends_at, which keeps the race open
// for payment.
Json race_record(const std::string& id, const std::string& name) {
  return Json{
      {"id", id},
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
      {"attempts", Json::array({{{"id", ATTEMPT}, {"status", "complete"}, {"elapsed_ms", 91500}}})},
      {"checkpoints", Json::array({{{"x", 0}, {"y", 0}, {"radius", 25}},
                                   {{"x", 500}, {"y", 0}, {"radius", 25}},
                                   {{"x", 500}, {"y", 500}, {"radius", 25}},
                                   {{"x", 0}, {"y", 500}, {"radius", 25}}})}};
}

class RacesAppTest : public testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    // This has to run here and not in the destructor, because the server, its store and the clock
    // are members that still exist during TearDown.
    wendral::testing::expect_workers_ended();
    testing::TkTest::TearDown();
  }
  // Everything the app reads from the host is in place before a test calls make(): credentials, a
  // packed canvas of 360 by 640, the server's replies and the GPS controller.
  RacesAppTest() {
    host.configuration = Json{{"live_feed", {{"server", "server1"}}}};
    host.credentials = api::credential_store_reader(bank.store);
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    host.screen.configure({"-width", 360, "-height", 640});
    tk::pack(host.screen);
    interp.update();
    bank.server.reply(
        "GET", RACES_PATH,
        HttpReply::json(Json{{"races", Json::array({race_record(RACE, "Dockside Dash"),
                                                    race_record(RACE_2, "Ridge Run")})}}
                            .dump()));
    bank.server.reply("GET", RACES_PATH + "/" + RACE,
                      HttpReply::json(race_record(RACE, "Dockside Dash").dump()));
    gps::GpsOptions options;
    // An empty zone list keeps the GPS from making zone requests, so the request counts in the
    // tests come from the races app alone.
    options.fetch_zones = [](const Json&) { return std::vector<api::Destination>{}; };
    // The GPS shares the app's clock, so both judge the age of a position by the same time.
    options.clock = &clock;
    gps.emplace(host, std::move(options));
    host.gps_controller = &*gps;
  }
  ~RacesAppTest() override {
    // The app goes first, while the host, GPS and clock it refers to still exist, so that the wait
    // below covers the last sounds it started.
    app.reset();
    // The cues play from short threads of their own on the host's sound output: let the last
    // ones hand their sound over before the host goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  RacesApp& make(bool enabled = true) {
    // Each app gets its own RaceHistory over the same journal path, so a second make() in one test
    // finds what the first app saved. A running app is destroyed by emplace before the new one is
    // built.
    app.emplace(host, enabled, RaceHistory(journal), &clock);
    return *app;
  }
  // Polls until no job runs.
  void settle() {
    // Waits at most about 5 seconds: 500 rounds of 10 ms. The second look at busy() skips the
    // sleep once the last poll has ended the job. The loop stops at the first moment without a
    // job, which is why tests that expect a follow-up job call settle() twice.
    for (int i = 0; i < 500 && !app->busy().empty(); ++i) {
      app->poll();
      if (!app->busy().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A failed ASSERT in a helper leaves only the helper, so the calling test still goes on after
    // a timeout.
    ASSERT_TRUE(app->busy().empty());
  }
  void draw() {
    app->show(host.screen, 360, 640);
    interp.update();
  }

  // Members are destroyed in reverse order, so the app and the GPS go before the clock, the host,
  // the journal's folder and the server. A new member the app refers to belongs above it.
  bank::testing::BankServer bank;
  test_support::TempDir dir{"wendral-races-app"};
  // The journal in a folder named and nested as a user's account folder is.
  const std::filesystem::path journal = test_support::account_folder(dir.path()) / "races.sqlite3";
  RacesHost host{interp};
  // The clock moves only when a test advances it, so countdowns and lap times come out exact
  // however slow the machine is.
  core::FakeClock clock{1'800'000'000.0, 1000.0};
  std::optional<gps::GPSController> gps;
  std::optional<RacesApp> app;
};

TEST(RaceDuration, RoundsToWholeMillisecondsBeforeSplitting) {
  // 59.9996 s is 59999.6 ms and rounds to 60000 ms, hence 01:00.000; splitting first would give 59
  // seconds and 1000 ms. 59.9994 s rounds down to 59999 ms. Negative input becomes zero, and
  // minutes run past 59 because there is no hours field, as 6000.25 s shows.
  const std::vector<std::pair<double, std::string>> cases = {
      {61.5, "01:01.500"},  {0, "00:00.000"},        {-3, "00:00.000"},
      {3600, "60:00.000"},  {6000.25, "100:00.250"}, {59.9996, "01:00.000"},
      {65.25, "01:05.250"}, {59.9994, "00:59.999"}};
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
  // The identity and the opening are the two calls that would otherwise reach the journal and the
  // server, so both traces are checked after them.
  EXPECT_FALSE(std::filesystem::exists(journal));
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(RacesAppTest, LoadsTheListThenARaceAndStepsBack) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.on_open("races");
  // busy() names the running job: "list", "detail" or "action". An empty text means that a new job
  // may start.
  EXPECT_EQ(races.busy(), "list");
  EXPECT_FALSE(races.refresh());  // one job at a time
  settle();
  ASSERT_EQ(races.catalog().size(), 2U);
  draw();
  save_screen("list");

  // The page changes at once, before the detail has loaded; the record from the list is enough to
  // open it.
  EXPECT_TRUE(races.open_race(races.catalog()[0]));
  EXPECT_EQ(races.page(), "detail");
  settle();
  ASSERT_TRUE(races.detail());
  EXPECT_EQ((*races.detail())["name"], "Dockside Dash");
  ASSERT_TRUE(races.server_clock());
  // The time comes from the reply's server_now and not from the test's clock, so whether a race is
  // closed does not depend on the local time.
  EXPECT_EQ(races.server_clock()->first, timestamp("2026-12-17T12:00:00.000Z"));
  draw();
  // back() returns true when the app handled the step itself, and false when there is no page left
  // to step back to.
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "list");
  EXPECT_FALSE(races.back());  // the list: the host goes home
}

TEST_F(RacesAppTest, AResultOfAnEarlierAccountIsDropped) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  ASSERT_TRUE(races.refresh());
  // The switch clears busy() at once although the worker of the first account is still running, so
  // the new account does not have to wait for it.
  races.set_identity(bank::testing::identity("456", bank::testing::OTHER_STEAM_ID));
  EXPECT_TRUE(races.busy().empty());
  // The old job has to reach the server and get time to hand over its result before poll() runs.
  // Without the wait and the sleep, an empty catalog would prove nothing.
  ASSERT_TRUE(bank.server.wait_for_requests(2, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(races.poll());
  EXPECT_TRUE(races.catalog().empty());
  // The new account's own read is used, whatever of the old one is still queued before it.
  bank.server.reply(
      "GET", bank::testing::ACCOUNT_PATH,
      HttpReply::json(bank::testing::account_reply(bank::testing::OTHER_STEAM_ID, "456")));
  ASSERT_TRUE(races.refresh());
  settle();
  EXPECT_EQ(races.catalog().size(), 2u) << races.error();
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
  // The race is opened from a complete record, so the error can come only from the server's reply,
  // where ends_at is gone. The detail then stays empty and is not filled in part.
  races.open_race(race_record(RACE, "Dockside Dash"));
  settle();
  EXPECT_EQ(races.detail(), std::nullopt);
  EXPECT_EQ(races.error(), "Expected a UTC race timestamp.");
}

TEST_F(RacesAppTest, ASavedRequestBringsBackItsRace) {
  // The row is written before the app exists, as if an earlier session had left it. Its path, "/"
  // + race + "/attempts", is what tells the app which race to select.
  RaceHistory(journal)
      .prepare(bank::testing::identity(), "/" + RACE + "/attempts", Json::object());
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  // The identity alone brings the race back, before on_open(). The page is already "detail"
  // although no detail has been loaded yet, so drawing has to cope with that state.
  EXPECT_EQ(races.page(), "detail");
  EXPECT_EQ(races.selected(), RACE);
  ASSERT_TRUE(races.pending());
  races.on_open("races");
  settle();
  draw();
}

class RaceActionsTest : public RacesAppTest {
 protected:
  // Ends with the detail loaded and no job running, which is the state that buying, starting and
  // local testing begin from.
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
    // The snapshot is stamped with the present time, so the position counts as live. After the
    // clock has moved on, a new snapshot is needed.
    host.snapshot_time = clock.monotonic_seconds();
  }
  // One host tick `seconds` later, at (x, y).
  void tick_at(double seconds, double x, double y) {
    // The clock moves first so that the snapshot carries the new time, and poll() comes last so
    // that it sees both. With 0 seconds the call delivers a position without any time passing.
    clock.advance(seconds);
    stand_at(x, y);
    app->poll();
  }
  RacesApp& started() {
    RacesApp& races = with_detail();
    bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/start",
                      HttpReply::json(R"({"status": "active"})"));
    // The player stands on the centre of the start gate, since a start from outside it is refused.
    // The countdown shows its first number only with the next tick.
    stand_at(0, 0);
    races.action("start", Json{{"id", ATTEMPT}});
    settle();
    return races;
  }
  std::int64_t finish_rows() {
    // Reads through a connection of its own, so a row counts only if the app has really written it
    // to the file. The journal must exist with its table, or the query fails.
    store::Connection reader(journal);
    return reader.query_row("SELECT COUNT(*) AS n FROM race_actions WHERE path LIKE '%/finish'")
        ->get<std::int64_t>("n");
  }
  std::string stored_state(const std::string& key) {
    store::Connection reader(journal);
    return reader.query_row("SELECT state FROM race_actions WHERE key = ?", {key})
        ->get<std::string>("state");
  }
};

TEST_F(RaceActionsTest, ADoneBuyLeadsToTheStart) {
  RacesApp& races = with_detail();
  // The first step only opens the confirmation page. Nothing is journalled or sent until
  // confirm().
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
  // The busy cover words the paid action by its kind.
  const host::AppActivity activity = races.activity();
  EXPECT_TRUE(activity.busy);
  EXPECT_EQ(activity.busy_kind, "action");
  EXPECT_EQ(activity.generation, static_cast<long long>(races.generation()));
  // Right after confirm(), before any poll, the receipt is shown and the pending request already
  // has its key. The request is saved before its outcome is known.
  EXPECT_EQ(races.page(), "receipt");
  // The key is copied now because pending() is empty once the action is done.
  const std::string key = races.pending()->key;
  settle();  // the action, then the reload of the race
  settle();
  EXPECT_EQ(stored_state(key), "done");
  EXPECT_EQ(races.pending(), std::nullopt);
  EXPECT_EQ(races.confirmation(), std::nullopt);
  EXPECT_EQ(races.page(), "detail");
  // The wish to lead the player to the start has been used up by the reload: the map is open and
  // the notice shown, so a later reload does not open the map again.
  EXPECT_FALSE(races.start_navigation_pending());
  EXPECT_EQ(host.opened.back(), "maps");
  EXPECT_EQ(host.notices.back(),
            "Attempt purchased · Follow GPS to the start, then open Races to start");
  // The saved body and key went out as stored.
  const auto posts = bank.server.requests();
  const auto post = std::find_if(posts.begin(), posts.end(),
                                 [](const auto& seen) { return seen.method == "POST"; });
  ASSERT_NE(post, posts.end());
  // The header carries the journal row's key, so a repeat of the same saved request can be
  // recognised as the same payment.
  EXPECT_EQ(post->header("Idempotency-Key"), key);
  EXPECT_EQ(post->body, "{}");
}

// A race journal that is no database: the page names the file and what to do instead of "Restart
// before paying" or SQLite's own words, a paid action is refused with the same text, at the
// folded and the unfolded phone's size, and the file is left as it is.
TEST_F(RaceActionsTest, ADamagedJournalIsNamedInsteadOfARestart) {
  const std::filesystem::path file = journal;
  // The file is damaged before the app is made, so its first read of the journal, on
  // set_identity(), already meets it.
  const std::string damaged = test_support::write_damaged_file(file);
  const std::string named = "Could not read the race requests file races.sqlite3 in " +
                            journal.parent_path().string() +
                            ". No race request can be made while it cannot be read. Report this "
                            "through Settings \u2192 Report a problem.";
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  EXPECT_EQ(races.error(), named);  // not "Could not read saved race requests. Restart ..."
  // Browsing goes on without the journal: the race still loads, and only the paid step below is
  // refused.
  races.open_race(race_record(RACE, "Dockside Dash"));
  settle();
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    host.screen.configure({"-width", width, "-height", height});
    // Each size starts again from the detail page. The back() at the end of the loop leaves the
    // confirmation, so the next round can buy again.
    ASSERT_TRUE(races.action("buy"));
    // Without a journal row no paid request may go out, so confirm() fails before any POST. The
    // check after the loop covers both rounds.
    EXPECT_FALSE(races.confirm());
    EXPECT_EQ(races.error(), named);  // not "file is not a database"
    races.show(host.screen, width, height);
    interp.update();
    test_support::expect_folder_kept_whole(interp, ".screen",
                                           journal.parent_path().filename().string(), named);
    save_screen(look);
    races.back();
  }
  const auto requests = bank.server.requests();
  EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                           [](const auto& seen) { return seen.method == "POST"; }));
  EXPECT_EQ(test_support::read_text_file(file), damaged);
}

TEST_F(RaceActionsTest, AStartNeedsTheStartGateAndArmsTheCountdown) {
  RacesApp& races = with_detail();
  const Json attempt{{"id", ATTEMPT}, {"status", "purchased"}};
  // The start gate is at (0, 0) with radius 25, so a distance of 40 is outside and one of exactly
  // 25 is still inside.
  stand_at(40, 0);
  EXPECT_FALSE(races.action("start", attempt));
  EXPECT_EQ(races.error(), "Go to the start marker with a live position before starting.");
  stand_at(25, 0);  // on the circle counts
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/start",
                    HttpReply::json(R"({"status": "active"})"));
  ASSERT_TRUE(races.action("start", attempt));
  settle();
  EXPECT_EQ(races.run_attempt(), ATTEMPT);
  // The server's "active" reply arms the run but does not start the timer; the countdown comes
  // first.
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
  // The payment is unresolved, so the row stays pending with its key. Dropping it would lose the
  // reference that the message asks the player to keep.
  ASSERT_TRUE(races.pending());
  settle();
  // The test's clock has not moved since the reply, so the waiting time before a retry cannot have
  // passed.
  EXPECT_FALSE(races.retry());
  EXPECT_EQ(races.error(), "Wait a moment before retrying the saved request.");
}

TEST_F(RaceActionsTest, ARejectedPublicationReturnsToTheBuilder) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  bank.server.reply("POST", RACES_PATH, HttpReply::json(R"({"message": "Course refused"})", 422));
  // An empty path marks a publication: the request goes to the races path itself and not to one
  // race below it. Stepping back or being refused then leads to the builder instead of a detail
  // page.
  races.ask_confirmation({"", Json{{"name", "Loop"}}, "Publish Loop?", "Pay 1,000 coins."});
  ASSERT_TRUE(races.confirm());
  settle();
  EXPECT_EQ(races.page(), "create");
  EXPECT_EQ(races.error(), "Course refused");
  // A 422 is a final answer, so nothing is left to retry. The player can change the course and
  // publish it as a new request.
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
  // The service accepted the publication and only its reference is unusable, so the row is "done"
  // and will not be sent again. Treating it as failed could lead to a second payment.
  EXPECT_EQ(stored_state(key), "done");
}

TEST_F(RaceActionsTest, ALiveRunFromSnapshotsToOneFinishRow) {
  RacesApp& races = started();
  ASSERT_TRUE(races.arming());
  const std::string finish = RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/finish";
  bank.server.reply(
      "POST", finish,
      HttpReply::json(Json{
          {"status", "complete"}, {"race_id", RACE}, {"attempt_id", ATTEMPT}, {"elapsed_ms", 3000}}
                          .dump()));
  // The countdown begins with this tick. At 0 s it shows 3, after 2 s it shows 1, and the tick at
  // 3 s starts the run.
  tick_at(0, 0, 0);
  EXPECT_EQ(races.timer_text(), "3");
  tick_at(1, 0, 0);
  tick_at(1, 0, 0);
  EXPECT_EQ(races.timer_text(), "1");
  tick_at(1, 0, 0);  // GO: the run starts at the start gate
  ASSERT_TRUE(races.run());
  // GO stays up for 1.2 seconds from the tick that started the run. Both sides are computed from
  // the same clock value, so an exact comparison holds.
  EXPECT_EQ(races.go_until(), clock.monotonic_seconds() + 1.2);
  EXPECT_EQ(races.progress_text(), "Lap 1/1 · Next: checkpoint 1");
  draw();
  save_screen("running");
  races.poll();  // the same snapshot again counts nothing
  // Gate 0 counted at GO, so the next index is 1 and must stay there: a snapshot already seen must
  // not advance the run.
  EXPECT_EQ(races.run()->next(), 1U);
  // The remaining gates follow one second apart, so the run takes 3 seconds from GO and the notice
  // reads 00:03.000. The countdown is not part of the time.
  tick_at(1, 500, 0);
  tick_at(1, 500, 500);
  EXPECT_EQ(races.progress_text(), "Lap 1/1 · Next: finish");
  tick_at(1, 0, 500);
  EXPECT_EQ(host.notices.back(), "Course complete · 00:03.000 · Saving result");
  // The row exists within the tick that reached the last gate, before any job has ended.
  EXPECT_EQ(finish_rows(), 1);
  settle();
  settle();
  races.poll();
  // Further ticks at the finish must not write a second row; one finish is one request.
  EXPECT_EQ(finish_rows(), 1);
  // The attempt is let go only after the server confirmed it, which the acknowledged flag in the
  // journal records.
  EXPECT_EQ(races.run_attempt(), std::nullopt);
  const auto saved = RaceHistory(journal).finishes(bank::testing::identity(), RACE);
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
  // Tk gives every new canvas item a new id, so equal ids show that the box was kept and not drawn
  // again. The overlay key is compared to decide that.
  EXPECT_EQ(host.screen.find_withtag("race_overlay"), items);
  tick_at(3, 0, 0);
  EXPECT_NE(races.overlay_key()->find("|GO|"), std::string::npos);
  // 1.5 seconds is longer than the 1.2 seconds GO stays up, so the box has changed to the lap
  // text. Gate 1 is passed in the same tick, which makes checkpoint 2 the next one.
  tick_at(1.5, 500, 0);
  EXPECT_NE(races.overlay_key()->find("|Lap 1/1 · Checkpoint 2"), std::string::npos);
  save_screen("lap");
  host.page = "races";
  races.draw_overlay();
  EXPECT_TRUE(host.screen.find_withtag("race_overlay").empty());
  // The key goes together with the items. If it stayed, the return to the map would look unchanged
  // and the box would not be drawn.
  EXPECT_EQ(races.overlay_key(), std::nullopt);
}

// The box before any run: a bought attempt leads the GPS to the start. It takes the size Tk gave
// the phone's placed screen (which keeps its configured size), folded and unfolded, and a click on
// it opens the races app.
TEST_F(RaceActionsTest, TheRaceBoxLeadsToTheStartAtTheScreensPlacedSize) {
  RacesApp& races = with_detail();
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts",
                    HttpReply::json(Json{{"status", "purchased"}, {"attempt_id", ATTEMPT}}.dump()));
  ASSERT_TRUE(races.action("buy"));
  ASSERT_TRUE(races.confirm());
  settle();
  settle();
  ASSERT_EQ(host.page, "maps");
  // There is no run here, so the box can come only from the destination the app handed to the GPS
  // after the purchase.
  ASSERT_EQ(races.run_attempt(), std::nullopt);
  ASSERT_NE(races.nav_destination(), nullptr);
  // The window must be larger than the largest placed size, 700 by 720, or the click on the
  // unfolded box could fall outside the visible area.
  interp.call({"wm", "geometry", ".", "720x740"});
  host.screen.configure({"-bg", "#24392e"});  // a dark map under the box, for the screens
  // place gives the canvas a new actual size while its -width and -height options stay at 360 and
  // 640. The update before draw_overlay() lets Tk apply that size first.
  const auto place = [&](int width, int height) {
    interp.call(
        {"place", host.screen.path(), "-x", 0, "-y", 0, "-width", width, "-height", height});
    interp.update();
    races.draw_overlay();
    interp.update();
  };
  // Returns the corners of the box's first rectangle, or an empty list when no box is drawn, so a
  // lost box fails the comparison.
  const auto banner = [&] {
    for (tk::ItemId item : host.screen.find_withtag("race_overlay")) {
      if (host.screen.type(item) == "rectangle") return host.screen.coords(item);
    }
    return tk::Coords{};
  };
  struct Size {
    int width, height;
    tk::Coords box;
    const char* screen;
  };
  // The box keeps a margin of 8 on both sides, so its right edge is 218 - 8 = 210 and 700 - 8 =
  // 692. It is 42 high at both sizes.
  for (const Size& size : {Size{218, 420, {8, 84, 210, 126}, "race_box_folded"},
                           Size{700, 720, {8, 95, 692, 137}, "race_box_unfolded"}}) {
    place(size.width, size.height);
    ASSERT_TRUE(races.overlay_key()) << size.screen;
    EXPECT_NE(races.overlay_key()->find("|Race start \u00b7 Tap to open Races"), std::string::npos);
    EXPECT_EQ(banner(), size.box) << size.screen;
    save_screen(size.screen);
  }
  // A canvas passes a click to the item under the pointer, which it works out on motion, so the
  // motion has to come first. The point (300, 110) lies inside the unfolded box, the last one
  // drawn.
  tk::event_generate(host.screen, "<Motion>", {"-x", 300, "-y", 110});
  tk::event_generate(host.screen, "<ButtonPress-1>", {"-x", 300, "-y", 110, "-button", 1});
  interp.update();
  EXPECT_EQ(host.opened.back(), "races");

  // The user picks another target: the app no longer leads, and the box goes.
  host.page = "maps";
  const auto own = std::make_shared<api::Destination>();
  own->id = "mine";
  own->label = "Mine";
  gps->select_destination(own);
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
  // The slow reply keeps the "detail" job running while the last gate is reached, so the finish
  // cannot be sent at that moment.
  stalled.delay = std::chrono::milliseconds(1500);
  bank.server.reply("GET", RACES_PATH + "/" + RACE, stalled);
  ASSERT_TRUE(races.refresh());
  tick_at(1, 0, 500);
  ASSERT_TRUE(races.run()->finished());
  EXPECT_EQ(races.busy(), "detail");
  EXPECT_EQ(finish_rows(), 1);  // saved before anything could be sent
  races.close();
  // The finish outlives the app's close as a pending row, so a later session can still send the
  // result.
  EXPECT_EQ(RaceHistory(journal).pending(bank::testing::identity())->path,
            "/" + RACE + "/attempts/" + ATTEMPT + "/finish");
}

TEST_F(RaceActionsTest, ALocalTestSendsNothing) {
  RacesApp& races = with_detail();
  // Loading the detail has already made requests, so the test compares with this count and not
  // with zero.
  const std::size_t before = bank.server.requests().size();
  ASSERT_TRUE(races.test_locally());
  EXPECT_EQ(host.notices.back(),
            "Local test · Follow GPS to the start · No charge or submitted result");
  EXPECT_FALSE(races.action("buy"));
  EXPECT_EQ(races.error(), "Exit local testing before using paid race actions.");
  // The countdown takes 3 seconds and the three gates after GO take 2 seconds each, which gives 6
  // seconds.
  tick_at(0, 0, 0);
  tick_at(3, 0, 0);
  tick_at(2, 500, 0);
  tick_at(2, 500, 500);
  tick_at(2, 0, 500);
  EXPECT_EQ(host.notices.back(), "Local test complete · 00:06.000");
  EXPECT_EQ(races.test_result(RACE), 6.0);
  // Test mode stays on after the run has ended, so paid actions remain refused until the player
  // leaves it.
  EXPECT_TRUE(races.test_mode());
  EXPECT_EQ(races.run(), std::nullopt);
  EXPECT_EQ(bank.server.requests().size(), before);
  // The file check comes first because finish_rows() queries a table that does not exist when
  // nothing was ever journalled.
  EXPECT_FALSE(std::filesystem::exists(journal) && finish_rows() > 0);
  draw();
}

TEST_F(RaceActionsTest, BackFromAConfirmation) {
  RacesApp& races = with_detail();
  races.action("buy");
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "detail");
  // The confirmation's path decides where back() leads: the purchase above has one and returns to
  // the race, while an empty path returns to the builder.
  races.ask_confirmation({"", Json::object(), "Publish?", ""});
  EXPECT_TRUE(races.back());
  EXPECT_EQ(races.page(), "create");
  EXPECT_EQ(races.confirmation(), std::nullopt);
}

}  // namespace
}  // namespace wendral::races

// ---- The screen, the builder, the race map and the GPS guidance ----

namespace wendral::races {
namespace {

// Every widget under `root` (itself included), depth first in Tk's child order.
std::vector<tk::Widget> widget_tree(tk::Interp& interp, const std::string& root) {
  // The root is entry 0 and each child is followed by everything below it, so an index into the
  // list depends on how the page is built.
  std::vector<tk::Widget> found{tk::Widget(interp, root)};
  for (const tk::Obj& child : interp.call({"winfo", "children", root}).to_list()) {
    for (tk::Widget& below : widget_tree(interp, child.to_string())) found.push_back(below);
  }
  return found;
}

class RaceScreenTest : public RaceActionsTest {
 protected:
  RaceScreenTest() {
    // The calibration spreads 400000 by 200000 game units over a picture of 1024 by 512 pixels.
    // Its centre pixel (512, 256) therefore stands for (200000, 100000).
    host.configuration["calibration"] = Json{{"horizontal_axis", "x"},
                                             {"vertical_axis", "y"},
                                             {"left", 0},
                                             {"right", 400000},
                                             {"top", 0},
                                             {"bottom", 200000}};
    cv::Mat picture(512, 1024, CV_8UC3, cv::Scalar(38, 70, 52));
    cv::circle(picture, {512, 256}, 120, cv::Scalar(40, 90, 160), -1);
    maps.base = std::make_shared<const cv::Mat>(picture);
    maps.configuration = host.configuration;
    host.map_image = maps.base;
    host.taxi_maps = &maps;
  }
  // The texts of the labels and buttons on the page, in page order.
  std::vector<std::string> texts() {
    std::vector<std::string> shown;
    // No page has been built before the first show(), so the list is empty and shows() is false
    // for every text.
    if (!app->body()) return shown;
    for (const tk::Widget& widget : widget_tree(interp, app->body()->path())) {
      const std::string kind = interp.call({"winfo", "class", widget.path()}).to_string();
      if (kind == "Label" || kind == "Button") shown.push_back(widget.cget("-text").to_string());
    }
    return shown;
  }
  bool shows(const std::string& text) {
    const std::vector<std::string> shown = texts();
    // The whole text of a widget has to match, line breaks and numbers included; a part of it is
    // not found.
    return std::find(shown.begin(), shown.end(), text) != shown.end();
  }
  std::optional<tk::Widget> button_named(const std::string& text) {
    for (const tk::Widget& widget : app->buttons()) {
      if (widget.cget("-text").to_string() == text) return widget;
    }
    return std::nullopt;
  }

  // Supplies the map picture and its calibration without extra layers, roads or a grid. The
  // generation stays at 1, so a changed picture can be noticed only from the image itself.
  class Maps final : public map::TaxiMapHost {
   public:
    map::SharedImage source_image() const override { return base; }
    map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
    int map_generation() const override { return 1; }
    bool roads_shown() const override { return false; }
    bool grid_shown() const override { return false; }
    const core::Json& config() const override { return configuration; }
    map::SharedImage base;
    core::Json configuration;
  };
  Maps maps;
};

// Quitting while a paid action is in flight: the app goes while its worker waits for the reply,
// and the row it sent stays pending with its saved key and no outcome. The next start brings the
// saved request back and sends it again under that key; the first send's late reply comes after
// the row is final and changes nothing.
TEST_F(RaceScreenTest, QuittingMidActionLeavesThePendingRowForTheNextStart) {
  const api::PlayerIdentity player = bank::testing::identity();
  // The latch and the counter are shared with the handler, which runs for the server and may still
  // be waiting when the test body is left.
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  // Opens the latch when the test is left early through a failed ASSERT, so the handler and the
  // worker behind it do not wait for ever.
  const test_support::OpenAtExit release(held);
  bank.server.handle("POST", RACES_PATH + "/" + RACE + "/attempts", [held, posts](const auto&) {
    // The counter gives each POST its own number. The first is held until the latch opens and then
    // answered with 503, while the retry gets its reply at once.
    if (++*posts == 1) {
      held->wait();
      return HttpReply::json(R"({"error": "late"})", 503);
    }
    return HttpReply::json(Json{{"status", "purchased"}, {"attempt_id", ATTEMPT}}.dump());
  });
  with_detail();
  ASSERT_TRUE(app->action("buy"));
  ASSERT_TRUE(app->confirm());
  // The app may go only after the first send has reached the server, otherwise the test would not
  // cover a request in flight.
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
  const std::string key = app->pending()->key;

  app->close();
  app.reset();
  // The row is read after the app is gone. Closing must neither invent an outcome nor drop the
  // request, because the server may have accepted it.
  const std::vector<RaceAction> left = RaceHistory(journal).pending_actions(player);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].key, key);
  EXPECT_EQ(left[0].path, "/" + RACE + "/attempts");
  EXPECT_EQ(left[0].body, "{}");
  EXPECT_EQ(left[0].state, "pending");
  EXPECT_EQ(left[0].response, std::nullopt);
  EXPECT_EQ(left[0].message, "");

  RacesApp& next = make();
  next.set_identity(player);
  EXPECT_EQ(next.page(), "detail");
  EXPECT_EQ(next.selected(), RACE);
  ASSERT_TRUE(next.pending());
  EXPECT_EQ(next.pending()->key, key);
  draw();
  save_screen("next_start");
  EXPECT_TRUE(shows("Saved race request \u00b7 attempts"));
  EXPECT_TRUE(
      shows("This request is unresolved. You can still browse races and abandon an attempt."));
  EXPECT_TRUE(shows(key));
  const std::optional<tk::Widget> retry = button_named("Retry saved request");
  ASSERT_TRUE(retry);
  // Pressing the widget covers the button's own command and state: Tk ignores invoke on a disabled
  // button.
  retry->call({"invoke"});
  settle();  // the action, then the reload of the race
  settle();
  EXPECT_EQ(*posts, 2);
  EXPECT_EQ(stored_state(key), "done");
  EXPECT_EQ(next.pending(), std::nullopt);
  for (const auto& request : bank.server.requests()) {
    if (request.method != "POST") continue;
    // Both sends, the held one and the retry, carry the same key and body, so they count as one
    // purchase.
    EXPECT_EQ(request.header("Idempotency-Key"), key);
    EXPECT_EQ(request.body, "{}");
  }

  // Only now, with the row already final, is the first send answered. Its worker has to end before
  // the row is read, or the late reply might not have been handled yet.
  held->count_down();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the first send ended";
  store::Connection reader(journal);
  const auto row = reader.query_row("SELECT state, response, message FROM race_actions");
  EXPECT_EQ(row->get<std::string>("state"), "done");
  EXPECT_EQ(row->get<std::string>("message"), "");
  EXPECT_NE(row->get<std::optional<std::string>>("response"), std::nullopt);
  // The retry reused the saved row, so quitting in the middle and sending twice still leave one
  // request in the journal.
  EXPECT_EQ(reader.query_row("SELECT COUNT(*) AS n FROM race_actions")->get<std::int64_t>("n"), 1);
}

TEST_F(RaceScreenTest, TheScreenIsRebuiltOnlyWhenWhatShapesItChanges) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.on_open("races");
  settle();
  draw();
  // A rebuilt page gets a new widget path, so comparing paths shows whether the page was kept.
  const std::string body = races.body()->path();
  EXPECT_EQ(races.scale(), 0.9);  // 360 px is below the smallest scale
  EXPECT_TRUE(shows("Dockside Dash"));
  EXPECT_TRUE(shows("250 coins / attempt \u00b7 Pot 12500"));
  draw();
  EXPECT_EQ(races.body()->path(), body);  // unchanged: nothing rebuilt
  races.show(host.screen, 660, 640);
  EXPECT_DOUBLE_EQ(races.scale(), 1.2);
  EXPECT_NE(races.body()->path(), body);

  // The filter reloads the list; while it loads every action button is off, the way back is not.
  ASSERT_TRUE(button_named("Show finished"));
  button_named("Show finished")->call({"invoke"});
  EXPECT_EQ(races.filter(), "finished");
  EXPECT_EQ(races.status_label()->cget("-text").to_string(), "Loading races\u2026");
  // Counts the accent-coloured buttons that the loop checked, so the check on their disabled look
  // cannot pass by finding none.
  int filled = 0;
  for (const tk::Widget& widget : races.buttons()) {
    EXPECT_EQ(widget.cget("-state").to_string(), "disabled") << widget.cget("-text").to_string();
    if (widget.cget("-bg").to_string() == ACCENT) {
      test_support::expect_readable_disabled(widget);
      ++filled;
    }
  }
  EXPECT_GT(filled, 0);
  save_screen("loading");
  settle();
  // The loaded list reaches the widgets only with the next show(). The same width is passed again
  // so that the scale stays at 1.2.
  races.show(host.screen, 660, 640);
  EXPECT_TRUE(shows("Show open"));
  EXPECT_EQ(button_named("Show open")->cget("-state").to_string(), "normal");
  save_screen("list");
}

TEST_F(RaceScreenTest, TheWheelScrollsThePageButZoomsTheMap) {
  RacesApp& races = with_detail();
  draw();
  interp.update();
  const tk::Canvas scroller = *races.scroller();
  // The first value of yview is the part of the page above the visible area, from 0 to 1, so it is
  // 0 at the top.
  const auto top = [&] { return scroller.call({"yview"}).to_list()[0].to_double(); };
  const tk::Widget heading = widget_tree(interp, races.body()->path())[2];
  // A delta of 120 is one notch and a negative one scrolls down. The event goes to a widget inside
  // the page, which shows that the wheel works over the content and not just over the scroller.
  tk::event_generate(heading, "<MouseWheel>", {"-delta", -120});
  const double scrolled = top();
  EXPECT_GT(scrolled, 0.0);
  tk::event_generate(heading, "<MouseWheel>", {"-delta", 60});  // less than a notch: nothing
  EXPECT_EQ(top(), scrolled);
  const double scale = races.camera().scale;
  tk::event_generate(*races.map_widget(), "<MouseWheel>", {"-delta", 120, "-x", 50, "-y", 50});
  // One notch upwards enlarges the map by a factor of 1.2, while the page under it stays where it
  // was.
  EXPECT_NEAR(races.camera().scale, scale * 1.2, 1e-9);
  EXPECT_EQ(top(), scrolled);
}

TEST_F(RaceScreenTest, TheDetailPageFollowsTheRaceAndItsAttempts) {
  RacesApp& races = with_detail();
  draw();
  save_screen("detail");
  EXPECT_TRUE(shows("Buy attempt \u00b7 250 coins"));
  EXPECT_TRUE(shows("GPS to start checkpoint"));
  // The time is the attempt's elapsed_ms: 91500 ms is 1 minute and 31.5 seconds.
  EXPECT_TRUE(shows("complete \u00b7 01:31.500"));  // confirmed: the plain row
  EXPECT_TRUE(shows("Your attempts (1)"));
  // The record names neither laps nor an attempt limit, so the page shows 1 lap and a question
  // mark.
  EXPECT_TRUE(
      shows("Pot 12500 coins \u00b7 Entry 250 coins\ncheckpoint \u00b7 1 lap(s) \u00b7 "
            "Limit ? attempts"));

  // Past its closing time an open race offers no paid action, and says when it closed.
  Json closed = race_record(RACE, "Dockside Dash");
  // The server's time is now a day past ends_at while the status still says "open", so the closing
  // time alone has to hide the actions. The purchased attempt is there because it would otherwise
  // offer a start and an abandon button.
  closed["server_now"] = "2026-12-21T12:00:00.000Z";
  closed["attempts"] = Json::array({{{"id", ATTEMPT}, {"status", "purchased"}}});
  bank.server.reply("GET", RACES_PATH + "/" + RACE, HttpReply::json(closed.dump()));
  races.refresh();
  settle();
  draw();
  EXPECT_FALSE(shows("Buy attempt \u00b7 250 coins"));
  EXPECT_FALSE(shows("GPS to start checkpoint"));
  EXPECT_FALSE(shows("Start countdown"));
  EXPECT_FALSE(shows("Abandon attempt"));
  EXPECT_TRUE(shows("open \u00b7 Closes 2026-12-20T12:00:00.000Z"));
}

TEST_F(RaceScreenTest, TheBuilderChecksEachCheckpointAsItIsAdded) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.create();
  EXPECT_EQ(races.page(), "create");
  EXPECT_TRUE(host.unfolded);  // the builder wants the whole phone
  struct Case {
    const char* radius;
    std::optional<double> gate;
  };
  // The field is in metres and the gate is stored in game units at 100 to the metre, so 25 becomes
  // 2500. Both limits, 1 and 1000, are allowed and spaces around the number are ignored. "nan" and
  // "inf" have to be refused as well, though they can be read as numbers.
  for (const Case& c :
       {Case{"25", 2500.0}, Case{" 30 ", 3000.0}, Case{"1", 100.0}, Case{"1000", 100000.0},
        Case{"0.5", std::nullopt}, Case{"1000.5", std::nullopt}, Case{"nan", std::nullopt},
        Case{"inf", std::nullopt}}) {
    races.set_form_text("radius", c.radius);
    const std::size_t before = races.points().size();
    EXPECT_EQ(races.add_point(1000, 2000), c.gate.has_value()) << c.radius;
    if (c.gate) {
      EXPECT_EQ(races.points().back()["radius"].get<double>(), *c.gate) << c.radius;
      EXPECT_EQ(races.error(), "");
    } else {
      EXPECT_EQ(races.points().size(), before);
      EXPECT_EQ(races.error(), "Use a checkpoint radius from 1 to 1,000 metres.") << c.radius;
    }
  }
  // A valid radius has to be back before the loop: with the last one, "inf", add_point() would
  // refuse every gate and the loop would never end.
  races.set_form_text("radius", "25");
  while (races.points().size() < MAX_COURSE_POINTS) races.add_point(1000, 2000);
  EXPECT_FALSE(races.add_point(1000, 2000));
  EXPECT_EQ(races.error(), "The course limit is 200 checkpoints.");
  races.set_form_text("radius", "0");  // the radius is judged first
  races.add_point(1000, 2000);
  EXPECT_EQ(races.error(), "Use a checkpoint radius from 1 to 1,000 metres.");
  // Undo makes room for one more gate, which the last add_point() below uses. It leaves the
  // earlier message standing.
  races.undo();
  EXPECT_EQ(races.error(), "Use a checkpoint radius from 1 to 1,000 metres.");  // undo says nothing
  races.set_form_text("radius", "25");
  EXPECT_TRUE(races.add_point(1000, 2000));

  races.set_form_text("coordinates", "not a place");
  races.paste();
  EXPECT_EQ(races.error(), "Use X, Y[, Z], X Y [Z], or {X=... Y=... Z=...|P=... Y=... R=...}.");
  // No snapshot has been given in this test, so there is no position that could be added.
  races.add_current();
  EXPECT_EQ(races.error(), "Waiting for your live position.");
}

TEST_F(RaceScreenTest, ReviewTurnsTheFormIntoAConfirmedPublication) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  races.create();
  EXPECT_EQ(races.point_text(), "No checkpoints yet.");
  // Coordinates are listed as whole numbers with separators, so 123456.5 shows as 123,456 and
  // -98765.2 as -98,765. The sector is worked out from the full values.
  races.add_point(123456.5, -98765.2);
  races.add_point(223456.5, -98765.2);
  const std::string sector = map::whatsector(123456.5, -98765.2);
  EXPECT_EQ(races.point_text().substr(0, races.point_text().find('\n')),
            "1. " + sector + " \u00b7 123,456, -98,765");

  // The laps field shows only for circuits but is checked for every type.
  races.cycle_type();
  EXPECT_EQ(races.form_text("type"), "checkpoint");
  races.set_form_text("laps", "0");
  // The spaces are removed for the title of the confirmation only. The form keeps the text as
  // typed, which the check after back() relies on.
  races.set_form_text("name", "  Harbour Sprint ");
  EXPECT_FALSE(races.review_create());
  EXPECT_EQ(races.error(), "Use 1–1,000 attempts and 1–100 laps.");
  races.set_form_text("laps", "1");
  races.cycle_type();
  races.cycle_type();
  EXPECT_EQ(races.form_text("type"), "point_to_point");
  draw();
  EXPECT_TRUE(shows("Type: point to point"));
  save_screen("builder");

  // The review only prepares the confirmation. The course and the form stay as they are until the
  // payment is confirmed, so cancelling loses nothing.
  ASSERT_TRUE(races.review_create());
  EXPECT_EQ(races.page(), "confirm");
  EXPECT_EQ(races.confirmation()->path, "");
  EXPECT_EQ(races.confirmation()->title, "Publish Harbour Sprint?");
  EXPECT_EQ(races.confirmation()->message,
            "Pay 1,000 coins into the prize pot. Entry costs 1,000 per attempt. Funding is not "
            "refunded.");
  draw();
  EXPECT_TRUE(shows("Confirm payment"));
  EXPECT_TRUE(races.back());  // cancel: the builder as it was
  EXPECT_EQ(races.page(), "create");
  EXPECT_EQ(races.points().size(), 2U);
  EXPECT_EQ(races.form_text("name"), "  Harbour Sprint ");

  // Another account starts with an empty course and its own texts; the numbers stay.
  races.set_form_text("coordinates", "1 2");
  races.set_form_text("buy_in", "500");
  // The course, the name and the coordinates belong to the account that entered them and must not
  // show up under another one.
  races.set_identity(bank::testing::identity("76561198000000999"));
  EXPECT_TRUE(races.points().empty());
  EXPECT_EQ(races.form_text("name"), "");
  EXPECT_EQ(races.form_text("coordinates"), "");
  EXPECT_EQ(races.form_text("buy_in"), "500");
}

TEST_F(RaceScreenTest, TheBuilderMapAddsAClickAndPansADrag) {
  RacesApp& races = make();
  races.set_identity(bank::testing::identity());
  // Both sources of the picture are emptied, so the map has nothing to render and must draw no
  // markers at positions it cannot work out.
  host.map_image.reset();
  maps.base.reset();
  races.create();
  draw();
  races.draw_map();
  EXPECT_EQ(races.map_key(), "loading");
  EXPECT_TRUE(races.map_widget()->find_withtag("markers").empty());

  cv::Mat picture(512, 1024, CV_8UC3, cv::Scalar(38, 70, 52));
  maps.base = std::make_shared<const cv::Mat>(picture);
  host.map_image = maps.base;
  races.poll();  // the next tick renders the fitted map
  ASSERT_TRUE(races.map_key());
  EXPECT_NE(*races.map_key(), "loading");
  EXPECT_EQ(races.map_widget()->find_withtag("base").size(), 1U);

  // A press and release within 4 px adds a gate where it was released.
  const map::Point2 centre = races.camera().project(512, 256);
  races.map_press(centre.x, centre.y);
  races.map_motion(centre.x + 2, centre.y + 2);
  races.map_release(centre.x + 2, centre.y + 2);
  ASSERT_EQ(races.points().size(), 1U);
  // The centre is x = 200000. The tolerance covers the 2 pixels between press and release, since
  // one pixel of the picture is already about 390 units wide.
  EXPECT_NEAR(races.points()[0]["x"].get<double>(), 200000, 5000);
  EXPECT_EQ(races.map_widget()->find_withtag("markers").size(), 2U);  // circle and number

  // A drag pans and adds nothing; a release without a press adds nothing either.
  const double offset = races.camera().offset.x;
  // A movement of 5 pixels is over the limit of 4, so it is a drag: the offset moves by the same 5
  // pixels and no gate is added.
  races.map_press(centre.x, centre.y);
  races.map_motion(centre.x + 5, centre.y);
  races.map_release(centre.x + 5, centre.y);
  EXPECT_NEAR(races.camera().offset.x, offset + 5, 1e-9);
  races.map_release(centre.x, centre.y);
  EXPECT_EQ(races.points().size(), 1U);

  races.add_point(250000, 100000);
  races.add_point(250000, 150000);
  races.set_form_text("type", "circuit");
  races.map_markers();
  const auto lines = races.map_widget()->find_withtag("markers");
  const auto line = std::find_if(lines.begin(), lines.end(), [&](tk::ItemId item) {
    return races.map_widget()->type(item) == "line";
  });
  ASSERT_NE(line, lines.end());
  // Four points of two numbers each: the three gates and then the first one again, because a
  // circuit ends where it starts.
  EXPECT_EQ(races.map_widget()->coords(*line).size(), 8U);  // the loop back to marker 1
  races.scroller()->call({"yview", "moveto", 0.45});
  interp.update();
  save_screen("builder map");
}

// The GPS's targets are the subject; the fake host draws no map for them to show on.
TEST_F(RaceScreenTest, TheGpsLeadsThroughTheRaceUntilTheUserChoosesElsewhere) {
  save_no_screen();
  RacesApp& races = with_detail();
  races.navigate();
  EXPECT_EQ(host.opened.back(), "maps");
  const gps::DestinationPtr start = gps->state().destination;
  ASSERT_TRUE(start);
  // The id joins the race id and the index of the gate, so gate 0 is the start.
  EXPECT_EQ(start->id, "race-" + RACE + "-0");
  EXPECT_EQ(start->label, "Race start \u00b7 Dockside Dash");
  EXPECT_EQ(start->name, "Race start");
  // The same object is destination and waypoint, and the pointers are compared, not just their
  // contents.
  EXPECT_EQ(gps->state().waypoint, start);

  // A started run advances the target gate by gate; the last gate of a checkpoint race is the
  // finish.
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts/" + ATTEMPT + "/start",
                    HttpReply::json(R"({"status": "active"})"));
  stand_at(0, 0);
  races.action("start", Json{{"id", ATTEMPT}});
  settle();
  tick_at(0, 0, 0);
  tick_at(3, 0, 0);  // GO
  // The start gate counts at GO, so the target moves to gate 1 in the same tick. Gate 3, the last
  // one, is named the finish.
  EXPECT_EQ(gps->state().destination->name, "Race checkpoint 1");
  tick_at(1, 500, 0);
  EXPECT_EQ(gps->state().destination->name, "Race checkpoint 2");
  tick_at(1, 500, 500);
  EXPECT_EQ(gps->state().destination->name, "Race finish");

  // The user picks another target: the run neither moves it nor clears it at the finish.
  const auto own = std::make_shared<api::Destination>();
  own->id = "mine";
  own->label = "Mine";
  gps->select_destination(own);
  tick_at(1, 0, 500);
  ASSERT_TRUE(races.run()->finished());
  EXPECT_EQ(gps->state().destination, own);
  // The app has given up its own target, so it no longer counts the GPS as led by the race and
  // leaves the user's choice alone.
  EXPECT_EQ(races.nav_destination(), nullptr);

  // Without the races app available nothing is handed over, but the map still opens.
  host.available = false;
  // The earlier entries are cleared so that the last one checked below can come only from this
  // call to navigate().
  host.opened.clear();
  races.navigate();
  EXPECT_EQ(gps->state().destination, own);
  EXPECT_EQ(host.opened.back(), "maps");
}

}  // namespace
}  // namespace wendral::races
