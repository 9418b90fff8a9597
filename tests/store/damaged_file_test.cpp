#include "store/damaged_file.h"

#include <gtest/gtest.h>

#include "store/connection.h"
#include "store/transaction.h"
#include "support/damaged_file.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::read_text_file;
using test_support::TempDir;
using test_support::write_text_file;

class DamagedFileTest : public ::testing::Test {
 protected:
  // A sound store of several pages, as its bytes.
  std::string sound_store() {
    {
      Connection db(dir / "sound.sqlite3");
      db.execute("CREATE TABLE t(v BLOB)");
      for (int i = 0; i < 20; ++i) db.execute("INSERT INTO t VALUES(zeroblob(3000))");
    }
    return read_text_file(dir / "sound.sqlite3");
  }
  TempDir dir{"wendral-damaged"};
};

// Only a file SQLite cannot read as a database is damaged; the check leaves every file as it was.
TEST_F(DamagedFileTest, NoiseAndMalformedPagesAreDamagedAndLeftAsTheyWere) {
  const std::string whole = sound_store();
  const struct {
    const char* name;
    std::string content;
    bool damaged;
  } cases[] = {
      {"noise", test_support::write_damaged_file(dir / "noise.sqlite3"), true},
      {"cut in half", whole.substr(0, whole.size() / 2), true},
      {"pages overwritten", whole.substr(0, 100) + std::string(whole.size() - 100, '\xff'), true},
      {"sound", whole, false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "store.sqlite3";
    write_text_file(file, c.content);
    EXPECT_EQ(is_damaged(file), c.damaged);
    EXPECT_EQ(read_text_file(file), c.content);
    EXPECT_FALSE(std::filesystem::exists(dir / "store.sqlite3-journal"));
  }
  EXPECT_FALSE(is_damaged(dir / "missing.sqlite3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.sqlite3"));
  EXPECT_FALSE(is_damaged(dir.path()));
}

// A lock held by another connection is no damage: a retry mends it.
TEST_F(DamagedFileTest, ALockedStoreIsNotDamaged) {
  const auto file = dir / "sound.sqlite3";
  sound_store();
  Connection holder(file);
  holder.execute("BEGIN EXCLUSIVE");
  holder.execute("INSERT INTO t VALUES(1)");
  EXPECT_FALSE(is_damaged(file));
  holder.execute("ROLLBACK");
}

}  // namespace
}  // namespace wendral::store
