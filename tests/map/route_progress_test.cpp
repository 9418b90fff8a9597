/*
 * Feeds positions to ProgressTracker and checks the state that update returns: the point reached,
 * the segment index, the points still ahead, and the distances along, off and behind the route.
 * The tracker is stateful, so the order of update calls within a test matters: one call sets the
 * mark and the previous position by which the next is judged. Distances use the default scale of
 * 100 world units per metre. Later tests cover finished and degenerate routes and refused input.
 */
#include "map/route_progress.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"
#include "map_test_util.h"

namespace wendral::map {
namespace {

using core::ValueError;
using Route = std::vector<RoutePoint>;

using test::error_of;
using test::nan;

const Route straight_km{{0, 0}, {100000, 0}};

TEST(ProgressTracker, FollowsTheRouteAndKeepsTheRemainingSuffix) {
  ProgressTracker tracker(straight_km);
  EXPECT_EQ(tracker.total_distance_m(), 1000.0);
  // The position is projected onto the line: 5000 units along is 50 m, 300 units aside is 3 m. The
  // projected point replaces the passed one at the head of the remaining points.
  EXPECT_EQ(tracker.update(5000, 300),
            (ProgressState{RoutePoint{5000, 0}, 0, {{5000, 0}, {100000, 0}}, 50.0, 3.0, 0.0}));
  // Reversal: progress stays, the backtrack and the distance to the remaining route show it.
  EXPECT_EQ(tracker.update(2000, 0),
            (ProgressState{RoutePoint{5000, 0}, 0, {{5000, 0}, {100000, 0}}, 50.0, 30.0, 30.0}));
}

TEST(ProgressTracker, NeverGoesBackwards) {
  ProgressTracker tracker(Route{{0, 0}, {0, 20000}, {20000, 20000}, {20000, 0}});
  const double xs[] = {0, 0, 0, 0, 5000, 20000, 20000, 20000};
  const double ys[] = {5000, 15000, 2000, 20000, 20000, 20000, 10000, 30000};
  double along = 0;
  for (std::size_t i = 0; i < std::size(xs); ++i) {
    const ProgressState state = tracker.update(xs[i], ys[i]);
    EXPECT_GE(state.along_m, along) << i;
    EXPECT_LE(state.backtrack_m, 100.0);
    along = state.along_m;
  }
  // The last sample lies 100 m beyond the corner at (20000, 20000), which is 400 m along; the mark
  // stays at the 500 m reached before.
  EXPECT_EQ(along, 500.0);
}

TEST(ProgressTracker, WindowLimitsHowFarOneUpdateAdvances) {
  ProgressTracker tracker(straight_km);
  const ProgressState first = tracker.update(40000, 0);
  EXPECT_EQ(first.along_m, 250.0);
  // The distance is taken to the whole remaining route, not to the capped mark, which would give
  // 150 m.
  EXPECT_EQ(first.distance_to_route_m, 0.0);
  EXPECT_EQ(tracker.update(40000, 0).along_m, 400.0);
  // Far behind the mark: the projection stops at the window's lower end.
  EXPECT_EQ(tracker.update(0, 0).backtrack_m, 100.0);
}

TEST(ProgressTracker, JumpWidensTheForwardWindow) {
  ProgressTracker tracker(straight_km);
  // This call supplies the previous position for measuring the jump; a first update could advance
  // only 250 m.
  tracker.update(0, 0);
  // A 600 m jump allows 2 x 600 + 50 m ahead.
  EXPECT_EQ(tracker.update(60000, 0).along_m, 600.0);
}

TEST(ProgressTracker, LoopKeepsTheEarlierVisit) {
  // Out east along y = 0 and back along the same line: both visits are equally near.
  ProgressTracker tracker(Route{{0, 0}, {10000, 0}, {0, 0}});
  // 50 m and 150 m both fit the first window, so the tie rule alone decides. Taking the later
  // visit would drop the turn for good.
  EXPECT_EQ(tracker.update(5000, 0).along_m, 50.0);
}

TEST(ProgressTracker, CutsAtRoutePointsAndPassesRepeatedPoints) {
  ProgressTracker on_point(Route{{0, 0}, {10000, 0}, {20000, 0}});
  const ProgressState state = on_point.update(10000, 0);
  // A position exactly on a route point belongs to the segment that starts there, so the point is
  // listed once.
  EXPECT_EQ(state.segment_index, 1U);
  EXPECT_EQ(state.remaining_points, (Route{{10000, 0}, {20000, 0}}));
  ProgressTracker repeated(Route{{0, 0}, {0, 0}, {10000, 0}});
  const ProgressState start = repeated.update(0, 0);
  EXPECT_EQ(start.segment_index, 1U);
  EXPECT_EQ(start.remaining_points, (Route{{0, 0}, {10000, 0}}));
}

TEST(ProgressTracker, CompletionHoldsTheLastPoint) {
  ProgressTracker tracker(Route{{0, 0}, {10000, 0}});
  const ProgressState done = tracker.update(12000, 0);
  EXPECT_EQ(done, (ProgressState{RoutePoint{10000, 0}, 1, {{10000, 0}}, 100.0, 20.0, 0.0}));
  EXPECT_EQ(tracker.update(5000, 0).remaining_points, (Route{{10000, 0}}));
}

TEST(ProgressTracker, EmptyAndSinglePointRoutes) {
  ProgressTracker empty(Route{});
  EXPECT_EQ(empty.update(1, 2), ProgressState{});
  EXPECT_EQ(error_of([&] { empty.update(nan, 2); }), "x must be a finite number");
  ProgressTracker single(Route{{100, 0}, {100, 0}});
  EXPECT_EQ(single.total_distance_m(), 0.0);
  EXPECT_EQ(single.update(100, 400),
            (ProgressState{RoutePoint{100, 0}, 1, {{100, 0}}, 0.0, 4.0, 0.0}));
}

TEST(ProgressTracker, RefusalsLeaveNoTrace) {
  EXPECT_EQ(error_of([] { ProgressTracker(straight_km, 0); }),
            "world_units_per_meter must be positive");
  EXPECT_EQ(error_of([] { ProgressTracker(straight_km, nan); }),
            "world_units_per_meter must be a finite number");
  EXPECT_EQ(error_of([] {
              ProgressTracker(Route{{1, nan}});
            }),
            "route points must be finite (x, y) pairs");
  ProgressTracker tracker(straight_km);
  ProgressTracker untouched(straight_km);
  tracker.update(5000, 0);
  untouched.update(5000, 0);
  // Here x is valid and y is not: a tracker that stored x before checking y would measure a
  // different jump on the next update.
  EXPECT_EQ(error_of([&] { tracker.update(0, nan); }), "y must be a finite number");
  EXPECT_EQ(tracker.update(70000, 0), untouched.update(70000, 0));
}

}  // namespace
}  // namespace wendral::map
