/*
 * Exercises the thin layer over the operating system against real files, locks, clocks and system
 * information. Tests that touch the disk share a fixture with a temporary folder and two text
 * helpers; the others use no files. Failures of the rename and lock calls are expected as false or
 * an empty result, not as exceptions.
 */
#include "core/os_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/path_text.h"
#include "core/uuid.h"

namespace wendral::core {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, made before the body and removed afterwards, even when an ASSERT
// ends the body early.
class OsCallsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part keeps test processes running at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("wendral-os-calls-" + random_hex(8));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static void write_text(const fs::path& path, const std::string& text) {
    // Binary mode keeps newlines as given, and the temporary stream closes at the end of the
    // statement, so the text is written out before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
};

TEST_F(OsCallsFolder, RenameNoReplaceMovesOnlyOntoAFreeName) {
  const fs::path from = folder_ / "from";
  const fs::path taken_file = folder_ / "taken";
  const fs::path empty_folder = folder_ / "empty";
  write_text(from, "moving");
  write_text(taken_file, "kept");
  fs::create_directory(empty_folder);

  // Neither a file nor an empty folder at the target is replaced.
  EXPECT_FALSE(os::rename_no_replace(from, taken_file));
  EXPECT_FALSE(os::rename_no_replace(from, empty_folder));
  EXPECT_EQ(read_text(taken_file), "kept");
  EXPECT_TRUE(fs::is_directory(empty_folder));
  EXPECT_EQ(read_text(from), "moving");

  EXPECT_TRUE(os::rename_no_replace(from, folder_ / "free"));
  EXPECT_EQ(read_text(folder_ / "free"), "moving");
  EXPECT_FALSE(fs::exists(from));
  // A missing source gives false as well, so false alone does not mean that the target was taken.
  EXPECT_FALSE(os::rename_no_replace(folder_ / "missing", folder_ / "other"));
}

TEST_F(OsCallsFolder, FileNamesOutsideAsciiOpenAndReadBackAsUtf8) {
  const fs::path name = folder_ / fs::path(u8"Zo\u00eb \u65e5\u672c.txt");
  std::FILE* file = open_file(name, "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("text", file);
  std::fclose(file);
  EXPECT_EQ(read_text(name), "text");
  // The folder part varies by machine and run, so the end alone is compared.
  EXPECT_TRUE(path_utf8(name).ends_with("Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac.txt"));
}

// A file lock excludes every other holder, one of the same process too, for as long as it (or the
// object it moved to) lives; a file that cannot be made gives no lock.
TEST_F(OsCallsFolder, AFileLockExcludesOtherHoldersUntilItGoes) {
  const fs::path file = folder_ / "slot.lock";
  std::optional<os::FileLock> held = os::FileLock::try_lock(file);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(os::FileLock::try_lock(file).has_value());
  EXPECT_TRUE(os::FileLock::try_lock(folder_ / "other.lock").has_value());
  // Moving an optional leaves the source holding a moved-from lock, so the reset below runs that
  // object's destructor, which must not release the lock.
  std::optional<os::FileLock> moved = std::move(held);
  held.reset();
  EXPECT_FALSE(os::FileLock::try_lock(file).has_value()) << "moved, still held";
  moved.reset();
  EXPECT_TRUE(os::FileLock::try_lock(file).has_value());
  EXPECT_FALSE(os::FileLock::try_lock(folder_ / "missing" / "slot.lock").has_value());
}

TEST(OsCalls, UtcFieldsOfKnownInstants) {
  struct Case {
    std::time_t time;
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {951782400, 2000, 2, 29, 0, 0, 0},  // a leap day
      {1700000000, 2023, 11, 14, 22, 13, 20},
  };
  for (const Case& c : cases) {
    const std::tm fields = os::utc_fields(c.time);
    // The tm fields count years from 1900 and months from zero, so 2023 arrives as 123 and
    // November as 10.
    EXPECT_EQ(fields.tm_year + 1900, c.year) << c.time;
    EXPECT_EQ(fields.tm_mon + 1, c.month) << c.time;
    EXPECT_EQ(fields.tm_mday, c.day) << c.time;
    EXPECT_EQ(fields.tm_hour, c.hour) << c.time;
    EXPECT_EQ(fields.tm_min, c.minute) << c.time;
    EXPECT_EQ(fields.tm_sec, c.second) << c.time;
  }
  // Local fields depend on the machine's time zone, so the test asks just for a result.
  EXPECT_TRUE(os::local_fields(1700000000).has_value());
}

TEST(OsCalls, NamesTheRunningSystem) {
  const std::optional<os::SystemRelease> release = os::system_release();
  ASSERT_TRUE(release.has_value());
  EXPECT_FALSE(release->system.empty());
  EXPECT_FALSE(release->machine.empty());
  EXPECT_GT(os::process_id(), 0);
}

}  // namespace
}  // namespace wendral::core
