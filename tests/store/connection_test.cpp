/*
 * Pins what callers may rely on in the SQLite wrapper: values keep their type and content, typed
 * reads refuse a mismatch, and errors arrive as particular exception types. The tests work on a
 * real database file in a temporary directory, mostly through Connection, with Statement and Row
 * for binding and reading. Later tests cover open modes, file URIs and double-quoted names. The
 * last one writes its schema through the raw SQLite interface and then reads it back through the
 * wrapper.
 */
#include "store/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "store/store_error.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::TempDir;

class ConnectionTest : public ::testing::Test {
 protected:
  TempDir dir{"wendral-store"};
  // Built from dir, so it must be declared after it: members are initialised in declaration order.
  std::filesystem::path file = dir / "store.sqlite3";
};

TEST_F(ConnectionTest, EveryKindOfValueComesBackAsBound) {
  struct Case {
    const char* name;
    Value value;
    const char* sql_type;
  };
  // The empty text and the empty blob must stay distinct from NULL, and the blob with zero bytes
  // must keep its full length. A bool has no type of its own in SQLite and is stored as an
  // integer.
  const std::vector<Case> cases = {
      {"null", Value(), "null"},
      {"empty optional", std::optional<std::int64_t>(), "null"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "integer"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "integer"},
      {"zero", 0, "integer"},
      {"bool", true, "integer"},
      {"tiny real", 5e-324, "real"},
      {"huge real", 1.7976931348623157e308, "real"},
      {"tenth", 0.1, "real"},
      {"quotes that would end a literal", "it's \"x\"'); DROP TABLE v; --", "text"},
      {"unicode", "Gr\u00fc\u00dfe \u65e5\u672c \U0001F695", "text"},
      {"empty text", "", "text"},
      {"long text", std::string(100'000, 'x'), "text"},
      {"bytes with zeros", Blob{0x00, 0xff, 0x27, 0x00}, "blob"},
      {"empty blob", Blob{}, "blob"},
  };
  Connection db(file);
  // In a STRICT table an ANY column stores a value exactly as bound. In an ordinary table that
  // column would have numeric affinity and turn text that looks like a number into one.
  db.execute("CREATE TABLE v(name TEXT PRIMARY KEY, value ANY) STRICT");
  for (const auto& c : cases) db.execute("INSERT INTO v VALUES(?,?)", {c.name, c.value});

  ASSERT_EQ(db.query("SELECT name FROM v").size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row =
        db.query_row("SELECT value, typeof(value) AS type FROM v WHERE name=?", {c.name});
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["value"], c.value);
    EXPECT_EQ(row->get<std::string>("type"), c.sql_type);
  }
}

TEST_F(ConnectionTest, TypedReadsRefuseOtherTypesAndNull) {
  Connection db(file);
  const auto row = db.query_row("SELECT 7 AS n, 'seven' AS t, NULL AS z, 2.5 AS r, x'00' AS b");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->get<std::int64_t>("n"), 7);
  // An integer may be read as a double, but a real is not cut down to an integer, as the check on
  // r below shows.
  EXPECT_EQ(row->get<double>("n"), 7.0);
  EXPECT_EQ(row->get<double>("r"), 2.5);
  EXPECT_EQ(row->get<Blob>("b"), Blob{0x00});
  // Only an optional accepts NULL; a value that is present passes through it unchanged.
  EXPECT_EQ(row->get<std::optional<std::string>>("z"), std::nullopt);
  EXPECT_EQ(row->get<std::optional<std::string>>("t"), "seven");

  EXPECT_THROW(row->get<std::int64_t>("t"), StoredTypeError);
  EXPECT_THROW(row->get<std::int64_t>("r"), StoredTypeError);
  EXPECT_THROW(row->get<std::string>("b"), StoredTypeError);
  EXPECT_THROW(row->get<Blob>("t"), StoredTypeError);
  try {
    row->get<std::string>("z");
    FAIL() << "NULL read as text";
  } catch (const core::TypeError& e) {
    // The exception is caught as a core type and must also be a StoreError, so callers can handle
    // it under either base.
    const auto* store_error = dynamic_cast<const StoreError*>(&e);
    ASSERT_NE(store_error, nullptr);
    EXPECT_EQ(store_error->primary_code(), SQLITE_MISMATCH);
    EXPECT_STREQ(e.what(), "Expected text but the store holds NULL");
  }
  EXPECT_THROW((*row)["missing"], DatabaseError);
  // The largest unsigned value does not fit SQLite's signed 64-bit integer, so it is refused when
  // the Value is built instead of wrapping to -1.
  EXPECT_THROW(Value(std::numeric_limits<std::uint64_t>::max()), core::ValueError);
}

