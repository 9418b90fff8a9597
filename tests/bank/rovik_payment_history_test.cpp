/*
 * Exercises the ride payment journal against a real SQLite file in a temporary folder, with a fake
 * clock for leases and waits and canned replies in place of the bank server. A rider's row starts
 * in prepare, a driver's in handoff or handoff_packet; run then leases the row, calls the given
 * send and checks its reply before storing an outcome. The tests share one banking file with the
 * other journals and often open a second connection to it, to force a state or read the raw row.
 * Tests of older layouts write the store by script first, because the first journal call moves it
 * on.
 */
#include "bank/rovik_payment_history.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "bank/bank_test_support.h"
#include "bank/earlier_ride_store.h"
#include "bank/feature_ledger.h"
#include "bank/ride_payment_probes.h"
#include "bank/rovik_receipts.h"
#include "bank/squad_bank_history.h"
#include "bank/today_ride_store.h"
#include "core/clock.h"
#include "core/json_values.h"
#include "store/schema.h"
#include "support/temp_dir.h"

namespace wendral::bank {
namespace {

using core::Json;
using namespace testing;

// Default driver of ride(), driver in each reply() and Steam ID of the fixture's driver account,
// so a ride, its reply and its hand-over agree unless a test changes one of them.
const std::string DRIVER = "76561198000000009";
// The refusal texts are compared whole, so a change of wording in the journal has to be made here
// too.
const std::string COOLING =
    "A payment request is running or cooling down. Wait before checking again.";
const std::string NOT_SAVED =
    "Could not save the fare reservation. Nothing was sent; resolve any unfinished ride first.";
const std::string READ_FAILED =
    "Could not read ride payment history. New rides are paused; contact staff.";

// Turns a refusal into its text. A call that is accepted gives an empty string, so comparing with
// an expected message fails then as well; an exception of a type that is no PaymentError passes
// through and fails the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const PaymentError& error) {
    return error.what();
  }
  return "";
}

// The two participants are stored as handles made by address(), while prepare gets the linked
// driver as a plain Steam ID and has to match the two. A different total under the same ID stands
// for a fare that changed after it was saved.
Json ride(const std::string& id = "ride-1", std::int64_t total = 100,
          const std::string& rider = STEAM_ID, const std::string& driver = DRIVER) {
  return Json{{"id", id},
              {"rider", address(Json(rider))},
              {"driver", address(Json(driver))},
              {"fare", {{"total", total}}}};
}

// Builds the answer a send would bring back. Rider and driver are fixed to STEAM_ID and DRIVER, so
// a ride between other people needs its receipt edited or written by hand.
PaymentReply reply(const std::string& state, std::int64_t amount = 100,
                   const std::string& reference = "rv_1", double retry_after = 0.0) {
  PaymentReply result;
  // Only a rejection carries an error status here. An "unknown" reply comes with 200, so the tests
  // of the status gate throw an error with its own status or write last_http directly.
  result.http = state == "rejected" ? 404 : 200;
  result.state = state;
  result.server_state = state;
  result.rovik_id = reference;
  result.rider_steam_id = STEAM_ID;
  result.driver_steam_id = DRIVER;
  result.amount = amount;
  result.message = "message " + state;
  result.retry_after = retry_after;
  return result;
}

// A ride app's rules for sessions: the wire form is the record without the session keys.
class WireOnly : public RideLink {
 public:
  std::string topic_root() const override { return "gvl/phone/v1/rovik"; }
  Json check_ride(const Json& value) const override { return value; }
  // Copies just these five keys and skips absent ones. Keys such as state and trip_started are
  // dropped, so when the session test reads them back they have come through the snapshot and not
  // through the wire form.
  Json wire_ride(const Json& ride) const override {
    Json wire = Json::object();
    for (const char* key : {"id", "offer", "rider", "driver", "fare"})
      if (ride.contains(key)) wire[key] = ride[key];
    return wire;
  }
  bool transport_enabled() const override { return true; }
  // The transport and engine answers are fixed to "absent": the journal is handed this link for
  // the ride's form only, and no test sends anything through it.
  bool transport_online() const override { return false; }
  std::int64_t transport_generation() const override { return 0; }
  bool send_payment(std::string_view, std::string_view, std::string_view) override { return false; }
  bool has_engine() const override { return false; }
  bool engine_ready() const override { return false; }
  std::string engine_address() const override { return ""; }
  bool payment_required() const override { return true; }
  double engine_clock() const override { return 0.0; }
  std::optional<Json> ride() const override { return std::nullopt; }
  void set_ride(const Json&) override {}
  bool resume_trip(const Json&) override { return false; }
  void fare_final(std::string_view) override {}
  std::string validate_payment(const Json&, const Json&) const override { return ""; }
  void reservation_ready(const Json&) override {}
  void cancel(std::string_view) override {}
  void changed(std::string_view) override {}
  Json live_feed() const override { return Json::object(); }
  api::CredentialReader credential_reader() const override { return nullptr; }
  void set_error(std::string_view) override {}
};

class RideJournal : public ::testing::Test {
 protected:
  // Writes a state directly, past the journal's own rules. The assignments are pasted in as SQL
  // text, so quotes belong to the caller; only the row's ID is bound.
  void set(std::int64_t local_id, const std::string& assignments) {
    store::Connection db(file);
    db.execute("UPDATE rovik_payments SET " + assignments + " WHERE local_id = ?", {local_id});
  }
  // Reads the row as it lies in the table, without the journal's view of it: a lease that has run
  // out reads "unknown" through records, whatever the column holds. The row has to exist, since
  // the result is dereferenced unchecked.
  store::Row stored(std::int64_t local_id) {
    store::Connection db(file);
    return *db.query_row("SELECT * FROM rovik_payments WHERE local_id = ?", {local_id});
  }
  // Asking again for the same ride gives the ID of the row already saved, so this serves both to
  // create a row and to find it.
  std::int64_t prepared(const std::string& ride_id = "ride-1") {
    return journal.prepare(player, ride(ride_id), Json(DRIVER)).get<std::int64_t>("local_id");
  }
  // Acts as the rider account and ignores the row and body it is given to send. Tests that look at
  // the request, fail the send or act as the driver call journal.run themselves.
  store::Row run(std::int64_t id, const PaymentReply& answer, std::string_view action = "reserve",
                 bool support_check = false) {
    return journal.run(
        player, id, action, [&](const store::Row&, const Json&) { return answer; }, support_check);
  }
  // Stores a driver's row from a receipt for 100, the same amount as the ride's fare; the two must
  // agree or the hand-over is refused.
  std::int64_t handed(const std::string& ride_id = "ride-9", const std::string& reference = "rv_9") {
    Json receipt = reply("reserved", 100, reference).receipt();
    return journal.handoff(driver, ride(ride_id), receipt).get<std::int64_t>("local_id");
  }

