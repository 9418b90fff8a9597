#include "map/waypoints.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::map {
namespace {

constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";

std::string refusal(std::string_view value) {
  try {
    waypoint_name(value);
  } catch (const WaypointError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(WaypointName, WhiteSpaceCollapsesAndControlsAreRefused) {
  EXPECT_EQ(waypoint_name("  Old   bunker  "), "Old bunker");
  EXPECT_EQ(waypoint_name("Old\u00a0bunker"), "Old bunker");
  EXPECT_EQ(waypoint_name("a\u3000\u2028b"), "a b");
  EXPECT_EQ(waypoint_name("keep\u007f\u0080"), "keep\u007f\u0080");  // no white space
  EXPECT_EQ(waypoint_name(std::string(60, 'x')), std::string(60, 'x'));
  EXPECT_EQ(waypoint_name(std::string(20, ' ') + "\u00e9" + std::string(20, ' ')), "\u00e9");
  // 60 characters of two bytes each fit: the limit counts code points.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\u00e9";
  EXPECT_EQ(waypoint_name(accents), accents);
  for (std::string_view refused :
       {std::string_view("Old\tbunker"), std::string_view("Old\nbunker"),
        std::string_view("bunker\r"), std::string_view(""), std::string_view("    ")}) {
    EXPECT_EQ(refusal(refused), LENGTH) << refused;
  }
  EXPECT_EQ(refusal(std::string(61, 'x')), LENGTH);
  EXPECT_EQ(refusal(accents + "e"), LENGTH);
  EXPECT_EQ(refusal("bad \xed\xa0\x80 surrogate"), "The waypoint name contains unsupported text.");
  // The length rule comes first.
  EXPECT_EQ(refusal(std::string(61, 'x') + "\xff"), LENGTH);
}

}  // namespace
}  // namespace wendral::map
