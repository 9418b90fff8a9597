#include "casino/casino_online.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "casino_test_support.h"
#include "core/app_info.h"
#include "core/json_text.h"
#include "core/worker.h"
#include "overlay/phone_activity.h"
#include "store/connection.h"
#include "support/damaged_file.h"
#include "support/path_labels.h"
#include "support/phone_screens.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/latch.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"

namespace wendral::casino {
namespace {

using core::Json;
using test_support::HttpReply;
using namespace testing;

class CasinoHost : public wendral::testing::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;
  int homes = 0;
  void phone_home() override { ++homes; }
};

class RecordingSound : public RouletteSound {
 public:
  bool play(std::string_view cue) override {
    cues.emplace_back(cue);
    return true;
  }
  void configure(int volume, bool muted) override { settings.emplace_back(volume, muted); }
  std::vector<std::string> cues;
  std::vector<std::pair<int, bool>> settings;
};

const Json ACCOUNT = {{"balance", 12500}, {"test_mode", false}};
const Json TABLE = {{"table_id", "blackjack-1"}, {"test_mode", false}};

class OnlineCasinoTest : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  OnlineCasinoTest() {
    interp.call({"wm", "geometry", ".", "600x700"});
    host.screen = tk::Canvas::create(
        interp, ".phone",
        {"-width", 600, "-height", 700, "-highlightthickness", 0, "-bg", "black"});
    tk::pack(host.screen);
    host.credentials = api::credential_store_reader(casino.store);
    host.saved_state = {{"casino_ui_beta_ack", std::string(core::app_info::APP_VERSION)}};
    interp.update();
  }
  OnlineCasinoApp& make_app() {
    app = std::make_unique<OnlineCasinoApp>(
        host, OnlineCasinoOptions{.clock = &clock, .journal = journal, .sound = &sound});
    return *app;
  }
  void sign_in() { app->set_identity(identity()); }
  void show(int width = 600, int height = 700) {
    app->show(host.screen, width, height);
    interp.update();
  }
  // Waits for the running requests' results and applies them.
  bool settle() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool changed = false;
    while ((app->busy() || app->reading()) && std::chrono::steady_clock::now() < until) {
      changed = app->poll() || changed;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    interp.update();
    return changed;
  }
  void serve_reads(Json account = ACCOUNT, Json table = TABLE) {
    casino.casino("GET", "account", HttpReply::json(account.dump()));
    casino.casino(
        "GET", "tables",
        HttpReply::json(
            Json{{"tables", {{{"table_id", "blackjack-1"}, {"name", "Table 1"}, {"occupied", 2}}}}}
                .dump()));
    casino.casino("GET", "tables/blackjack-1", HttpReply::json(table.dump()));
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    collect(app->frame()->path(), out);
    return out;
  }
  void collect(const std::string& path, std::vector<std::string>& out) {
    const std::string kind = interp.call({"winfo", "class", path}).to_string();
    if (kind == "Label" || kind == "Button") {
      out.push_back(interp.call({path, "cget", "-text"}).to_string());
    }
    for (const std::string& child : interp.call({"winfo", "children", path}).to_string_list()) {
      collect(child, out);
    }
  }
  std::optional<tk::Widget> widget_with_text(const std::string& text) {
    std::vector<std::string> paths{app->frame()->path()};
    while (!paths.empty()) {
      const std::string path = paths.back();
      paths.pop_back();
      const std::string kind = interp.call({"winfo", "class", path}).to_string();
      if ((kind == "Label" || kind == "Button") &&
          interp.call({path, "cget", "-text"}).to_string() == text) {
        return tk::Widget(interp, path);
      }
      for (const auto& child : interp.call({"winfo", "children", path}).to_string_list()) {
        paths.push_back(child);
      }
    }
    return std::nullopt;
  }
  std::size_t rows_in_journal() {
    if (!std::filesystem::exists(journal)) return 0;
    store::Connection db(journal);
    return static_cast<std::size_t>(
        db.query_row("SELECT COUNT(*) AS n FROM actions", {})->get<std::int64_t>("n"));
  }
  void push(CasinoResult result) { app->events().push(std::move(result)); }

  test_support::TempDir dir{"online-casino"};
  // In a folder named and nested as the account folder of a user with a longer home's name.
  std::filesystem::path journal =
      test_support::account_folder(dir / "a-player-with-a-long-name") / "casino-actions.sqlite3";
  CasinoServer casino;
  CasinoHost host{interp};
  core::FakeClock clock;
  RecordingSound sound;
  std::unique_ptr<OnlineCasinoApp> app;
};

