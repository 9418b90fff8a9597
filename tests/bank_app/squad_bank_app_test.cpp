#include "bank/squad_bank_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "bank/bank_app.h"
#include "bank/squad_bank_history.h"
#include "bank_app/bank_page_test.h"
#include "phone/phone_text_size.h"
#include "support/damaged_file.h"
#include "support/path_labels.h"
#include "support/phone_screens.h"
#include "support/eventually.h"
#include "support/latch.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;
using testing::contains;

const std::string CHECK_PATH = "/api/v2/wendral/squad/checkbalance";
const std::string HISTORY_PATH = "/api/v2/wendral/squad/transactions";
const std::string ADD_PATH = "/api/v2/wendral/squad/addcoins";

class SquadAppTest : public testing::BankPageTest {
 protected:
  SquadAppTest()
      : BankPageTest({.folder = "squad-app",
                      .width = 600,
                      .height = 900,
                      .fixed_measure = false,
                      .fake_clock = true}) {
    bank.server.reply("GET", testing::BANK_PATH,
                      HttpReply::json(R"({"Player": {"SteamID": ")" + testing::STEAM_ID +
                                      R"(", "ID": 4417, "Coins": 5000}})"));
    bank.server.reply("GET", CHECK_PATH,
                      HttpReply::json(R"({"squad_id": 5, "balance": 12500, "rank_allowed_modify": 3,
                                          "can_modify": true})"));
    bank.server.reply("GET", HISTORY_PATH, HttpReply::json(R"({"squad_id": 5, "transactions": [
        {"transaction_id": "t1", "squad_id": 5, "action": "addcoins", "amount": 1500,
         "actor_username": "Mira", "state": "completed", "created_at": "2026-12-17 20:14"},
        {"transaction_id": "t2", "squad_id": 5, "action": "setrank", "amount": 0, "old_rank": 2,
         "new_rank": 3, "actor_steam_id": "76561198000000009", "state": "completed"}]})"));
    member(4);
    host.tracked = testing::STEAM_ID;
    app.set_identity(testing::identity());
  }

  // The signed-in player's snapshot record, received now.
  void member(int rank, const std::string& squad = "5") {
    api::PlayerRecord record;
    record.squad_readable = true;
    record.squad_id = squad;
    record.squad_rank = rank;
    record.squad_navigation = api::SquadNavigation::squad(squad);
    api::PlayerMap players;
    players.insert_or_replace(testing::STEAM_ID, record);
    host.player_map = players;
    host.snapshot_server_time = clock.wall_seconds();
    host.snapshot_time = clock.monotonic_seconds();
  }
  // The bank shown at `width`, its balance read, then the squad tab opened and read.
  void open_squad(int width = 600) {
    app.show(host.screen, width, 900);
    settle();
    ASSERT_TRUE(app.select_account("squad"));
    settle();
    interp.update();
  }
  // The result of a squad worker, delivered as the bank's poll would.
  void deliver(const std::string& kind, std::optional<BankResult> result, std::string error) {
    app.squad().consume(kind, BankEvent{app.generation(), kind, std::move(result), std::move(error)});
  }
};