  // The order of these members matters: file is built from dir, bank keeps a pointer to clock, and
  // journal is built on bank. Destruction runs the other way round, so the folder is removed only
  // after the ledgers that use it are gone.
  test_support::TempDir dir{"ride-journal"};
  std::filesystem::path file = dir / "profile" / "banking.sqlite3";
  core::FakeClock clock;
  BankLedger bank{file, LedgerOptions{&clock}};
  PaymentLedger journal{bank};
  api::PlayerIdentity player = identity();
  // A second account with its own Discord ID, so rows of the two sides of one ride lie in the same
  // table and are told apart by account.
  api::PlayerIdentity driver = identity("456", DRIVER);
};

TEST_F(RideJournal, PrepareSavesOnceAndRepeatsTheSavedRow) {
  EXPECT_TRUE(journal.records(player).empty());
  const store::Row first = journal.prepare(player, ride(), Json(DRIVER));
  // The body is saved as finished text with its keys sorted, and that text is what later runs
  // check and send; a change in its spacing or key order would show here.
  EXPECT_EQ(first.get<std::string>("request_body"),
            R"({"amount": 100, "driver_id": "76561198000000009", "steam_id": "76561198000000001"})");
  // The length of a UUID written as text: 32 hex digits and 4 hyphens.
  EXPECT_EQ(first.get<std::string>("request_key").size(), 36u);
  EXPECT_EQ(first.get<std::string>("state"), "prepared");
  // Abandoning the unsent reservation closes it as "rejected". The second prepare must then hand
  // back that closed row with its old key instead of making a new request, so one ride cannot end
  // up with two keys.
  journal.abandon(player, first.get<std::int64_t>("local_id"));
  const store::Row again = journal.prepare(player, ride(), Json(DRIVER));
  EXPECT_EQ(again.get<std::int64_t>("local_id"), first.get<std::int64_t>("local_id"));
  EXPECT_EQ(again.get<std::string>("request_key"), first.get<std::string>("request_key"));
  EXPECT_EQ(again.get<std::string>("state"), "rejected");
  // The saved row holds 100 and this ride asks for 150: a repeat is compared with what was saved,
  // and the saved fare is not replaced.
  EXPECT_EQ(refusal([&] { journal.prepare(player, ride("ride-1", 150), Json(DRIVER)); }),
            "The saved fare or driver changed. Contact staff.");
  // A driver whose handle is not the ride's is refused before the store is touched.
  EXPECT_EQ(refusal([&] { journal.prepare(player, ride("ride-2"), Json("76561198000000007")); }),
            "The ride and linked payment accounts do not match.");
  store::Connection db(file);
  for (const char* index :
       {"rovik_one_rider_payment", "rovik_account_history", "rovik_one_server_reservation"})
    EXPECT_TRUE(db.query_row("SELECT 1 FROM sqlite_master WHERE name = ?", {index})) << index;
}

TEST_F(RideJournal, PrepareRefusesWhileAnyMoneyRequestOfTheAccountIsOpen) {
  // Another ride's reserved rider row holds the one-open-rider-row index; a driver row does not.
  const std::int64_t earlier = prepared("ride-0");
  run(earlier, reply("reserved"));
  EXPECT_EQ(refusal([&] { prepared(); }), NOT_SAVED);
  set(earlier, "state = 'settled'");
  handed();  // as driver of another account: never blocks this account

  // Then the other journals, in order: feature, bank transfer, squad.
  SquadLedger(bank).prepare(player, Json(7), "addcoins", Json{{"amount", 5}});
  // The squad request is closed while the transfer is prepared and set to "unknown" again below,
  // so that all three other journals hold an open request when the first prepare is tried.
  store::Connection(file).execute("UPDATE squad_bank_requests SET state = 'completed'");
  bank.prepare(player, Json(DRIVER), Json(5));
  FeatureLedger(bank).records(player);
  {
    store::Connection db(file);
    db.execute("UPDATE squad_bank_requests SET state = 'unknown'");
    db.execute(
        "INSERT INTO wendral_operations (id, discord_id, steam_id, kind, resource, body, state, "
        "created_at, updated_at) VALUES ('op', '123', ?, 'sos_create', 'r', '{}', 'unknown', 1, 1)",
        {STEAM_ID});
  }
  // Each pair holds the SQL that clears one obstacle and the refusal expected while it stands. The
  // order of the pairs is the order in which prepare looks at the other journals.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"UPDATE wendral_operations SET state = 'completed'",
       "Check your unfinished Wendral payment in Coffra History first."},
      {"UPDATE bank_transactions SET local_state = 'completed'",
       "Resolve your pending Bank transfer before booking a ride."},
      {"UPDATE squad_bank_requests SET state = 'completed'",
       "Resolve your saved squad bank request before booking a ride."},
  };
  for (const auto& [clear, message] : steps) {
    // The message is checked before its obstacle is cleared. With all three open the Wendral
    // payment is named; once it is completed the bank transfer is, then the squad request, and
    // only after the third is cleared does prepare save the ride.
    EXPECT_EQ(refusal([&] { prepared(); }), message);
    store::Connection(file).execute(clear);
  }
  EXPECT_EQ(stored(prepared()).get<std::string>("state"), "prepared");
  // The bank's probes see this journal's open row.
  store::Connection db(file);
  EXPECT_TRUE(ride_payment_unresolved(db, "123"));
}

// The wait after an unanswered send doubles with the attempt count: 2 seconds after the first,
// then 4, 8, 16 and 32 after the fifth. Six sends are allowed and the seventh is refused.
TEST_F(RideJournal, RunGatesBackOffAndTheAttemptLimit) {
  const std::int64_t id = prepared();
  const store::Row first = run(id, reply("unknown"));
  EXPECT_EQ(first.get<std::int64_t>("reserve_attempts"), 1);
  EXPECT_DOUBLE_EQ(first.get<double>("not_before"), clock.wall_seconds() + 2.0);
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }), COOLING);
  const std::vector<double> delays = {4, 8, 16, 32};
  for (const double delay : delays) {
    // A minute outlasts the longest of these waits, 32 seconds, so each pass tests the new delay
    // and not the refusal for cooling down.
    clock.advance(60);
    EXPECT_DOUBLE_EQ(run(id, reply("unknown")).get<double>("not_before"),
                     clock.wall_seconds() + delay);
  }
  clock.advance(60);
  EXPECT_DOUBLE_EQ(run(id, reply("unknown", 100, "rv_1", 90.0)).get<double>("not_before"),
                   clock.wall_seconds() + 90.0);  // the server's delay wins; sixth send allowed
  // Passes the 90 seconds the server asked for, so the next refusal comes from the attempt limit
  // and not from the wait.
  clock.advance(120);
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }),
            "Payment recovery limit reached. Contact staff with the reference.");
  // A check made with support_check set goes through although the six attempts are spent.
  EXPECT_EQ(run(id, reply("reserved"), "reserve", true).get<std::string>("state"), "reserved");
  EXPECT_EQ(refusal([&] { run(id, reply("reserved"), "settle"); }),
            "Only the recorded participant can perform this action.");
  // The send is nullptr in these calls because the refusal has to come before anything would be
  // sent.
  EXPECT_EQ(refusal([&] { journal.run(player, id, "pay", nullptr); }),
            "Invalid ride payment action.");
  // The Discord account is the same and only the Steam ID differs, which is enough to refuse: a
  // row can be sent only by the pair of accounts that saved it.
  EXPECT_EQ(refusal([&] { journal.run(identity("123", OTHER_STEAM_ID), id, "reserve", nullptr); }),
            "Sign in to the original account to check this ride payment.");

  struct Gate {
    std::string assignments;
    std::string message;
  };
  const std::vector<Gate> gates = {
      {"state = 'review_required'", "Contact staff before checking this review outcome."},
      {"last_http = 409", "Check your account or contact staff before retrying this payment."},
      {"state = 'settled'", "This payment is already finalized. No new payment was sent."},
  };
  // Each pass first resets the row to one that may be sent and then applies its gate in the same
  // UPDATE. Where a column is named twice, SQLite takes the rightmost assignment, so "state =
  // 'unknown', ..., state = 'settled'" ends as settled.
  for (const Gate& gate : gates) {
    set(id, "state = 'unknown', last_http = NULL, reserve_attempts = 0, " + gate.assignments);
    // Moves the clock past the wait left by the last send, so that the gate under test is what
    // refuses.
    clock.advance(120);
    EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }), gate.message) << gate.assignments;
  }
  set(id, "state = 'unknown', request_body = json_insert(request_body, '$.x', 1)");
  // The row may be sent in all other respects; one extra key in the saved body is enough to stop
  // it before the send.
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }), "The saved reservation is invalid.");
}

