/*
 * Checks the layout of random identifiers and the length and alphabet of random hex and bytes,
 * with repeated draws to show that values differ.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace wendral::core {
namespace {

TEST(Uuid4, HasVersionFourLayoutInLowerCase) {
  // The third group starts with the version digit 4; the fourth starts with 8, 9, a or b, which
  // carry the variant bits.
  const std::regex layout("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuid4();
    EXPECT_TRUE(std::regex_match(id, layout)) << id;
  }
}

TEST(Uuid4, DrawsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(uuid4());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomHex, GivesExactlyCountLowerCaseDigits) {
  // A byte yields two hex digits, so the odd counts 1 and 7 end in the middle of one.
  for (std::size_t count : {0u, 1u, 7u, 32u}) {
    const std::string text = random_hex(count);
    EXPECT_EQ(text.size(), count);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  }
  EXPECT_NE(random_hex(32), random_hex(32));
}

TEST(RandomBytes, GivesCountBytes) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(33).size(), 33u);
}

}  // namespace
}  // namespace wendral::core