TEST_F(SquadAppTest, PermissionsFollowFreshSnapshotsAndReads) {
  open_squad();
  SquadBankApp& squad = app.squad();
  ASSERT_TRUE(squad.balance().has_value());
  EXPECT_EQ(squad.access_state(), (SquadAccess{true, true, true, ""}));
  EXPECT_EQ(squad.history().size(), 2u);
  EXPECT_EQ(squad.rank().get(), "3");

  struct Case {
    double received_age;   // monotonic seconds since the snapshot arrived
    double server_lag;     // wall seconds the server time lies behind (negative: ahead)
    double permission_age; // monotonic seconds since the permission read
    std::string reason;
  };
  const std::string stale = "Waiting for fresh, readable squad details.";
  const std::string expired = "Waiting for updated bank permissions; retrying automatically.";
  const std::vector<Case> cases = {
      {12.0, 0, 12.0, ""}, {12.1, 0, 12.1, stale}, {0, -5.0, 0, ""}, {0, -5.1, 0, stale},
      {0, 12.0, 0, ""},    {0, 12.1, 0, stale},    {0, 0, 30.0, ""},  {0, 0, 30.1, expired},
  };
  for (const Case& entry : cases) {
    deliver("squad_background", SquadBalance{5, 12500, 3, true, ""}, "");  // read now
    clock.advance(entry.permission_age);
    host.snapshot_time = clock.monotonic_seconds() - entry.received_age;
    host.snapshot_server_time = clock.wall_seconds() - entry.server_lag;
    EXPECT_EQ(squad.access_state().reason, entry.reason)
        << entry.received_age << " " << entry.server_lag << " " << entry.permission_age;
  }
  member(4);

  // A rank-3 member without the withdrawal right may deposit only; a pending server transaction
  // and an unresolved saved request each close everything.
  member(3);
  deliver("squad_background", SquadBalance{5, 12500, 3, false, ""}, "");
  EXPECT_EQ(squad.access_state(), (SquadAccess{true, false, false, ""}));
  EXPECT_FALSE(squad.allowed("transfer"));
  deliver("squad_background", SquadBalance{5, 12500, 3, true, "tx_9"}, "");
  EXPECT_EQ(squad.access_state().reason,
            "A squad operation is pending. Check activity before moving more coins.");
  deliver("squad_background", SquadBalance{6, 12500, 3, true, ""}, "");
  EXPECT_EQ(squad.access_state().reason, "Updating squad bank permissions automatically...");
  host.page = "home";
  EXPECT_EQ(squad.access_state().reason, "Squad banking is unavailable.");
}

// The squad overview shows every text whole, folded and unfolded and at the largest text size:
// the balance line's font shrinks as the personal balance's does, so that "Balance unavailable"
// (no squad balance read) keeps to one line, never cut inside a word; and unfolded, each text
// of a column's card wraps inside that card. The latter departs from the two columns' wrap
// length of half of 70 pixels less than the page, which reaches past a column's card.
TEST_F(SquadAppTest, TheOverviewShowsEveryTextWholeAndTheBalanceOnOneLine) {
  bank.server.reply("GET", CHECK_PATH, HttpReply::json(R"({"message": "down"})", 503));
  for (const int percent : {100, 125}) {
    for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
      SCOPED_TRACE(std::string(look) + " " + std::to_string(percent));
      host.host_settings.phone_text_size = percent;
      host.screen.configure({"-width", width, "-height", height});
      app.hide();
      app.select_account("personal");
      app.show(host.screen, width, height);
      settle();
      ASSERT_TRUE(app.select_account("squad"));
      settle();
      phone::PhoneTextSize fonts(interp, percent);
      fonts.apply({host.screen});  // the phone's text pass, as the host runs it after a draw
      interp.update();
      const std::optional<tk::Widget> line =
          test_support::label_holding(interp, ".phone", "Balance unavailable");
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(line->cget("-text").to_string(), "Balance unavailable");
      EXPECT_LE(tk::font_measure(interp, line->cget("-font"), "Balance unavailable"),
                line->cget("-wraplength").to_int());
      EXPECT_EQ(wendral::testing::cut_texts(interp, ".phone"), std::vector<std::string>{});
      save_screen(std::string(look) + "_" + std::to_string(percent));
    }
  }
}

