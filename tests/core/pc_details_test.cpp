/*
 * Checks that the system details form an ordered table, turn into the readme text, and still give
 * a table when collecting them fails.
 */
#include "core/pc_details.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wendral::core::system_specs {
namespace {

TEST(SystemSpecs, TheReadmeListsTheDetailsInTableOrder) {
  Details table = details();
  ASSERT_GE(table.size(), 2u);
  EXPECT_EQ(table[0].first, "OS");
  EXPECT_EQ(table[1].first, "Architecture");
  std::string text = readme();
  EXPECT_TRUE(text.starts_with("\nOS AND PC DETAILS\nOS: "));
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_NE(text.find("\nArchitecture: "), std::string::npos);
}

TEST(SystemSpecs, CollectedDetailsReplaceThePlaceholder) {
  Details table = {
      {"OS", "Linux"}, {"Architecture", "x86_64"}, {"Hardware details", "Not collected yet"}};
  // A known key is replaced in its place, new keys are appended in order, and the placeholder row
  // goes: OS stays first with its new value.
  merge_details(table, {{"CPU", "Example 8-core"}, {"OS", "Linux 6"}, {"Memory (GB)", 16}});
  EXPECT_EQ(table, (Details{{"OS", "Linux 6"},
                            {"Architecture", "x86_64"},
                            {"CPU", "Example 8-core"},
                            {"Memory (GB)", 16}}));
  // An exception from the collector becomes a row instead of reaching the caller.
  Details failed = collect_or_unavailable([]() -> Details { throw std::runtime_error("no"); });
  EXPECT_EQ(failed, (Details{{"Hardware details", "Unavailable"}}));
}

}  // namespace
}  // namespace wendral::core::system_specs