TEST(CasinoWhole, AmountsAndRefusals) {
  EXPECT_EQ(parse_whole(" 25 "), 25);
  EXPECT_EQ(parse_whole("0010"), 10);
  EXPECT_EQ(parse_whole("1000000000"), 1'000'000'000);
  EXPECT_EQ(parse_whole("\u3000"
                        "40\u00a0"),
            40);
  for (const char* text : {"", "  ", "0", "00", "-5", "+5", "1,000", "12.5", "1e3", "1000000001",
                           "99999999999999999999999999", "\u0661\u0662"}) {
    EXPECT_THROW(parse_whole(text), CasinoError) << text;
  }
}

TEST_F(OnlineCasinoTest, SendJournalsFirstThenReplaysSavedRowsOldestFirst) {
  make_app();
  sign_in();
  casino.casino("POST", "roulette/tables/roulette-1/join",
                HttpReply::json(R"({"table_id": "roulette-1", "you": true, "message": "Seated"})"));
  ASSERT_TRUE(app->send("roulette/tables/roulette-1/join", Json::object()));
  EXPECT_TRUE(app->busy());
  EXPECT_EQ(rows_in_journal(), 1U);  // saved before the reply came
  settle();
  EXPECT_EQ(app->notice(), "Seated");
  EXPECT_EQ(app->page(), "roulette");
  EXPECT_EQ(app->roulette().state["you"], true);
  ASSERT_EQ(casino.casino_requests().size(), 1U);

  // Two rows left pending by an earlier run: a new request replays the older one, journals
  // nothing, and the younger follows only after the spacing.
  const Actions actions(journal, {}, clock);
  const ActionRow first = actions.prepare(identity(), "account/deposit", {{"amount", 500}});
  clock.advance(1);
  const ActionRow second = actions.prepare(identity(), "account/withdraw", {{"amount", 70}});
  casino.casino("POST", "account/deposit", HttpReply::json(R"({"message": "late"})", 503));
  EXPECT_FALSE(app->send("roulette/tables/roulette-1/leave", Json::object()));
  EXPECT_EQ(rows_in_journal(), 3U);
  EXPECT_TRUE(app->busy());
  settle();
  auto requests = casino.casino_requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].path, CASINO_PATH + "account/deposit");
  EXPECT_EQ(requests[1].body, first.body);
  EXPECT_EQ(requests[1].header("Idempotency-Key"), first.key);
  EXPECT_TRUE(app->reconnecting());
  // The busy cover reads the recovery: the oldest saved row is an account move.
  const host::AppActivity recovering = app->activity();
  EXPECT_EQ(recovering.actor, app.get());
  EXPECT_TRUE(recovering.recovering);
  EXPECT_TRUE(recovering.reconnecting);
  EXPECT_EQ(recovering.first_saved_route, "account/deposit");
  EXPECT_EQ(recovering.page, app->page());
  EXPECT_FALSE(app->recover_next());  // not before the spacing
  clock.advance(5);
  EXPECT_TRUE(app->recover_next());  // the older row again, same key
  settle();
  requests = casino.casino_requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[2].header("Idempotency-Key"), first.key);
  (void)second;
}

TEST_F(OnlineCasinoTest, RefusedRoutesAndJournalFailures) {
  make_app();
  sign_in();
  // A route the client would refuse is never journalled.
  EXPECT_FALSE(app->send("tables/blackjack-1000/join", Json::object()));
  EXPECT_EQ(app->error(), "Unknown casino request.");
  EXPECT_EQ(rows_in_journal(), 0U);
  // A journal that cannot be written: nothing sent, no request running.
  std::filesystem::create_directories(dir / "blocked");
  app = std::make_unique<OnlineCasinoApp>(
      host, OnlineCasinoOptions{.clock = &clock, .journal = dir / "blocked", .sound = &sound});
  sign_in();
  EXPECT_FALSE(app->send("account/deposit", {{"amount", 10}}));
  EXPECT_FALSE(app->busy());
  EXPECT_EQ(app->serial(), 0U);
  EXPECT_EQ(app->error(), UNAVAILABLE_TEXT);
  EXPECT_TRUE(casino.casino_requests().empty());
}

