#include "bank/bank_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bank/bank_test_support.h"
#include "core/clock.h"
#include "core/json_values.h"
#include "store/schema.h"
#include "support/faulty_store.h"
#include "support/latch.h"
#include "support/temp_dir.h"

namespace wendral::bank {
namespace {

using core::Json;
using namespace testing;

const std::string RECIPIENT = "76561198000000009";
const std::string UNRESOLVED_TRANSFER =
    "A saved transfer is unresolved. Open its receipt before sending another.";
const std::string COOLING =
    "A request is running or cooling down. Wait before checking its saved result.";

std::string bank_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const BankError& error) {
    return error.what();
  }
  return "";
}

BankReply reply(std::string state, std::optional<int> http = 200, double retry_after = 0.0) {
  return BankReply{http, std::move(state), "", "", "message", retry_after};
}

class BankJournal : public ::testing::Test {
 protected:
  BankLedger ledger(store::OpenOptions open = {}) {
    return BankLedger(file, LedgerOptions{&clock, [this] { return jitter; }, std::move(open)});
  }
  // Sets columns of one row as another writer would.
  void set(std::int64_t local_id, const std::string& assignments) {
    store::Connection db(file);
    db.execute("UPDATE bank_transactions SET " + assignments + " WHERE local_id = ?", {local_id});
  }
  store::Row row(std::int64_t local_id) {
    store::Connection db(file);
    return *db.query_row("SELECT * FROM bank_transactions WHERE local_id = ?", {local_id});
  }
  std::int64_t count() {
    store::Connection db(file);
    return db.query_row("SELECT COUNT(*) AS n FROM bank_transactions")->get<std::int64_t>("n");
  }
  std::int64_t saved() {
    return book.prepare(player, RECIPIENT, 250).get<std::int64_t>("local_id");
  }

  test_support::TempDir dir{"bank-journal"};
  std::filesystem::path file = dir / "profile" / "banking.sqlite3";
  core::FakeClock clock;
  double jitter = 0.25;
  api::PlayerIdentity player = identity();
  BankLedger book = ledger();
};

TEST_F(BankJournal, PrepareSavesTheBodyAndAFreshKey) {
  const store::Row first = book.prepare(player, RECIPIENT, 250);
  EXPECT_TRUE(std::filesystem::exists(file));
  store::Connection db(file);
  EXPECT_TRUE(db.query_row("SELECT 1 FROM sqlite_master WHERE name = 'bank_one_unresolved'"));
  EXPECT_EQ(first.get<std::string>("request_body"),
            R"({"amount": 250, "recipient_steam_id": "76561198000000009"})");
  EXPECT_EQ(first.get<std::string>("local_state"), "prepared");
  EXPECT_EQ(first.get<std::int64_t>("attempts"), 0);
  EXPECT_EQ(first.get<double>("not_before"), 0.0);
  EXPECT_EQ(first.get<std::optional<std::int64_t>>("last_http_status"), std::nullopt);
  EXPECT_EQ(first.get<std::string>("idempotency_key").size(), 36u);

  // While it is open, no second transfer; once final, a new row with a new key.
  EXPECT_EQ(bank_error([&] { book.prepare(player, RECIPIENT, 5); }), UNRESOLVED_TRANSFER);
  set(first.get<std::int64_t>("local_id"), "local_state = 'completed'");
  const store::Row second = book.prepare(player, "00042", 5, true);
  EXPECT_NE(second.get<std::string>("idempotency_key"), first.get<std::string>("idempotency_key"));
  EXPECT_EQ(second.get<std::string>("request_body"),
            R"({"amount": 5, "recipient_account_number": "00042"})");
  // Another Discord account is not blocked by this one.
  EXPECT_NO_THROW(book.prepare(identity("999", OTHER_STEAM_ID), RECIPIENT, 5));
  // A bad amount saves nothing.
  EXPECT_EQ(bank_error([&] { book.prepare(identity("555"), RECIPIENT, 0); }),
            "Enter a whole coin amount from 1 to 1,000,000,000.");
  EXPECT_EQ(count(), 3);
}

