#include "map/waypoint_coordinates.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"

namespace wendral::map {
namespace {

constexpr const char* FORMAT = "Use X, Y[, Z], X Y [Z], or {X=... Y=... Z=...|P=... Y=... R=...}.";
constexpr const char* FINITE = "Coordinates must be finite numbers.";
// Typed coordinates are not a shared location: the range is said as such.
constexpr const char* RANGE = "X and Y must each be between -10,000,000 and 10,000,000.";
constexpr const char* LENGTH = "Paste X Y, X Y Z, or a SCUM location string.";

TEST(ParseCoordinates, AcceptedForms) {
  const struct {
    std::string text;
    double x, y;
  } cases[] = {
      {"{X=100 Y=200 Z=0|P=0 Y=90 R=0}", 100, 200},  // the rotation's Y is not the position's
      {"{x=100 y=200 z=0|p=0 y=90 r=0}", 100, 200},
      {"{  X=100 Y=200 Z=0 | P=0 Y=90 R=0  }", 100, 200},
      {"{X=-1.5e2\tY=.25 Z=3.|P=+0 Y=-0 R=1E1}", -150, 0.25},
      {"1, 2", 1, 2},
      {"1 2", 1, 2},
      {"1,2,3", 1, 2},
      {"1 2 3", 1, 2},
      {"  1 ,  2  ", 1, 2},
      {"+.5 -3.", 0.5, -3},
      {"1e3 2E-1", 1000, 0.2},
      {"1e-999 2", 0, 2},  // below the smallest double: zero
      {"10000000 -10000000", 10000000, -10000000},
      {"\u3000 7 8 \u00a0", 7, 8},
  };
  for (const auto& c : cases) {
    const api::LocationPoint point = parse_coordinates(c.text);
    EXPECT_DOUBLE_EQ(point.x, c.x) << c.text;
    EXPECT_DOUBLE_EQ(point.y, c.y) << c.text;
  }
}

TEST(ParseCoordinates, RefusalsInOrder) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"{X=1, Y=2, Z=0|P=0 Y=0 R=0}", FORMAT},
      {"{X =1 Y=2 Z=0|P=0 Y=0 R=0}", FORMAT},
      {"1,2 3", FORMAT},
      {"1", FORMAT},
      {"1 2 3 4", FORMAT},
      {"1;2", FORMAT},
      {"", FORMAT},
      {"   ", FORMAT},
      {"inf 2", FORMAT},
      {"0x10 2", FORMAT},
      {"1e999 2", FINITE},
      {"-1e999 2", FINITE},
      {"1 2 1e400", FINITE},  // Z is checked too
      {"{X=1 Y=2 Z=0|P=0 Y=0 R=1e999}", FINITE},
      {"20000000 0", RANGE},
      {"0 -10000000.5", RANGE},
      {std::string(1023, ' ') + "1 2", LENGTH},
  };
  for (const auto& c : cases) {
    try {
      parse_coordinates(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
  // 1024 characters, mostly blanks, are still read.
  EXPECT_EQ(parse_coordinates(std::string(1021, ' ') + "1 2").x, 1.0);
}

}  // namespace
}  // namespace wendral::map
