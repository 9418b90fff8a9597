#include "core/text_pattern.h"

#include <gtest/gtest.h>

namespace wendral::core {
namespace {

using Groups = std::vector<std::string>;

TEST(TextPatternFullMatchGroups, WholeTextOnlyWithEveryGroup) {
  const TextPattern pattern(R"((\d+)-(\d+)(?:-(\d+))?|x=(\d+))", /*caseless=*/true);
  EXPECT_EQ(pattern.full_match_groups("1-2-3"), (Groups{"1-2-3", "1", "2", "3", ""}));
  // Groups that took no part are present and empty, trailing ones included.
  EXPECT_EQ(pattern.full_match_groups("1-2"), (Groups{"1-2", "1", "2", "", ""}));
  EXPECT_EQ(pattern.full_match_groups("X=7"), (Groups{"X=7", "", "", "", "7"}));
  // Anchored at both ends, unlike first_match.
  EXPECT_EQ(pattern.full_match_groups(" 1-2"), std::nullopt);
  EXPECT_EQ(pattern.full_match_groups("1-2 "), std::nullopt);
  EXPECT_EQ(pattern.first_match("a 1-2 b"), (Groups{"1-2", "1", "2"}));
  // An alternative that matches a prefix does not stop the search for a whole match.
  const TextPattern prefix(R"((a)|(ab))");
  EXPECT_EQ(prefix.full_match_groups("ab"), (Groups{"ab", "", "ab"}));
}

}  // namespace
}  // namespace wendral::core
