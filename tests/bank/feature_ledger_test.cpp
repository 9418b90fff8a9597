/*
 * Exercises the feature request journal against a SQLite file in a temporary directory. A request
 * is saved by `prepare`, leased and sent by `run` through a callback, given its outcome, and read
 * back by `records` or cleared by `archive`. The fixture's bank ledger and journal share that
 * file, while the tests open connections of their own to force row states that the journal would
 * not reach by itself. Time comes from a fake clock, so lease ends and cool-downs are checked to
 * the exact second. Some tests add a second ledger, a thread or a child process to show that the
 * stored row, not an object in memory, decides who may send.
 */
#include "bank/feature_ledger.h"

#include <gtest/gtest.h>

#include <thread>

#include "bank/bank_test_support.h"
#include "bank/earlier_feature_store.h"
#include "core/clock.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "support/faulty_store.h"
#include "support/latch.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::thrown;

// The empty body used for requests whose kind and resource say everything.
const Json CONFIRM = Json::object();
// The same text covers a lease still in flight and a cool-down after a reply, so a test that
// expects it does not tell the two apart.
const std::string COOLING = "A request is running or cooling down. Wait before checking again.";

// Message and HTTP status are fixed at "m" and 200, so any other message found in a row afterwards
// was put there by the journal.
FeatureReply outcome(std::string state, double retry_after = 0.0, Json payload = Json::object()) {
  return FeatureReply{std::move(state), std::move(payload), "m", 200, retry_after};
}

// Members are built in declaration order and each needs the ones above it: the file path needs the
// directory, the bank ledger needs the path and clock, and the journal needs the bank. Moving one
// up would hand out something not yet constructed. Destruction runs the other way, so the
// directory outlives both ledgers.
class FeatureJournal : public ::testing::Test {
 protected:
  // Opens a separate connection on each call, so what a test reads through it is what the journal
  // has committed.
  store::Connection connect() { return store::Connection(file); }
  // The assignments are spliced in as SQL, so text values need their own quotes; only the id is
  // bound.
  void set(const std::string& id, const std::string& assignments) {
    connect().execute("UPDATE wendral_operations SET " + assignments + " WHERE id = ?", {id});
  }
  // The id must exist, since the result is dereferenced unchecked.
  store::Row row(const std::string& id) {
    return *connect().query_row("SELECT * FROM wendral_operations WHERE id = ?", {id});
  }
  // Saves a money request, of which an account may have one open at a time. A test that calls this
  // twice for the same player must first finish or archive the earlier request.
  std::string confirm(const std::string& sos = "s1") {
    return journal.prepare(player, "sos_confirm", CONFIRM, sos).get<std::string>("id");
  }

  test_support::TempDir dir{"feature-journal"};
  std::filesystem::path file = dir / "banking.sqlite3";
  core::FakeClock clock;
  BankLedger bank{file, LedgerOptions{&clock, [] { return 0.0; }}};
  FeatureLedger journal{bank};
  api::PlayerIdentity player = testing::identity();
};