// A reservation checked again that the bank answers unchanged spends none of the row's attempts
// and cools it down for a minute; every other answer counts, and the limit holds for them.
TEST_F(RideJournal, ARecheckTheBankAnswersUnchangedSpendsNoAttempt) {
  const std::int64_t id = prepared();
  EXPECT_EQ(run(id, reply("reserved")).get<std::int64_t>("reserve_attempts"), 1);
  // Ten re-checks are more than the six attempts a row has, so a re-check that did spend one would
  // run into the limit inside this loop.
  for (int i = 0; i < 10; ++i) {
    clock.advance(61);
    const store::Row checked = run(id, reply("reserved"));
    EXPECT_EQ(checked.get<std::string>("state"), "reserved") << i;
    EXPECT_EQ(checked.get<std::int64_t>("reserve_attempts"), 1) << i;
    EXPECT_DOUBLE_EQ(checked.get<double>("not_before"), clock.wall_seconds() + 60.0) << i;
  }
  // One second short of the 60 that an unchanged answer sets. The two seconds added below bring it
  // to 61, and the row may be sent again.
  clock.advance(59);
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }), COOLING);
  // A reply naming another reservation is no such answer.
  clock.advance(2);
  EXPECT_EQ(run(id, reply("reserved", 100, "rv_other")).get<std::int64_t>("reserve_attempts"), 2);
  // The count stands at 2 after the reply with the other reference, so four unknown replies take
  // it to 3, 4, 5 and 6. The next run is refused at the limit, and its "refunded" reply is not
  // fetched.
  for (std::int64_t attempts = 3; attempts <= 6; ++attempts) {
    clock.advance(61);
    EXPECT_EQ(run(id, reply("unknown")).get<std::int64_t>("reserve_attempts"), attempts);
  }
  clock.advance(61);
  EXPECT_EQ(refusal([&] { run(id, reply("refunded")); }),
            "Payment recovery limit reached. Contact staff with the reference.");
  set(id, "state = 'reserved', reserve_attempts = 1");
  // With attempts left, a re-check that brings a different outcome is stored: the reserved row
  // becomes refunded.
  EXPECT_EQ(run(id, reply("refunded")).get<std::string>("state"), "refunded");
}

TEST_F(RideJournal, RepliesAreCheckedAgainstTheRow) {
  const std::int64_t id = prepared();
  // The reply says 90 where the row holds 100. That proves neither success nor failure of the
  // request, so the row stays open as "unknown" and the reply's reference is not taken over.
  const store::Row other_amount = run(id, reply("reserved", 90));
  EXPECT_EQ(other_amount.get<std::string>("state"), "unknown");
  EXPECT_EQ(other_amount.get<std::string>("last_error"),
            "The receipt does not match this saved ride. Contact staff.");
  EXPECT_EQ(other_amount.get<std::string>("rovik_id"), "");
  // Ten seconds outlast the 2-second wait after a first attempt; the next steps of ten cover the
  // waits of 4 and 8 in the same way.
  clock.advance(10);
  run(id, reply("reserved"));
  clock.advance(10);
  // Once a reference is saved it stands. A reply with another one leaves rv_1 in place and puts
  // the row back to "unknown", though its amount and accounts match.
  const store::Row renamed = run(id, reply("reserved", 100, "rv_other"));
  EXPECT_EQ(renamed.get<std::string>("rovik_id"), "rv_1");
  EXPECT_EQ(renamed.get<std::string>("state"), "unknown");
  clock.advance(10);
  // A failed send keeps the request open with the error's status.
  const store::Row failed = journal.run(player, id, "reserve", [](const store::Row&, const Json&) -> PaymentReply {
    throw BankError("Your account changed.", 403);
  });
  EXPECT_EQ(failed.get<std::string>("state"), "unknown");
  EXPECT_EQ(failed.get<std::int64_t>("last_http"), 403);
  clock.advance(10);
  // A stored 403 holds the row back however long it has waited, until last_http is cleared.
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }),
            "Check your account or contact staff before retrying this payment.");
  set(id, "last_http = NULL");
  clock.advance(20);
  // For the rider's reservation a rejection is an outcome and closes the row, unlike the driver's
  // rejected settle below.
  EXPECT_EQ(run(id, reply("rejected")).get<std::string>("state"), "rejected");

  // The driver's rejected settle waits for staff with its choice kept.
  const std::int64_t copy = handed();
  // A final action sends only the reservation's reference; amount and accounts stay out of the
  // body and are compared with the reply instead.
  const store::Row rejected = journal.run(driver, copy, "settle", [](const store::Row& row, const Json& body) {
    EXPECT_EQ(body, (Json{{"rovik_id", "rv_9"}}));
    PaymentReply result = reply("rejected", 100, row.get<std::string>("rovik_id"));
    return result;
  });
  EXPECT_EQ(rejected.get<std::string>("state"), "review_required");
  EXPECT_EQ(rejected.get<std::string>("final_action"), "settle");
  clock.advance(10);
  // Even a support check cannot turn the saved settle into a refund: the first final action chosen
  // stays bound to the row.
  EXPECT_EQ(refusal([&] { journal.run(driver, copy, "refund", nullptr, true); }),
            "This reservation already has a different final action. Contact staff.");
}

