#include "platform/credential_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/scoped_environment.h"

namespace wendral::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;

// A secret with bytes a text API would lose: UTF-16LE text carries zero bytes.
const std::string UTF16_SECRET("P\0A\0N\0D\0_\0x\0", 12);

// A fresh home and runtime folder with no session bus, so the Linux store takes session memory
// whatever machine runs the test, and every file a store might write lands where the test looks.
class LinuxCredentialStoreInIsolatedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "wendral-credential-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "runtime");
    environment_.set("HOME", (root_ / "home").string());
    environment_.set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
    environment_.set("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").string());
    environment_.set("XDG_CONFIG_HOME", (root_ / "home" / ".config").string());
    environment_.unset("DBUS_SESSION_BUS_ADDRESS");
  }
  void TearDown() override { fs::remove_all(root_); }

  bool nothing_written() const {
    return fs::is_empty(root_ / "home") && fs::is_empty(root_ / "runtime");
  }

  fs::path root_;
  ScopedEnvironment environment_;
};

TEST_F(LinuxCredentialStoreInIsolatedHome,
       LinuxStoreWithoutSecretServiceKeepsCredentialsInMemoryOnly) {
  LinuxCredentialStore store(std::chrono::milliseconds(200));
  EXPECT_EQ(store.backend_name(), "session memory");
  EXPECT_NE(store.status_text().find("memory"), std::string::npos);

  EXPECT_EQ(store.read("Pandrix"), std::nullopt);
  const Credential first{"Pandrix", "token", UTF16_SECRET, "saved by the sign-in"};
  store.write(first);
  EXPECT_EQ(store.read("Pandrix"), first);

  // Same target replaces the whole credential, user name included.
  const Credential second{"Pandrix", "someone", "PAND_y", ""};
  store.write(second);
  EXPECT_EQ(store.read("Pandrix"), second);

  // Targets are exact keys.
  store.write({"token@Pandrix", "token", "PAND_z", ""});
  EXPECT_EQ(store.read("Pandrix")->secret, "PAND_y");
  EXPECT_EQ(store.read("token@Pandrix")->secret, "PAND_z");
  EXPECT_EQ(store.read("pandrix"), std::nullopt);

  EXPECT_TRUE(store.remove("Pandrix"));
  EXPECT_FALSE(store.remove("Pandrix"));
  EXPECT_EQ(store.read("Pandrix"), std::nullopt);
  EXPECT_TRUE(store.read("token@Pandrix").has_value());

  EXPECT_TRUE(nothing_written());
}

// What the usage guide reads on the Tk thread: nothing before the store has found its backend,
// so that asking never waits for the probe, then that backend's name.
TEST_F(LinuxCredentialStoreInIsolatedHome, SettledBackendNameIsKnownOnlyAfterTheProbe) {
  LinuxCredentialStore store(std::chrono::milliseconds(200));
  EXPECT_EQ(store.settled_backend_name(), std::nullopt);
  EXPECT_EQ(store.read("Pandrix"), std::nullopt);
  EXPECT_EQ(store.settled_backend_name(), "session memory");
}

TEST_F(LinuxCredentialStoreInIsolatedHome, OneStoreIsSharedAcrossThreads) {
  LinuxCredentialStore store(std::chrono::milliseconds(200));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&store, i] {
      const std::string target = "target-" + std::to_string(i);
      store.write({target, "user", "secret-" + std::to_string(i), ""});
      EXPECT_EQ(store.read(target)->secret, "secret-" + std::to_string(i));
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(store.read("target-7")->secret, "secret-7");
  EXPECT_TRUE(nothing_written());
}

TEST_F(LinuxCredentialStoreInIsolatedHome, ProbeFindsNoServiceWithoutASessionBus) {
  EXPECT_FALSE(secret_service_answers(std::chrono::milliseconds(200)));
  // A bus address that leads nowhere is no answer either, and fails fast.
  environment_.set("DBUS_SESSION_BUS_ADDRESS",
                   "unix:path=" + (root_ / "runtime" / "none").string());
  EXPECT_FALSE(secret_service_answers(std::chrono::milliseconds(200)));
  EXPECT_TRUE(nothing_written());
}

TEST(FakeCredentialStore, FailureIsToldApartFromNotFound) {
  FakeCredentialStore store;
  EXPECT_EQ(store.read("Pandrix"), std::nullopt);

  store.fail_next(CredentialOperation::read, "locked");
  try {
    (void)store.read("Pandrix");
    FAIL() << "read should have failed";
  } catch (const CredentialStoreError& error) {
    EXPECT_STREQ(error.what(), "locked");
  }
  // The scripted failure was for one call only.
  EXPECT_EQ(store.read("Pandrix"), std::nullopt);
  EXPECT_EQ(store.calls(CredentialOperation::read), 3u);
}

TEST(FakeCredentialStore, FailedWriteAndDeleteChangeNothing) {
  FakeCredentialStore store;
  const Credential kept{"Pandrix", "token", "PAND_old", ""};
  store.write(kept);

  store.fail_next(CredentialOperation::write);
  EXPECT_THROW(store.write({"Pandrix", "token", "PAND_new", ""}), CredentialStoreError);
  EXPECT_EQ(store.read("Pandrix"), kept);

  store.fail_always(CredentialOperation::remove);
  EXPECT_THROW(store.remove("Pandrix"), CredentialStoreError);
  EXPECT_THROW(store.remove("Pandrix"), CredentialStoreError);
  EXPECT_EQ(store.read("Pandrix"), kept);

  store.heal();
  EXPECT_TRUE(store.remove("Pandrix"));
  EXPECT_EQ(store.read("Pandrix"), std::nullopt);
}

// Callers that handle system failures alike catch it as an operating-system error.
static_assert(std::is_base_of_v<core::OsError, CredentialStoreError>);

}  // namespace
}  // namespace wendral::platform