TEST_F(FeatureJournal, SchemaMigratesOldTablesAndIndexes) {
  {
    // The inner scope closes this connection before the journal opens the store. The script's
    // plain CREATE TABLE works because building the ledgers in the fixture has not yet created the
    // table; the first journal call does the schema work.
    store::Connection db = connect();
    db.execute_script(testing::EARLIER_FEATURE_STORE);
    // Before the migration a store without archived_at counts every unresolved money row.
    db.execute("UPDATE wendral_operations SET kind = 'sos_confirm'");
    EXPECT_TRUE(wendral_features::has_unresolved(db, "123"));
    // The kind must be put back because the migrated route is derived from it: sos_accept with
    // resource s9 gives /sos/s9/accept.
    db.execute("UPDATE wendral_operations SET kind = 'sos_accept'");
  }
  const auto rows = journal.records(player);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("http_method"), "POST");
  EXPECT_EQ(rows[0].get<std::string>("request_url"), api::BASE + "/sos/s9/accept");
  // Reads the table directly to show that the route was written to the store, not just worked out
  // for the returned rows.
  EXPECT_EQ(row("old-1").get<std::string>("request_url"), api::BASE + "/sos/s9/accept");
  store::Connection db = connect();
  // The order counts: the fourteen earlier columns keep their places and the four added ones
  // follow, as happens when columns are appended to an existing table.
  EXPECT_EQ(store::column_names(db, "wendral_operations"),
            (std::vector<std::string>{"id", "discord_id", "steam_id", "kind", "resource", "body",
                                      "state", "receipt", "message", "http", "attempts",
                                      "created_at", "updated_at", "not_before", "expected_driver",
                                      "archived_at", "http_method", "request_url"}));
  // The earlier store already had an index of this name, without either condition. Finding both
  // shows that it was replaced, which a plain "create if not exists" would not have done.
  const std::string index =
      db.query_row("SELECT sql FROM sqlite_master WHERE name = 'wendral_one_pending'")
          ->get<std::string>("sql");
  EXPECT_NE(index.find("archived_at=0"), std::string::npos);
  EXPECT_NE(index.find("kind IN"), std::string::npos);

  // A route stored under another base makes the whole read fail.
  set("old-1", "request_url = 'https://elsewhere.invalid/sos/s9/accept'");
  EXPECT_EQ(thrown([&] { journal.records(player); }),
            "A saved request route changed. Contact staff before retrying.");
}

TEST_F(FeatureJournal, OneMoneyRequestAcrossTheStore) {
  // Non-money kinds are not held back by money requests elsewhere.
  journal.prepare(player, "sos_accept", CONFIRM, "s1");
  // A non-money request is held back only by an open one for the same action, here the same kind
  // and resource.
  EXPECT_EQ(thrown([&] { journal.prepare(player, "sos_accept", CONFIRM, "s1"); }),
            "Check the original saved request for this action first.");
  {
    store::Connection db = connect();
    // The saved sos_accept row is unresolved, but its kind is not a money kind, so it does not
    // count.
    EXPECT_FALSE(wendral_features::has_unresolved(db, "123"));
  }

  const std::string id = confirm();
  {
    store::Connection db = connect();
    EXPECT_TRUE(wendral_features::has_unresolved(db, "123"));
  }
  // Another kind and another resource make no difference: the account has a single slot for money
  // requests.
  EXPECT_EQ(thrown([&] { journal.prepare(player, "sos_cancel_confirm", CONFIRM, "s2"); }),
            "Check your unfinished request in Coffra History before starting another.");
  // The block works in both directions, as the bank ledger also looks at the feature journal's
  // rows before it saves a transfer.
  EXPECT_EQ(thrown([&] { bank.prepare(player, "76561198000000009", 5); }),
            "Check your unfinished Wendral payment in Coffra History first.");
  // Archiving frees the money slot though the request never got an outcome. Without it the steps
  // below would stop at this row and never reach the other journals.
  journal.archive(player, id);
  journal.archive(player, id);  // again: no change, no error

  // The other journals, in order: bank transfer, squad bank, ride payment.
  {
    store::Connection db = connect();
    db.execute_script(R"sql(
      CREATE TABLE squad_bank_requests (account_discord_id TEXT, state TEXT);
      CREATE TABLE rovik_payments (account_discord_id TEXT, account_steam_id TEXT, role TEXT, rovik_id TEXT,
        state TEXT, driver_steam_id TEXT);
      INSERT INTO squad_bank_requests VALUES ('123', 'unknown');
      INSERT INTO rovik_payments VALUES ('123', '76561198000000001', 'rider', 'r1', 'pending', '76561198000000009');
    )sql");
  }
  // Saved under an account with nothing open, then moved to account 123 by the first step, so the
  // transfer row comes from the bank ledger itself while 123 already has other open requests.
  bank.prepare(testing::identity("999", testing::OTHER_STEAM_ID), "76561198000000009", 5);
  // Each change removes the obstacle reported just before and uncovers the next, so the sequence
  // of messages pins the order of the checks. Completing the transfer, for instance, brings up the
  // squad bank request that was open all along. The reserved fare gets its own message, because a
  // tip needs a settled one. The empty message at the end means that nothing was thrown.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"UPDATE bank_transactions SET account_discord_id = '123'",
       "Check your unfinished bank transfer first."},
      {"UPDATE bank_transactions SET local_state = 'completed'",
       "Check your unfinished squad bank request first."},
      {"UPDATE squad_bank_requests SET state = 'completed'",
       "Check your unfinished ride payment first."},
      {"UPDATE rovik_payments SET state = 'reserved'",
       "The original fare is not confirmed as settled."},
      {"UPDATE rovik_payments SET state = 'settled'", ""},
  };
  // Makes the tip newer than the rows saved above, so that it can be picked out below as the first
  // record.
  clock.advance(1.0);
  for (const auto& [change, message] : steps) {
    connect().execute(change);
    EXPECT_EQ(
        thrown([&] {
          journal.prepare(player, "rovik_tip", Json{{"rovik_id", "r1"}, {"amount", 50}}, "ignored");
        }),
        message)
        << change;
  }
  const store::Row tip = journal.records(player).at(0);
  // The resource comes from the body's rovik_id; the "ignored" argument was not used.
  EXPECT_EQ(tip.get<std::string>("resource"), "r1");
  // Copied from the ride payment row when the tip is saved, so that the receipt can later be held
  // against it.
  EXPECT_EQ(tip.get<std::string>("expected_driver"), "76561198000000009");
  set(tip.get<std::string>("id"), "state = 'completed'");
  // A completed tip no longer fills the money slot, yet it still blocks another for the same ride,
  // whatever the amount.
  EXPECT_EQ(thrown([&] {
              journal.prepare(player, "rovik_tip", Json{{"rovik_id", "r1"}, {"amount", 5}});
            }),
            "A tip has already been sent for this ride.");
}