// A send that outlives its lease: meanwhile the row expired, was sent again and settled. The
// late reply must neither reopen the final row nor overwrite the newer attempt.
TEST_F(RideJournal, ALateReplyNeverOverwritesANewerAttemptOrAFinalRow) {
  const std::int64_t id = prepared();
  for (const std::string newer : {"reserved", "settled"}) {
    // Clears the waits left by the pass before, so the outer run can take its lease.
    clock.advance(120);
    const store::Row late = journal.run(player, id, "reserve", [&](const store::Row& row, const Json&) {
      // One second more than the 90-second lease, while the outer send is still out. The row may
      // then be taken by the inner run, as it would be by another process.
      clock.advance(91);
      const auto rows = journal.records(player);  // the lapsed lease reads "unknown"
      EXPECT_EQ(rows.front().get<std::string>("state"), "unknown");
      EXPECT_EQ(rows.front().get<std::string>("last_error"),
                "The previous payment request has no final receipt. Check the saved request.");
      // The inner run stores the newer outcome under the same request key. The outer run's
      // "unknown" comes back afterwards, must be dropped, and the outer run returns the row as the
      // inner one left it.
      const store::Row inner = run(id, reply(newer));
      EXPECT_EQ(inner.get<std::string>("request_key"), row.get<std::string>("request_key"));
      return reply("unknown");
    });
    EXPECT_EQ(late.get<std::string>("state"), newer);
    EXPECT_EQ(stored(id).get<std::string>("state"), newer);
  }
  // Two passes with an outer and an inner send each: 1 and 2, then 3 and 4. The dropped replies
  // still count, since their requests were sent.
  EXPECT_EQ(stored(id).get<std::int64_t>("reserve_attempts"), 4);
}

// A send whose row another run has meanwhile stored an outcome for, at the same attempt count
// (a re-check answered unchanged hands its attempt back): the late reply is not stored.
TEST_F(RideJournal, ALateReplyNeverOverwritesARowWhoseLeaseMovedOn) {
  const std::int64_t id = prepared();
  run(id, reply("reserved"));
  // Past the 60 seconds a reserved row may cool down, so the second run gets its lease.
  clock.advance(61);
  // The change made during the send leaves reserve_attempts as the outer run set it. A check of
  // the count alone would therefore take the row for its own and store "refunded"; the cleared
  // lease is what shows that the row moved on.
  const store::Row late = journal.run(player, id, "reserve", [&](const store::Row&, const Json&) {
    set(id, "state = 'reserved', lease_until = 0");
    return reply("refunded");
  });
  EXPECT_EQ(late.get<std::string>("state"), "reserved");
  EXPECT_EQ(stored(id).get<std::string>("state"), "reserved");
}