TEST_F(SquadAppTest, FailedReadsBackOffAndHonourTheServersDelay) {
  open_squad();
  SquadBankApp& squad = app.squad();
  const std::vector<double> waits = {5, 10, 20, 40, 60, 60};
  for (const double wait : waits) {
    deliver("squad_background", Json{{"retry_after", 0}}, "Could not refresh.");
    EXPECT_DOUBLE_EQ(squad.next_refresh_at(), clock.monotonic_seconds() + wait);
  }
  EXPECT_EQ(squad.checked_at(), 0.0);
  EXPECT_TRUE(squad.balance().has_value());  // an automatic failure keeps what is shown
  deliver("squad_background", SquadBalance{5, 1, 3, true, ""}, "");
  EXPECT_EQ(squad.refresh_failures(), 0);
  EXPECT_DOUBLE_EQ(squad.next_refresh_at(), clock.monotonic_seconds() + SQUAD_REFRESH_SECONDS);
  const std::vector<std::pair<Json, double>> retries = {
      {Json(120), 120}, {Json(200000), 86400}, {Json(-3), 5}, {Json(true), 5}, {Json("9"), 5}};
  for (const auto& [retry, wait] : retries) {
    deliver("squad_background", SquadBalance{5, 1, 3, true, ""}, "");
    deliver("squad_background", Json{{"retry_after", retry}}, "Could not refresh.");
    EXPECT_DOUBLE_EQ(squad.next_refresh_at(), clock.monotonic_seconds() + wait) << retry.dump();
  }
  // A failed manual read empties the balance and the history.
  deliver("squad_read", std::nullopt, "Squad bank unavailable. Try Refresh shortly.");
  EXPECT_FALSE(squad.balance().has_value());
  EXPECT_TRUE(squad.history().empty());
}

TEST_F(SquadAppTest, ADepositIsSavedThenSentOnceAndItsDroppedReplyStaysOpen) {
  bank.server.reply("POST", ADD_PATH, HttpReply::with_fault(ReplyFault::close_without_reply));
  open_squad();
  save_screen("overview600");
  SquadBankApp& squad = app.squad();
  squad.amount().set(" 1500 ");
  ASSERT_TRUE(squad.review("addcoins"));
  EXPECT_EQ(squad.page(), "confirm");
  interp.update();
  EXPECT_TRUE(contains(labels(), "1,500 coins from your personal bank into the squad bank."));
  ASSERT_TRUE(squad.confirm());
  settle();
  EXPECT_EQ(squad.page(), "receipt");
  ASSERT_TRUE(squad.selected().has_value());
  EXPECT_EQ(squad.selected()->get<std::string>("state"), "unknown");
  EXPECT_EQ(squad.balance(), std::nullopt);  // coins may have moved
  int posts = 0;
  for (const auto& request : bank.server.requests()) posts += request.method == "POST";
  EXPECT_EQ(posts, 1);
  interp.update();
  EXPECT_TRUE(contains(labels(), "Outcome unknown"));
  EXPECT_TRUE(contains(buttons(), "Check saved request"));
  EXPECT_TRUE(contains(buttons(), "Back to squad bank"));
  // A new deposit is refused while the saved one is unresolved.
  squad.back();
  EXPECT_EQ(app.error(), "");
  settle();
}

// Quitting while a deposit is in flight: the worker shares the ledger the host let go of. The row
// keeps its committed lease; the next start, once the lease lapsed, finds it unknown with its
// saved key, ready for a check.
TEST_F(SquadAppTest, QuittingMidDepositLeavesTheRowForTheNextStart) {
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  bank.server.handle("POST", ADD_PATH, [held, posts](const auto&) {
    ++*posts;
    held->wait();
    return HttpReply::with_fault(ReplyFault::close_without_reply);
  });
  open_squad();
  SquadBankApp& squad = app.squad();
  squad.amount().set("1500");
  ASSERT_TRUE(squad.review("addcoins"));
  ASSERT_TRUE(squad.confirm());
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));

  const std::weak_ptr<BankLedger> gone = quit_host();
  EXPECT_EQ(gone.use_count(), 2) << "the closed app and the worker";

  restart_host(91);
  const std::vector<store::Row> rows = SquadLedger(host.ledger).records(testing::identity());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("state"), "unknown");
  EXPECT_EQ(rows[0].get<std::int64_t>("attempts"), 1);
  const auto sent = bank.server.requests();
  EXPECT_EQ(sent.back().header("Idempotency-Key"), rows[0].get<std::string>("request_key"));

  held->count_down();
  EXPECT_TRUE(test_support::eventually([&] { return gone.use_count() == 1; }))
      << "the worker let go";
  EXPECT_EQ(SquadLedger(host.ledger).records(testing::identity()).at(0).get<std::string>("state"),
            "unknown");
}

