/*
 * Applies SQL scripts to a fresh database file and reads the result back through the table and
 * column lookups. Each test gets its own temporary folder and one open connection, so tables made
 * in one test never reach another. The tests cover a script with a trigger, a script that fails
 * halfway, and lookups of names that do not exist.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include "store/store_error.h"
#include "store/transaction.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::TempDir;

// A schema text as a journal keeps it: several statements, a trigger whose body holds
// semicolons of its own, comments and blanks.
constexpr const char* schema = R"sql(
-- requests and their audit trail
CREATE TABLE IF NOT EXISTS requests(
  local_id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  state TEXT NOT NULL  -- prepared, submitting, ...
);
CREATE UNIQUE INDEX IF NOT EXISTS one_open ON requests(account) WHERE state IN ('prepared','submitting');
CREATE TABLE IF NOT EXISTS audit(local_id INTEGER, state TEXT);
CREATE TRIGGER IF NOT EXISTS audit_state AFTER UPDATE OF state ON requests BEGIN
  INSERT INTO audit VALUES(new.local_id, new.state);
  UPDATE audit SET state = upper(state) WHERE local_id = new.local_id;
END;
  /* trailing comment */  
)sql";

class SchemaTest : public ::testing::Test {
 protected:
  // Declared before the connection, so the folder exists when the file is opened and outlives the
  // connection at teardown.
  TempDir dir{"wendral-store"};
  Connection db{dir / "store.sqlite3"};
};

TEST_F(SchemaTest, AScriptRunsEveryStatementAsWritten) {
  db.execute_script(schema);
  EXPECT_TRUE(has_table(db, "requests"));
  EXPECT_TRUE(has_table(db, "audit"));
  EXPECT_FALSE(has_table(db, "one_open"));  // an index is no table
  EXPECT_EQ(column_names(db, "requests"),
            (std::vector<std::string>{"local_id", "account", "state"}));

  db.execute("INSERT INTO requests(account, state) VALUES('a', 'prepared')");
  // The partial index covers both open states, so 'submitting' collides with the 'prepared' row of
  // account 'a' although the states differ.
  EXPECT_THROW(db.execute("INSERT INTO requests(account, state) VALUES('a', 'submitting')"),
               DataError);
  db.execute("UPDATE requests SET state='done'");
  // The trigger inserts 'done' and its second statement turns that into 'DONE', so this value
  // shows that the whole body survived its inner semicolons.
  EXPECT_EQ(db.query_row("SELECT state FROM audit")->get<std::string>("state"), "DONE");

  // Applying it again on every open changes nothing.
  db.execute_script(schema);
  EXPECT_EQ(db.query("SELECT * FROM requests").size(), 1u);
}

TEST_F(SchemaTest, AFailingScriptKeepsEarlierStatementsUnlessInATransaction) {
  // The syntax error sits in the second statement: a is created before it, and c is never reached.
  const char* broken = "CREATE TABLE a(x); CREATE TABLE b(; CREATE TABLE c(x);";
  {
    Transaction transaction(db);
    EXPECT_THROW(db.execute_script(broken), DatabaseError);
  }
  // The transaction left its scope uncommitted, and SQLite rolls back CREATE TABLE like any other
  // write.
  EXPECT_FALSE(has_table(db, "a"));
  // With no transaction around it, each statement commits by itself, so a stays.
  EXPECT_THROW(db.execute_script(broken), DatabaseError);
  EXPECT_TRUE(has_table(db, "a"));
  EXPECT_FALSE(has_table(db, "c"));
}

TEST_F(SchemaTest, ColumnChecksForMigrations) {
  db.execute("CREATE TABLE actions(key TEXT, state TEXT)");
  EXPECT_FALSE(has_column(db, "actions", "api_version"));
  // SQLite adds a NOT NULL column only with a default that is not null.
  db.execute("ALTER TABLE actions ADD COLUMN api_version INTEGER NOT NULL DEFAULT 1");
  EXPECT_TRUE(has_column(db, "actions", "api_version"));
  EXPECT_FALSE(has_column(db, "actions", "API"));
  // Names are data to these checks, never SQL.
  EXPECT_FALSE(has_table(db, "actions' OR '1'='1"));
  EXPECT_TRUE(column_names(db, "missing").empty());
  EXPECT_TRUE(column_names(db, "actions); DROP TABLE actions; --").empty());
  EXPECT_TRUE(has_table(db, "actions"));
}

}  // namespace
}  // namespace wendral::store