#if !defined(_WIN32)  // the killed process is a fork of this one
// A process killed while its request is out: the committed lease stays, the row reads "unknown"
// once the lease ended, and the next run sends the same saved body under the same key.
TEST_F(RideJournal, AProcessKilledMidSendLeavesTheSameRequestToRepeat) {
  const std::int64_t id = prepared();
  // The pipe tells the parent that the child is inside its send, which run reaches only after the
  // lease is committed. Without it the kill could come too early, with the row still "prepared".
  int leased[2];
  ASSERT_EQ(::pipe(leased), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(leased[0]);
    // The child works through a ledger of its own over the forked copy of the bank object; only
    // the database file is shared with the parent.
    PaymentLedger own(bank);
    own.run(player, id, "reserve", [&](const store::Row&, const Json&) -> PaymentReply {
      const char sent = 'x';
      (void)::write(leased[1], &sent, 1);
      // The send must not return, or the child would store an outcome. The loop is needed because
      // pause comes back after a handled signal.
      for (;;) ::pause();
    });
    ::_exit(0);
  }
  ::close(leased[1]);
  // The parent has closed its own write end by now, so a child that ends early makes read return 0
  // and the assertion fails instead of the test hanging.
  char byte = 0;
  ASSERT_EQ(::read(leased[0], &byte, 1), 1);
  ::close(leased[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Nothing ran in the killed process to tidy up, so the row still shows its lease and a new run
  // is held off until that ends.
  EXPECT_EQ(stored(id).get<std::string>("state"), "submitting");
  EXPECT_EQ(refusal([&] { run(id, reply("reserved")); }), COOLING);
  // Exactly the length of the lease, since the fake clock has not moved from the moment it was
  // taken; a lease that ends now counts as ended.
  clock.advance(90);
  EXPECT_EQ(journal.records(player).front().get<std::string>("state"), "unknown");
  std::string key;
  const store::Row after = journal.run(player, id, "reserve", [&](const store::Row& row, const Json&) {
    key = row.get<std::string>("request_key");
    return reply("reserved");
  });
  EXPECT_EQ(key, stored(id).get<std::string>("request_key"));
  EXPECT_EQ(after.get<std::string>("state"), "reserved");
  // The killed send counts as the first attempt, as it may have reached the bank.
  EXPECT_EQ(after.get<std::int64_t>("reserve_attempts"), 2);
}
#endif

TEST_F(RideJournal, HandoffStoresTheDriversCopyOnce) {
  Json receipt = reply("reserved", 100, "rv_9").receipt();
  // The amount must be the integer 100: a boolean, the floating-point 100.0 and the different
  // number 99 are all refused, so a value that merely compares equal is not enough.
  for (const Json& amount : {Json(true), Json(100.0), Json(99)}) {
    Json bad = receipt;
    bad["amount"] = amount;
    EXPECT_EQ(refusal([&] { journal.handoff(driver, ride("ride-9"), bad); }),
              "Reservation handoff did not match this ride.")
        << amount.dump();
  }
  // The receipt is right but the account is the ride's rider, and only its driver can take the
  // hand-over.
  EXPECT_EQ(refusal([&] { journal.handoff(player, ride("ride-9"), receipt); }),
            "Reservation handoff did not match this ride.");
  const std::int64_t id = handed();
  // The same hand-over arriving twice finds the saved row and adds none.
  EXPECT_EQ(handed(), id);
  const store::Row row = stored(id);
  EXPECT_EQ(row.get<std::string>("state"), "reported_reserved");
  EXPECT_EQ(row.get<std::string>("role"), "driver");
  // A reference and a ride are tied both ways: rv_9 cannot move to another ride, and ride-9 cannot
  // take another reference.
  EXPECT_EQ(refusal([&] { handed("ride-10"); }),
            "This reservation is already attached to another local ride. Contact staff.");
  EXPECT_EQ(refusal([&] { handed("ride-9", "rv_8"); }),
            "Conflicting reservation reference. Contact staff.");
  // Abandon touches only an unsent rider reservation.
  journal.abandon(driver, id);
  EXPECT_EQ(stored(id).get<std::string>("state"), "reported_reserved");
}

// A copy that a payment packet alone made holds none of the keys of this phone's own rides: the
// real hand-over of its ride ID, or of its reference, is saved beside it. It is refunded only, and
// not while a ride of this phone holds its reservation.
TEST_F(RideJournal, APacketsCopyHoldsNoKeyOfThePhonesRides) {
  // Makes a copy from a packet alone. The receipt's rider is changed along with the ride's,
  // because the two must name the same person, and the ride's text is passed too so that the row
  // can keep it as packet_ride.
  const auto packet = [&](const std::string& ride_id, const std::string& reference,
                          const std::string& rider = STEAM_ID) {
    Json receipt = reply("reserved", 100, reference).receipt();
    receipt["rider_steam_id"] = rider;
    const Json named = ride(ride_id, 100, rider);
    return journal.handoff_packet(driver, named, receipt, named.dump())
        .get<std::int64_t>("local_id");
  };
  const std::int64_t copy = packet("ride-9", "rv_planted");
  EXPECT_EQ(packet("ride-9", "rv_planted"), copy) << "a retained copy again";
  EXPECT_TRUE(is_packet_row(stored(copy)));
  EXPECT_EQ(Json::parse(stored(copy).get<std::string>("packet_ride")), ride("ride-9"));
  // These calls are only stored here and run in the loop below, after the first copy exists; the
  // first two are refused because of it.
  const std::vector<std::pair<std::function<void()>, std::string>> refused = {
      {[&] { packet("ride-9", "rv_other"); }, "Conflicting reservation reference. Contact staff."},
      {[&] { packet("ride-8", "rv_planted"); },
       "This reservation is already attached to another local ride. Contact staff."},
      {[&] { journal.handoff_packet(driver, ride("ride-7"), reply("reserved").receipt(), ""); },
       "Reservation handoff did not match this ride."},
  };
  for (const auto& [call, message] : refused) EXPECT_EQ(refusal(call), message);

  // Another sender's copy of a reference keeps apart from this one's.
  EXPECT_NE(packet("ride-12", "rv_planted", OTHER_STEAM_ID), copy);

  // The ride's real hand-over, and another ride's hand-over of the copy's reference.
  const std::int64_t real = handed("ride-9", "rv_9");
  EXPECT_NE(real, copy);
  const std::int64_t other = handed("ride-10", "rv_planted");
  // Here the phone's own row came first, so its reference is closed to a packet naming another
  // ride. The protection works in this direction only; a copy does not hold a reference against a
  // real ride.
  EXPECT_EQ(refusal([&] { packet("ride-11", "rv_9"); }),
            "This reservation is already attached to another local ride. Contact staff.");
  // Each run names rv_planted in its reply, which fits both the copy and ride-10. Whether a run is
  // refused thus depends on the row it starts from and not on the answer.
  const auto final_run = [&](std::int64_t id, std::string_view action) {
    return journal.run(driver, id, action, [&](const store::Row&, const Json&) {
      return reply("refunded", 100, "rv_planted");
    });
  };
  EXPECT_EQ(refusal([&] { final_run(copy, "settle"); }),
            "This reservation arrived without its ride on this phone; it can only be refunded.");
  // Two rows now name rv_planted, and a refund from each would act twice on one reservation. The
  // copy gives way to ride-10, whose own refund below succeeds.
  EXPECT_EQ(refusal([&] { final_run(copy, "refund"); }),
            "This reservation belongs to a ride on this phone. Finish that ride in Rovik.");
  EXPECT_EQ(stored(copy).get<std::string>("state"), "reported_reserved");
  EXPECT_EQ(final_run(other, "refund").get<std::string>("state"), "refunded");
  EXPECT_EQ(stored(real).get<std::string>("state"), "reported_reserved");
}

// A banking store that the earlier layout wrote opens as before: the table keeps its name, its
// rows, local IDs and columns; its copies made from packets alone are marked by their recovery
// session; the old one-row-per-ride constraint no longer holds those copies against a real ride.
TEST_F(RideJournal, AStoreOfTheEarlierLayoutIsMigratedInPlace) {
  {
    // SQLite creates a missing file but no missing folder, and no ledger has opened this store
    // yet.
    std::filesystem::create_directories(file.parent_path());
    store::Connection db(file);
    db.execute_script(EARLIER_RIDE_STORE);
  }
  std::vector<std::string> columns;
  {
    store::Connection db(file);
    // Read before the journal touches the store, so the later comparison shows what the move to
    // the new layout did to the columns.
    columns = store::column_names(db, "rovik_payments");
  }
  // This first call moves the store on; the rows it returns are also the standard for the second
  // open further down.
  const std::vector<store::Row> rows = journal.records(driver);
  ASSERT_EQ(rows.size(), 4u);
  std::map<std::string, store::Row> by_ride;
  for (const store::Row& row : rows) by_ride.emplace(row.get<std::string>("ride_id"), row);
  const struct {
    std::string ride_id;
    std::int64_t local_id;
    std::string state;
    bool copy;
  } expected[] = {{"ride-own", 1, "reported_reserved", false},
                  {"ride-lost", 2, "reported_reserved", true},
                  {"ride-gone", 3, "refunded", true},
                  {"ride-rider", 4, "prepared", false}};
  for (const auto& row : expected) {
    ASSERT_TRUE(by_ride.contains(row.ride_id)) << row.ride_id;
    const store::Row& got = by_ride.at(row.ride_id);
    EXPECT_EQ(got.get<std::int64_t>("local_id"), row.local_id) << row.ride_id;
    EXPECT_EQ(got.get<std::string>("state"), row.state) << row.ride_id;
    EXPECT_EQ(is_packet_row(got), row.copy) << row.ride_id;
  }
  const Json lost = Json::parse(by_ride.at("ride-lost").get<std::string>("packet_ride"));
  EXPECT_EQ(lost["id"], "ride-lost");
  EXPECT_EQ(lost["rider"], address(Json(STEAM_ID)));
  EXPECT_EQ(by_ride.at("ride-gone").get<std::string>("final_action"), "refund");
  EXPECT_EQ(by_ride.at("ride-rider").get<std::string>("request_key"),
            "c4026fbf-cf15-4d21-a72a-c693a76967b0");
  {
    store::Connection db(file);
    std::vector<std::string> now = store::column_names(db, "rovik_payments");
    // The new column is appended at the end. With it taken off, names and order must equal the
    // earlier ones, so nothing was renamed or reordered.
    EXPECT_EQ(now.back(), "packet_ride");
    now.pop_back();
    EXPECT_EQ(now, columns);
    EXPECT_TRUE(store::has_table(db, "bank_transactions"));
    EXPECT_FALSE(store::has_table(db, "rovik_payments_migrated"));
    // Account 456 is the driver in the other rows, which do not block; the prepared fare of
    // ride-rider, where it is the rider, does.
    EXPECT_TRUE(ride_payment_unresolved(db, "456")) << "the rider's unsent fare still blocks";
  }
  EXPECT_EQ(journal.records(driver), rows) << "a second open changes nothing";
  // Its sessions are keyed by the rider they name, and the handed-over ride shows its accept.
  const auto own = journal.session(driver, "ride-own", address(Json("76561198000000001")));
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["accepted"], true);

  // The real hand-over of the lost ride's ID, with another reservation, is saved beside the copy.
  Json receipt = reply("reserved", 100, "rv_real").receipt();
  // Local ID 2 is the copy of ride-lost in the table above, so any other ID means that a separate
  // row was saved.
  EXPECT_NE(journal.handoff(driver, ride("ride-lost"), receipt).get<std::int64_t>("local_id"), 2);
  // Row 4 is the unsent rider fare. Closing it leaves only driver rows and copies, and the account
  // is free for new money requests.
  journal.abandon(driver, 4);
  store::Connection db(file);
  EXPECT_FALSE(ride_payment_unresolved(db, "456"));
}

// A banking store of the layout that found a ride by its ride ID alone opens keyed by ride and
// rider: sessions and trip receipts keep every row under the rider they name (or none when it
// cannot be read), each session keeps whether it shows the accept, and the driver row that a
// stranger's ride made under a real ride's ID becomes a refund-only copy of its own sender,
// which no longer holds up that ride's real hand-over.
TEST_F(RideJournal, AStoreOfTodaysLayoutIsKeyedByRideAndRiderAndItsForeignRowRepaired) {
  // The scripted store belongs to this account and not to the fixture's two. It is the driver; the
  // rider's and the stranger's Steam IDs differ from it by one on either side.
  api::PlayerIdentity owner;
  owner.discord_id = "1002";
  owner.steam_id = "76561197960265730";
  const std::string rider = "76561197960265729";
  const std::string stranger = "76561197960265731";
  const std::string real(32, 'a');
  const std::string lost(32, 'd');
  const std::string done(32, 'f');
  std::map<std::string, std::vector<std::string>> columns;
  {
    std::filesystem::create_directories(file.parent_path());
    store::Connection db(file);
    db.execute_script(TODAY_RIDE_STORE);
    // A rider's own trip receipt, and a session whose rider cannot be read.
    db.execute(
        "INSERT INTO rovik_receipts VALUES(?, '1002', ?, 'rider', 'completed', 'Your driver', "
        "'Quay', '{}', '', 1767000009.0, 1767000009.0, 'awaiting_settlement')",
        {std::string(32, '9'), owner.steam_id});
    db.execute("INSERT INTO rovik_sessions VALUES(?, '1002', ?, 'not a ride', 1767000001.0)",
               {std::string(32, '8'), owner.steam_id});
    // The columns are kept per table before the first journal call, as that call rebuilds the
    // tables.
    for (const char* table : {"rovik_payments", "rovik_sessions", "rovik_receipts"})
      columns[table] = store::column_names(db, table);
  }
  const std::vector<store::Row> rows = journal.records(owner);
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::int64_t, store::Row> by_id;
  for (const store::Row& row : rows) by_id.emplace(row.get<std::int64_t>("local_id"), row);
  ASSERT_EQ(by_id.size(), 3u);
  // Row 1 lies under the real ride's ID but names the stranger as its rider. It keeps its local
  // ID, ride ID and state; what changes is that it now carries the stranger's ride as its
  // packet_ride.
  const store::Row& foreign = by_id.at(1);
  EXPECT_EQ(foreign.get<std::string>("ride_id"), real);
  EXPECT_EQ(foreign.get<std::string>("state"), "reported_reserved");
  ASSERT_TRUE(is_packet_row(foreign)) << "the stranger's row is a copy of its own sender now";
  const Json named = Json::parse(foreign.get<std::string>("packet_ride"));
  EXPECT_EQ(named["id"], real);
  EXPECT_EQ(named["rider"], address(Json(stranger)));
  EXPECT_EQ(named["driver"], address(Json(owner.steam_id)));
  EXPECT_TRUE(is_packet_row(by_id.at(2)));
  EXPECT_EQ(Json::parse(by_id.at(2).get<std::string>("packet_ride"))["id"], lost);
  EXPECT_FALSE(is_packet_row(by_id.at(3))) << "a row of its own ride's rider stays";

  const auto saved = journal.session(owner, real, address(Json(rider)));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["state"], "cancelled");
  EXPECT_EQ((*saved)["accepted"], false) << "a cancelled ride shows no accept";
  // The ride ID alone no longer finds a session: with the stranger as rider there is none, though
  // the real rider's is saved under that ID.
  EXPECT_FALSE(journal.session(owner, real, address(Json(stranger))));
  const auto finished = journal.session(owner, done, address(Json(rider)));
  ASSERT_TRUE(finished);
  EXPECT_EQ((*finished)["accepted"], true);
  EXPECT_FALSE(journal.session(owner, std::string(32, '8'), ""));
  std::map<std::string, std::string> receipt_riders;
  for (const store::Row& receipt : RideReceipts(bank).records(owner))
    receipt_riders[receipt.get<std::string>("ride_id")] = receipt.get<std::string>("rider");
  // The account was itself the rider on the inserted receipt, so that one is keyed by its own
  // handle; the other is keyed by the rider it drove.
  EXPECT_EQ(receipt_riders, (std::map<std::string, std::string>{
                                {done, address(Json(rider))},
                                {std::string(32, '9'), address(Json(owner.steam_id))}}));
  {
    store::Connection db(file);
    for (auto& [table, before] : columns) {
      std::vector<std::string> now = store::column_names(db, table);
      // Payments keep exactly their old columns, while sessions and receipts each gain rider as
      // the last one.
      if (table != "rovik_payments") {
        EXPECT_EQ(now.back(), "rider") << table;
        now.pop_back();
      }
      EXPECT_EQ(now, before) << table;
    }
    // Ordered by time, the inserted session with the unreadable text comes first. It is kept, so
    // the count is the script's two plus this one.
    const auto sessions = db.query("SELECT rider FROM rovik_sessions ORDER BY updated_at");
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(sessions[0].get<std::string>("rider"), "");
    // The old one-row-per-ride index must be gone, or the real hand-over below could not be saved
    // next to the copy; the other names belong to tables used only during the move.
    for (const char* gone : {"rovik_one_ride_payment", "rovik_sessions_migrated",
                             "rovik_receipts_migrated", "rovik_payments_migrated"})
      EXPECT_FALSE(db.query_row("SELECT 1 FROM sqlite_master WHERE name = ?", {std::string(gone)}))
          << gone;
  }
  EXPECT_EQ(journal.records(owner), rows) << "a second open changes nothing";

  // The real rider's hand-over of that ride ID is saved as the ride's own row beside the copy.
  const Json receipt{{"rovik_id", "rv_real"},
                     {"status", "reserved"},
                     {"amount", 250},
                     {"rider_steam_id", rider},
                     {"driver_steam_id", owner.steam_id}};
  const store::Row own = journal.handoff(owner, ride(real, 250, rider, owner.steam_id), receipt);
  EXPECT_FALSE(is_packet_row(own));
  EXPECT_EQ(own.get<std::string>("rovik_id"), "rv_real");
  EXPECT_EQ(journal.records(owner).size(), 4u);
}

