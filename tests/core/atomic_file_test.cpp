/*
 * Checks two ways of writing a file against a real temporary folder: replacing one through a
 * temporary neighbour, and creating one only if its name is free. Most tests compare the folder's
 * full listing as well as the content, so a leftover temporary file fails them. Failures are
 * expected as OsError, while a name already taken makes the exclusive create return false.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/symlinks.h"

namespace wendral::core {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps NUL bytes and line ends exact. A missing file also reads as "", so an empty
// result alone does not prove that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary that closes at the end of the statement, so the text is written out
// before the caller's next step.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test its own empty folder. Process id and test name form its name, so tests running
// in parallel do not share one.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("wendral_atomic_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // A test may stop while the folder is read-only, and its entries could not be deleted then.
    // The error code keeps a failed cleanup from throwing.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplaceCreatesAndReplacesWithoutLeavingTemp) {
  const fs::path target = folder_ / "window_state.json";
  write_file_atomically(target, "first");
  EXPECT_EQ(read_text(target), "first");
  // The length 7 is needed: built from the bare literal, the string would end at the NUL after
  // "sec".
  write_file_atomically(target, std::string("sec\0ond", 7));
  EXPECT_EQ(read_text(target), std::string("sec\0ond", 7));
  write_file_atomically(target, "");
  EXPECT_EQ(read_text(target), "");
  // The listing proves that the empty file really exists and that no temporary file stayed behind.
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"window_state.json"});
}

TEST_F(AtomicFileTest, ReplaceOverwritesStaleTempAndHonoursSuffix) {
  const fs::path target = folder_ / "data.bin";
  // The suffix is appended to the full name, so data.bin uses data.bin.part, and a file already
  // there must not block the write.
  write_text(folder_ / "data.bin.part", "left by a crash");
  write_file_atomically(target, "fresh", ".part");
  EXPECT_EQ(read_text(target), "fresh");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"data.bin"});
}

TEST_F(AtomicFileTest, ReplaceKeepsOldContentWhenTempPathIsAFolder) {
  const fs::path target = folder_ / "config.json";
  write_text(target, "old");
  // A folder at the default temporary name, target plus .tmp, cannot be opened as a file, so the
  // write fails before it touches the target.
  fs::create_directory(folder_ / "config.json.tmp");
  EXPECT_THROW(write_file_atomically(target, "new"), OsError);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_TRUE(fs::is_directory(folder_ / "config.json.tmp"));  // not ours to remove
}

TEST_F(AtomicFileTest, ReplaceRemovesTempWhenRenameFails) {
  // Renaming a file over a non-empty folder fails even for root.
  const fs::path target = folder_ / "occupied";
  fs::create_directory(target);
  write_text(target / "inside", "keep");
  try {
    write_file_atomically(target, "new");
    FAIL() << "no error";
  } catch (const OsError& error) {
    // The error must name the target path, so that a reader can tell which file failed.
    EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
  }
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"occupied"});
  EXPECT_EQ(read_text(target / "inside"), "keep");
}

TEST_F(AtomicFileTest, ReplaceKeepsOldContentWhenFolderIsNotWritable) {
#if defined(_WIN32)
  GTEST_SKIP() << "a folder's read-only flag does not stop Windows from writing in it";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
#endif
  const fs::path target = folder_ / "config.json";
  write_text(target, "old");
  // Read and execute without write still allow the target to be opened, but no temporary file can
  // be created beside it.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(write_file_atomically(target, "new"), OsError);
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"config.json"});
}

TEST_F(AtomicFileTest, ReplaceInMissingFolderThrows) {
  EXPECT_THROW(write_file_atomically(folder_ / "missing" / "file", "x"), OsError);
  // The parent folder is not created on the caller's behalf.
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(AtomicFileTest, CreateExclusivelyCreatesOnceAndKeepsExisting) {
  const fs::path target = folder_ / "install_id";
  EXPECT_TRUE(create_file_exclusively(target, "mine"));
  EXPECT_EQ(read_text(target), "mine");
  // A taken name is a normal answer, not an error, and the first content stays.
  EXPECT_FALSE(create_file_exclusively(target, "theirs"));
  EXPECT_EQ(read_text(target), "mine");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"install_id"});
}

TEST_F(AtomicFileTest, CreateExclusivelyNeverFollowsASymlink) {
  const fs::path elsewhere = folder_ / "elsewhere";
  write_text(elsewhere, "precious");
  WENDRAL_LINK_OR_SKIP(elsewhere, folder_ / "live_link");
  // The link's target does not exist, so a create that followed the link would make "nowhere" and
  // report success.
  WENDRAL_LINK_OR_SKIP(folder_ / "nowhere", folder_ / "dangling_link");

  EXPECT_FALSE(create_file_exclusively(folder_ / "live_link", "attack"));
  EXPECT_FALSE(create_file_exclusively(folder_ / "dangling_link", "attack"));

  EXPECT_EQ(read_text(elsewhere), "precious");
  EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
  // fs::exists follows links and would be false here, so the link itself is tested.
  EXPECT_TRUE(fs::is_symlink(folder_ / "dangling_link"));
  EXPECT_EQ(names_in(folder_),
            (std::vector<std::string>{"dangling_link", "elsewhere", "live_link"}));
}

TEST_F(AtomicFileTest, CreateExclusivelyHasOneWinnerAmongRacers) {
  const fs::path target = folder_ / "lock";
  constexpr int RACERS = 8;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < RACERS; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run.
    threads.emplace_back([&, i] {
      if (create_file_exclusively(target, "racer " + std::to_string(i))) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
  // Any racer may win, so only the prefix is checked; rfind with position 0 matches at the start
  // alone.
  EXPECT_EQ(read_text(target).rfind("racer ", 0), 0u);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"lock"});
}

TEST_F(AtomicFileTest, CreateExclusivelyInMissingFolderThrows) {
  // False is kept for an existing name; other failures throw.
  EXPECT_THROW(create_file_exclusively(folder_ / "missing" / "file", "x"), OsError);
}

}  // namespace
}  // namespace wendral::core
