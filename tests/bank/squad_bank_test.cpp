/*
 * Tests the squad bank from its plain checks up to its saved requests. The first tests feed JSON
 * straight into the functions that check request bodies, balances and server replies. The
 * SquadCalls tests then drive send_squad and fetch_squad against a scripted HTTP server, where a
 * balance read comes before the POST or the history read. The SquadJournal tests use a database in
 * a temporary directory and a fake clock: prepare saves a request with its key, run hands it to a
 * send callback and stores the judged outcome, and records lists the rows. The personal, feature
 * and squad journals share that one database, which is how an open request in one can hold back
 * another.
 */
#include <gtest/gtest.h>

#include <thread>

#include "bank/bank_test_support.h"
#include "bank/feature_ledger.h"
#include "bank/squad_bank_client.h"
#include "bank/squad_bank_history.h"
#include "core/clock.h"
#include "support/temp_dir.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;
using namespace testing;

const std::string CHECK_PATH = "/api/v2/wendral/squad/checkbalance";
const std::string HISTORY_PATH = "/api/v2/wendral/squad/transactions";
const std::string ADD_PATH = "/api/v2/wendral/squad/addcoins";
const std::string KEY = "0f7f0f7f-0f7f-4f7f-8f7f-0f7f0f7f0f7f";

// Turns a thrown WendralError into its message, so one comparison covers both outcomes: an empty
// result means the call went through. Another exception type is not caught here and fails the test
// by itself.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const api::WendralError& error) {
    return error.what();
  }
  return "";
}

// The squad number is a parameter so that a test can let the server report a different squad from
// the one a request was saved for. The text has no pending_transaction_id, which parse_balance
// accepts.
std::string balance_reply(int squad = 5) {
  return R"({"squad_id": )" + std::to_string(squad) +
         R"(, "balance": 900, "rank_allowed_modify": 3, "can_modify": true})";
}

