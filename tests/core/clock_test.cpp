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

TEST(ThreadCpu, CountsTheThreadsWorkNotItsSleep) {
  const double start = thread_cpu_seconds();
  system_clock().sleep_seconds(0.2);
  const double slept = thread_cpu_seconds() - start;
  EXPECT_LT(slept, 0.1);
  // Busy until the thread has used 50 ms more; the wall clock bounds the wait.
  const double until = system_clock().monotonic_seconds() + 10;
  while (thread_cpu_seconds() - start < slept + 0.05 && system_clock().monotonic_seconds() < until) {
  }
  EXPECT_GE(thread_cpu_seconds() - start, slept + 0.05);
}

}  // namespace
}  // namespace wendral::core