// A casino journal that is no database: the casino is not "reconnecting" and does not claim that
// no saved request waits; the cover and the casino's own line name the file and what to do, no
// read is tried again until the page opens again, at the folded and the unfolded phone's size, and
// the file is left as it is.
TEST_F(OnlineCasinoTest, ADamagedJournalIsNamedAndNothingIsClaimedOfWhatItHolds) {
  const std::string damaged = test_support::write_damaged_file(journal);
  const std::string named = "Could not read the casino requests file casino-actions.sqlite3 in " +
                            journal.parent_path().string() +
                            ". No casino request can be made while it cannot be read. Report "
                            "this through Settings \u2192 Report a problem.";
  serve_reads();
  make_app();
  sign_in();
  host.page = "casino";
  overlay::PhoneActivity activity(host, clock);
  // One host tick: the app's poll, then the covers, as the host runs them.
  const auto tick = [&] {
    app->poll();
    host.activities["casino"] = app->activity();
    activity.sync();
    interp.update();
  };
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    host.screen.configure({"-width", width, "-height", height});
    app->on_open("casino");
    show(width, height);
    tick();  // the page's first read starts: its cover shows
    EXPECT_EQ(activity.cover().text_of("heading"), "Loading your casino account\u2026");
    settle();
    tick();
    EXPECT_FALSE(app->recovering());
    EXPECT_FALSE(app->reconnecting());
    EXPECT_EQ(app->error(), named);
    EXPECT_TRUE(widget_with_text("Balance unavailable").has_value());  // not "0 COINS"
    EXPECT_EQ(activity.cover().text_of("heading"), "Request needs attention");
    // All of it, the folder's path cut only after its separators.
    test_support::expect_path_kept_whole(
        tk::Widget(interp, activity.cover().frame_path() + ".card.detail"), named);
    EXPECT_TRUE(pump_until(  // the cover's next frame draws the attention mark
        [&] { return activity.cover().text_of("hint") == "Return to the app for details."; }));
    save_screen(std::string(look) + "_cover");
    activity.dismiss();
    const std::size_t reads = casino.casino_requests().size();
    for (int i = 0; i < 5; ++i) {
      clock.advance(30);
      tick();
    }
    EXPECT_FALSE(activity.cover().visible());
    EXPECT_FALSE(app->reading());
    EXPECT_EQ(casino.casino_requests().size(), reads);  // no read until the page opens again
    test_support::expect_folder_kept_whole(interp, app->frame()->path(),
                                           journal.parent_path().filename().string(), named);
    save_screen(std::string(look) + "_page");
    app->hide();
  }
  EXPECT_EQ(test_support::read_text_file(journal), damaged);
  // Mended (here: an empty database), the next opening reads it, and nothing is named any more.
  test_support::write_text_file(journal, "");
  app->on_open("casino");
  show(700, 720);
  tick();
  settle();
  tick();
  EXPECT_EQ(app->error(), "");
  EXPECT_FALSE(activity.cover().visible());
  activity.close();
}

TEST_F(OnlineCasinoTest, PollDropsStaleResultsAndBacksOff) {
  make_app();
  sign_in();
  show();
  host.available = false;  // no refresh of its own during this test
  const std::uint64_t generation = app->generation();
  push({generation - 1, 0, true, Json{{"account", {}}, {"table", {}}}, ""});
  push({generation, 5, true, Json{{"account", {}}, {"table", {}}}, ""});
  EXPECT_FALSE(app->poll());

  // Consecutive failures: 2, 4, 8, 16, 30, 30 seconds.
  std::vector<double> waits;
  for (int i = 0; i < 6; ++i) {
    push({generation, 0, true, std::nullopt, "Could not reach the casino."});
    EXPECT_TRUE(app->poll());
    waits.push_back(app->recovery_due() - clock.monotonic_seconds());
  }
  EXPECT_EQ(waits, (std::vector<double>{2, 4, 8, 16, 30, 30}));
  EXPECT_EQ(app->error(), "Could not reach the casino.");
  // Two results in one tick: both applied, one redraw; the read ends the recovery.
  push({generation, 0, true, std::nullopt, "again"});
  push({generation, 0, true, Json{{"account", ACCOUNT}, {"table", TABLE}, {"saved", Json::array()}},
        ""});
  EXPECT_TRUE(app->poll());
  EXPECT_FALSE(app->reconnecting());
  EXPECT_EQ(app->error(), "");
  EXPECT_EQ(app->recovered_until() - clock.monotonic_seconds(), 8);
  EXPECT_EQ(app->account()["balance"], 12500);
  const host::AppActivity recovered = app->activity();
  EXPECT_FALSE(recovered.recovering);
  EXPECT_FALSE(recovered.first_saved_route.has_value());
  EXPECT_TRUE(recovered.account_loaded);
  EXPECT_EQ(recovered.recovered_until, app->recovered_until());

  // The server's retry delay, trusted only as a finite number and clamped to 3..60 s.
  const std::vector<std::pair<Json, double>> delays = {
      {Json(), 5},  {Json("10"), 5},  {Json(true), 5}, {Json(NAN), 5},
      {Json(1), 3}, {Json(7.5), 7.5}, {Json(120), 60}};
  for (const auto& [after, wait] : delays) {
    Json transfer = Json::object();
    if (!after.is_null()) transfer["retry_after"] = after;
    push({generation, 0, false,
          Json{{"reply", {{"transfer", transfer}}}, {"status", 200}, {"route", "account/deposit"}},
          ""});
    app->poll();
    EXPECT_EQ(app->recovery_due() - clock.monotonic_seconds(), wait) << after.dump();
  }
  // 401 and 429 with nothing saved: shown, and recovery ends; 5xx keeps it.
  for (const auto& [status, reconnecting] :
       std::vector<std::pair<int, bool>>{{401, false}, {429, false}, {503, true}}) {
    push({generation, 0, false,
          Json{{"reply", {{"message", ""}}}, {"status", status}, {"route", "account/withdraw"}},
          ""});
    app->poll();
    EXPECT_EQ(app->error(), "The casino request could not be completed.");
    EXPECT_EQ(app->reconnecting(), reconnecting) << status;
    EXPECT_EQ(app->page(), "account");
  }
}

