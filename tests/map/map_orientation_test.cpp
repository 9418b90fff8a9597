#include "map/map_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace wendral::map {
namespace {

constexpr double PI = std::numbers::pi;

TEST(RotatePoint, FollowsTheScreenConvention) {
  EXPECT_EQ(rotate_point(3, 4, {0, 0}, 0), (Point2{3, 4}));
  const Point2 up = rotate_point(1, 0, {0, 0}, -PI / 2);  // counter-clockwise on screen
  EXPECT_NEAR(up.x, 0, 1e-12);
  EXPECT_NEAR(up.y, -1, 1e-12);
}

TEST(InverseAffine, InvertsScaleOffsetAndRotation) {
  const auto flat = inverse_affine(2, {10, 20}, {100, 100}, 0);
  const std::array<double, 6> expected{0.5, 0, -5, 0, 0.5, -10};
  EXPECT_EQ(flat, expected);
  EXPECT_TRUE(std::signbit(flat[3]));

  const auto turned = inverse_affine(2, {10, 20}, {100, 100}, PI / 2);
  const std::array<double, 6> expected_turned{0, 0.5, -5, -0.5, 0, 90};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned[i], expected_turned[i], 1e-12) << i;

  // Screen (170, 20) samples source (5, 5); forward: (5, 5) -> (20, 30) -> turned to (170, 20).
  const double sx = turned[0] * 170 + turned[1] * 20 + turned[2];
  const double sy = turned[3] * 170 + turned[4] * 20 + turned[5];
  EXPECT_NEAR(sx, 5, 1e-9);
  EXPECT_NEAR(sy, 5, 1e-9);
  const Point2 forward = rotate_point(5 * 2 + 10, 5 * 2 + 20, {100, 100}, PI / 2);
  EXPECT_NEAR(forward.x, 170, 1e-9);
  EXPECT_NEAR(forward.y, 20, 1e-9);
}

// North at the top and X growing to the left (the game's own orientation).
const MapCalibration NORTH_UP{"x", "y", 619200, -904800, 619200, -904800};

core::Json record(double yaw) { return core::Json{{"x", 0.0}, {"y", 0.0}, {"yaw", yaw}}; }

TEST(PlayerRotation, MissingOrStaleRecordsStayNorthUp) {
  EXPECT_EQ(player_rotation(core::Json(), NORTH_UP, {100, 100}), 0.0);
  EXPECT_EQ(player_rotation(core::Json::object(), NORTH_UP, {100, 100}), 0.0);
  core::Json stale = record(45);
  stale["position_current"] = false;
  EXPECT_EQ(player_rotation(stale, NORTH_UP, {100, 100}), 0.0);
  stale["position_current"] = true;
  EXPECT_NE(player_rotation(stale, NORTH_UP, {100, 100}), 0.0);
  stale["position_current"] = nullptr;  // only an explicit false stops the rotation
  EXPECT_NE(player_rotation(stale, NORTH_UP, {100, 100}), 0.0);
}

TEST(PlayerRotation, TurnsTheHeadingUp) {
  // Yaw 90 points to +Y (north), up on this image: no turn. Yaw 0 points to +X (west, left).
  struct Case {
    double yaw;
    double expected;
  };
  for (const Case& c :
       {Case{90, 0}, Case{180, -PI / 2} /* east, right */, Case{270, -PI} /* south */}) {
    EXPECT_NEAR(player_rotation(record(c.yaw), NORTH_UP, {4096, 4096}), c.expected, 1e-9) << c.yaw;
  }
  const double left = player_rotation(record(0), NORTH_UP, {4096, 4096});
  EXPECT_NEAR(std::remainder(left - PI / 2, 2 * PI), 0, 1e-9);
  // A yaw offset acts like a larger yaw.
  EXPECT_DOUBLE_EQ(player_rotation(record(10), NORTH_UP, {4096, 2048}, 90),
                   player_rotation(record(100), NORTH_UP, {4096, 2048}));
}

}  // namespace
}  // namespace wendral::map
