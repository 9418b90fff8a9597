/*
 * Tests the journal that saves a casino action before it is sent, against a local server and a
 * real SQLite file. prepare() stores a pending row with its key and body, and run() sends that
 * row, then either keeps it pending for another try or marks it done and answers later calls from
 * the file. Tests compare what run() returns, what the server received and what the row holds,
 * reading or changing the row over a separate connection where needed. Time comes from a fake
 * clock, so a rewritten row can be told from an untouched one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "casino/casino_client.h"
#include "casino_test_support.h"
#include "core/json_values.h"
#include "store/connection.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace wendral::casino {
namespace {

using test_support::HttpReply;
using namespace testing;

constexpr std::string_view UNREACHABLE =
    "Could not reach the casino. Retry the saved request if one was sent.";

// Returns the message so that a test can compare it in one line. A call that does not throw gives
// a text no expected message equals, and an exception of another type passes through and fails the
// test.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const CasinoError& error) {
    return error.what();
  }
  return "(no CasinoError)";
}

class CasinoJournal : public ::testing::Test {
 protected:
  // Reads the row straight from the file, bypassing the journal, so it also finds done rows, which
  // records() leaves out. Only the fields below are filled in; the route, for one, is not, so
  // compare the result with another stored() row and not with one from prepare().
  ActionRow stored(const std::string& key) {
    store::Connection db(file);
    const auto row = db.query_row("SELECT * FROM actions WHERE key=?", {key});
    EXPECT_TRUE(row);
    ActionRow out;
    out.key = row->get<std::string>("key");
    out.state = row->get<std::string>("state");
    out.body = row->get<std::string>("body");
    out.response = row->get<std::optional<std::string>>("response");
    out.updated = (*row)["updated"].real();
    out.api_version = row->get<std::int64_t>("api_version");
    out.status = row->get<std::optional<std::int64_t>>("status");
    return out;
  }

  test_support::TempDir dir{"casino-journal"};
  std::filesystem::path file = dir / "casino-actions.sqlite3";
  core::FakeClock clock;
  // Built from `file` and `clock`, so it must be declared after them.
  Actions actions{file, {}, clock};
  CasinoServer casino;
  api::PlayerIdentity player = identity();
};

TEST_F(CasinoJournal, PrepareSavesPendingRowsPerAccount) {
  const core::Json body = {{"amount", 10}, {"lines", 5}, {"note", "caf\u00e9"}};
  const ActionRow first = actions.prepare(player, "slots/loot/spins", body);
  // Moves the clock so that the two rows do not share a time and their order in records() is not
  // left to a tie.
  clock.advance(1);
  const ActionRow second = actions.prepare(player, "slots/loot/spins", body);
  actions.prepare(identity(OTHER_STEAM_ID), "account/deposit", {{"amount", 5}});
  EXPECT_NE(first.key, second.key);
  EXPECT_EQ(first.key.size(), 36U);
  // The body is saved as the exact text to send, with the accented letter as a six-character ASCII
  // escape. Replays send this text again instead of building it anew from JSON.
  EXPECT_EQ(first.body, R"({"amount": 10, "lines": 5, "note": "caf\u00e9"})");
  EXPECT_EQ(first.api_version, 3);
  EXPECT_EQ(first.state, "pending");
  EXPECT_FALSE(first.response);
  EXPECT_EQ(actions.records(player), (std::vector<ActionRow>{first, second}));
  // The version depends on the route: the slot spin above is saved with 3, this deposit with 1.
  // Listing by the other account also shows that rows are kept apart by owner.
  EXPECT_EQ(actions.records(identity(OTHER_STEAM_ID)).at(0).api_version, 1);
}

TEST_F(CasinoJournal, NonFinalReplyKeepsRowAndReplaysSameKeyAndBytes) {
  casino.casino("POST", "tables/blackjack-3/bets",
                HttpReply::json(R"({"queued": true})", 202));
  const ActionRow row = actions.prepare(player, "tables/blackjack-3/bets", {{"amount", 50}});
  EXPECT_EQ(actions.run(player, row.key, casino.access()).status, 202);
  // A 202 is not final: its status is stored, but the row stays pending and may be sent again.
  EXPECT_EQ(stored(row.key).state, "pending");
  EXPECT_EQ(stored(row.key).status, 202);
  casino.casino("POST", "tables/blackjack-3/bets", HttpReply::json(R"({"ok": true})"));
  EXPECT_EQ(actions.run(player, row.key, casino.access()).status, 200);
  const auto sent = casino.casino_requests();
  ASSERT_EQ(sent.size(), 2U);
  for (const auto& request : sent) {
    EXPECT_EQ(request.body, row.body);
    EXPECT_EQ(request.header("Idempotency-Key"), row.key);
  }
  EXPECT_TRUE(actions.records(player).empty());
}

TEST_F(CasinoJournal, ReplyLostAfterTheServerSettledEndsDoneOnReplay) {
  int calls = 0;
  casino.server.handle("POST", CASINO_PATH + "tables/blackjack-1/join", [&](const auto&) {
    // Only the first call loses its reply, standing for an action the server carried out without
    // the client learning of it.
    return ++calls == 1 ? HttpReply::with_fault(test_support::ReplyFault::close_without_reply)
                        : HttpReply::json(R"({"seat": 2})");
  });
  const ActionRow row = actions.prepare(player, "tables/blackjack-1/join", core::Json::object());
  EXPECT_EQ(error_text([&] { actions.run(player, row.key, casino.access()); }), UNREACHABLE);
  const ActionRow untouched = stored(row.key);
  EXPECT_EQ(untouched.state, "pending");
  // An unanswered request writes nothing to the row, not even a new time, so the replay starts
  // from exactly what was prepared.
  EXPECT_EQ(untouched.updated, row.updated);
  EXPECT_EQ(actions.run(player, row.key, casino.access()).data["seat"], 2);
  EXPECT_EQ(stored(row.key).state, "done");
  // A done row answers from the journal and is never sent again.
  const CasinoReply again = actions.run(player, row.key, casino.access());
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.data["seat"], 2);
  EXPECT_EQ(calls, 2);
}

TEST_F(CasinoJournal, LateReplyNeverReopensARowSettledMeanwhile) {
  const ActionRow row = actions.prepare(player, "tables/blackjack-2/actions", {{"action", "hit"}});
  // While the request is out, another writer (the support repair) settles the row.
  casino.server.handle("POST", CASINO_PATH + "tables/blackjack-2/actions", [&](const auto&) {
    // The handler runs while run() waits for its reply. SQLite allows one writer at a time, so
    // this update can only go through because run() holds no write transaction during the request.
    store::Connection db(file);
    db.execute("UPDATE actions SET state='done', response=? WHERE key=?",
               {R"({"repaired": true})", row.key});
    return HttpReply::json(R"({"later": true})", 202);
  });
  const CasinoReply reply = actions.run(player, row.key, casino.access());
  EXPECT_EQ(reply.data, core::parse_json(R"({"repaired": true})"));
  // The repair sets no status, so the 200 goes with the stored reply; the server's own 202 is
  // dropped along with its body. Were the late reply written, a settled row would be pending
  // again.
  EXPECT_EQ(reply.status, 200);
  const ActionRow after = stored(row.key);
  EXPECT_EQ(after.state, "done");
  EXPECT_EQ(after.response, R"({"repaired": true})");
}

TEST_F(CasinoJournal, DoneRowsReplayWithTheirFinalStatus) {
  casino.casino("POST", "tables/blackjack-4/leave", HttpReply::json(R"({"detail": "gone"})", 404));
  const ActionRow row = actions.prepare(player, "tables/blackjack-4/leave", core::Json::object());
  // A 404 is final here, so the row is done after one request and the second run() repeats the
  // status from the file.
  EXPECT_EQ(actions.run(player, row.key, casino.access()).status, 404);
  EXPECT_EQ(actions.run(player, row.key, casino.access()).status, 404);
  EXPECT_EQ(casino.casino_requests().size(), 1U);

  // Rows stored before the status was kept answer by their reply.
  const struct {
    std::string response;
    int status;
  } legacy[] = {
      {R"({"error": "insufficient_funds"})", 409},
      {R"({"transfer": {"status": "rejected"}})", 409},
      {R"({"transfer": {"status": "completed"}, "error": ""})", 200},
  };
  for (const auto& entry : legacy) {
    const ActionRow old = actions.prepare(player, "account/deposit", {{"amount", 1}});
    store::Connection db(file);
    // Clearing the status imitates an older row. run() then has to judge by the reply: an error or
    // a rejected transfer gives 409, a completed transfer 200. These rows are done before run()
    // sees them, so the request count below stays at 1.
    db.execute("UPDATE actions SET state='done', response=?, status=NULL WHERE key=?",
               {entry.response, old.key});
    EXPECT_EQ(actions.run(player, old.key, casino.access()).status, entry.status)
        << entry.response;
  }
  EXPECT_EQ(casino.casino_requests().size(), 1U);
}

TEST_F(CasinoJournal, AnotherAccountIsRefusedAndNothingSent) {
  const ActionRow row = actions.prepare(player, "account/deposit", {{"amount", 5}});
  EXPECT_EQ(error_text([&] { actions.run(identity(OTHER_STEAM_ID), row.key, casino.access()); }),
            "Sign in to the original casino account to recover this request.");
  // Looks at the server's full request list, so the refusal has to come before anything is sent,
  // not just before the casino call.
  EXPECT_TRUE(casino.server.requests().empty());
}

TEST_F(CasinoJournal, OldFileGainsItsColumnsOnce) {
  {
    // Creates the table with eight columns, lacking the version and status, before the journal
    // first opens the file. The block closes this connection before connect() alters the table.
    store::Connection db(file);
    db.execute(
        "CREATE TABLE actions(key TEXT PRIMARY KEY, owner TEXT NOT NULL, route TEXT NOT NULL, "
        "body TEXT NOT NULL, state TEXT NOT NULL, response TEXT, created REAL NOT NULL, "
        "updated REAL NOT NULL)");
    db.execute("INSERT INTO actions VALUES ('old-key', ?, 'slots/loot/spins', "
               "'{\"amount\": 10}', 'pending', NULL, 1.0, 1.0)",
               {STEAM_ID});
  }
  {
    store::Connection db = actions.connect(player);
    EXPECT_EQ(store::column_names(db, "actions"),
              (std::vector<std::string>{"key", "owner", "route", "body", "state", "response",
                                        "created", "updated", "api_version", "status"}));
  }
  store::Connection again = actions.connect(player);  // a second open changes nothing
  EXPECT_EQ(store::column_names(again, "actions").size(), 10U);
  // The old row gets version 1, although a new row for this same route is saved with 3. The header
  // checked below shows that the row's own version is sent, so an old action is replayed under the
  // terms it was made with.
  EXPECT_EQ(actions.records(player).at(0).api_version, 1);
  casino.casino("POST", "slots/loot/spins", HttpReply::json("{}", 202));
  actions.run(player, "old-key", casino.access());
  EXPECT_EQ(casino.casino_requests().at(0).header("X-Casino-Paytable-Version"), "1");
}

TEST_F(CasinoJournal, FailedCheckLeavesTheRowUntouched) {
  const std::string earlier =
      R"({"transfer": {"direction": "deposit", "amount": 500, "transfer_id": "first_id_0123456789", "status": "pending"}})";
  casino.casino("POST", "account/deposit", HttpReply::json(earlier, 202));
  const ActionRow row = actions.prepare(player, "account/deposit", {{"amount", 500}});
  actions.run(player, row.key, casino.access());
  const ActionRow before = stored(row.key);
  EXPECT_EQ(before.response, earlier);
  // Any write that stamped the row with the current time would now show up in the comparison at
  // the end.
  clock.advance(5);
  casino.casino("POST", "account/deposit",
                HttpReply::json(R"({"transfer": {"direction": "deposit", "amount": 500,)"
                                R"( "transfer_id": "other_id_0123456789", "status": "completed"}})"));
  EXPECT_EQ(error_text([&] { actions.run(player, row.key, casino.access()); }),
            "Funding receipt did not match. Keep the saved request for staff.");
  EXPECT_EQ(stored(row.key), before);
}

}  // namespace
}  // namespace wendral::casino