TEST_F(OnlineCasinoTest, RouletteReadsFollowTheShownTable) {
  make_app();
  sign_in();
  show();
  host.available = false;
  const std::uint64_t generation = app->generation();
  app->roulette().table_id = "roulette-2";
  // A read of a table the user has left: nothing applied, read again at once.
  push({generation, 0, true,
        Json{{"roulette", {{"table_id", "roulette-1"}}},
             {"roulette_route", "roulette/tables/roulette-1"}},
        ""});
  EXPECT_TRUE(app->poll());
  EXPECT_EQ(app->next_poll(), 0);
  EXPECT_EQ(app->roulette().state, Json::object());
  // A read that moves the view to the player's seat.
  push({generation, 0, true,
        Json{{"roulette", {{"table_id", "roulette-3"}, {"phase", "betting"}}},
             {"roulette_tables", {{{"table_id", "roulette-3"}, {"rules", {{"min_total", 200}}}}}},
             {"roulette_route", "roulette/tables/roulette-2"}},
        ""});
  EXPECT_TRUE(app->poll());
  EXPECT_EQ(app->roulette().table_id, "roulette-3");
  EXPECT_EQ(app->roulette().amount().get(), "200");
}

TEST_F(OnlineCasinoTest, LiveReads) {
  make_app();
  sign_in();
  // The test-mode gate, after the three reads.
  serve_reads({{"balance", 5}}, TABLE);
  ASSERT_TRUE(app->refresh());
  settle();
  EXPECT_EQ(app->error(), "Live casino is not available yet. No practice chips can be withdrawn.");
  EXPECT_EQ(casino.casino_requests().size(), 3U);
  // The account's own table first; a failed table read with an empty message has a fixed text.
  serve_reads(Json{{"table_id", "blackjack-7"}, {"test_mode", false}});
  casino.casino("GET", "tables/blackjack-7", HttpReply::json(R"({"message": ""})", 404));
  ASSERT_TRUE(app->refresh());
  settle();
  EXPECT_EQ(casino.casino_requests().back().path, CASINO_PATH + "tables/blackjack-7");
  EXPECT_EQ(app->error(), "Could not load table.");
  EXPECT_TRUE(app->reconnecting());
  // A good read clears it.
  serve_reads();
  ASSERT_TRUE(app->refresh());
  settle();
  EXPECT_EQ(app->error(), "");
  EXPECT_EQ(app->account()["balance"], 12500);

  // Roulette: a listing answered 503 still reads the view's own table.
  const std::size_t before = casino.casino_requests().size();
  casino.casino("GET", "roulette/tables", HttpReply::json(R"({"message": "busy"})", 503));
  casino.casino("GET", "roulette/tables/roulette-1",
                HttpReply::json(R"({"table_id": "roulette-1", "phase": "betting"})"));
  app->roulette().open();
  EXPECT_EQ(app->page(), "roulette");
  ASSERT_TRUE(app->refresh());
  settle();
  const auto requests = casino.casino_requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests.back().path, CASINO_PATH + "roulette/tables/roulette-1");
  EXPECT_EQ(app->roulette().state["phase"], "betting");
  EXPECT_TRUE(app->roulette().tables.empty());
}

TEST_F(OnlineCasinoTest, BlackjackBetsAndFitting) {
  make_app();
  sign_in();
  const std::vector<std::pair<std::string, std::string>> fits = {
      {"55", "50"}, {"7", "10"}, {"bad", "10"}, {"9000", "5000"}, {"50", "50"}};
  for (const auto& [typed, fitted] : fits) {
    app->load_blackjack_table(Json::object());
    app->bet().set(typed);
    app->load_blackjack_table({{"table_id", "blackjack-1"}, {"you", {{"seat", 1}}}});
    EXPECT_EQ(app->bet().get(), fitted) << typed;
  }
  app->bet().set("9999");
  app->load_blackjack_table({{"table_id", "blackjack-1"}, {"you", {{"seat", 1}}}});
  EXPECT_EQ(app->bet().get(), "9999");  // the same table: the player's text stays

  app->load_blackjack_table({{"table_id", "blackjack-2"},
                             {"round_id", 4},
                             {"revision", 9},
                             {"rules", {{"min_bet", 100}, {"max_bet", 1000}}},
                             {"you", {{"allowed_actions", {"bet"}}}}});
  app->bet().set("50");
  EXPECT_FALSE(app->action("bet"));
  EXPECT_EQ(app->error(), "Bet 100\u20131,000 coins, in steps of 10.");
  EXPECT_FALSE(app->action("hit"));  // not offered
  app->bet().set("12.5");
  EXPECT_FALSE(app->action("bet"));
  EXPECT_EQ(app->error(), "Enter a positive whole coin amount.");
  EXPECT_EQ(rows_in_journal(), 0U);
  EXPECT_EQ(app->table_route(), "tables/blackjack-2");
}

