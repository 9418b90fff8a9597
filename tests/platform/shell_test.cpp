#include "platform/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/errors.h"
#include "platform/scoped_environment.h"

namespace wendral::platform {
namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test and process: the tests of both editions may run at once.
    dir = std::filesystem::temp_directory_path() /
          ("wendral-shell-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bin");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::filesystem::path dir;
};

TEST_F(ShellTest, WithoutAnOpenerOnPathOpeningIsAnOsError) {
  testing::ScopedEnvironment environment;
  environment.set("PATH", (dir / "bin").string());
  LinuxShell shell;
  EXPECT_THROW(shell.open_folder(dir), core::OsError);
}

// The folder reaches the opener as one argument, whatever characters its name holds.
TEST_F(ShellTest, TheFolderIsOneArgumentOfTheOpener) {
  const std::filesystem::path record = dir / "argv.txt";
  {
    std::ofstream opener(dir / "bin" / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << "'\n";
  }
  std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const std::filesystem::path folder = dir / "logs; touch pwned $(id)";
  testing::ScopedEnvironment environment;
  environment.set("PATH", (dir / "bin").string() + ":/bin:/usr/bin");
  LinuxShell().open_folder(folder);
  std::string seen;
  for (int i = 0; i < 200 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::getline(in, seen);
  }
  EXPECT_EQ(seen, "1|" + folder.string());
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

}  // namespace
}  // namespace wendral::platform