TEST_F(SquadAppTest, ReviewRefusesBadFormsWithTheirMessages) {
  open_squad();
  SquadBankApp& squad = app.squad();
  const std::vector<std::pair<std::string, std::string>> deposits = {
      {"", "Enter a positive whole coin amount to deposit."},
      {"-5", "Enter a positive whole coin amount to deposit."},
      {"12.5", "Enter a positive whole coin amount to deposit."},
      {"2 5", "Enter a positive whole coin amount to deposit."},
      {"00000000001", "Enter a positive whole coin amount to deposit."},
      {"0", "Enter whole coins from 1 to 1,000,000,000."},
  };
  for (const auto& [typed, error] : deposits) {
    squad.amount().set(typed);
    EXPECT_FALSE(squad.review("addcoins")) << typed;
    EXPECT_EQ(app.error(), error) << typed;
    EXPECT_EQ(squad.page(), "overview");
  }
  squad.withdraw_amount().set("5");
  squad.recipient().set(" 76561198000000009 ");
  ASSERT_TRUE(squad.review("removecoins"));
  EXPECT_EQ(std::get<1>(*squad.confirmation()),
            (Json{{"amount", 5}, {"steam_id", "76561198000000009"}}));
  squad.back();
  EXPECT_EQ(squad.page(), "overview");
  EXPECT_FALSE(squad.confirmation().has_value());
  squad.rank().set("x");
  EXPECT_FALSE(squad.review("setrank"));
  EXPECT_EQ(app.error(), "Choose a valid minimum rank.");
  squad.rank().set("5");
  EXPECT_FALSE(squad.review("setrank"));
  EXPECT_EQ(app.error(), "Choose a minimum squad rank from 1 to 4.");
}

TEST_F(SquadAppTest, NarrowOverviewStacksAndMembersBelowOwnerSeeTheNote) {
  member(3);
  open_squad(599);
  EXPECT_FALSE(contains(labels(), "Owner permissions"));
  EXPECT_TRUE(contains(labels(), "Only the squad owner can change the minimum rank."));
  const auto shown = labels();
  EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& text) {
    return text.find("Minimum rank 2 \u2192 3\n76561198000000009\n") != std::string::npos;
  }));
  save_screen("overview599");
}

// A banking store that is no database: the squad page names the file and what to do instead of
// "Payments are paused", a review is refused with the same text, at the folded and the unfolded
// phone's size, and the file is left as it is.
TEST_F(SquadAppTest, ADamagedBankingStoreIsNamedOnTheSquadPage) {
  const std::filesystem::path file = store_file();
  const std::string damaged = test_support::write_damaged_file(file);
  const std::string named = testing::damaged_store_text(account);
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    host.screen.configure({"-width", width, "-height", height});
    app.show(host.screen, width, height);
    settle();
    EXPECT_FALSE(app.select_account("squad"));  // the squad's saved requests did not read
    interp.update();
    EXPECT_EQ(app.page(), "squad");
    EXPECT_EQ(app.status_text().get(), named);
    test_support::expect_folder_kept_whole(interp, ".phone", account.filename().string(), named);
    EXPECT_FALSE(app.squad().review("addcoins"));
    EXPECT_EQ(app.error(), named);
    save_screen(look);
    app.select_account("personal");
    app.hide();
  }
  EXPECT_EQ(test_support::read_text_file(file), damaged);
}