TEST_F(ConnectionTest, ParametersBindByPositionAndName) {
  Connection db(file);
  // SQLite numbers the parameters 1, 2 and 3 here: a named one takes the next free number. That
  // lets names and positions be mixed in one statement.
  Statement statement = db.prepare("SELECT :a || ?2, @b");
  statement.bind(":a", "x").bind(2, "y").bind("@b", 3);
  ASSERT_TRUE(statement.step());
  EXPECT_EQ(statement.get<std::string>(0), "xy");
  EXPECT_EQ(statement.get<std::int64_t>(1), 3);
  EXPECT_FALSE(statement.step());

  EXPECT_THROW(statement.bind(":missing", 1), DataError);
  // SQLite itself would read an unbound parameter as NULL and carry on, so the wrapper has to
  // count them.
  EXPECT_THROW(db.query("SELECT ?, ?", {1}), DataError);  // a parameter left unbound
  EXPECT_THROW(db.query("SELECT ?", {1, 2}), DataError);
}

TEST_F(ConnectionTest, PrepareTakesExactlyOneStatement) {
  Connection db(file);
  EXPECT_NO_THROW(db.prepare("SELECT 1;  \n"));
  EXPECT_THROW(db.prepare("SELECT 1; SELECT 2"), std::invalid_argument);
  // SQLite reports success with no statement for text that holds only a comment, so this needs a
  // check of its own. The misspelt keyword below is SQLite's own syntax error.
  EXPECT_THROW(db.prepare("  -- nothing"), std::invalid_argument);
  EXPECT_THROW(db.prepare("SELEKT 1"), DatabaseError);
}

TEST_F(ConnectionTest, ChangesAndLastRowid) {
  Connection db(file);
  db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)");
  db.execute("INSERT INTO t(v) VALUES(1),(1),(2)");
  // One INSERT adds rows 1, 2 and 3, and the last id is kept.
  EXPECT_EQ(db.last_insert_rowid(), 3);
  EXPECT_EQ(db.execute("UPDATE t SET v=5 WHERE v=?", {1}), 2);
  EXPECT_EQ(db.changes(), 2);
  EXPECT_EQ(db.execute("UPDATE t SET v=5 WHERE v=?", {9}), 0);
}

TEST_F(ConnectionTest, OpenModes) {
  // Neither mode may create a file; only the default mode does, as used below.
  EXPECT_THROW(Connection(file, {.mode = OpenMode::read_write}), DatabaseError);
  EXPECT_THROW(Connection(file, {.mode = OpenMode::read_only}), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(file));

  // The temporary connection closes at the end of the statement, before the next one opens the
  // file.
  Connection(file).execute("CREATE TABLE t(v)");
  Connection(file, {.mode = OpenMode::read_write}).execute("INSERT INTO t VALUES(1)");
  Connection reader(file, {.mode = OpenMode::read_only});
  EXPECT_EQ(reader.query("SELECT v FROM t").size(), 1u);
  try {
    reader.execute("INSERT INTO t VALUES(2)");
    FAIL() << "a read-only connection wrote";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.primary_code(), SQLITE_READONLY);
  }
}