TEST_F(FeatureJournal, AlertSettingsRepeatTheSavedRequest) {
  const store::Row on = journal.prepare(player, "sos_preferences", Json{{"receive_alerts", true}});
  // Asking again for the same setting returns the row already saved instead of adding a second
  // one.
  EXPECT_EQ(journal.prepare(player, "sos_preferences", Json{{"receive_alerts", true}}), on);
  try {
    // The opposite setting must not replace the unfinished request, whose effect on the server is
    // not yet known.
    journal.prepare(player, "sos_preferences", Json{{"receive_alerts", false}});
    ADD_FAILURE();
  } catch (const PendingAlertPreference& pending) {
    EXPECT_STREQ(pending.what(),
                 "A previous request to turn SOS alerts on is unfinished. Retry that saved setting "
                 "first, then change it.");
    // The exception carries the saved row, so a caller can retry it without looking it up.
    EXPECT_EQ(pending.operation(), on);
  }
}

TEST_F(FeatureJournal, RunsLeaseSendAndCoolDown) {
  const std::string id = confirm();
  std::vector<std::string> keys;
  // The checks inside run while the request is leased, and show that the sender gets the saved
  // kind, body and resource.
  const FeatureSender sender = [&](const std::string& kind, const Json& body,
                                   const std::string& key, const std::string& resource) {
    EXPECT_EQ(kind, "sos_confirm");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(resource, "s1");
    keys.push_back(key);
    return outcome("pending", 10.0);
  };
  store::Row after = journal.run(player, id, sender);
  // The operation's own id is the key sent, which lets a retry repeat the same request under the
  // same key.
  EXPECT_EQ(keys, std::vector<std::string>{id});
  EXPECT_EQ(after.get<std::int64_t>("attempts"), 1);
  // The reply's wait of 10 seconds lies between the limits, so it is used as it is.
  EXPECT_DOUBLE_EQ(after.get<double>("not_before"), clock.wall_seconds() + 10.0);
  EXPECT_EQ(thrown([&] { journal.run(player, id, sender); }), COOLING);

  // Cool-downs clamp to 3 .. 86,400 s; attempts 6 need review.
  for (const auto& [retry_after, cooldown] :
       {std::pair{0.0, 3.0}, std::pair{200'000.0, 86'400.0}}) {
    // Moves to the exact end of the cool-down, which shows that a run is allowed at not_before
    // itself and not only after it.
    clock.set_wall(after.get<double>("not_before"));
    after = journal.run(player, id, [&](auto&&...) { return outcome("unknown", retry_after); });
    EXPECT_DOUBLE_EQ(after.get<double>("not_before"), clock.wall_seconds() + cooldown);
  }
  set(id, "attempts = 6, not_before = 0");
  // The row has no cool-down left, so the attempt count alone causes this refusal. The final
  // `true` in the runs below gets past it.
  EXPECT_EQ(thrown([&] { journal.run(player, id, sender); }),
            "Contact staff with the request reference before another check.");
  // An exception from the sender does not escape `run`. It is treated as an unknown outcome,
  // because the request may have reached the server before the failure.
  after = journal.run(
      player, id, [](auto&&...) -> FeatureReply { throw std::runtime_error("x"); }, true);
  EXPECT_EQ(after.get<std::string>("message"),
            "The response is unknown. Check the original saved request.");
  // No reply arrived, so the HTTP status is null and the 200 from the earlier replies does not
  // linger.
  EXPECT_EQ(after.get<std::optional<std::int64_t>>("http"), std::nullopt);
  // The failed send counts as well, taking attempts from 6 to 7.
  EXPECT_EQ(after.get<std::int64_t>("attempts"), 7);
  // Three seconds is the shortest cool-down, and it applies after an exception or a reply that
  // names no wait.
  clock.advance(3.0);
  after = journal.run(
      player, id, [](auto&&...) { return outcome("accepted"); }, true);
  // "accepted" does not pass as a valid outcome, so the journal's text replaces the reply's "m".
  EXPECT_EQ(after.get<std::string>("message"), "No valid receipt arrived.");
  clock.advance(3.0);
  after = journal.run(
      player, id, [](auto&&...) { return outcome("completed"); }, true);
  EXPECT_EQ(after.get<std::string>("state"), "completed");
  clock.advance(3.0);
  // The flag that lifts the attempt limit does not reopen a finished request.
  EXPECT_EQ(thrown([&] { journal.run(player, id, sender, true); }),
            "This operation already has a final receipt.");
  EXPECT_EQ(thrown([&] { journal.archive(player, id); }),
            "This operation already has a final receipt.");

  // Possible only because the first request is completed and has left the money slot.
  const std::string other = confirm("s2");
  // The Discord id matches but the Steam id does not; both must be those the request was saved
  // with.
  EXPECT_EQ(thrown([&] {
              journal.run(testing::identity("123", testing::OTHER_STEAM_ID), other, sender);
            }),
            "Sign in to the original account to check this request.");
  journal.archive(player, other);
  // Archiving an unsent request also rules out sending it later.
  EXPECT_EQ(thrown([&] { journal.run(player, other, sender); }),
            "This local notice was cleared. Its saved request will not be sent.");
}

