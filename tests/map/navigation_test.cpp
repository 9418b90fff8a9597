/*
 * Checks the guidance calculations: direction and distance to a target, the marker at the
 * viewport's edge, route simplification, and turn instructions along a prepared route. Positions
 * are in world units, 100 to the metre by default, while the reported distances and radii are in
 * metres. A prepared route is simplified once to find its turns, and each guidance call then
 * places the player on it, optionally no earlier than a given progress. Many cases sit exactly on
 * a limit, so a change from "at most" to "less than" shows up. Refusals are compared by message,
 * which also fixes the order of the argument checks.
 */
#include "map/navigation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "core/errors.h"
#include "map_test_util.h"

namespace wendral::map {
namespace {

using core::ValueError;
using ::testing::ElementsAre;

using test::error_of;
using test::inf;
using test::nan;

TEST(NavigationInfo, BearingCompassAndArrival) {
  const struct {
    double tx, ty, bearing;
    const char* compass;
  } cases[] = {
      {0, 0, 0.0, "N"},       // coincident
      {-1000, 0, 90.0, "E"},  // smaller x is east
      {0, 1000, 0.0, "N"},    {0, -1000, 180.0, "S"}, {1000, 0, 270.0, "W"},
      {1e-14, 1e6, 0.0, "N"},  // a hair west of north: 360.0 from the modulo becomes 0
      {0, 1e-300, 0.0, "N"},   // rounds to a zero distance
  };
  for (const auto& c : cases) {
    const NavigationInfo info = navigation_info(0, 0, c.tx, c.ty);
    EXPECT_EQ(info.bearing_degrees, c.bearing) << c.tx << "," << c.ty;
    EXPECT_EQ(info.compass, c.compass) << c.tx << "," << c.ty;
  }
  // 5000 units are 50 m, exactly the default radius, which counts as arrived; 5001 units do not.
  EXPECT_TRUE(navigation_info(0, 0, 0, 5000).arrived);
  EXPECT_FALSE(navigation_info(0, 0, 0, 5001).arrived);
  // A radius of 0 is allowed and is met by standing on the target.
  EXPECT_TRUE(navigation_info(3, 4, 3, 4, 100, 0).arrived);
  EXPECT_FALSE(navigation_info(0, 0, 0, 1, 100, 0).arrived);
}

TEST(NavigationInfo, CompassSectorsOwnTheirLowerBorder) {
  // Bearings measured from the player at the origin: east is -x, north is +y.
  const auto compass_at = [](double degrees) {
    const double radians = degrees * 3.14159265358979323846 / 180;
    // East is negative x, hence the minus sign before the sine.
    return navigation_info(0, 0, -std::sin(radians) * 1e6, std::cos(radians) * 1e6).compass;
  };
  // Each of the eight sectors is 45 degrees wide and centred on its direction, so N runs from
  // 337.5 up to, but not including, 22.5.
  EXPECT_EQ(compass_at(22.5), "NE");
  EXPECT_EQ(compass_at(337.5), "N");
  EXPECT_EQ(compass_at(337.4), "NW");
  EXPECT_EQ(compass_at(67.5), "E");
}

TEST(NavigationInfo, Refusals) {
  EXPECT_EQ(error_of([] { navigation_info(0, 0, 0, 0, 0); }),
            "world_units_per_meter must be positive");
  EXPECT_EQ(error_of([] { navigation_info(0, 0, 0, 0, 100, -1); }),
            "arrival_radius_meters must be nonnegative");
  // The scale of 0 is invalid too, but finiteness is checked first, so the NaN is what gets
  // reported.
  EXPECT_EQ(error_of([] { navigation_info(0, nan, 0, 0, 0); }), "player_y must be a finite number");
  EXPECT_EQ(error_of([] { navigation_info(0, 0, 0, 0, inf, -1); }),
            "world_units_per_meter must be a finite number");
  // Both coordinates are finite, but their difference overflows to infinity.
  EXPECT_EQ(error_of([] { navigation_info(-1e308, 0, 1e308, 0); }),
            "east displacement must be a finite number");
}

// The default padding is 30, so in a 400 by 300 viewport the marker may lie from 30 to 370 across
// and from 30 to 270 down.
TEST(EdgeIndicator, PullsOffscreenDestinationsToThePaddedBorder) {
  EXPECT_EQ(edge_indicator(100, 100, 150, 150, 400, 300), (EdgeIndicator{150, 150, false}));
  EXPECT_EQ(edge_indicator(100, 100, 1000, 100, 400, 300), (EdgeIndicator{370, 100, true}));
  // The line towards (470, 370) meets the lower border first, after 170 / 270 of its way, so x =
  // 100 + 370 * 170 / 270 = 332.963.
  const EdgeIndicator corner = edge_indicator(100, 100, 470, 370, 400, 300);
  EXPECT_NEAR(corner.x, 332.963, 1e-3);
  EXPECT_EQ(corner.y, 270);
  EXPECT_TRUE(corner.offscreen);
  // A target exactly on the padded border still counts as visible.
  EXPECT_EQ(edge_indicator(100, 100, 370, 270, 400, 300), (EdgeIndicator{370, 270, false}));
  // The start is already on the border, so the marker stays there but is flagged as offscreen.
  EXPECT_EQ(edge_indicator(370, 100, 500, 100, 400, 300), (EdgeIndicator{370, 100, true}));
  EXPECT_EQ(edge_indicator(100, 100, 400, 300, 400, 300, 0), (EdgeIndicator{400, 300, false}));
}

TEST(EdgeIndicator, Refusals) {
  EXPECT_EQ(error_of([] { edge_indicator(100, 100, 0, 0, 400, 300, -1); }),
            "padding must be nonnegative");
  // Padding of 150 on both sides uses up the whole height of 300, although 100 of the width would
  // remain.
  EXPECT_EQ(error_of([] { edge_indicator(100, 100, 0, 0, 400, 300, 150); }),
            "viewport must have positive space inside padding");
  EXPECT_EQ(error_of([] { edge_indicator(10, 100, 100, 100, 400, 300); }),
            "start must be inside the padded viewport");
  EXPECT_EQ(error_of([] { edge_indicator(100, 100, nan, 100, 400, 300); }),
            "target_x must be a finite number");
}

TEST(SimplifyRoute, KeepsOnlyPointsStrictlyBeyondTheTolerance) {
  using Route = std::vector<RoutePoint>;
  EXPECT_EQ(simplify_route(Route{}), Route{});
  EXPECT_EQ(simplify_route(Route{{1, 2}}), (Route{{1, 2}}));
  // The end points are kept even when they coincide.
  EXPECT_EQ(simplify_route(Route{{1, 2}, {1, 2}}), (Route{{1, 2}, {1, 2}}));
  EXPECT_EQ(simplify_route(Route{{0, 0}, {1, 0}, {2, 0}}, 0), (Route{{0, 0}, {2, 0}}));
  // On the line, but the computed distance is about 1.57e-16: it survives at tolerance 0.
  EXPECT_EQ(simplify_route(Route{{0, 0}, {1, 1}, {2, 2}}, 0), (Route{{0, 0}, {1, 1}, {2, 2}}));
  // Beyond the last point: measured to it, distance 2.
  EXPECT_EQ(simplify_route(Route{{0, 0}, {3, 0}, {1, 0}}, 1.99), (Route{{0, 0}, {3, 0}, {1, 0}}));
  // A point exactly at the tolerance is dropped; the next case, 0.001 farther out, is kept.
  EXPECT_EQ(simplify_route(Route{{0, 0}, {5, 3}, {10, 0}}, 3), (Route{{0, 0}, {10, 0}}));
  EXPECT_EQ(simplify_route(Route{{0, 0}, {5, 3.001}, {10, 0}}, 3),
            (Route{{0, 0}, {5, 3.001}, {10, 0}}));
  // A closed route: interior points measured from the shared end; the first farthest one splits.
  EXPECT_EQ(simplify_route(Route{{0, 0}, {4, 0}, {0, 4}, {0, 0}}, 1),
            (Route{{0, 0}, {4, 0}, {0, 4}, {0, 0}}));
  // The indices refer to the input route. Here (4, 4) is farthest from the shared end and splits
  // the route first, then each half keeps its own corner.
  EXPECT_THAT(simplified_indices(Route{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, 1),
              ElementsAre(0, 1, 2, 3, 4));
}

TEST(SimplifyRoute, RefusesBadPointsBeforeTheTolerance) {
  const std::vector<RoutePoint> bad{{0, 0}, {1, 1}, {2, 2}, {3, nan}};
  try {
    simplify_route(bad, -1);
    FAIL();
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "route points must be finite (x, y) pairs");
    try {
      // Without a nested cause this call simply returns, and the FAIL below reports it. The outer
      // message is general; the cause names the point and the coordinate.
      std::rethrow_if_nested(error);
      FAIL();
    } catch (const ValueError& cause) {
      EXPECT_STREQ(cause.what(), "points[3].y must be a finite number");
    }
  }
  EXPECT_EQ(error_of([] {
              simplify_route(std::vector<RoutePoint>{{0, 0}}, -1);
            }),
            "tolerance_world must be nonnegative");
  // NaN needs its own check, because the comparison NaN < 0 is false.
  EXPECT_EQ(error_of([] {
              simplify_route(std::vector<RoutePoint>{{0, 0}}, nan);
            }),
            "tolerance_world must be a finite number");
}

TEST(ProjectSegment, MeasuresToTheSegmentNotTheLine) {
  // A segment of zero length has no direction, so the fraction is set to 0 and the distance is
  // measured to the point itself.
  const SegmentProjection degenerate = project_segment({3, 4}, {0, 0}, {0, 0});
  EXPECT_EQ(degenerate.fraction, 0.0);
  EXPECT_EQ(degenerate.distance, 5.0);
  EXPECT_EQ(degenerate.length, 0.0);
  // The infinite line is 4 away, but the nearest point of the segment is its start, at distance 5
  // by the 3-4-5 triangle.
  const SegmentProjection before = project_segment({-3, 4}, {0, 0}, {10, 0});
  EXPECT_EQ(before.fraction, 0.0);
  EXPECT_EQ(before.distance, 5.0);
  const SegmentProjection beyond = project_segment({13, 4}, {0, 0}, {10, 0});
  EXPECT_EQ(beyond.fraction, 1.0);
  EXPECT_EQ(beyond.distance, 5.0);
  EXPECT_EQ(beyond.length, 10.0);
}

TEST(DistanceText, RoundsHalfToEven) {
  // The unit is chosen before rounding, so 999.5 stays in metres and reads 1000 m. 1.25 is an
  // exact tie and goes to the even 1.2, while 1.35 is stored a little above the tie and becomes
  // 1.4.
  const struct {
    double meters;
    const char* text;
  } cases[] = {{999.4, "999 m"}, {999.5, "1000 m"}, {1000, "1.0 km"},
               {1250, "1.2 km"}, {1350, "1.4 km"},  {2.5, "2 m"}};
  for (const auto& c : cases) EXPECT_EQ(distance_text(c.meters), c.text);
}

// North 300 m from the origin, then west (growing x) 300 m: a left turn at 300 m.
const std::vector<RoutePoint> north_then_west{{0, 0}, {0, 30000}, {30000, 30000}};

TEST(PreparedRoute, FindsTurnsOnTheSimplifiedRoute) {
  // Turn positions are in world units along the route, so 30000 stands for 300 m.
  EXPECT_THAT(PreparedRoute(north_then_west).turns(),
              ElementsAre(std::pair<double, std::string>{30000, "Turn left"}));
  EXPECT_EQ(
      PreparedRoute(std::vector<RoutePoint>{{0, 0}, {0, 30000}, {-30000, 30000}}).turns()[0].second,
      "Turn right");
  // A bend the 20 m simplification drops gives no turn, however sharp.
  EXPECT_TRUE(
      PreparedRoute(std::vector<RoutePoint>{{0, 0}, {1000, 2000}, {0, 4000}}).turns().empty());
  // Exactly 35 degrees is a turn; exactly 150 degrees is a U-turn.
  const auto bend = [](double degrees) {
    const double r = degrees * 3.14159265358979323846 / 180;
    // Heading north, then turning left by `degrees` (towards growing x).
    return PreparedRoute(
               std::vector<RoutePoint>{
                   {0, 0}, {0, 100000}, {100000 * std::sin(r), 100000 + 100000 * std::cos(r)}})
        .turns();
  };
  // Stops the test here if there is no turn, since the next line reads element 0.
  ASSERT_EQ(bend(35).size(), 1U);
  EXPECT_EQ(bend(35)[0].second, "Turn left");
  EXPECT_TRUE(bend(34.9).empty());
  EXPECT_EQ(bend(150)[0].second, "Make a U-turn");
  EXPECT_EQ(bend(149.9)[0].second, "Turn left");
}

TEST(PreparedRoute, GuidanceTexts) {
  const PreparedRoute route(north_then_west);
  const struct {
    double x, y;
    // Progress is a lower bound on the route position: from 250 m on, the nearest road point to a
    // player at the start is 250 m away, and 350 m remain. Values outside the route are clamped to
    // its ends.
    std::optional<double> progress_m;
    // Without a unit the text switches between metres and kilometres by itself; with one, the
    // distance has two decimals in that unit.
    std::optional<std::string> unit;
    RoadGuidance expected;
  } cases[] = {
      {0, 0, {}, {}, {600, 0, "Turn left in 300 m", 0}},
      {0, 0, {}, "km", {600, 0, "Turn left in 0.30 km", 0}},
      {0, -35000, {}, "km", {600, 350, "Turn left in 0.30 km", 0}},
      {0, 0, 250, "mi", {350, 250, "Turn left in 0.03 mi", 0}},
      {0, 29500, {}, {}, {305, 0, "Turn left now", 0}},
      {0, 0, 294.99, {}, {305.01, 294.99, "Turn left in 5 m", 0}},
      {10000, 30000, {}, {}, {200, 0, "Continue on road for 200 m", 1}},
      {10000, 30000, {}, "mi", {200, 0, "Continue on road for 0.12 mi", 1}},
      {27000, 30000, {}, {}, {30, 0, "Road route complete", 2}},
      // Remaining within the radius, but the end point itself is farther away.
      {27000, 0, 570, "km", {30, 300, "Reach road route end in 0.30 km", 1}},
      {0, 0, -5, {}, {600, 0, "Turn left in 300 m", 0}},
      {30000, 30000, 1e9, {}, {0, 0, "Road route complete", 2}},
  };
  for (const auto& c : cases) {
    const RoadGuidance got = route.guidance(c.x, c.y, 50, c.progress_m, c.unit);
    EXPECT_EQ(got.next_instruction, c.expected.next_instruction) << c.x << "," << c.y;
    EXPECT_NEAR(got.distance_remaining_m, c.expected.distance_remaining_m, 1e-9);
    EXPECT_NEAR(got.distance_to_road_m, c.expected.distance_to_road_m, 1e-6) << c.x << "," << c.y;
    EXPECT_EQ(got.progress_index, c.expected.progress_index) << c.x << "," << c.y;
  }
}

TEST(PreparedRoute, TurnFiveMetresAheadIsNow) {
  const PreparedRoute route(north_then_west);
  // Exactly 5 m before the turn is already "now"; at 5.01 m the text still counts down, rounded to
  // 5 m.
  EXPECT_EQ(route.guidance(0, 0, 50, 295.0).next_instruction, "Turn left now");
  EXPECT_EQ(route.guidance(0, 0, 50, 294.99).next_instruction, "Turn left in 5 m");
  // Just past the turn it no longer counts, and the text moves on to the remaining road.
  EXPECT_EQ(route.guidance(0, 0, 50, 300.000001).next_instruction, "Continue on road for 300 m");
}

TEST(PreparedRoute, ShortRoutes) {
  const PreparedRoute empty(std::vector<RoutePoint>{});
  EXPECT_EQ(empty.guidance(5, 5), (RoadGuidance{0, 0, "No road route", 0}));
  // Even an empty route checks the player's position before answering.
  EXPECT_EQ(error_of([&] { empty.guidance(nan, 5); }), "player_x must be a finite number");
  const PreparedRoute one(std::vector<RoutePoint>{{0, 0}});
  // A single point has no length, so the remaining distance is the player's distance to it; once a
  // progress is given, as in the next case, it is 0.
  EXPECT_EQ(one.guidance(0, 3000), (RoadGuidance{30, 30, "Road route complete", 0}));
  EXPECT_EQ(one.guidance(0, 3000, 50, 10.0), (RoadGuidance{0, 30, "Road route complete", 0}));
  EXPECT_EQ(one.guidance(0, 300000),
            (RoadGuidance{3000, 3000, "Reach road route end in 3.0 km", 0}));
  const PreparedRoute straight(std::vector<RoutePoint>{{0, 0}, {0, 100000}});
  EXPECT_EQ(straight.guidance(0, 0).next_instruction, "Continue on road for 1.0 km");
}

TEST(PreparedRoute, ProgressPastARepeatedPointCutsTheLaterSegment) {
  const PreparedRoute route(std::vector<RoutePoint>{{0, 0}, {0, 10000}, {0, 10000}, {0, 20000}});
  // 100 m is the end of the first segment and also the place of the zero-length one; the index
  // moves past both to the second copy of the point.
  EXPECT_EQ(route.guidance(0, 10000, 50, 100.0).progress_index, 2U);
  // Two segments equally near the player: the later route position wins.
  const PreparedRoute loop(std::vector<RoutePoint>{{0, 0}, {0, 10000}, {100, 10000}, {100, 0}});
  // The two long legs are each 50 units from the player, and the one that starts at index 2 comes
  // later.
  EXPECT_EQ(loop.guidance(50, 5000).progress_index, 2U);
}

TEST(PreparedRoute, Refusals) {
  const PreparedRoute route(north_then_west);
  EXPECT_EQ(error_of([&] { route.guidance(0, nan); }), "player_y must be a finite number");
  EXPECT_EQ(error_of([&] { route.guidance(0, 0, -1); }),
            "arrival_radius_meters must be nonnegative");
  EXPECT_EQ(error_of([&] { route.guidance(0, 0, 50, nan); }), "progress_m must be a finite number");
  EXPECT_EQ(error_of([] { PreparedRoute(north_then_west, 0); }),
            "world_units_per_meter must be positive");
  EXPECT_EQ(error_of([] {
              PreparedRoute(std::vector<RoutePoint>{{inf, 0}});
            }),
            "route points must be finite (x, y) pairs");
  // The points pass the finite check, but the step between them overflows.
  EXPECT_EQ(error_of([] {
              PreparedRoute(std::vector<RoutePoint>{{-1e308, 0}, {1e308, 0}});
            }),
            "segment X displacement must be a finite number");
  // The one-call form must give the same result as preparing the route first.
  EXPECT_EQ(route_guidance(north_then_west, 0, 0), route.guidance(0, 0));
}

}  // namespace
}  // namespace wendral::map