TEST_F(BankJournal, TheOtherJournalsRefuseInTheirOrder) {
  {
    store::Connection db = book.db(player);
    db.execute_script(R"sql(
      CREATE TABLE wendral_operations (id TEXT, discord_id TEXT, kind TEXT, state TEXT, archived_at REAL);
      CREATE TABLE rovik_payments (account_discord_id TEXT, role TEXT, state TEXT);
      CREATE TABLE squad_bank_requests (account_discord_id TEXT, state TEXT);
      INSERT INTO squad_bank_requests VALUES ('123', 'pending');
      INSERT INTO rovik_payments VALUES ('123', 'rider', 'unknown');
      INSERT INTO rovik_payments VALUES ('123', 'driver', 'unknown');
      INSERT INTO wendral_operations VALUES ('a', '123', 'sos_accept', 'unknown', 0);
      INSERT INTO wendral_operations VALUES ('b', '123', 'sos_confirm', 'unknown', 5);
      INSERT INTO wendral_operations VALUES ('c', '123', 'sos_confirm', 'completed', 0);
      INSERT INTO wendral_operations VALUES ('d', '456', 'sos_confirm', 'prepared', 0);
    )sql");
  }
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"INSERT INTO wendral_operations VALUES ('e', '123', 'rovik_tip', 'submitting', 0)",
       "Check your unfinished Wendral payment in Coffra History first."},
      {"DELETE FROM wendral_operations WHERE id = 'e'",
       "A ride payment is unresolved. Check its Bank receipt before sending another transfer."},
      {"UPDATE rovik_payments SET state = 'settled' WHERE role = 'rider'",
       "Resolve your saved squad bank request before sending a transfer."},
      {"UPDATE squad_bank_requests SET state = 'completed'", ""},
  };
  for (const auto& [change, message] : steps) {
    store::Connection(file).execute(change);
    EXPECT_EQ(bank_error([&] { book.prepare(player, RECIPIENT, 5); }), message) << change;
  }
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(bank_error([&] { book.prepare(player, RECIPIENT, 5); }), UNRESOLVED_TRANSFER);
}

