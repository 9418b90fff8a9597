#include "core/clock.h"

#include <gtest/gtest.h>

namespace wendral::core {
namespace {

TEST(FakeClock, SleepingAdvancesBothClocksAndIsCounted) {
  FakeClock clock(100.0, 5.0);
  clock.sleep_seconds(2.5);
  clock.sleep_seconds(-1.0);  // a negative wait is no wait
  EXPECT_DOUBLE_EQ(clock.wall_seconds(), 102.5);
  EXPECT_DOUBLE_EQ(clock.monotonic_seconds(), 7.5);
  EXPECT_DOUBLE_EQ(clock.slept_seconds(), 2.5);
  clock.set_wall(50.0);  // the wall clock may jump back; the monotonic one never does
  EXPECT_DOUBLE_EQ(clock.wall_seconds(), 50.0);
  EXPECT_DOUBLE_EQ(clock.monotonic_seconds(), 7.5);
}

TEST(SystemClock, MonotonicNeverGoesBack) {
  const Clock& clock = system_clock();
  const double first = clock.monotonic_seconds();
  EXPECT_LE(first, clock.monotonic_seconds());
  EXPECT_GT(clock.wall_seconds(), 1.6e9);
}

}  // namespace
}  // namespace wendral::core
