// The journal rule under faults, on a small journal of the shape every coin-moving journal has:
// a row saved before its request is sent, a lease with an attempt count, an outcome written
// only over the lease it belongs to.
#include "store/journal_table.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <thread>

#include "store/store_error.h"
#include "support/faulty_store.h"
#include "support/latch.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::FaultyStore;
using test_support::TempDir;

constexpr const char* requests_schema = R"sql(
CREATE TABLE IF NOT EXISTS requests(
  local_id INTEGER PRIMARY KEY,
  key TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  response TEXT
);
)sql";

const JournalTable requests("requests", "local_id", "state", {"completed", "rejected"});

// The test's journal: each operation opens its own connection, as the real ones do.
class Journal {
 public:
  Journal(std::filesystem::path file, OpenOptions options)
      : file_(std::move(file)), options_(std::move(options)) {}

  // Saves a new row and commits it; the row's local_id.
  std::int64_t prepare(const std::string& key) {
    Connection db(file_, options_);
    Transaction transaction(db);
    db.execute("INSERT INTO requests(key, state) VALUES(?, 'prepared')", {key});
    const std::int64_t id = db.last_insert_rowid();
    transaction.commit();
    return id;
  }

  // Takes the lease on a row that is not final and not leased; the lease's attempt count.
  std::optional<std::int64_t> lease(std::int64_t id) {
    Connection db(file_, options_);
    Transaction transaction(db);
    const auto row = db.query_row("SELECT state, attempts FROM requests WHERE local_id=?", {id});
    if (!row) return std::nullopt;
    const auto state = row->get<std::string>("state");
    const auto attempts = row->get<std::int64_t>("attempts");
    if (requests.is_final(state) || state == "submitting") return std::nullopt;
    const bool won = requests.update(transaction, id, {{state}, {{"attempts", attempts}}},
                                     {{"state", "submitting"}, {"attempts", attempts + 1}});
    transaction.commit();
    if (!won) return std::nullopt;
    return attempts + 1;
  }

  // Stores what the send of lease `attempt` brought back; false when the row moved on.
  bool settle(std::int64_t id, std::int64_t attempt, const std::string& state,
              const Value& response) {
    Connection db(file_, options_);
    Transaction transaction(db, TransactionKind::deferred);
    const bool won = requests.update(transaction, id, {{"submitting"}, {{"attempts", attempt}}},
                                     {{"state", state}, {"response", response}});
    transaction.commit();
    return won;
  }

  // What recovery does with a lease whose holder is gone.
  bool expire(std::int64_t id, std::int64_t attempt) {
    return settle(id, attempt, "unknown", nullptr);
  }

 private:
  std::filesystem::path file_;
  OpenOptions options_;
};

class JournalTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Connection(file).execute_script(requests_schema); }

  std::optional<Row> row(std::int64_t id) {
    return Connection(file).query_row("SELECT * FROM requests WHERE local_id=?", {id});
  }
  std::vector<Row> all_rows() { return Connection(file).query("SELECT * FROM requests"); }

  TempDir dir{"wendral-journal"};
  std::filesystem::path file = dir / "journal.sqlite3";
  Journal journal{file, {}};
};

TEST_F(JournalTableTest, AnOutcomeLandsOnlyOnTheLeaseItBelongsTo) {
  const auto id = journal.prepare("key-1");
  ASSERT_EQ(journal.lease(id), 1);
  // The first send hangs; recovery expires its lease and a second attempt takes a new one.
  ASSERT_TRUE(journal.expire(id, 1));
  ASSERT_EQ(journal.lease(id), 2);

  // The first send's late reply loses and changes nothing.
  EXPECT_FALSE(journal.settle(id, 1, "completed", "late"));
  EXPECT_EQ(row(id)->get<std::string>("state"), "submitting");
  EXPECT_EQ(row(id)->get<std::optional<std::string>>("response"), std::nullopt);

  EXPECT_TRUE(journal.settle(id, 2, "completed", "receipt"));
  EXPECT_EQ(row(id)->get<std::string>("response"), "receipt");
  // A second copy of the same reply finds the row settled.
  EXPECT_FALSE(journal.settle(id, 2, "completed", "again"));
  EXPECT_EQ(row(id)->get<std::string>("response"), "receipt");
}

