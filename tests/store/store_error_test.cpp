/*
 * Provokes real SQLite failures and checks which exception family each one surfaces as. Lock
 * timeouts and damaged files arrive as core::OsError, refused values as core::ValueError, and a
 * missing table as DatabaseError. Where a test catches one of the core types, it casts the
 * exception to StoreError to read the SQLite codes. That cast is to a reference, so an exception
 * of another type throws std::bad_cast and fails the test.
 */
#include "store/store_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "store/connection.h"
#include "store/transaction.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

class StoreErrorTest : public ::testing::Test {
 protected:
  TempDir dir{"wendral-store"};
  std::filesystem::path file = dir / "store.sqlite3";
};

TEST_F(StoreErrorTest, BusyPastTheTimeoutIsAFileError) {
  Connection holder(file);
  // Takes the write lock on construction, without any statement, and keeps it to the end of the
  // test.
  Transaction holding(holder);
  Connection waiter(file, {.busy_timeout = 50ms});
  try {
    Transaction blocked(waiter);
    FAIL() << "took a lock another connection holds";
  } catch (const core::OsError& e) {
    const auto& error = dynamic_cast<const StoreError&>(e);
    EXPECT_TRUE(error.busy());
    EXPECT_EQ(error.primary_code(), SQLITE_BUSY);
    EXPECT_STREQ(e.what(), "database is locked");
  }
}

TEST_F(StoreErrorTest, BusyTimeoutWaitsForALockThatIsReleased) {
  Connection holder(file);
  // Held by pointer so that the thread can commit it while the main thread is blocked in the
  // waiter's constructor.
  auto holding = std::make_unique<Transaction>(holder);
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    holding->commit();
  });
  // The timeout is a hundred times the 100 ms hold, so the wait ends because the lock is released,
  // not because time runs out.
  Connection waiter(file, {.busy_timeout = 10s});
  EXPECT_NO_THROW(Transaction(waiter).commit());
  // The thread uses holding by reference, and destroying a std::thread that was not joined would
  // end the process.
  release.join();
}

TEST_F(StoreErrorTest, ConstraintsAreValueErrorsWithTheirExtendedCode) {
  struct Case {
    const char* sql;
    int extended_code;
  };
  const Case cases[] = {
      {"INSERT INTO t(key, amount) VALUES('a', 1)", SQLITE_CONSTRAINT_UNIQUE},
      {"INSERT INTO t(key, amount) VALUES(NULL, 1)", SQLITE_CONSTRAINT_NOTNULL},
      {"INSERT INTO t(key, amount) VALUES('b', -1)", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO t(rowid, key, amount) VALUES('x', 'c', 1)", SQLITE_MISMATCH},
  };
  Connection db(file);
  db.execute_script(
      "CREATE TABLE t(key TEXT NOT NULL UNIQUE, amount INTEGER CHECK(amount > 0));"
      "INSERT INTO t VALUES('a', 1);");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      db.execute(c.sql);
      ADD_FAILURE() << "accepted";
    } catch (const core::ValueError& e) {
      const auto& error = dynamic_cast<const StoreError&>(e);
      EXPECT_EQ(error.extended_code(), c.extended_code);
      // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067,
      // and 2067 & 0xff is 19, SQLITE_CONSTRAINT. SQLITE_MISMATCH is 20, so the rowid case is a
      // ValueError but no constraint.
      EXPECT_EQ(error.constraint(), (c.extended_code & 0xff) == SQLITE_CONSTRAINT);
    }
  }
  EXPECT_EQ(db.query("SELECT * FROM t").size(), 1u);
}

TEST_F(StoreErrorTest, DamagedFilesAreCorruptFileErrors) {
  {
    Connection db(file);
    db.execute("CREATE TABLE t(v BLOB)");
    // About 60,000 bytes of blobs spread the table over many pages, so that cutting or overwriting
    // the file hits table data.
    for (int i = 0; i < 20; ++i) db.execute("INSERT INTO t VALUES(zeroblob(3000))");
  }
  const std::string whole = test_support::read_text_file(file);
  ASSERT_GT(whole.size(), 16384u);
  struct Case {
    const char* name;
    std::string content;
    int code;
  };
  // SQLite's file header is 100 bytes long. The first three cases keep it, so the file is
  // recognised and then found damaged; the last has no valid header and is refused as no database.
  const Case cases[] = {
      {"cut in half", whole.substr(0, whole.size() / 2), SQLITE_CORRUPT},
      {"header only", whole.substr(0, 100), SQLITE_CORRUPT},
      {"pages overwritten", whole.substr(0, 100) + std::string(whole.size() - 100, '\xff'),
       SQLITE_CORRUPT},
      {"not a database", std::string(4096, 'x'), SQLITE_NOTADB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto damaged = dir / "damaged.sqlite3";
    test_support::write_text_file(damaged, c.content);
    try {
      // Opening is inside the try as well, since the damage may show there or only in the query.
      Connection db(damaged, {.mode = OpenMode::read_write});
      // Visits every row, so it cannot be answered from the first page alone.
      db.query("SELECT count(*), sum(length(v)) FROM t");
      ADD_FAILURE() << "read a damaged file";
    } catch (const core::OsError& e) {
      const auto& error = dynamic_cast<const StoreError&>(e);
      EXPECT_EQ(error.primary_code(), c.code);
      EXPECT_TRUE(error.corrupt());
    }
  }
}

TEST_F(StoreErrorTest, SqlTheFileCannotRunNamesWhatIsMissing) {
  Connection db(file);
  try {
    db.query("SELECT * FROM waypoints");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_ERROR);
    // SQLITE_ERROR is a generic code, so only the message tells which table is missing.
    EXPECT_STREQ(e.what(), "no such table: waypoints");
  }
}

}  // namespace
}  // namespace wendral::store
