/*
 * Checks when writes become permanent and when the write lock is taken. Only an explicit commit
 * keeps rows; leaving the scope, an exception or closing the connection discards them. Row counts
 * are read through a separate connection, which sees committed data only.
 */
#include "store/transaction.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "store/store_error.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::TempDir;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override { Connection(file).execute("CREATE TABLE t(v INTEGER)"); }
  std::int64_t rows() {
    return Connection(file).query_row("SELECT count(*) FROM t")->at(0).integer();
  }

  TempDir dir{"wendral-store"};
  std::filesystem::path file = dir / "store.sqlite3";
};

TEST_F(TransactionTest, CommitKeepsWritesAndLeavingTheScopeDiscardsThem) {
  Connection db(file);
  {
    Transaction transaction(db);
    db.execute("INSERT INTO t VALUES(1)");
    transaction.commit();
    // A transaction commits once; a second call is a usage error and throws instead of doing
    // nothing.
    EXPECT_THROW(transaction.commit(), std::logic_error);
  }
  try {
    Transaction transaction(db);
    db.execute("INSERT INTO t VALUES(2)");
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  {
    Transaction transaction(db, TransactionKind::deferred);
    db.execute("INSERT INTO t VALUES(3)");
  }
  // After two abandoned transactions the connection is back outside any transaction, ready for the
  // next.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(rows(), 1);
}

TEST_F(TransactionTest, ClosingAConnectionNeverCommits) {
  {
    Connection db(file);
    // A plain BEGIN without a Transaction object, so that closing the connection is the only thing
    // that ends it.
    db.execute("BEGIN");
    db.execute("INSERT INTO t VALUES(1)");
  }
  EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, ImmediateTakesTheWriteLockBeforeAnyStatement) {
  Connection first(file);
  Connection second(file, {.busy_timeout = std::chrono::milliseconds(20)});
  Transaction holding(first);
  // Braces are needed: Transaction(second); would declare a new variable named second.
  EXPECT_THROW(Transaction{second}, DatabaseError);
  // A deferred transaction may begin and read; its first write meets the lock.
  Transaction reading(second, TransactionKind::deferred);
  // The held write lock does not keep others from reading.
  EXPECT_EQ(second.query("SELECT * FROM t").size(), 0u);
  EXPECT_THROW(second.execute("INSERT INTO t VALUES(1)"), DatabaseError);
}

}  // namespace
}  // namespace wendral::store