TEST_F(JournalTableTest, AFinalRowIsNeverReopenedOrOverwritten) {
  const auto id = journal.prepare("key-1");
  ASSERT_EQ(journal.lease(id), 1);
  ASSERT_TRUE(journal.settle(id, 1, "rejected", "no"));
  const auto before = all_rows();

  EXPECT_EQ(journal.lease(id), std::nullopt);
  EXPECT_FALSE(journal.expire(id, 1));
  Connection db(file);
  Transaction transaction(db);
  EXPECT_THROW((void)requests.update(transaction, id, {{"rejected"}}, {{"state", "prepared"}}),
               std::invalid_argument);
  EXPECT_THROW(
      (void)requests.update(transaction, id, {{"unknown", "completed"}}, {{"state", "prepared"}}),
      std::invalid_argument);
  EXPECT_FALSE(requests.update(transaction, 999, {{"prepared"}}, {{"state", "unknown"}}));
  transaction.commit();
  EXPECT_EQ(all_rows(), before);
}

TEST_F(JournalTableTest, OfTwoWritersThatReadTheSameRowOneWins) {
  const auto id = journal.prepare("key-1");
  // Both read "prepared" with no attempts before either writes; each then tries its lease on
  // a connection of its own.
  test_support::Latch read_done(2);
  std::atomic<int> wins = 0;
  const auto writer = [&] {
    Connection db(file);
    const auto seen = db.query_row("SELECT state, attempts FROM requests WHERE local_id=?", {id});
    read_done.arrive_and_wait();
    Transaction transaction(db);
    if (requests.update(transaction, id,
                        {{seen->get<std::string>("state")},
                         {{"attempts", seen->get<std::int64_t>("attempts")}}},
                        {{"state", "submitting"}, {"attempts", 1}})) {
      ++wins;
    }
    transaction.commit();
  };
  std::thread first(writer);
  std::thread second(writer);
  first.join();
  second.join();
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(row(id)->get<std::int64_t>("attempts"), 1);
}

TEST_F(JournalTableTest, AFailureAtAnyStepOfSavingLeavesNoRowAndSendsNothing) {
  // Count the steps of one clean save, then fail each of them in turn.
  FaultyStore counter;
  Journal(file, counter.options()).prepare("clean");
  for (const StoreStep step : {StoreStep::open, StoreStep::begin, StoreStep::prepare,
                               StoreStep::step, StoreStep::commit}) {
    const int steps = counter.count(step);
    ASSERT_GT(steps, 0);
    for (int nth = 1; nth <= steps; ++nth) {
      SCOPED_TRACE(testing::Message() << "step " << static_cast<int>(step) << " #" << nth);
      FaultyStore faults;
      faults.fail(step, nth, SQLITE_IOERR_WRITE);
      bool sent = false;
      try {
        Journal(file, faults.options()).prepare("key-1");
        sent = true;
        ADD_FAILURE() << "the injected fault did not fire";
      } catch (const StoreError& e) {
        EXPECT_EQ(e.extended_code(), SQLITE_IOERR_WRITE);
      }
      EXPECT_FALSE(sent);
      EXPECT_EQ(all_rows().size(), 1u);  // the clean row only
    }
  }
}

TEST_F(JournalTableTest, AnOutcomeThatCannotBeSavedLeavesTheLeaseForRecovery) {
  const auto id = journal.prepare("key-1");
  ASSERT_EQ(journal.lease(id), 1);
  FaultyStore faults;
  faults.fail(StoreStep::commit, 1, SQLITE_FULL);
  try {
    Journal(file, faults.options()).settle(id, 1, "completed", "receipt");
    FAIL() << "saved on a full disk";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_FULL);
  }
  EXPECT_EQ(row(id)->get<std::string>("state"), "submitting");
  EXPECT_TRUE(journal.expire(id, 1));
  EXPECT_EQ(journal.lease(id), 2);
}