// Types are checked as well as values: 4.0 and 5.0 are refused although they equal whole numbers
// in range, and so is true. A steam_id is taken for removecoins but not for addcoins, and it must
// be a string of exactly 17 digits, so 16 digits, a trailing newline or a JSON number is refused.
TEST(SquadBodies, EachOperationKeepsItsOwnFields) {
  const std::string rank = "Choose a minimum squad rank from 1 to 4.";
  const std::string fields = "Invalid squad bank payment fields.";
  const std::string amount = "Enter whole coins from 1 to 1,000,000,000.";
  const std::string steam = "Enter the recipient's 17-digit Steam ID, or leave it blank to pay yourself.";
  const std::string operation = "Invalid squad bank operation.";
  struct Case {
    std::string operation;
    Json body;
    std::string error;
  };
  // An empty error marks a body that must be accepted. The last two rows share one message for two
  // causes: an operation name that is not known, and a known operation whose body is an array
  // instead of an object.
  const std::vector<Case> cases = {
      {"setrank", {{"rank_allowed_modify", 4}}, ""},
      {"setrank", {{"rank_allowed_modify", 0}}, rank},
      {"setrank", {{"rank_allowed_modify", 5}}, rank},
      {"setrank", {{"rank_allowed_modify", 4.0}}, rank},
      {"setrank", {{"rank_allowed_modify", true}}, rank},
      {"setrank", {{"rank_allowed_modify", 2}, {"x", 1}}, rank},
      {"addcoins", {{"amount", 1}}, ""},
      {"addcoins", {{"amount", 1'000'000'000}}, ""},
      {"addcoins", {{"amount", 5}, {"steam_id", "76561198000000009"}}, fields},
      {"removecoins", {{"amount", 5}}, ""},
      {"removecoins", {{"amount", 5}, {"steam_id", "76561198000000009"}}, ""},
      {"addcoins", {{"amount", 0}}, amount},
      {"addcoins", {{"amount", 1'000'000'001}}, amount},
      {"addcoins", {{"amount", 5.0}}, amount},
      {"addcoins", {{"amount", true}}, amount},
      {"removecoins", {{"amount", 5}, {"steam_id", "7656119800000000"}}, steam},
      {"removecoins", {{"amount", 5}, {"steam_id", "76561198000000009\n"}}, steam},
      {"removecoins", {{"amount", 5}, {"steam_id", 76561198000000009}}, steam},
      {"transfer", {{"amount", 5}}, operation},
      {"addcoins", Json::array({5}), operation},
  };
  for (const Case& entry : cases) {
    // The inner comparison runs only when request_body returns, and then proves that the body came
    // back unchanged. When it throws, control leaves the lambda and the outer comparison checks
    // the message instead.
    EXPECT_EQ(refusal([&] { EXPECT_EQ(request_body(entry.operation, entry.body), entry.body); }),
              entry.error)
        << entry.operation << " " << entry.body.dump();
  }
  // A squad number has to be a positive JSON integer. The string "5" is not converted, and true
  // does not pass as 1.
  for (const Json& bad : {Json(true), Json(0), Json(-3), Json("5")})
    EXPECT_EQ(refusal([&] { squad_id(bad); }), "Squad membership could not be verified.");
  EXPECT_EQ(squad_id(Json(5)), 5);
}

TEST(SquadBalances, PermissionsAreCheckedStrictly) {
  const Json good = Json::parse(balance_reply());
  // The last expected field is the empty string because the reply has no pending_transaction_id.
  EXPECT_EQ(parse_balance(good), (SquadBalance{5, 900, 3, true, ""}));
  Json zero = good;
  zero["balance"] = 0;
  // A null pending id is accepted like an absent one, whereas the empty string in the list below
  // is refused.
  zero["pending_transaction_id"] = nullptr;
  EXPECT_EQ(parse_balance(zero).balance, 0);
  // Each change is laid over a fresh copy of the good reply, so one field at a time is wrong and
  // the refusal can be traced to it. The number 1 for can_modify shows that a permission must be a
  // real boolean.
  for (const Json& change : {Json{{"can_modify", 1}}, Json{{"pending_transaction_id", ""}},
                             Json{{"rank_allowed_modify", 5}}, Json{{"balance", -1}}}) {
    Json bad = good;
    bad.update(change);
    EXPECT_EQ(refusal([&] { parse_balance(bad); }),
              "The squad bank returned an invalid balance or permissions.")
        << change.dump();
  }
  // A reply that is not an object gets a message of its own, apart from the one for bad fields.
  EXPECT_EQ(refusal([&] { parse_balance(Json::array()); }), "Squad balance unavailable.");
}

TEST(SquadReplies, OnlyAMatchingReceiptSettlesAnOperation) {
  const Json add = {{"amount", 100}};
  // The defaults describe a receipt that matches the request exactly. A case overrides the amount
  // or the squad to break just that part of the match.
  const auto receipt = [](std::string status, int amount = 100, int squad = 5) {
    return Json{{"transaction_id", "tx_1"}, {"squad_id", squad},   {"action", "addcoins"},
                {"amount", amount},         {"status", status}};
  };
  struct Case {
    std::optional<Json> payload;
    int http;
    std::string state;
  };
  // Status text and HTTP code must agree before an outcome counts. "completed" settles with 200
  // but not with 202 or 302, and "rejected" settles with 409 but not with 401 or 500. What does
  // not fit becomes "unknown", which leaves the request open rather than declaring the coins moved
  // or kept.
  const std::vector<Case> cases = {
      {receipt("completed"), 200, "completed"},
      {receipt("pending"), 200, "unknown"},
      {receipt("processing"), 202, "pending"},
      {receipt("review_required"), 202, "review_required"},
      {receipt("completed"), 202, "unknown"},
      {receipt("rejected"), 409, "rejected"},
      {receipt("rejected"), 401, "unknown"},
      {receipt("rejected"), 500, "unknown"},
      {receipt("completed"), 302, "unknown"},
      {receipt("completed", 101), 200, "unknown"},  // another amount
      {receipt("completed", 100, 6), 200, "unknown"},  // another squad
      {std::nullopt, 200, "unknown"},                // not JSON
  };
  for (const Case& entry : cases) {
    const SquadReply reply = parse_reply(entry.payload, entry.http, "addcoins", add, 5);
    EXPECT_EQ(reply.state, entry.state) << entry.http << " " << (entry.payload ? entry.payload->dump() : "");
    EXPECT_EQ(reply.http, entry.http);
    // An unmatched receipt must not leak its reference: most of these payloads carry tx_1, yet the
    // reply's transaction_id is empty. The HTTP code is still reported as it came.
    if (entry.state == "unknown") {
      EXPECT_EQ(reply.message,
                "No matching final receipt arrived. Keep this saved request and contact staff if "
                "needed.");
      EXPECT_EQ(reply.transaction_id, "");
    } else {
      EXPECT_EQ(reply.transaction_id, "tx_1");
    }
  }
  // A rank change is proved by different fields. This receipt has no action or amount, and its
  // rank_allowed_modify of 2 equals the one requested.
  const Json rank = {{"transaction_id", "tx_2"}, {"squad_id", 5}, {"rank_allowed_modify", 2},
                     {"balance", 0},             {"status", "completed"}};
  EXPECT_EQ(parse_reply(rank, 200, "setrank", {{"rank_allowed_modify", 2}}, 5).state, "completed");
}

class SquadCalls : public ::testing::Test {
 protected:
  // Adds one for each recorded POST and skips the balance reads, which are GETs. The count covers
  // the test so far, so it shows whether any call up to that point reached the step that moves
  // coins.
  int posts() {
    int count = 0;
    for (const auto& request : bank.server.requests()) count += request.method == "POST";
    return count;
  }
  // GoogleTest builds a new fixture object for each test, so each one starts with its own server
  // member.
  BankServer bank;
};

TEST_F(SquadCalls, SendChecksEverythingBeforeThePostAndJudgesAfterIt) {
  // The server says squad 6 while the request was saved for squad 5. A player who has changed
  // squads must not spend from the new one with an old request.
  bank.server.reply("GET", CHECK_PATH, HttpReply::json(balance_reply(6)));
  EXPECT_EQ(refusal([&] {
              send_squad(bank.access(), identity(), "addcoins", {{"amount", 5}}, KEY, Json(5));
            }),
            "Return to the original squad before checking this saved request.");
  // The squad still differs here, yet the key is what gets reported, so a malformed key is refused
  // ahead of the squad comparison.
  EXPECT_EQ(refusal([&] {
              send_squad(bank.access(), identity(), "addcoins", {{"amount", 5}}, "short key", Json(5));
            }),
            "Invalid saved squad request reference.");
  EXPECT_EQ(refusal([&] {
              send_squad(bank.access(), identity(), "addcoins", {{"amount", 5}}, KEY, Json(0));
            }),
            "Squad membership could not be verified.");
  EXPECT_EQ(posts(), 0);

  // With the squad now matching, the call gets as far as the POST.
  bank.server.reply("GET", CHECK_PATH, HttpReply::json(balance_reply(5)));
  // The server takes the request and hangs up. The client cannot tell whether the coins moved, so
  // send_squad has to return "unknown" instead of throwing or reporting a rejection.
  bank.server.reply("POST", ADD_PATH, HttpReply::with_fault(ReplyFault::close_without_reply));
  const SquadReply dropped =
      send_squad(bank.access(), identity(), "addcoins", {{"amount", 5}}, KEY, Json(5));
  EXPECT_EQ(dropped, (SquadReply{std::nullopt, "unknown", "", "",
                                 "The reply did not arrive. Coins may have moved. Check this "
                                 "original saved request.",
                                 0.0}));
  // One POST also means that the dropped request was not repeated by send_squad itself. The
  // assertion stops the test on another count, since the loop below would check nothing if there
  // were no POST.
  ASSERT_EQ(posts(), 1);
  for (const auto& request : bank.server.requests()) {
    if (request.method != "POST") continue;
    EXPECT_EQ(request.header("Idempotency-Key"), KEY);
    // The body is compared as text, including the space after the colon. The journal saves the
    // same form in request_body.
    EXPECT_EQ(request.body, R"({"amount": 5})");
  }
}

TEST_F(SquadCalls, HistoryIsJudgedAgainstTheBalanceRead) {
  bank.server.reply("GET", CHECK_PATH, HttpReply::json(balance_reply(5)));
  // Each row carries a field named extra and has no created_at, to show how a row is brought into
  // a fixed shape.
  const auto row = [](int i) {
    return Json{{"transaction_id", "t" + std::to_string(i)}, {"squad_id", 5}, {"action", "setrank"},
                {"amount", 0}, {"state", "completed"}, {"extra", 1}};
  };
  Json rows = Json::array();
  for (int i = 0; i < 150; ++i) rows.push_back(row(i));
  rows[120] = "broken";  // beyond the first hundred: never looked at
  bank.server.reply("GET", HISTORY_PATH,
                    HttpReply::json(core::to_json_text(Json{{"squad_id", 5}, {"transactions", rows}})));
  // fetch_squad returns the balance and the history together, and the squad from the balance is
  // what the history must match.
  const auto [balance, history] = fetch_squad(bank.access(), identity());
  EXPECT_EQ(balance.squad_id, 5);
  ASSERT_EQ(history.size(), 100u);
  // The row was sent with 6 fields and comes out with 12: created_at is added as null and extra is
  // dropped.
  EXPECT_EQ(history[0].size(), 12u);
  EXPECT_TRUE(history[0]["created_at"].is_null());
  EXPECT_FALSE(history[0].contains("extra"));

  // Row 2 lies within the first hundred, so its null state refuses the whole fetch. The row is not
  // skipped, unlike the broken entry at index 120 that was out of reach.
  rows[2]["state"] = nullptr;
  bank.server.reply("GET", HISTORY_PATH,
                    HttpReply::json(core::to_json_text(Json{{"squad_id", 5}, {"transactions", rows}})));
  EXPECT_EQ(refusal([&] { fetch_squad(bank.access(), identity()); }),
            "Squad history contained an invalid receipt.");
  // The list is empty, so this refusal rests on the squad_id of the reply itself and not on a row.
  bank.server.reply("GET", HISTORY_PATH,
                    HttpReply::json(R"({"squad_id": 6, "transactions": []})"));
  EXPECT_EQ(refusal([&] { fetch_squad(bank.access(), identity()); }),
            "Squad history did not match the current squad.");
}

// ---- The journal ----

class SquadJournal : public ::testing::Test {
 protected:
  // The success reply that send callbacks return to run. Its message is what later shows up in the
  // row's last_error, so that column holds text for good outcomes too.
  SquadReply completed() const {
    return SquadReply{200, "completed", "tx_1", "completed", "Squad bank operation completed.", 0.0};
  }
  // The order of these members matters. They are built from top to bottom, and the ledger needs
  // the directory's path and the clock's address, while the journal needs the ledger. They are
  // destroyed in reverse, so the ledger goes before the directory that holds its database. Time
  // passes for the ledger only when a test advances the clock.
  test_support::TempDir dir{"squad-journal"};
  core::FakeClock clock;
  BankLedger bank{dir / "banking.sqlite3", LedgerOptions{&clock, [] { return 0.0; }}};
  SquadLedger journal{bank};
  api::PlayerIdentity player = identity();
};

TEST_F(SquadJournal, OneUnresolvedMoneyRequestAcrossTheJournals) {
  // No table yet: nothing unresolved, and asking creates nothing.
  {
    store::Connection db = bank.db(player);
    EXPECT_FALSE(squad_bank_history::has_unresolved(db, player.discord_id));
  }
  // A personal transfer that is merely prepared, with nothing sent, is enough to hold back a squad
  // request.
  bank.prepare(player, Json("000123"), Json(5), true);
  EXPECT_EQ(refusal([&] { journal.prepare(player, Json(5), "addcoins", {{"amount", 5}}); }),
            "Resolve the saved personal transfer first.");
  // The feature journal's coin-moving request wins over the others.
  FeatureLedger features(bank);
  {
    store::Connection db = bank.db(player);
    // Marking the transfer rejected takes it out of the unresolved set, so the next refusal can
    // come only from the feature journal. The inner block ends the connection before another
    // journal works on the database.
    db.execute("UPDATE bank_transactions SET local_state = 'rejected'");
  }
  features.prepare(player, "sos_confirm", Json::object(), "s1");
  EXPECT_EQ(refusal([&] { journal.prepare(player, Json(5), "addcoins", {{"amount", 5}}); }),
            "Check your unfinished Wendral payment in Coffra History first.");
  {
    store::Connection db = bank.db(player);
    db.execute("UPDATE wendral_operations SET state = 'rejected'");
  }
  // With both other journals settled, the request is saved as "prepared" and its body is kept as
  // text, ready to be sent later.
  const store::Row row = journal.prepare(player, Json(5), "addcoins", {{"amount", 5}});
  EXPECT_EQ(row.get<std::string>("state"), "prepared");
  EXPECT_EQ(row.get<std::string>("request_body"), R"({"amount": 5})");
  // A rank change has no amount in its body but is held back all the same while a squad request is
  // open.
  EXPECT_EQ(refusal([&] { journal.prepare(player, Json(5), "setrank", {{"rank_allowed_modify", 2}}); }),
            "Resolve the saved squad request before starting another.");
  // The block works in both directions: the open squad request now stops a personal transfer.
  EXPECT_EQ(refusal([&] { bank.prepare(player, Json("000123"), Json(5), true); }),
            "Resolve your saved squad bank request before sending a transfer.");

  // Cancelling an unsent request settles it; a second call changes nothing.
  journal.abandon(player, row.get<std::int64_t>("local_id"));
  // The cancelled request stays in the history as a rejected row and is not deleted.
  const auto rows = journal.records(player);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("state"), "rejected");
  EXPECT_EQ(rows[0].get<std::string>("last_error"), "Unsent request cancelled.");
}

TEST_F(SquadJournal, RunGatesLeasesAndBacksOff) {
  const store::Row row = journal.prepare(player, Json(5), "addcoins", {{"amount", 5}});
  const std::int64_t id = row.get<std::int64_t>("local_id");
  std::vector<std::string> keys;
  // Notes the key of each send and then fails with HTTP 403. The keys collected here show later
  // which runs really reached the send step.
  const auto failing = [&](const store::Row&, const Json&, const std::string& key) -> SquadReply {
    keys.push_back(key);
    throw api::WendralError("denied", 403);
  };
  // run does not pass the exception on. It stores 403 in last_http, sets the state to "unknown"
  // and writes its own message in place of "denied".
  const store::Row first = journal.run(player, id, failing);
  EXPECT_EQ(first.get<std::string>("state"), "unknown");
  EXPECT_EQ(first.get<std::int64_t>("last_http"), 403);
  EXPECT_EQ(first.get<std::string>("last_error"),
            "Account or squad verification failed. The original request is retained.");
  // After the first attempt the row cools down for one second, counted from the clock's present
  // time.
  EXPECT_DOUBLE_EQ(first.get<double>("not_before"), clock.wall_seconds() + 1.0);
  // The final argument, true, lifts the staff gate but not the cool-down, so this run is refused
  // at once.
  EXPECT_EQ(refusal([&] { journal.run(player, id, failing, true); }),
            "A request is running or cooling down. Please wait.");
  // Two seconds outlast the one-second wait. What still refuses the next run is the staff gate,
  // because the final argument is left out.
  clock.advance(2);
  EXPECT_EQ(refusal([&] { journal.run(player, id, failing); }),
            "Contact staff before checking this saved outcome again.");
  EXPECT_EQ(refusal([&] { journal.run(identity("123", OTHER_STEAM_ID), id, failing); }),
            "Sign in to the original account to check this squad request.");
  // The staff-assisted check sends the same saved key again; back-off doubles per attempt.
  const store::Row second = journal.run(
      player, id, [&](const store::Row&, const Json&, const std::string& key) {
        keys.push_back(key);
        SquadReply reply = completed();
        // The server's wait of 120 seconds sets not_before here, and it is stored even though the
        // request has completed.
        reply.retry_after = 120;
        return reply;
      },
      true);
  EXPECT_EQ(second.get<std::string>("state"), "completed");
  EXPECT_DOUBLE_EQ(second.get<double>("not_before"), clock.wall_seconds() + 120.0);
  // Of the six runs in this test, two reach the callback by this point. The refused ones were
  // stopped before sending, and both sends used the key that prepare had saved, which lets the
  // server recognise a repeat.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[0], row.get<std::string>("request_key"));
  // The 200 seconds outlast the 120-second wait, so the refusal that follows comes from the final
  // state. Even the staff flag does not reopen a completed request.
  clock.advance(200);
  EXPECT_EQ(refusal([&] { journal.run(player, id, failing, true); }),
            "This request is already finalized.");
}

TEST_F(SquadJournal, ALateReplyNeverReopensOrOverwritesANewerAttempt) {
  const store::Row row = journal.prepare(player, Json(5), "addcoins", {{"amount", 5}});
  const std::int64_t id = row.get<std::int64_t>("local_id");
  // The first run's send outlives its 90 s lease; a second run settles the row meanwhile.
  const store::Row late = journal.run(player, id, [&](const store::Row&, const Json&, const std::string&) {
    // The nested run could not take the row while the first lease held. At 100 seconds the
    // 90-second lease has lapsed, so attempt 2 starts and completes before attempt 1 has returned
    // its reply.
    clock.advance(100);
    const store::Row settled = journal.run(
        player, id, [&](const store::Row&, const Json&, const std::string&) { return completed(); });
    EXPECT_EQ(settled.get<std::string>("state"), "completed");
    return SquadReply{std::nullopt, "unknown", "", "", "late", 0.0};
  });
  // The outer run gives back the row as attempt 2 left it. Its own "unknown" reply belongs to
  // attempt 1 and is dropped, so the text "late" is not stored.
  EXPECT_EQ(late.get<std::string>("state"), "completed");
  EXPECT_EQ(late.get<std::int64_t>("attempts"), 2);
  EXPECT_EQ(late.get<std::string>("last_error"), "Squad bank operation completed.");
}

TEST_F(SquadJournal, InterruptedSendsBecomeUnknownAndInvalidRowsStopTheList) {
  const store::Row row = journal.prepare(player, Json(5), "addcoins", {{"amount", 5}});
  {
    store::Connection db = bank.db(player);
    // Puts the row in the state that a program stopped in the middle of a send would leave: one
    // attempt begun, with 90 seconds of lease ahead.
    db.execute("UPDATE squad_bank_requests SET state = 'submitting', attempts = 1, not_before = ?",
               {clock.wall_seconds() + 90});
  }
  // While the lease runs, a send may still be under way, so the row is shown as it is.
  EXPECT_EQ(journal.records(player)[0].get<std::string>("state"), "submitting");
  // At 91 seconds the 90-second lease is over. Listing the records is enough to turn the row into
  // "unknown", without a call to run, and the key is kept so that a later check asks about the
  // same request.
  clock.advance(91);
  const store::Row lapsed = journal.records(player)[0];
  EXPECT_EQ(lapsed.get<std::string>("state"), "unknown");
  EXPECT_EQ(lapsed.get<std::string>("last_error"),
            "No final receipt was saved. Check the original request.");
  EXPECT_EQ(lapsed.get<std::string>("request_key"), row.get<std::string>("request_key"));
  {
    store::Connection db = bank.db(player);
    // Saved bodies go through the same field rules as new ones when they are listed. A null
    // steam_id breaks the rules for addcoins, and this one bad row refuses the whole list.
    db.execute("UPDATE squad_bank_requests SET request_body = '{\"amount\":5,\"steam_id\":null}'");
  }
  EXPECT_EQ(refusal([&] { journal.records(player); }), "Invalid squad bank payment fields.");
  {
    store::Connection db = bank.db(player);
    // The body is made valid again so that the key alone is at fault, which gives a different
    // message.
    db.execute("UPDATE squad_bank_requests SET request_body = '{\"amount\": 5}', "
               "request_key = 'short key'");
  }
  EXPECT_EQ(refusal([&] { journal.records(player); }),
            "A saved squad request is invalid. Contact staff.");
}

}  // namespace
}  // namespace wendral::bank