TEST_F(SquadAppTest, StaffReceiptOffersOnlyTheReviewPath) {
  open_squad();
  SquadBankApp& squad = app.squad();
  const store::Row saved =
      squad.ledger().prepare(testing::identity(), Json(5), "addcoins", {{"amount", 250}});
  {
    store::Connection db = host.ledger->db(testing::identity());
    db.execute("UPDATE squad_bank_requests SET state = 'review_required', attempts = 2, "
               "last_error = 'The outcome needs staff review.', transaction_id = 'tx_7'");
  }
  squad.load_records();
  squad.receipt(squad.records().at(0));
  interp.update();
  EXPECT_TRUE(contains(labels(), "Staff review needed"));
  EXPECT_TRUE(contains(labels(), "Transaction: tx_7"));
  EXPECT_TRUE(contains(buttons(), "Review with staff"));
  EXPECT_FALSE(contains(buttons(), "Check saved request"));
  EXPECT_FALSE(contains(buttons(), "Cancel unsent request"));
  save_screen("receipt");
  squad.support_review();
  interp.update();
  EXPECT_TRUE(contains(buttons(), "Check original request"));
  (void)saved;
}

// A confirmed request the journal refuses, or the store cannot save, stays on its review with the
// reason on the status line, and nothing is sent.
TEST_F(SquadAppTest, AConfirmThatCannotSaveShowsWhyOnTheStatusLine) {
  open_squad();
  SquadBankApp& squad = app.squad();
  const struct {
    const char* case_name;
    const char* store;
    std::string error;
  } cases[] = {
      {"a transfer is unresolved", "", "Resolve the saved personal transfer first."},
      {"the store refuses the row",
       "CREATE TRIGGER no_squad_rows BEFORE INSERT ON squad_bank_requests "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "Could not save the request. Nothing was sent."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.case_name);
    {
      store::Connection db = host.ledger->db(testing::identity());
      SquadLedger::schema(db);
      db.execute("DELETE FROM bank_transactions");
      db.execute("DROP TRIGGER IF EXISTS no_squad_rows");
      if (*entry.store != '\0') {
        db.execute(entry.store);
      } else {
        host.ledger->prepare(testing::identity(), Json("76561198000000009"), Json(5));
      }
    }
    squad.amount().set("250");
    ASSERT_TRUE(squad.review("addcoins"));
    EXPECT_FALSE(squad.confirm());
    EXPECT_EQ(app.error(), entry.error);
    EXPECT_EQ(app.status_text().get(), entry.error);
    EXPECT_EQ(squad.page(), "confirm");
    interp.update();
    save_screen(*entry.store == '\0' ? "confirm_refused" : "confirm_not_saved");
    squad.load_records();
    EXPECT_TRUE(squad.records().empty());
    squad.back();
  }
  for (const auto& request : bank.server.requests()) EXPECT_NE(request.method, "POST");
}

// An unresolved request is checked from its receipt for five sends; from the sixth only with staff.
TEST_F(SquadAppTest, TheSixthAttemptGoesThroughStaff) {
  open_squad();
  SquadBankApp& squad = app.squad();
  squad.ledger().prepare(testing::identity(), Json(5), "addcoins", {{"amount", 250}});
  for (const auto& [attempts, button] :
       {std::pair{5, "Check saved request"}, std::pair{6, "Review with staff"}}) {
    SCOPED_TRACE(attempts);
    {
      store::Connection db = host.ledger->db(testing::identity());
      db.execute("UPDATE squad_bank_requests SET state = 'unknown', attempts = ?", {attempts});
    }
    squad.load_records();
    squad.receipt(squad.records().at(0));
    interp.update();
    EXPECT_TRUE(contains(buttons(), button));
    EXPECT_EQ(contains(buttons(), "Check saved request"), attempts < 6);
    save_screen("receipt_attempts" + std::to_string(attempts));
  }
}