TEST_F(FeatureJournal, TwoRunsSendOnce) {
  const std::string id = confirm();
  // `sending` tells the main thread that the first run is inside its sender, with the lease taken.
  // `release` keeps it there until the checks are done.
  test_support::Latch sending(1);
  test_support::Latch release(1);
  int sends = 0;
  std::thread first([&] {
    journal.run(player, id, [&](auto&&...) {
      ++sends;
      sending.count_down();
      release.wait();
      return outcome("completed");
    });
  });
  sending.wait();
  // A separate ledger object, so the refusal cannot rest on anything the first one remembers.
  FeatureLedger second(bank);
  EXPECT_EQ(thrown([&] {
              second.run(player, id, [&](auto&&...) {
                ++sends;
                return outcome("completed");
              });
            }),
            COOLING);
  // A live lease cannot be archived; at its end it reads as interrupted and can be.
  EXPECT_EQ(thrown([&] { journal.archive(player, id); }),
            "This request is still running. Wait before clearing its notice.");
  // Must come before the join, which would otherwise wait forever on a sender that is still held.
  // The checks above are EXPECT and not ASSERT for a similar reason: returning early would destroy
  // a thread that is still joinable and end the process.
  release.count_down();
  first.join();
  // Read after the join, so the first thread's increment is complete and visible.
  EXPECT_EQ(sends, 1);
}