TEST_F(OnlineCasinoTest, BlackjackBodiesAndRouletteSeatChoice) {
  make_app();
  sign_in();
  const Json table = {{"table_id", "blackjack-2"},
                      {"round_id", "b7"},
                      {"revision", 12},
                      {"you", {{"allowed_actions", {"bet", "hit"}}, {"active_hand_id", "h1"}}}};
  app->load_blackjack_table(table);
  casino.casino("POST", "tables/blackjack-2/bets", HttpReply::json(table.dump()));
  casino.casino("POST", "tables/blackjack-2/actions", HttpReply::json(table.dump()));
  app->bet().set(" 120 ");
  ASSERT_TRUE(app->action("bet"));
  settle();
  ASSERT_TRUE(app->action("hit"));
  settle();
  const auto requests = casino.casino_requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(Json::parse(requests[0].body),
            (Json{{"round_id", "b7"}, {"expected_revision", 12}, {"amount", 120}}));
  EXPECT_EQ(
      Json::parse(requests[1].body),
      (Json{{"round_id", "b7"}, {"expected_revision", 12}, {"hand_id", "h1"}, {"action", "hit"}}));
  EXPECT_EQ(app->page(), "table");

  // Roulette: the listing's seat is read, the view's route goes back with it.
  app->load_blackjack_table(Json{{"table_id", "blackjack-2"}});
  app->roulette().open();
  casino.casino("GET", "roulette/tables", HttpReply::json(R"({"tables": [{"table_id": "roulette-1"},
                                               {"table_id": "roulette-2", "you": true}]})"));
  casino.casino("GET", "roulette/tables/roulette-2",
                HttpReply::json(R"({"table_id": "roulette-2", "phase": "spinning"})"));
  ASSERT_TRUE(app->refresh());
  settle();
  EXPECT_EQ(casino.casino_requests().back().path, CASINO_PATH + "roulette/tables/roulette-2");
  EXPECT_EQ(app->roulette().table_id, "roulette-2");
  EXPECT_EQ(app->roulette().tables.size(), 2U);
}

TEST_F(OnlineCasinoTest, BalanceBoxAmountAndCaption) {
  make_app();
  sign_in();
  host.available = false;
  show(300, 700);
  const tk::Widget parent = tk::create_widget(interp, tk::WidgetKind::frame, ".boxes");
  const auto caption_of = [&](const tk::Widget& amount) {
    const auto siblings =
        interp.call({"winfo", "children", interp.call({"winfo", "parent", amount.path()})})
            .to_string_list();
    return interp.call({siblings.at(1), "cget", "-text"}).to_string();
  };
  const std::vector<std::tuple<Json, Json, std::string, std::string>> cases = {
      {Json{{"balance", 12500}}, Json::object(), "12,500", "COINS"},
      {Json{{"balance", 50000}}, Json{{"table_id", "blackjack-1"}, {"you", {{"chips", 900}}}},
       "900", "TABLE"},
      {Json{{"balance", 50000}},
       Json{{"table_id", "blackjack-1"}, {"you", {{"chips", 700}, {"wallet_mode", true}}}}, "700",
       "COINS"},
      {Json{{"balance", 50000}}, Json{{"table_id", "blackjack-1"}, {"you", {{"seat", 2}}}},
       "50,000", "TABLE"},
      {Json{{"test_mode", false}}, Json::object(), "0", "COINS"}};
  for (const auto& [account, table, amount, caption] : cases) {
    push({app->generation(), 0, true, Json{{"account", account}, {"table", table}}, ""});
    app->poll();
    const tk::Widget label = app->balance_box(parent);
    EXPECT_EQ(label.cget("-text").to_string(), amount);
    EXPECT_EQ(caption_of(label), caption) << amount;
  }
}