TEST_F(ConnectionTest, UriNamesTheFileItEncodes) {
  // Windows allows no '?' in a file name.
#if defined(_WIN32)
  const std::filesystem::path name(u8"a b#%\u00fc.sqlite3");
  const std::string encoded = "a%20b%23%25%C3%BC.sqlite3";
#else
  // In a URI, a bare ? would start the query, # the fragment and % an escape, so each must be
  // encoded. The u with umlaut becomes its two UTF-8 bytes, C3 BC.
  const std::filesystem::path name(u8"a b#?%\u00fc.sqlite3");
  const std::string encoded = "a%20b%23%3F%25%C3%BC.sqlite3";
#endif
  const auto odd = dir.path() / name;
  Connection(odd).execute("CREATE TABLE t(v)");
  const std::string uri = file_uri(odd);
  // UTF-8 and forward slashes everywhere; a drive letter follows a slash.
  std::string folder = core::path_utf8(dir.path());
#if defined(_WIN32)
  std::replace(folder.begin(), folder.end(), '\\', '/');
  // The drive letter needs a slash before it, giving file:/C:/... rather than file:C:/...
  folder = "/" + folder;
#endif
  EXPECT_EQ(uri, "file:" + folder + "/" + encoded);

  Connection reader(uri + "?mode=ro", {.mode = OpenMode::read_only, .uri = true});
  EXPECT_TRUE(reader.query("SELECT * FROM t").empty());
  EXPECT_THROW(reader.execute("INSERT INTO t VALUES(1)"), DatabaseError);
  // One entry in the directory shows that the URI opened the existing file and did not create
  // another under a shortened name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A double-quoted word names a column, in statements and schema texts alike: a misspelt one is an
// error, never a text to compare with.
TEST_F(ConnectionTest, DoubleQuotedTextIsAlwaysAName) {
  Connection db(file);
  db.execute("CREATE TABLE t(state TEXT, n INTEGER)");
  db.execute("INSERT INTO t VALUES('done', 1)");
  EXPECT_EQ(db.query("SELECT n FROM t WHERE \"state\" = 'done'").size(), 1u);
  // With SQLite's fallback to text, "stat" = 'done' would compare two constants, be false, and
  // quietly match no rows.
  for (const char* sql : {
           "SELECT n FROM t WHERE \"stat\" = 'done'",
           "UPDATE t SET n = 2 WHERE \"stat\" = 'done'",
           "DELETE FROM t WHERE state = \"done\"",
           "INSERT INTO t VALUES(\"done\", 2)",
           "CREATE INDEX t_done ON t(n) WHERE \"stat\" = 'done'",
       }) {
    try {
      db.execute(sql);
      ADD_FAILURE() << "ran: " << sql;
    } catch (const DatabaseError& error) {
      EXPECT_NE(std::string(error.what()).find("no such column"), std::string::npos) << sql;
    }
  }
  // One row with n = 1 proves that none of the statements took effect: the UPDATE or INSERT would
  // change the total, and the DELETE would leave no rows.
  EXPECT_EQ(db.query_row("SELECT count(*) AS rows, sum(n) AS total FROM t")->values(),
            (std::vector<Value>{1, 1}));
  EXPECT_FALSE(db.query_row("SELECT 1 FROM sqlite_master WHERE name = 't_done'"));
}

// A file whose schema an older writer stored with a double-quoted text still opens and keeps its
// meaning: SQLite reads a stored schema as it was written.
TEST_F(ConnectionTest, AnEarlierSchemaWithDoubleQuotedTextStillOpens) {
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(core::path_utf8(file).c_str(), &raw), SQLITE_OK);
    // Turns the text fallback on for schema statements, since a library may be built with it off.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 1, static_cast<int*>(nullptr));
    const int rc = sqlite3_exec(raw,
                                "CREATE TABLE t(state TEXT, n INTEGER);"
                                "CREATE INDEX t_done ON t(n) WHERE state = \"done\";",
                                nullptr, nullptr, nullptr);
    // Closed before the result is checked, because a failing ASSERT returns at once and would
    // leave the handle open.
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK);
  }
  Connection db(file);
  db.execute("INSERT INTO t VALUES('done', 1), ('open', 2)");
  // INDEXED BY makes the query fail if t_done cannot serve it. The index covers only rows matching
  // its stored condition, so success shows that "done" is still read there as text.
  const auto rows = db.query("SELECT n FROM t INDEXED BY t_done WHERE state = 'done'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].get<std::int64_t>("n"), 1);
}

}  // namespace
}  // namespace wendral::store
