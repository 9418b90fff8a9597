/*
 * Checks strict base64 decoding and padded encoding against known pairs, then a round trip over
 * all byte values.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::core {
namespace {

// Turns the decoded bytes into a string for easy comparison, and keeps a refusal (nullopt)
// distinct from an empty result.
std::optional<std::string> decoded(std::string_view text) {
  const auto bytes = decode_base64_strict(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Test, DecodesPaddedGroups) {
  EXPECT_EQ(decoded(""), "");
  EXPECT_EQ(decoded("TWFu"), "Man");
  EXPECT_EQ(decoded("TWE="), "Ma");
  EXPECT_EQ(decoded("TQ=="), "M");
  // These characters stand for 62 and 63, the last two of the alphabet, where the URL-safe form
  // differs.
  EXPECT_EQ(decoded("+/+/"), std::string("\xfb\xff\xbf"));
}

TEST(Base64Test, RefusesEverythingOutsideTheStrictForm) {
  for (const char* text :
       {"TWE", "TQ", "TW u", "TWFu\n", "TQ==TWFu", "T===", "====", "=TWF", "TW-u", "TWE=="}) {
    EXPECT_FALSE(decode_base64_strict(text).has_value()) << text;
  }
}

TEST(Base64Test, EncodesWithPaddingAndReadsBack) {
  EXPECT_EQ(encode_base64(std::string_view("Man")), "TWFu");
  EXPECT_EQ(encode_base64(std::string_view("Ma")), "TWE=");
  EXPECT_EQ(encode_base64(std::string_view("M")), "TQ==");
  EXPECT_EQ(encode_base64(std::string_view("")), "");
  EXPECT_EQ(encode_base64(std::string_view("\xfb\xff\xbf")), "+/+/");
  // 256 bytes are 85 groups of three plus one byte, so this also covers "==" padding.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(decode_base64_strict(encode_base64(all)), all);
}

}  // namespace
}  // namespace wendral::core