// Until the casino account has been read (a failed read, a damaged journal) no page claims an
// amount: the balance box reads "Balance unavailable" with no caption, as do the machine's
// header and the roulette's status line, and the account page shows no reserved coins; once
// read, the amount and its caption are back. A departure from the balance box's 0 for an absent
// balance, which stays for an account read without one.
TEST_F(OnlineCasinoTest, ABalanceNeverReadIsUnavailableOnEveryPageNotZero) {
  make_app();
  sign_in();
  host.available = false;  // no read of its own: the account stays unread
  const auto none_reads = [&](std::string_view start) {
    for (const std::string& text : texts()) EXPECT_FALSE(text.starts_with(start)) << text;
  };
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    host.screen.configure({"-width", width, "-height", height});
    app->open_page("lobby");
    show(width, height);
    EXPECT_TRUE(widget_with_text("Balance unavailable").has_value());
    none_reads("COINS");
    none_reads("0");
    save_screen(std::string(look) + "_lobby");
    app->open_page("account");
    show(width, height);
    EXPECT_TRUE(widget_with_text("Balance unavailable").has_value());
    none_reads("Reserved");
    ASSERT_TRUE(app->select_machine("loot"));
    show(width, height);
    ASSERT_TRUE(app->machine_balance().has_value());
    EXPECT_EQ(app->machine_balance()->cget("-text").to_string(), "Balance unavailable");
    save_screen(std::string(look) + "_machine");
    app->leave_machine();
    app->roulette().open();
    show(width, height);
    ASSERT_TRUE(app->roulette().widgets().has_value());
    EXPECT_TRUE(app->roulette().widgets()->status.cget("-text").to_string().starts_with(
        "Balance unavailable  \u00b7  "));
    save_screen(std::string(look) + "_roulette");
    app->open_page("lobby");
  }
  push({app->generation(), 0, true, Json{{"account", ACCOUNT}, {"table", TABLE}}, ""});
  app->poll();
  show(700, 720);
  EXPECT_TRUE(widget_with_text("12,500").has_value());
  EXPECT_TRUE(widget_with_text("COINS").has_value());
}

TEST_F(OnlineCasinoTest, CloseAbortsTheRunningRequestAndDropsItsResult) {
  make_app();
  sign_in();
  HttpReply slow = HttpReply::json(R"({"message": "late"})");
  slow.delay = std::chrono::milliseconds(4000);
  casino.casino("POST", "roulette/tables/roulette-1/join", slow);
  ASSERT_TRUE(app->send("roulette/tables/roulette-1/join", Json::object()));
  const auto started = std::chrono::steady_clock::now();
  app->close();
  EXPECT_FALSE(app->available());
  while (app->events().size() == 0 &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(app->events().size(), 1U);  // ended well before the reply was due
  EXPECT_FALSE(app->poll());
  EXPECT_EQ(app->notice(), "");
  EXPECT_FALSE(app->refresh());
}

// Quitting while a deposit is in flight: the app's close ends the request at once, and its job
// holds only copies, so nothing of the app or the host is touched afterwards. The row stays
// "pending" as it was saved; the next start lists it once the account is read, replays it with the
// saved body and key, and the first send's late reply changes nothing.
TEST_F(OnlineCasinoTest, QuittingMidDepositLeavesThePendingRowForTheNextStart) {
  serve_reads();
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  const std::string completed =
      R"({"transfer": {"direction": "deposit", "amount": 500, "transfer_id": )"
      R"("first_id_0123456789", "status": "completed"}, "message": "Deposit completed"})";
  casino.server.handle("POST", CASINO_PATH + "account/deposit",
                       [held, posts, completed](const auto&) {
                         if (++*posts == 1) {
                           held->wait();
                           return HttpReply::json(R"({"message": "late"})", 503);
                         }
                         return HttpReply::json(completed);
                       });
  make_app();
  sign_in();
  show();
  app->poll();  // starts the account read
  settle();
  app->amount().set("500");
  ASSERT_TRUE(app->review("account/deposit"));
  ASSERT_TRUE(app->confirm());
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
  app->close();
  app.reset();

  const Actions actions(journal, {}, clock);
  const std::vector<ActionRow> left = actions.records(identity());
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].state, "pending");
  EXPECT_EQ(left[0].route, "account/deposit");
  EXPECT_EQ(left[0].body, R"({"amount": 500})");
  EXPECT_EQ(left[0].response, std::nullopt);

  // The next start: the read lists the saved deposit; with the page unavailable nothing is
  // replayed yet.
  make_app();
  sign_in();
  show();
  app->poll();  // starts the read
  ASSERT_TRUE(test_support::eventually([&] { return app->events().size() == 1; }));
  host.available = false;
  app->poll();
  ASSERT_TRUE(app->open_page("account"));
  show();
  EXPECT_TRUE(app->activity().recovering);
  EXPECT_EQ(app->activity().first_saved_route, "account/deposit");
  EXPECT_TRUE(widget_with_text("Saved deposit \u00b7 " + left[0].key).has_value());
  EXPECT_TRUE(widget_with_text("Retry original request").has_value());
  save_screen("saved_deposit");
  host.available = true;
  app->poll();  // replays the saved row
  EXPECT_TRUE(app->busy());
  settle();
  EXPECT_EQ(*posts, 2);
  const auto sent = casino.casino_requests().back();
  EXPECT_EQ(sent.path, CASINO_PATH + "account/deposit");
  EXPECT_EQ(sent.header("Idempotency-Key"), left[0].key);
  EXPECT_EQ(sent.body, left[0].body);
  EXPECT_TRUE(actions.records(identity()).empty());
  EXPECT_EQ(app->notice(), "Deposit completed");
  EXPECT_EQ(app->page(), "account");

  // The close ended the first send at once; its reply comes last and reaches nobody: the done row
  // keeps the reply it holds.
  EXPECT_TRUE(core::wait_for_workers(std::chrono::seconds(5))) << "no job still runs";
  store::Connection db(journal);
  const auto stored = [&] {
    return db.query_row("SELECT * FROM actions WHERE key=?", {left[0].key});
  };
  const std::optional<store::Row> done = stored();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->get<std::string>("state"), "done");
  EXPECT_EQ(done->get<std::string>("response"), core::to_json_text(core::parse_json(completed)));
  held->count_down();
  app->poll();
  EXPECT_EQ(stored(), done);
  EXPECT_EQ(*posts, 2);
}