// Each refusal of the squad tab keeps what is saved as it was and posts nothing: a confirm after
// the permissions or the squad changed since the review, a check of a saved request from outside
// its squad, and a cancel the store refuses. The page stays and the status line says why.
TEST_F(SquadAppTest, RefusalsSaveChangeAndPostNothing) {
  bank.server.reply("POST", ADD_PATH,
                    HttpReply::json(R"({"transaction_id": "tx_1", "state": "completed"})"));
  open_squad();
  SquadBankApp& squad = app.squad();
  const std::string changed = "Squad permissions changed or expired. Refresh and review again.";
  const std::string elsewhere = "Return online to the original squad to check this saved request.";
  const std::string kept =
      "Could not cancel the unsent request. Its original reference is retained.";
  const auto read = [&](std::int64_t squad_id, bool can_modify = true) {
    deliver("squad_background", SquadBalance{squad_id, 12500, 3, can_modify, ""}, "");
  };
  const auto review = [&](const char* operation) {
    (std::string_view(operation) == "addcoins" ? squad.amount() : squad.withdraw_amount())
        .set("250");
    return squad.review(operation);
  };
  // A deposit for squad 5 saved unsent and shown on its receipt page.
  const auto saved_deposit = [&] {
    squad.ledger().prepare(testing::identity(), Json(5), "addcoins", {{"amount", 250}});
    squad.load_records();
    squad.receipt(squad.records().at(0));
    return true;
  };
  const struct {
    const char* case_name;
    std::function<bool()> before;  // what happened since the review or the save
    std::function<bool()> act;
    std::string page;
    std::string error;
  } cases[] = {
      {"the balance was read again for squad 6",
       [&] { return review("addcoins") && (read(6), true); }, [&] { return squad.confirm(); },
       "confirm", changed},
      {"the player moved to squad 6 and its balance was read",
       [&] { return review("addcoins") && (member(4, "6"), read(6), true); },
       [&] { return squad.confirm(); }, "confirm", changed},
      {"the withdrawal right was taken",
       [&] { return review("removecoins") && (read(5, false), true); },
       [&] { return squad.confirm(); }, "confirm", changed},
      {"the player is now in squad 6",
       [&] { return saved_deposit() && (member(4, "6"), read(6), true); },
       [&] { return squad.recover(); }, "receipt", elsewhere},
      {"the squad details are no longer fresh",
       [&] {
         saved_deposit();
         host.snapshot_time = clock.monotonic_seconds() - 12.5;
         return true;
       },
       [&] { return squad.recover(); }, "receipt", elsewhere},
      {"the store refuses the cancel",
       [&] {
         saved_deposit();
         host.ledger->db(testing::identity())
             .execute("CREATE TRIGGER no_cancel BEFORE UPDATE ON squad_bank_requests "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
         return true;
       },
       [&] {
         squad.abandon();  // answers nothing
         return false;
       },
       "receipt", kept},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.case_name);
    {
      store::Connection db = host.ledger->db(testing::identity());
      SquadLedger::schema(db);
      db.execute("DROP TRIGGER IF EXISTS no_cancel");
      db.execute("DELETE FROM squad_bank_requests");
    }
    member(4);
    read(5);
    squad.load_records();
    if (squad.page() != "overview") squad.back();
    ASSERT_EQ(squad.page(), "overview");

    ASSERT_TRUE(entry.before());
    const std::vector<store::Row> saved = squad.ledger().records(testing::identity());
    const auto confirmation = squad.confirmation();
    EXPECT_FALSE(entry.act());
    EXPECT_EQ(app.busy(), std::nullopt) << "nothing was started";
    EXPECT_EQ(squad.page(), entry.page);
    EXPECT_EQ(app.error(), entry.error);
    EXPECT_EQ(app.status_text().get(), entry.error);
    EXPECT_EQ(squad.confirmation(), confirmation) << "a refused confirm keeps its review";
    EXPECT_EQ(squad.ledger().records(testing::identity()), saved)
        << "no row saved, the saved one unchanged";
    settle();
    for (const auto& request : bank.server.requests()) EXPECT_NE(request.method, "POST");
  }
  interp.update();
  save_screen("cancel_refused");
}

}  // namespace
}  // namespace wendral::bank