TEST_F(FeatureJournal, TipsMustNameTheRecordedDriver) {
  // The journal finds the driver in a settled ride payment, so the table holds just the columns
  // and the row needed for that.
  connect().execute_script(R"sql(
    CREATE TABLE rovik_payments (account_discord_id TEXT, account_steam_id TEXT, role TEXT, rovik_id TEXT,
      state TEXT, driver_steam_id TEXT);
    INSERT INTO rovik_payments VALUES ('123', '76561198000000001', 'rider', 'r1', 'settled', '76561198000000009');
  )sql");
  const std::string id =
      journal.prepare(player, "rovik_tip", Json{{"rovik_id", "r1"}, {"amount", 50}})
          .get<std::string>("id");
  // The reply claims completion but names a driver ending in 8 where the payment recorded one
  // ending in 9.
  const store::Row after = journal.run(player, id, [](auto&&...) {
    return outcome("completed", 0.0, Json{{"driver_steam_id", "76561198000000008"}});
  });
  // The mismatch turns a completed reply into an unknown outcome, and the row stays open. The
  // receipt column keeps its empty object, so the mismatched payload is not stored as proof of
  // payment.
  EXPECT_EQ(after.get<std::string>("state"), "unknown");
  EXPECT_EQ(after.get<std::string>("message"),
            "The tip receipt did not match the recorded driver. Contact staff.");
  EXPECT_EQ(after.get<std::string>("receipt"), "{}");
  clock.advance(3.0);
  EXPECT_EQ(
      journal
          .run(player, id,
               [](auto&&...) {
                 // The driver id arrives as a number here and as text above; both forms are
                 // compared with the recorded id. It needs an unsigned 64-bit literal, as it is
                 // far beyond 32 bits.
                 return outcome("completed", 0.0, Json{{"driver_steam_id", 76561198000000009ULL}});
               })
          .get<std::string>("state"),
      "completed");
}

TEST_F(FeatureJournal, ALateOutcomeKeepsTheNewerRow) {
  // The first run outlives its lease; a second run takes the row and completes it.
  const std::string id = confirm();
  FeatureLedger other(bank);
  const store::Row late = journal.run(player, id, [&](auto&&...) {
    // One second past the 90-second lease, so the nested run may take the row over while this
    // sender has still not returned.
    clock.advance(91.0);
    other.run(player, id, [](auto&&...) { return outcome("completed"); });
    return outcome("unknown");
  });
  // The first run returns the row as the second left it, and its own "unknown" is dropped.
  // Attempts read 2, one for each lease.
  EXPECT_EQ(late.get<std::string>("state"), "completed");
  EXPECT_EQ(late.get<std::int64_t>("attempts"), 2);

  // A newer lease still in flight is not overwritten by the older run's reply.
  const std::string next = confirm("s2");
  // The update inside the sender imitates a later lease: a higher attempt number and an end far in
  // the future. The state is left at "submitting", which is what the check below finds in place of
  // "rejected".
  const store::Row kept = journal.run(player, next, [&](auto&&...) {
    set(next, "attempts = 2, not_before = 1e12, message = 'newer lease'");
    return outcome("rejected");
  });
  EXPECT_EQ(kept.get<std::string>("state"), "submitting");
  EXPECT_EQ(kept.get<std::string>("message"), "newer lease");
}