TEST_F(OnlineCasinoTest, WheelScrollsAndThePageReopensWhereItWasLeft) {
  make_app();
  sign_in();
  host.available = false;
  app->open_page("machines");
  show(360, 300);
  const tk::Widget heading = *widget_with_text("Slot machines");
  const auto top = [&] {
    interp.update();
    const std::string scroll =
        interp.call({"winfo", "parent", interp.call({"winfo", "parent", heading.path()})})
            .to_string();
    return tk::Widget(interp, scroll).call({"yview"}).to_double_list().front();
  };
  EXPECT_EQ(top(), 0.0);
  tk::event_generate(heading, "<MouseWheel>", {"-delta", 60});
  EXPECT_EQ(top(), 0.0);
  tk::event_generate(heading, "<MouseWheel>", {"-delta", -240});
  const double scrolled = top();
  EXPECT_GT(scrolled, 0.0);
  app->hide();
  app->open_page("lobby");
  show(360, 300);
  app->open_page("machines");
  show(360, 300);
  const tk::Widget again = *widget_with_text("Slot machines");
  interp.update();
  const std::string scroll =
      interp.call({"winfo", "parent", interp.call({"winfo", "parent", again.path()})}).to_string();
  EXPECT_NEAR(tk::Widget(interp, scroll).call({"yview"}).to_double_list().front(), scrolled, 1e-6);
}

TEST_F(OnlineCasinoTest, SoundStateTable) {
  host.host_settings.casino_volume = 60;
  make_app();
  EXPECT_EQ(app->audio_icon().get(), "\U0001F50A");
  app->change_audio(std::nullopt, true);
  EXPECT_TRUE(host.host_settings.casino_muted);
  EXPECT_EQ(app->audio_icon().get(), "\U0001F507");
  EXPECT_EQ(app->audio_muted().get(), "Unmute");
  EXPECT_EQ(host.saves, 1);
  app->change_audio(std::nullopt, true);
  EXPECT_FALSE(host.host_settings.casino_muted);
  EXPECT_EQ(host.host_settings.casino_volume, 60);
  app->change_audio(Json("0"));  // silent by volume, not muted
  EXPECT_FALSE(host.host_settings.casino_muted);
  EXPECT_EQ(app->audio_icon().get(), "\U0001F507");
  EXPECT_EQ(app->audio_percent().get(), "0%");
  EXPECT_EQ(app->last_audio_volume(), 60);
  app->change_audio(std::nullopt, true);  // unmute at zero: back to the last volume
  EXPECT_EQ(host.host_settings.casino_volume, 60);
  app->change_audio(std::nullopt, true);
  app->change_audio(Json("35"));  // the slider to a new volume unmutes
  EXPECT_FALSE(host.host_settings.casino_muted);
  EXPECT_EQ(host.host_settings.casino_volume, 35);
  const int saves = host.saves;
  app->change_audio(Json("35"));
  EXPECT_EQ(host.saves, saves);
  EXPECT_EQ(sound.settings.back(), std::make_pair(35, false));

  host.host_settings.casino_volume = 0;
  make_app();
  EXPECT_EQ(app->last_audio_volume(), 70);
  app->change_audio(std::nullopt, true);
  EXPECT_EQ(host.host_settings.casino_volume, 70);
}

TEST_F(OnlineCasinoTest, BetaNoticeOncePerVersion) {
  make_app();
  sign_in();
  for (const Json& ack : {Json(), Json("1.0.0")}) {
    host.saved_state["casino_ui_beta_ack"] = ack;
    app->on_open("casino");
    EXPECT_EQ(app->page(), "beta");
  }
  show();
  save_screen("beta");
  EXPECT_TRUE(app->back());  // leaves the notice without accepting it
  EXPECT_EQ(app->page(), "lobby");
  app->on_open("casino");
  EXPECT_TRUE(app->accept_beta());
  EXPECT_EQ(host.saved_state["casino_ui_beta_ack"], core::app_info::APP_VERSION);
  EXPECT_GE(host.saves, 1);
  app->on_open("casino");
  EXPECT_EQ(app->page(), "lobby");
  EXPECT_TRUE(app->back());
  EXPECT_EQ(host.homes, 1);
}

