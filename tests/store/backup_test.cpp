#include "store/backup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"
#include "support/temp_dir.h"

namespace wendral::store {
namespace {

using test_support::TempDir;

// A fake clock that calls back at every reading and every pause, so that a test can take or
// release a lock in the middle of a copy.
class PausingClock final : public core::Clock {
 public:
  double wall_seconds() const override { return clock.wall_seconds(); }
  double monotonic_seconds() const override {
    ++readings;
    if (on_reading) on_reading(readings);
    return clock.monotonic_seconds();
  }
  void sleep_seconds(double seconds) const override {
    ++pauses;
    clock.sleep_seconds(seconds);
    if (on_sleep) on_sleep(pauses);
  }
  core::FakeClock clock;
  mutable int pauses = 0;
  mutable int readings = 0;
  std::function<void(int)> on_sleep;
  std::function<void(int)> on_reading;
};

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection db(source_file);
    db.execute("CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB)");
    for (int i = 0; i < 40; ++i) db.execute("INSERT INTO t(v) VALUES(randomblob(2000))");
    Connection old(destination_file);
    old.execute("CREATE TABLE old(v)");
  }
  std::vector<Row> rows(const std::filesystem::path& file) {
    return Connection(file).query("SELECT id, v FROM t ORDER BY id");
  }

  TempDir dir{"wendral-store"};
  std::filesystem::path source_file = dir / "source.sqlite3";
  std::filesystem::path destination_file = dir / "copy.sqlite3";
  // The copier's own connection to the source does not wait: the pauses do.
  OpenOptions no_wait{.busy_timeout = std::chrono::milliseconds(0)};
};

TEST_F(BackupTest, CopiesEveryPageInSmallSteps) {
  Connection source(source_file, no_wait);
  Connection destination(destination_file);
  PausingClock clock;
  copy_database(source, destination, {.pages_per_step = 1}, clock);
  EXPECT_EQ(rows(destination_file), rows(source_file));
  EXPECT_FALSE(has_table(destination, "old"));
  EXPECT_EQ(clock.pauses, 0);
}

TEST_F(BackupTest, PausesWhileTheSourceIsLockedAndGoesOnWhenItIsFree) {
  Connection writer(source_file);
  writer.execute("BEGIN EXCLUSIVE");
  Connection source(source_file, no_wait);
  Connection destination(destination_file);
  PausingClock clock;
  clock.on_sleep = [&](int pauses) {
    if (pauses == 3) writer.execute("COMMIT");
  };
  copy_database(source, destination, {.pages_per_step = 8, .deadline_seconds = 10.0}, clock);
  EXPECT_EQ(clock.pauses, 3);
  EXPECT_DOUBLE_EQ(clock.clock.slept_seconds(), 0.15);
  EXPECT_EQ(rows(destination_file), rows(source_file));
}

TEST_F(BackupTest, ACopyPastItsDeadlineIsAbandonedAndLeavesTheDestination) {
  Connection writer(source_file);
  Connection source(source_file, no_wait);
  Connection destination(destination_file);
  PausingClock clock;
  // The clock is read once at the start and once after every step: two steps copy a page
  // each, then another process locks the source for good.
  clock.on_reading = [&](int readings) {
    if (readings == 3) writer.execute("BEGIN EXCLUSIVE");
  };
  try {
    copy_database(source, destination, {.pages_per_step = 1, .deadline_seconds = 1.0}, clock);
    FAIL() << "copied a locked source";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.busy());
  }
  // Paused until the deadline, and not a pause longer.
  EXPECT_GE(clock.clock.slept_seconds(), 0.95);
  EXPECT_LE(clock.clock.slept_seconds(), 1.05 + 1e-9);
  EXPECT_TRUE(has_table(destination, "old"));
  EXPECT_FALSE(has_table(destination, "t"));
}

}  // namespace
}  // namespace wendral::store