// Sessions of a store of the layout that found a ride by its ride ID alone, saved after the
// driver's interrupted ride, whose rider cannot be read (a snapshot that is no JSON, or names no
// rider handle): they are nobody's ride, and the restore still finds the interrupted one.
TEST_F(RideJournal, AnUnreadableSessionNeverHidesTheInterruptedRideFromTheRestore) {
  api::PlayerIdentity owner;
  owner.discord_id = "1002";
  owner.steam_id = "76561197960265730";
  const std::string interrupted(32, '7');
  {
    std::filesystem::create_directories(file.parent_path());
    store::Connection db(file);
    db.execute_script(TODAY_RIDE_STORE);
    // The snapshot has no "accepted" key. The restored session still shows true, so the value
    // comes from the ride's other fields, here a driver on an assigned ride.
    Json taken{{"id", interrupted},
               {"offer", std::string(32, '6')},
               {"rider", address(Json("76561197960265729"))},
               {"driver", address(Json(owner.steam_id))},
               {"state", "assigned"},
               {"trip_started", false}};
    const auto saved = [&](const std::string& id, const std::string& snapshot, double at) {
      db.execute("INSERT INTO rovik_sessions VALUES(?, '1002', ?, ?, ?)",
                 {id, owner.steam_id, snapshot, at});
    };
    // The three times rise by a second each, so the two unreadable sessions are newer than the
    // interrupted ride. A restore that looked at the newest session alone would stop at one of
    // them.
    saved(interrupted, core::to_json_text(taken), 1767000010.0);
    saved(std::string(32, '8'), "not a ride", 1767000011.0);
    // This text does parse as JSON and its state is that of a running ride, but the rider is a
    // number and no handle.
    saved(std::string(32, '9'), R"({"id": "99999999999999999999999999999999", "rider": 5,
      "state": "assigned"})",
          1767000012.0);
  }
  const auto restored = journal.restorable_session(owner);
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)["id"], interrupted);
  EXPECT_EQ((*restored)["accepted"], true);
}