TEST_F(FeatureJournal, ASavedRequestIsReturnedWhateverOtherRowsHold) {
  // Another row of the account fails the route check; the new request was still saved and is
  // returned as such, not reported as a failure.
  journal.prepare(player, "sos_accept", CONFIRM, "s1");
  // Changes the one row that exists so far; the request saved next gets a proper route of its own.
  connect().execute("UPDATE wendral_operations SET request_url = 'https://elsewhere.invalid/x'");
  // The same SOS but another kind, so the open sos_accept does not hold it back.
  const store::Row saved = journal.prepare(player, "sos_complete", CONFIRM, "s1");
  EXPECT_EQ(saved.get<std::string>("state"), "prepared");
  EXPECT_EQ(saved.get<std::string>("kind"), "sos_complete");

  // A store failure saves nothing.
  test_support::FaultyStore faults;
  // A second pair of ledgers on the same file, since the store options that make commits fail are
  // given when the bank ledger is built.
  BankLedger failing_bank(file, LedgerOptions{&clock, nullptr, faults.options()});
  FeatureLedger failing(failing_bank);
  faults.fail(store::StoreStep::commit, 3);  // bank schema, feature schema, then the insert
  EXPECT_EQ(thrown([&] { failing.prepare(player, "sos_withdraw_confirm", CONFIRM, "s1"); }),
            "Could not save the request. Nothing was sent.");
  // The two rows are the sos_accept and sos_complete requests saved earlier; the failed insert
  // left nothing behind.
  EXPECT_EQ(
      connect().query_row("SELECT COUNT(*) AS n FROM wendral_operations")->get<std::int64_t>("n"),
      2);
}

TEST_F(FeatureJournal, AProcessKilledBetweenLeaseAndOutcome) {
  WENDRAL_SKIP_WITHOUT_FORK();
  // Saved through the fixture's ledgers before the failing options exist, so these commits do not
  // enter the count.
  const std::string id = confirm();
  test_support::FaultyStore faults;
  faults.die_after_commit(3);  // bank schema, feature schema, then the lease
  const int status = test_support::run_in_child([&] {
    BankLedger dying(file, LedgerOptions{&clock, nullptr, faults.options()});
    // The sender aborts if it is ever called, which would end the child with a different status.
    // The expected exit code therefore shows that the process died after the lease was committed
    // and before anything was sent.
    FeatureLedger(dying).run(player, id, [](auto&&...) -> FeatureReply { std::abort(); });
  });
  EXPECT_EQ(status, test_support::crash_exit_code);
  // Exactly the length of the lease. The dead child cannot clear it, so time alone frees the row.
  clock.advance(90.0);
  const store::Row interrupted = journal.records(player).at(0);
  EXPECT_EQ(interrupted.get<std::string>("state"), "unknown");
  EXPECT_EQ(interrupted.get<std::string>("message"),
            "Interrupted request. Check the original saved request.");
  std::string key;
  // The retry needs no special flag and sends the original id as its key, so the server can
  // recognise a request it may have seen before.
  journal.run(player, id,
              [&](const std::string&, const Json&, const std::string& sent, const std::string&) {
                key = sent;
                return outcome("completed");
              });
  EXPECT_EQ(key, id);
}

TEST_F(FeatureJournal, SosRevisionsNeverGoDown) {
  Json record =
      Json::parse(R"({"id": "s1", "message": "help", "reward": 5, "server_name": "server1",
      "payment": {}, "state": "open", "revision": 4, "viewer_role": "helper", "allowed_actions": ["accept"]})");
  // The first sight of a record stores its revision, 4, and returns it unchanged. Seeing the same
  // revision again is not stale either.
  EXPECT_EQ(journal.observe_sos(player, record), record);
  EXPECT_EQ(journal.observe_sos(player, record), record);
  record["revision"] = 3;
  const Json stale = journal.observe_sos(player, record);
  // Revision 3 is below the stored 4, so the actions are emptied and the record is marked: an old
  // view must not offer steps the SOS may have moved past.
  EXPECT_TRUE(stale["allowed_actions"].empty());
  EXPECT_EQ(stale["_stale_revision"], true);
  record["revision"] = 9;
  journal.observe_sos(player, record);
  // The higher revision replaced the stored 4, so from now on anything below 9 counts as stale.
  EXPECT_EQ(connect()
                .query_row("SELECT revision FROM wendral_sos_revisions")
                ->get<std::int64_t>("revision"),
            9);
}