TEST_F(OnlineCasinoTest, PagesRebuildOnlyOnChangeAndBusyDisablesPageButtons) {
  make_app();
  sign_in();
  host.available = false;
  app->open_page("lobby");
  show(360, 700);
  const std::string frame = app->frame()->path();
  // A new server time alone rebuilds nothing.
  push({app->generation(), 0, true,
        Json{{"account", ACCOUNT},
             {"table", Json{{"table_id", "blackjack-1"}, {"server_time", 1.0}}},
             {"saved", Json::array()}},
        ""});
  app->poll();
  const std::string rebuilt = app->frame()->path();
  EXPECT_NE(rebuilt, frame);  // the balance changed
  push({app->generation(), 0, true,
        Json{{"account", ACCOUNT},
             {"table", Json{{"table_id", "blackjack-1"}, {"server_time", 2.0}}},
             {"saved", Json::array()}},
        ""});
  app->poll();
  show(360, 700);
  EXPECT_EQ(app->frame()->path(), rebuilt);
  EXPECT_TRUE(widget_with_text("12,500").has_value());
  save_screen("lobby");

  host.available = true;
  serve_reads();
  HttpReply slow = HttpReply::json(R"({"message": "Seated"})");
  slow.delay = std::chrono::milliseconds(400);
  casino.casino("POST", "tables/blackjack-1/join", slow);
  ASSERT_TRUE(app->join_table("blackjack-1"));
  interp.update();
  EXPECT_EQ(widget_with_text("Blackjack")->cget("-state").to_string(), "disabled");
  EXPECT_EQ(widget_with_text("Games")->cget("-state").to_string(), "normal");
  EXPECT_EQ(widget_with_text("Account")->cget("-state").to_string(), "normal");
  settle();
  EXPECT_FALSE(app->busy());
}

TEST_F(OnlineCasinoTest, Screens) {
  make_app();
  sign_in();
  host.available = false;
  const Actions actions(journal, {}, clock);
  const ActionRow row = actions.prepare(identity(), "account/deposit", {{"amount", 1500}});
  push({app->generation(), 0, true,
        Json{{"account",
              {{"balance", 12500},
               {"test_mode", false},
               {"funding",
                {{"reserved", 300},
                 {"history",
                  {{{"direction", "deposit"},
                    {"amount", 1500},
                    {"status", "pending"},
                    {"transfer_id", "t-1"}}}}}},
               {"history",
                {{{"kind", "roulette_win"}, {"delta", 1000}},
                 {{"kind", "blackjack_bet"}, {"delta", -2500}}}}}},
             {"table", TABLE},
             {"saved", Json::array({{{"key", row.key}, {"route", row.route}}})}},
        ""});
  app->poll();
  app->open_page("account");
  show(360, 700);
  EXPECT_TRUE(widget_with_text("Saved deposit \u00b7 " + row.key).has_value());
  EXPECT_TRUE(widget_with_text("Roulette win \u00b7 +1,000").has_value() ||
              widget_with_text("roulette win \u00b7 +1,000").has_value());
  save_screen("account");
  host.available = true;
  app->amount().set("1500");
  ASSERT_TRUE(app->review("account/deposit"));
  interp.update();
  EXPECT_TRUE(widget_with_text("Deposit \u00b7 1,500 coins").has_value());
  save_screen("confirm");
  host.available = false;

  // The roulette, unfolded: the wheel beside the 12-column grid, the ball in the winning pocket.
  app->roulette().open();
  app->roulette().state = {{"table_id", "roulette-1"},
                           {"round_id", "r1"},
                           {"phase", "results"},
                           {"result", 17},
                           {"you", true},
                           {"balance", 40250},
                           {"history", {17, 3, 0, 26}},
                           {"players", {{{"name", "Ada"}, {"stake", 20}, {"payout", 70}}}},
                           {"bets", {{{"amount", 20}, {"payout", 70}}}}};
  show(600, 700);
  EXPECT_EQ(sound.cues, std::vector<std::string>{"win"});
  save_screen("roulette600");
  app->show_audio_panel();
  interp.update();
  ASSERT_TRUE(app->audio_panel().has_value());
  save_screen("sound_panel");
  app->show_audio_panel();
  EXPECT_FALSE(app->audio_panel().has_value());
  // Folded: the wheel tab, then the betting tab.
  show(360, 700);
  save_screen("roulette360_wheel");
  app->roulette().switch_tab();
  interp.update();
  EXPECT_FALSE(app->roulette().widgets()->wheel.has_value());
  save_screen("roulette360_bets");
}

}  // namespace
}  // namespace wendral::casino