// A store of the layout that found a ride by its ride ID alone, opened by several connections at
// once (the frame, the bank page, a worker): one moves it on, the others wait and find it moved.
TEST_F(RideJournal, AStoreOfTodaysLayoutOpenedByConnectionsAtOnceMovesOnOnce) {
  api::PlayerIdentity owner;
  owner.discord_id = "1002";
  owner.steam_id = "76561197960265730";
  // The threads race differently each time, so the store is built afresh and opened five times
  // over.
  for (int round = 0; round < 5; ++round) {
    // The log and shared-memory files go together with the database: a log left behind would
    // belong to a store that no longer exists.
    for (const char* suffix : {"", "-wal", "-shm"})
      std::filesystem::remove(file.string() + suffix);
    {
      std::filesystem::create_directories(file.parent_path());
      store::Connection db(file);
      db.execute_script(TODAY_RIDE_STORE);
    }
    // Both vectors get their full size before the threads start. Each thread writes only its own
    // slot, so no lock is needed and nothing is moved under a running thread.
    std::vector<std::vector<store::Row>> seen(4);
    std::vector<std::string> failures(4);
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      openers.emplace_back([&, i] {
        // An exception that left the thread would end the whole test program, so its text is kept
        // and compared after the join.
        try {
          seen[i] = PaymentLedger(bank).records(owner);
          RideReceipts(bank).records(owner);
        } catch (const std::exception& error) {
          failures[i] = error.what();
        }
      });
    }
    for (std::thread& opener : openers) opener.join();
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(failures[i], "") << round << " " << i;
      EXPECT_EQ(seen[i], seen[0]) << round << " " << i;
    }
    ASSERT_EQ(seen[0].size(), 3u) << round;
    // Rows come newest first, so the last of the three is local ID 1, the stranger's row.
    EXPECT_TRUE(is_packet_row(seen[0][2])) << "the foreign row, repaired once";
    store::Connection db(file);
    // The script's two sessions and one receipt, counted once: a move that ran twice would show up
    // as doubled or lost rows.
    EXPECT_EQ(db.query("SELECT 1 FROM rovik_sessions").size(), 2u);
    EXPECT_EQ(db.query("SELECT 1 FROM rovik_receipts WHERE rider <> ''").size(), 1u);
  }
}

TEST_F(RideJournal, RecordsListOpenRowsAndTheNewestFinalOnesAndCheckEveryRow) {
  const std::int64_t open = prepared("ride-open");
  run(open, reply("reserved"));
  {
    store::Connection db(file);
    // More final rows than the 100 that are listed. They carry another Steam ID under the same
    // Discord account and are listed all the same, so history goes by the Discord account.
    for (int i = 0; i < 150; ++i)
      db.execute(
          "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
          "rider_steam_id, driver_steam_id, amount, state, created_at, updated_at) "
          "VALUES (?, '123', ?, 'driver', ?, ?, 5, 'settled', 1, 1)",
          {"old-" + std::to_string(i), OTHER_STEAM_ID, STEAM_ID, OTHER_STEAM_ID});
  }
  {
    store::Connection db(file);
    db.execute(
        "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, rovik_id, state, created_at, updated_at) "
        "VALUES ('new', '123', ?, 'driver', ?, ?, 5, 'rv_new', 'pending', 1, 1)",
        {STEAM_ID, OTHER_STEAM_ID, STEAM_ID});
  }
  const auto rows = journal.records(player);
  ASSERT_EQ(rows.size(), 102u);  // two open rows, 100 final ones, newest first
  EXPECT_GT(rows.front().get<std::int64_t>("local_id"), rows.back().get<std::int64_t>("local_id"));
  // The reserved row is the oldest, with 150 final ones after it. It is still listed, because the
  // cut at 100 applies to final rows alone.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const store::Row& row) {
    return row.get<std::int64_t>("local_id") == open;
  }));

  const store::Row saved = stored(open);
  // Each change breaks one rule of a saved row: no extra keys, the body's amount equal to the
  // row's, a driver ID that is text, a key of at least 16 characters, a reference of at most 128,
  // and no dot in it.
  const std::vector<std::string> breaks = {
      R"(request_body = '{"amount": 100, "driver_id": "76561198000000009", "steam_id": "76561198000000001", "x": 1}')",
      R"(request_body = '{"amount": 90, "driver_id": "76561198000000009", "steam_id": "76561198000000001"}')",
      R"(request_body = '{"amount": 100, "driver_id": 9.0, "steam_id": "76561198000000001"}')",
      "request_key = '" + std::string(15, 'k') + "'",
      "rovik_id = '" + std::string(129, 'r') + "'",
      "rovik_id = 'rv.1'",
  };
  for (const std::string& change : breaks) {
    set(open, change);
    // One bad row fails the whole listing instead of being left out, so an open payment cannot
    // vanish from the history unnoticed. The row is then restored, so that the next change is
    // tested alone.
    EXPECT_EQ(refusal([&] { journal.records(player); }), READ_FAILED) << change;
    set(open, "request_body = '" + saved.get<std::string>("request_body") + "', request_key = '" +
                  saved.get<std::string>("request_key") + "', rovik_id = 'rv_1'");
  }
  set(open, "request_key = '" + std::string(16, 'k') + "'");
  // Sixteen characters is the shortest key that passes; fifteen was refused above.
  EXPECT_EQ(journal.records(player).size(), 102u);
  // A lease that ends right now has ended.
  set(open, "state = 'submitting', lease_until = " + std::to_string(clock.wall_seconds()));
  EXPECT_EQ(journal.records(player).back().get<std::string>("state"), "unknown");
}

