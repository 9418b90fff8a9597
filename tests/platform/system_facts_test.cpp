/*
 * Checks the facts reported about the machine and process, and the rule for the local data folder,
 * on the real Linux class and on a fake. LOCALAPPDATA wins when set; otherwise the folder is
 * AppData/Local below home. The Linux tests steer this through ScopedEnvironment, the fake through
 * its values.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/scoped_environment.h"

namespace wendral::platform {
namespace {

using testing::ScopedEnvironment;

TEST(LinuxSystemFacts, DescribeThisMachineAndProcess) {
  const LinuxSystemFacts facts;
  EXPECT_EQ(facts.os_name(), "Linux");
  EXPECT_FALSE(facts.architecture().empty());
  // "Linux-<release>-<machine>-with-glibc<version>"
  const std::string description = facts.platform_description();
  EXPECT_TRUE(description.starts_with("Linux-")) << description;
  // The dashes on both sides pin the machine name as a whole part, as in "-x86_64-with-glibc".
  EXPECT_NE(description.find("-" + facts.architecture() + "-with-glibc"), std::string::npos)
      << description;
  EXPECT_GE(facts.processor_count(), 1u);
  ASSERT_TRUE(facts.total_memory_bytes().has_value());
  EXPECT_GT(*facts.total_memory_bytes(), std::uint64_t{1} << 20);
  EXPECT_EQ(facts.process_id(), static_cast<std::uint32_t>(getpid()));
  // Holds only while the test binary carries this name.
  EXPECT_EQ(facts.executable_path().filename(), "test_platform");
}

TEST(LinuxSystemFacts, LocalAppDataFollowsLocalappdataElseHome) {
  ScopedEnvironment environment;
  environment.set("HOME", "/home/somebody");
  const LinuxSystemFacts facts;
  EXPECT_EQ(facts.home_folder(), "/home/somebody");

  // LOCALAPPDATA changes after facts was built, so each call has to read the variable afresh.
  environment.unset("LOCALAPPDATA");
  EXPECT_EQ(facts.local_app_data(), "/home/somebody/AppData/Local");

  environment.set("LOCALAPPDATA", "/data/local");
  EXPECT_EQ(facts.local_app_data(), "/data/local");

  // Set but empty is still set: paths below it become relative to the working folder.
  environment.set("LOCALAPPDATA", "");
  EXPECT_EQ(facts.local_app_data(), "");
}

TEST(LinuxSystemFacts, HomeFallsBackToUserDatabaseWithoutHomeVariable) {
  ScopedEnvironment environment;
  environment.unset("HOME");
  // Cleared too, or a value from the caller's environment would hide the fallback to home.
  environment.unset("LOCALAPPDATA");
  const LinuxSystemFacts facts;
  EXPECT_FALSE(facts.home_folder().empty());
  EXPECT_EQ(facts.local_app_data(), facts.home_folder() / "AppData" / "Local");
}

TEST(FakeSystemFacts, AppliesTheSameLocalAppDataRule) {
  FakeSystemFacts facts;
  facts.values.home_folder = "/home/tester";
  EXPECT_EQ(facts.local_app_data(), "/home/tester/AppData/Local");
  facts.values.localappdata = "/elsewhere";
  EXPECT_EQ(facts.local_app_data(), "/elsewhere");
}

}  // namespace
}  // namespace wendral::platform