TEST_F(JournalTableTest, ADeathBetweenCommitAndSendLeavesTheRowForRecovery) {
  WENDRAL_SKIP_WITHOUT_FORK();
  const auto marker = dir / "sent";
  struct Case {
    const char* name;
    std::function<void(Journal&)> before;  // done before the step that dies
    std::function<void(Journal&)> dies;    // commits, then the process ends before sending
    const char* state;
    std::int64_t attempts;
  };
  const Case cases[] = {
      {"after saving", [](Journal&) {}, [](Journal& j) { j.prepare("key-1"); }, "prepared", 0},
      {"after leasing", [](Journal& j) { j.prepare("key-1"); }, [](Journal& j) { j.lease(1); },
       "submitting", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection(file).execute("DELETE FROM requests");
    c.before(journal);
    const int status = test_support::run_in_child([&] {
      FaultyStore faults;
      faults.die_after_commit();
      Journal dying(file, faults.options());
      c.dies(dying);
      test_support::write_text_file(marker, "sent");
    });
    EXPECT_EQ(status, test_support::crash_exit_code);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // Recovery finds the committed row, with its key, as the dead process left it.
    const auto rows = Connection(file).query("SELECT * FROM requests WHERE key='key-1'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].get<std::string>("state"), c.state);
    EXPECT_EQ(rows[0].get<std::int64_t>("attempts"), c.attempts);
  }
}

TEST_F(JournalTableTest, ACrashThrownAfterCommitKeepsTheCommittedRow) {
  FaultyStore faults;
  faults.throw_after_commit();
  EXPECT_THROW(Journal(file, faults.options()).prepare("key-1"), test_support::SimulatedCrash);
  EXPECT_EQ(all_rows().size(), 1u);
}

TEST_F(JournalTableTest, AKeyThatNamesSeveralRowsFailsTheWholeTransaction) {
  Connection db(file);
  db.execute("CREATE TABLE by_account(account TEXT, state TEXT)");
  db.execute("INSERT INTO by_account VALUES('a', 'pending'), ('a', 'pending')");
  const JournalTable loose("by_account", "account", "state", {"done"});
  {
    Transaction transaction(db);
    EXPECT_THROW((void)loose.update(transaction, "a", {{"pending"}}, {{"state", "done"}}),
                 std::logic_error);
  }
  EXPECT_EQ(db.query("SELECT * FROM by_account WHERE state='pending'").size(), 2u);
}

TEST_F(JournalTableTest, NamesAndChangesAreChecked) {
  EXPECT_THROW(JournalTable("requests; DROP TABLE requests", "local_id", "state", {"done"}),
               std::invalid_argument);
  EXPECT_THROW(JournalTable("requests", "local_id", "state", {}), std::invalid_argument);
  Connection db(file);
  Transaction transaction(db);
  const auto bad = [&](const Expected& expected, const std::vector<ColumnValue>& changes) {
    return [&] { (void)requests.update(transaction, 1, expected, changes); };
  };
  EXPECT_THROW(bad({{}}, {{"state", "x"}})(), std::invalid_argument);
  EXPECT_THROW(bad({{"prepared"}}, {})(), std::invalid_argument);
  EXPECT_THROW(bad({{"prepared"}}, {{"local_id", 2}})(), std::invalid_argument);
  EXPECT_THROW(bad({{"prepared"}}, {{"state", "a"}, {"state", "b"}})(), std::invalid_argument);
  EXPECT_THROW(bad({{"prepared"}, {{"attempts = attempts", 0}}}, {{"state", "a"}})(),
               std::invalid_argument);
}

}  // namespace
}  // namespace wendral::store
