#include "core/ascii_case.h"

#include <gtest/gtest.h>

namespace wendral::core {
namespace {

TEST(AsciiCase, MapsOnlyAsciiLetters) {
  // UTF-8 bytes of "É" and "ß" and the neighbours of the letter ranges stay as they are.
  EXPECT_EQ(ascii_lower("Content-TYPE @[`{ \xC3\x89 \xC3\x9F"),
            "content-type @[`{ \xC3\x89 \xC3\x9F");
  EXPECT_EQ(ascii_upper("gmt @[`{ \xC3\xA9"), "GMT @[`{ \xC3\xA9");
}

TEST(AsciiCase, ComparesWithoutLetterCase) {
  EXPECT_TRUE(equal_ignoring_ascii_case("X-Api-Key", "x-api-KEY"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("X-Api-Key", "X-Api-Ke"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // one apart from 'A' and 'a', not letters
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII
}

}  // namespace
}  // namespace wendral::core