// The other journals' probes read this journal's table: reserved rows do not block new money
// requests, unresolved ones do, and a tip finds the driver of the rider's own settled fare.
TEST_F(RideJournal, TheBankProbesReadThisTable) {
  // This store holds no tables at all. The probes must answer "nothing there" and not fail on the
  // missing table.
  store::Connection empty(dir / "empty.sqlite3");
  EXPECT_FALSE(ride_payment_unresolved(empty, "123"));
  EXPECT_EQ(settled_fare_driver(empty, "123", STEAM_ID, "rv_1"), std::nullopt);
  const std::int64_t id = prepared();
  store::Connection db(file);
  // A reserved fare does not block, as its coins are already accounted for by the bank's answer; a
  // prepared, unknown or review row still has an open outcome.
  const std::vector<std::pair<std::string, bool>> states = {
      {"prepared", true},  {"unknown", true},     {"review_required", true},
      {"reserved", false}, {"settled", false},   {"rejected", false}};
  for (const auto& [state, blocks] : states) {
    set(id, "state = '" + state + "', rovik_id = 'rv_1'");
    EXPECT_EQ(ride_payment_unresolved(db, "123"), blocks) << state;
  }
  // A driver's row never blocks, whoever made it and whatever became of its settle or refund:
  // it never takes this account's coins.
  set(id, "state = 'rejected'");
  // These are states that would block on a rider's row, or in which a send is still open. Ride ID
  // and reference differ per row, so they can be saved side by side.
  for (const std::string state : {"unknown", "review_required", "pending", "submitting"}) {
    db.execute(
        "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, rovik_id, state, server_state, created_at, "
        "updated_at) VALUES (?, '123', ?, 'driver', ?, ?, 100, ?, ?, ?, 1, 1)",
        {"ride-" + state, STEAM_ID, OTHER_STEAM_ID, STEAM_ID, "rv_" + state, state, state});
  }
  EXPECT_FALSE(ride_payment_unresolved(db, "123"));
  db.execute("DELETE FROM rovik_payments WHERE role = 'driver'");
  set(id, "state = 'settled'");
  // Discord account, Steam ID and reference must all fit: the two calls below change one of them
  // each and find no driver.
  EXPECT_EQ(settled_fare_driver(db, "123", STEAM_ID, "rv_1"), DRIVER);
  EXPECT_EQ(settled_fare_driver(db, "123", OTHER_STEAM_ID, "rv_1"), std::nullopt);
  EXPECT_EQ(settled_fare_driver(db, "123", STEAM_ID, "rv_2"), std::nullopt);
}

TEST_F(RideJournal, SessionsKeepTheNewestSnapshotPerRide) {
  WireOnly rides;
  EXPECT_EQ(journal.session(player), std::nullopt);
  Json live = ride("ride-a");
  live["state"] = "assigned";
  journal.save_session(player, live, rides);
  const Json first = *journal.session(player);
  // The live ride had none of these keys; the saved snapshot is filled up with them, so a restore
  // can read them without asking whether they are there.
  EXPECT_EQ(first["trip_started"], false);
  EXPECT_EQ(first["peer_name"], "");
  EXPECT_EQ(first["tried"], Json::array());
  EXPECT_TRUE(first["payment"].is_null());
  EXPECT_DOUBLE_EQ(first["last_peer"].get<double>(), clock.wall_seconds());
  // The clock moves between saves so that each has its own time; the newest is picked by when it
  // was saved.
  clock.advance(1);
  live["id"] = "ride-b";
  journal.save_session(player, live, rides);
  clock.advance(1);
  live["state"] = "on_trip";
  live["trip_started"] = true;
  live["id"] = "ride-a";
  journal.save_session(player, live, rides);
  // ride-a was first saved before ride-b but saved again after it, so it is the newest session.
  // Its new state replaced the old one, and ride-b's snapshot stayed as it was.
  EXPECT_EQ((*journal.session(player))["state"], "on_trip");
  EXPECT_EQ((*journal.session(player, "ride-b", address(Json(STEAM_ID))))["state"], "assigned");
  EXPECT_EQ(journal.session(player, "ride-c", address(Json(STEAM_ID))), std::nullopt);
  EXPECT_EQ(journal.session(driver), std::nullopt);
}

TEST_F(RideJournal, TripReceiptsAreUpsertedAndNeverProveMoney) {
  RideReceipts receipts(bank);
  EXPECT_TRUE(receipts.records(player).empty());
  const std::string own = address(Json(DRIVER));
  Json trip = ride("ride-r");
  trip["fare"] = Json{{"total", 100}, {"base", 60}, {"tip", 0}, {"mileage", 40}, {"cargo", 0}};
  // Longer than what is kept: 130 characters are cut to 120, and the 600 of the reason below to
  // 500.
  trip["rider_name"] = std::string(130, 'n');
  trip["destination"] = "Harbour";
  trip["state"] = "cancelled";
  receipts.save(driver, own, trip);  // never picked up: no receipt
  trip["trip_started"] = true;
  trip["state"] = "on_trip";
  receipts.save(driver, own, trip);  // still on its way: no receipt
  EXPECT_TRUE(receipts.records(driver).empty());
  trip["state"] = "completed";
  // The first save that leaves a receipt. It fixes destination and created_at; the later save
  // under the same ride changes the outcome, reason and updated_at only.
  receipts.save(driver, own, trip);
  clock.advance(5);
  trip["state"] = "ended_early";
  trip["early_end_reason"] = std::string(600, 'r');
  trip["destination"] = "Elsewhere";
  receipts.save(driver, own, trip);
  receipts.save(player, address(Json(STEAM_ID)), trip);  // the rider's phone: "Your driver"
  const auto rows = receipts.records(driver);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::string>("role"), "driver");
  EXPECT_EQ(rows[0].get<std::string>("outcome"), "ended_early");
  // The second save said "Elsewhere", but the destination of the first one stands.
  EXPECT_EQ(rows[0].get<std::string>("destination"), "Harbour");
  EXPECT_EQ(rows[0].get<std::string>("peer_name").size(), 120u);
  EXPECT_EQ(rows[0].get<std::string>("reason").size(), 500u);
  EXPECT_EQ(rows[0].get<std::string>("fare"),
            R"({"base": 60, "cargo": 0, "mileage": 40, "tip": 0, "total": 100})");
  EXPECT_LT(rows[0].get<double>("created_at"), rows[0].get<double>("updated_at"));
  // The trip's end says nothing about the money, so the receipt still waits for settlement after
  // two saves with a final outcome.
  EXPECT_EQ(rows[0].get<std::string>("payment_state"), "awaiting_settlement");
  EXPECT_EQ(receipts.records(player).at(0).get<std::string>("peer_name"), "Your driver");
}

}  // namespace
}  // namespace wendral::bank
