#include "platform/shell.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  EXPECT_THROW(shell.open_address("https://example.test/", nullptr), core::OsError);
}

// A stand-in xdg-open first on PATH: writes its argument count and first argument to
// `record`, then ends with `status`.
void install_opener(const std::filesystem::path& bin, const std::filesystem::path& record,
                    int status = 0) {
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".part'\nmv '"
           << record.string() << ".part' '" << record.string() << "'\nexit " << status << "\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
}

std::string wait_for_record(const std::filesystem::path& record) {
  std::string seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    std::getline(in, seen);
  }
  return seen;
}

// The folder or address reaches the opener as one argument, whatever characters it holds.
TEST_F(ShellTest, TheFolderOrAddressIsOneArgumentOfTheOpener) {
  const std::filesystem::path record = dir / "argv.txt";
  install_opener(dir / "bin", record);
  testing::ScopedEnvironment environment;
  environment.set("PATH", (dir / "bin").string() + ":/bin:/usr/bin");
  const std::string pwned = (dir / "pwned").string();
  const std::filesystem::path folder = dir / ("logs; touch " + pwned + " $(id)");
  const std::string address = "https://example.test/wendral/?a=1&b=$(touch${IFS}" + pwned +
                              ");touch${IFS}" + pwned + "|id`id`";
  const struct {
    const char* label;
    std::function<void()> open;
    std::string argument;
  } cases[] = {
      {"folder", [&] { LinuxShell().open_folder(folder); }, folder.string()},
      {"address", [&] { LinuxShell().open_address(address, nullptr); }, address},
      {"upper-case scheme", [&] { LinuxShell().open_address("HTTP://example.test/", nullptr); },
       "HTTP://example.test/"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.label);
    std::filesystem::remove(record);
    each.open();
    EXPECT_EQ(wait_for_record(record), "1|" + each.argument);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

// Only an http or https address goes to the browser's opener: no file, script, option or text
// with spaces or control characters, which an opener could take for something else.
TEST_F(ShellTest, AnythingButAWebAddressIsRefusedBeforeAnOpenerStarts) {
  const std::filesystem::path record = dir / "argv.txt";
  install_opener(dir / "bin", record);
  testing::ScopedEnvironment environment;
  environment.set("PATH", (dir / "bin").string() + ":/bin:/usr/bin");
  const char* refused[] = {
      "",
      "https://",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "--help",
      "/usr/bin/id",
      "ftp://example.test/",
      "https://example.test/a b",
      "https://example.test/\n--help",
      "https://example.test/\x7f",
      " https://example.test/",
  };
  for (const char* address : refused) {
    EXPECT_FALSE(is_web_address(address)) << address;
    EXPECT_THROW(LinuxShell().open_address(address, nullptr), core::OsError) << address;
  }
  EXPECT_TRUE(is_web_address("https://example.test/wendral/"));
  // What did start shows that none of the refused ones did.
  LinuxShell().open_address("https://example.test/last", nullptr);
  EXPECT_EQ(wait_for_record(record), "1|https://example.test/last");
}

// An opener that ends with a failure says so, on its own thread, after the call returned.
TEST_F(ShellTest, AnOpenerThatFailsIsReported) {
  install_opener(dir / "bin", dir / "argv.txt", 3);
  testing::ScopedEnvironment environment;
  environment.set("PATH", (dir / "bin").string() + ":/bin:/usr/bin");
  // Shared with the opener's thread, which a failed wait would leave behind.
  struct Reports {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> reasons;
  };
  const auto reports = std::make_shared<Reports>();
  LinuxShell().open_address("https://example.test/", [reports](const std::string& reason) {
    std::lock_guard lock(reports->mutex);
    reports->reasons.push_back(reason);
    reports->told.notify_all();
  });
  std::unique_lock lock(reports->mutex);
  ASSERT_TRUE(reports->told.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return !reports->reasons.empty(); }));
  EXPECT_EQ(reports->reasons, std::vector<std::string>{"xdg-open ended with status 3"});
}

}  // namespace
}  // namespace wendral::platform