// The store itself holds an account to one live unresolved money request: the index is exactly
// the journal's statement, and it refuses a second such row written past the journal while the
// first is in any unresolved state, not once the first is final or cleared.
TEST_F(FeatureJournal, TheStoreAllowsOneLiveUnresolvedMoneyRowPerAccount) {
  const std::string first = confirm();
  // SQLite keeps the text of the statement that created an index, so the comparison is exact down
  // to the spacing. Adding a money kind or an unresolved state to the journal means changing this
  // text too.
  EXPECT_EQ(connect()
                .query_row("SELECT sql FROM sqlite_master WHERE name = 'wendral_one_pending'")
                ->get<std::string>("sql"),
            "CREATE UNIQUE INDEX wendral_one_pending ON wendral_operations(discord_id) WHERE "
            "archived_at=0 AND kind IN ('tracking_activate','sos_create','sos_confirm',"
            "'sos_cancel','sos_cancel_confirm','rovik_tip') AND state IN ('prepared','submitting',"
            "'unknown','pending','review_required')");
  // Writes around the journal's own checks, so only the index can refuse. The kind differs from
  // the first row's, which shows that the limit is per account and not per kind. The insert leaves
  // out archived_at and counts as live through that column's default.
  const auto second = [&] {
    connect().execute(
        "INSERT INTO wendral_operations (id, discord_id, steam_id, kind, resource, body, state, "
        "created_at, updated_at) VALUES ('second', '123', ?, 'sos_create', '', '{}', 'prepared', "
        "1, 1)",
        {player.steam_id});
  };
  const struct {
    // Appended after "archived_at = 0" in the update below. When a column is set twice, SQLite
    // uses the rightmost value, so the last case ends up archived at 5 and not at 0.
    const char* assignments;
    bool refused;
  } cases[] = {
      {"state = 'prepared'", true},        {"state = 'submitting'", true},
      {"state = 'unknown'", true},         {"state = 'pending'", true},
      {"state = 'review_required'", true}, {"state = 'completed'", false},
      {"state = 'rejected'", false},       {"state = 'unknown', archived_at = 5", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.assignments);
    // Removes the row that an accepted insert left behind. Otherwise the "rejected" case would
    // fail on the duplicate id 'second', left by the "completed" case, and say nothing about the
    // index.
    connect().execute("DELETE FROM wendral_operations WHERE id = 'second'");
    set(first, std::string("archived_at = 0, ") + entry.assignments);
    if (entry.refused) {
      EXPECT_THROW(second(), store::DataError);
    } else {
      EXPECT_NO_THROW(second());
    }
  }
}

// A send interrupted past its lease reads as an open outcome, and keeps the time it was last
// written: the read is no write of the request.
TEST_F(FeatureJournal, AnInterruptedSendKeepsItsLastWriteTime) {
  const std::string lapsed = confirm("s1");
  // Not a money kind, so it can be open beside the sos_confirm above for the same account.
  const std::string running =
      journal.prepare(player, "sos_accept", CONFIRM, "s2").get<std::string>("id");
  // One lease ends at this very moment and the other a second later, which pins the boundary: a
  // lease whose end equals the current time is already over.
  for (const auto& [id, lease_end] :
       {std::pair{lapsed, clock.wall_seconds()}, std::pair{running, clock.wall_seconds() + 1}}) {
    // 1000.5 has an exact binary form, so it can be compared for equality below, and it stands
    // well apart from the clock's own time.
    connect().execute(
        "UPDATE wendral_operations SET state = 'submitting', attempts = 1, updated_at = 1000.5, "
        "not_before = ? WHERE id = ?",
        {lease_end, id});
  }
  // The result is not needed. The call is made for its effect on the store, where lapsed leases
  // are marked as interrupted.
  journal.records(player);
  const store::Row interrupted = row(lapsed);
  EXPECT_EQ(interrupted.get<std::string>("state"), "unknown");
  EXPECT_EQ(interrupted.get<std::string>("message"),
            "Interrupted request. Check the original saved request.");
  EXPECT_EQ(interrupted.get<double>("updated_at"), 1000.5);
  // Marking the send as interrupted is not another attempt, so the count stays at 1.
  EXPECT_EQ(interrupted.get<std::int64_t>("attempts"), 1);
  // The lease with a second left is untouched by the same read.
  EXPECT_EQ(row(running).get<std::string>("state"), "submitting");
  EXPECT_EQ(row(running).get<double>("updated_at"), 1000.5);
}

}  // namespace
}  // namespace wendral::bank