TEST_F(BankJournal, ConcurrentPreparesSaveOneRow) {
  std::atomic<int> refused = 0;
  test_support::Latch start(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      BankLedger own = ledger();
      start.arrive_and_wait();
      if (bank_error([&] { own.prepare(player, RECIPIENT, 5); }) == UNRESOLVED_TRANSFER) ++refused;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(count(), 1);

  WENDRAL_SKIP_WITHOUT_FORK();
  // The same in processes: each child saves or is refused (exit 1); the store lets one through.
  set(1, "local_state = 'rejected'");
  std::vector<int> statuses(3);
  test_support::Latch ready(3);
  threads.clear();
  for (int& status : statuses) {
    threads.emplace_back([&] {
      ready.arrive_and_wait();
      status = test_support::run_in_child([&] { BankLedger(file).prepare(player, RECIPIENT, 5); });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 1), 2);
  EXPECT_EQ(count(), 2);
}

TEST_F(BankJournal, RecordsExpireLapsedLeasesAndCheckEveryRow) {
  const std::int64_t id = saved();
  set(id, "local_state = 'submitting', not_before = " + std::to_string(clock.wall_seconds() + 1));
  EXPECT_EQ(book.records(player).at(0).get<std::string>("local_state"), "submitting");
  clock.advance(1.0);
  const store::Row expired = book.records(player).at(0);
  EXPECT_EQ(expired.get<std::string>("local_state"), "unknown");
  EXPECT_EQ(expired.get<std::string>("last_error"),
            "The previous request did not leave a final receipt. Check its saved request or "
            "contact staff.");

  const std::string invalid =
      "A saved bank receipt is invalid. Transfers are paused; contact support.";
  const std::vector<std::pair<std::string, std::string>> damage = {
      {R"(request_body = '{"amount": 250, "recipient_steam_id": "76561198000000009", "x": 1}')",
       invalid},
      {"idempotency_key = '" + std::string(15, 'k') + "'", invalid},
      {"endpoint = '/other'", invalid},
      {"local_state = 'done'", invalid},
      {R"(request_body = '{"amount": 0, "recipient_steam_id": "76561198000000009"}')",
       "Enter a whole coin amount from 1 to 1,000,000,000."},
      {"request_body = 'not json'",
       "Could not read bank history. Transfers are paused until the store is available."},
  };
  const store::Row good = row(id);
  for (const auto& [change, message] : damage) {
    set(id, change);
    EXPECT_EQ(bank_error([&] { book.records(player); }), message) << change;
    store::Connection(file).execute(
        "UPDATE bank_transactions SET request_body = ?, idempotency_key = ?, endpoint = ?, "
        "local_state = ? "
        "WHERE local_id = ?",
        {good["request_body"], good["idempotency_key"], good["endpoint"], good["local_state"], id});
  }
  EXPECT_EQ(book.records(player).size(), 1u);
}

TEST_F(BankJournal, GatesAndTheFlagsThatLiftThem) {
  const std::string no_retry =
      "This receipt needs no automatic retry. Contact support for review outcomes.";
  const std::string paused =
      "Recovery is paused for this response. Contact support with the saved reference.";
  const std::string limit =
      "The recovery limit was reached. Contact support with the saved reference.";
  struct Case {
    std::string row;  // columns of the stored row
    bool resume_auth;
    bool support_check;
    std::string error;  // empty: sent
  };
  const std::vector<Case> cases = {
      {"local_state = 'completed'", true, true, no_retry},
      {"local_state = 'rejected'", true, true, no_retry},
      {"local_state = 'review_required'", true, false, no_retry},
      {"local_state = 'review_required'", false, true, ""},
      {"local_state = 'unknown', last_http_status = 409", true, false, paused},
      {"local_state = 'unknown', last_http_status = 404", false, true, ""},
      {"local_state = 'unknown', last_http_status = 403", false, true, paused},
      {"local_state = 'unknown', last_http_status = 401", true, false, ""},
      {"local_state = 'unknown', attempts = 6", true, false, limit},
      {"local_state = 'unknown', attempts = 6", false, true, ""},
      {"local_state = 'unknown', not_before = 1e12", true, true, COOLING},
      {"local_state = 'pending', last_http_status = 202", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const std::int64_t id = saved();
    set(id, c.row);
    int sends = 0;
    const auto send = [&](const Json&, const std::string&) {
      ++sends;
      return reply("completed");
    };
    EXPECT_EQ(bank_error([&] { book.run(player, id, send, c.resume_auth, c.support_check); }),
              c.error);
    EXPECT_EQ(sends, c.error.empty() ? 1 : 0);
    if (!c.error.empty()) set(id, "local_state = 'rejected'");
  }
  // Another Steam account of the same Discord account does not select the row.
  const std::int64_t id = saved();
  EXPECT_EQ(bank_error([&] { book.run(identity("123", OTHER_STEAM_ID), id, nullptr); }),
            "Select the original account to check this transfer.");
  set(id, R"(request_body = '{"amount": 250, "recipient_steam_id": "76561198000000001"}')");
  EXPECT_EQ(bank_error([&] { book.run(player, id, nullptr); }),
            "Choose someone other than yourself.");
  set(id, "endpoint = '/elsewhere'");
  EXPECT_EQ(bank_error([&] { book.run(player, id, nullptr); }),
            "The saved transfer is invalid. Contact support.");
}

TEST_F(BankJournal, OutcomesAndBackOff) {
  const std::int64_t id = saved();
  std::vector<std::string> keys;
  std::vector<Json> bodies;
  auto failing = [&](const Json& body, const std::string& key) -> BankReply {
    keys.push_back(key);
    bodies.push_back(body);
    throw std::runtime_error("lost");
  };
  const double t0 = clock.wall_seconds();
  store::Row after = book.run(player, id, failing);
  EXPECT_EQ(after.get<std::string>("local_state"), "unknown");
  EXPECT_EQ(after.get<std::optional<std::int64_t>>("last_http_status"), std::nullopt);
  EXPECT_EQ(after.get<std::string>("last_error"),
            "The result is unknown. Check this saved transfer before sending again.");
  EXPECT_EQ(after.get<std::int64_t>("attempts"), 1);
  EXPECT_DOUBLE_EQ(after.get<double>("not_before"), t0 + 1.25);

  // Cooling down until exactly not_before; then the same key and body again.
  clock.advance(1.0);
  EXPECT_EQ(bank_error([&] { book.run(player, id, failing); }), COOLING);
  clock.advance(0.25);
  book.run(player, id, failing);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(keys[0], row(id).get<std::string>("idempotency_key"));
  EXPECT_TRUE(core::json_equal(bodies[0], bodies[1]));

  // Base delays by attempts before the dispatch: 2, 4, 8, 16, then 30 (never 32).
  for (double base : {4.0, 8.0, 16.0, 30.0, 30.0}) {
    clock.set_wall(row(id).get<double>("not_before"));
    after = book.run(
        player, id, [](const Json&, const std::string&) { return reply("done"); }, false, true);
    EXPECT_DOUBLE_EQ(after.get<double>("not_before"), clock.wall_seconds() + base + 0.25);
    EXPECT_EQ(after.get<std::string>("last_error"), "No valid transfer receipt arrived.");
  }
  EXPECT_EQ(after.get<std::int64_t>("attempts"), 7);

  // A refused account check: its status and delay are kept, not its text.
  clock.set_wall(after.get<double>("not_before"));
  after = book.run(
      player, id,
      [](const Json&, const std::string&) -> BankReply {
        throw BankError("Your account changed.", 403, 120.0);
      },
      false, true);
  EXPECT_EQ(after.get<std::optional<std::int64_t>>("last_http_status"), 403);
  EXPECT_EQ(after.get<std::string>("last_error"),
            "Account verification or service access failed. The saved transfer is retained.");
  EXPECT_DOUBLE_EQ(after.get<double>("not_before"), clock.wall_seconds() + 120.0);
  clock.set_wall(after.get<double>("not_before"));
  EXPECT_EQ(bank_error([&] { book.run(player, id, nullptr, false, true); }),
            "Recovery is paused for this response. Contact support with the saved reference.");
}

TEST_F(BankJournal, ASecondRunOfTheLedgerFailsAtOnce) {
  const std::int64_t id = saved();
  test_support::Latch sending(1);
  test_support::Latch release(1);
  std::thread first([&] {
    book.run(player, id, [&](const Json&, const std::string&) {
      sending.count_down();
      release.wait();
      return reply("completed");
    });
  });
  sending.wait();
  EXPECT_EQ(bank_error([&] { book.run(player, id, nullptr); }),
            "A bank request is already running.");
  // The store is free during the send.
  EXPECT_EQ(book.records(player).at(0).get<std::string>("local_state"), "submitting");
  release.count_down();
  first.join();
  EXPECT_EQ(row(id).get<std::string>("local_state"), "completed");
}

TEST_F(BankJournal, ALateOutcomeNeverReopensOrOverwrites) {
  const std::int64_t id = saved();
  BankLedger other = ledger();
  // The first send outlives its lease; another dispatch takes the row and finishes it.
  const store::Row late = book.run(player, id, [&](const Json&, const std::string&) {
    clock.advance(91.0);
    other.run(player, id, [](const Json&, const std::string&) { return reply("completed"); });
    return reply("unknown", std::nullopt);
  });
  EXPECT_EQ(late.get<std::string>("local_state"), "completed");
  EXPECT_EQ(late.get<std::int64_t>("attempts"), 2);

  // A newer attempt in flight (its lease taken after this one lapsed) is not overwritten.
  const api::PlayerIdentity second = identity("777");
  const std::int64_t other_id = book.prepare(second, RECIPIENT, 5).get<std::int64_t>("local_id");
  const store::Row kept = book.run(second, other_id, [&](const Json&, const std::string&) {
    set(other_id, "attempts = 2, not_before = 1e12, last_error = 'newer lease'");
    return reply("rejected", 400);
  });
  EXPECT_EQ(kept.get<std::string>("local_state"), "submitting");
  EXPECT_EQ(kept.get<std::string>("last_error"), "newer lease");
}

TEST_F(BankJournal, ACrashBetweenLeaseAndOutcome) {
  WENDRAL_SKIP_WITHOUT_FORK();
  const std::int64_t id = saved();
  test_support::FaultyStore faults;
  // Commits of the run: the schema, then the lease.
  faults.die_after_commit(2);
  const int status = test_support::run_in_child([&] {
    BankLedger dying = ledger(faults.options());
    dying.run(player, id, [](const Json&, const std::string&) -> BankReply { std::abort(); });
  });
  EXPECT_EQ(status, test_support::crash_exit_code);
  EXPECT_EQ(row(id).get<std::string>("local_state"), "submitting");
  EXPECT_EQ(bank_error([&] { book.run(player, id, nullptr); }), COOLING);
  clock.advance(90.0);
  EXPECT_EQ(book.records(player).at(0).get<std::string>("local_state"), "unknown");
  std::string key;
  book.run(player, id, [&](const Json&, const std::string& sent) {
    key = sent;
    return reply("completed");
  });
  EXPECT_EQ(key, row(id).get<std::string>("idempotency_key"));
}

TEST_F(BankJournal, AnOutcomeThatCannotBeStored) {
  const std::int64_t id = saved();
  test_support::FaultyStore faults;
  BankLedger failing = ledger(faults.options());
  // Opens of the run: the lease, then the outcome.
  faults.fail(store::StoreStep::open, 2);
  EXPECT_EQ(
      bank_error([&] {
        failing.run(player, id, [](const Json&, const std::string&) { return reply("completed"); });
      }),
      "The receipt could not be saved. Keep the original transfer reference and contact support.");
  EXPECT_EQ(row(id).get<std::string>("local_state"), "submitting");
  EXPECT_EQ(row(id).get<std::int64_t>("attempts"), 1);
  clock.advance(90.0);
  EXPECT_EQ(book.records(player).at(0).get<std::string>("last_error"),
            "The previous request did not leave a final receipt. Check its saved request or "
            "contact staff.");

  // A lease that cannot be saved sends nothing.
  faults.fail(store::StoreStep::commit, 2);
  int sends = 0;
  EXPECT_EQ(bank_error([&] {
              failing.run(player, id, [&](const Json&, const std::string&) {
                ++sends;
                return reply("completed");
              });
            }),
            "Could not save transfer dispatch. Nothing was sent.");
  EXPECT_EQ(sends, 0);
}

TEST_F(BankJournal, AReplyDroppedAfterTheBankSettledIsResentUnderItsKey) {
  BankServer bank;
  int posts = 0;
  bank.server.handle("POST", TRANSFER_PATH, [&](const test_support::RecordedRequest&) {
    // The bank settles the transfer each time; the first reply never reaches the client.
    if (++posts == 1)
      return test_support::HttpReply::with_fault(test_support::ReplyFault::close_without_reply);
    return test_support::HttpReply::json(
        R"({"status": "completed", "operation_id": "op_9", "operation": "transfer", "amount": 250,
            "sender_steam_id": "76561198000000001", "recipient_steam_id": "76561198000000009"})");
  });
  const std::int64_t id = saved();
  const auto send = [&](const Json& body, const std::string& key) {
    return send_transfer(bank.access(), player, body, key);
  };
  EXPECT_EQ(book.run(player, id, send).get<std::string>("local_state"), "unknown");
  clock.advance(2.0);
  const store::Row done = book.run(player, id, send);
  EXPECT_EQ(done.get<std::string>("local_state"), "completed");
  EXPECT_EQ(done.get<std::string>("server_operation_id"), "op_9");
  std::vector<test_support::RecordedRequest> transfers;
  for (const auto& request : bank.server.requests())
    if (request.method == "POST") transfers.push_back(request);
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].header("Idempotency-Key"), transfers[1].header("Idempotency-Key"));
  EXPECT_EQ(transfers[0].body, transfers[1].body);
}

}  // namespace
}  // namespace wendral::bank
