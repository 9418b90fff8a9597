/*
 * Checks how a signal age becomes a bar count, a text label and a time-weighted mean. The first
 * two are pure functions tested from tables. The mean depends on the order and timing of its
 * updates, so its tests run on a fake clock that moves only when `at` is called.
 */
#include "phone/phone_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wendral::phone {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// Not constexpr like INF, because std::nan is an ordinary library call.
const double NaN = std::nan("");

TEST(SignalBarsTest, AgeThresholdsAreInclusiveAndTheCutOffExclusive) {
  const struct {
    bool connected;
    std::optional<double> age;
    int bars;
  } cases[] = {
      {true, 0.0, 4},    {true, 0.25, 4},   {true, 0.2501, 3},       {true, 0.75, 3},
      {true, 1.5, 2},    {true, 1.5001, 1}, {true, 11.99, 1},        {true, 12.0, 0},
      {true, -0.001, 0}, {false, 0.1, 0},   {true, std::nullopt, 0}, {true, INF, 0},
      {true, NaN, 0},
  };
  // The -99 appears just in the failure message, for a case without an age.
  for (const auto& c : cases) {
    EXPECT_EQ(signal_bars(c.connected, c.age), c.bars) << c.connected << " " << c.age.value_or(-99);
  }
}

// 1.2345 s is 1234.5 ms and goes to the even 1234; 2.5 and 1.5 both become 2. Ages of 12 s and
// more still get a label, although they give no bars.
TEST(SignalBarsTest, AgeLabelsRoundHalfToEvenAndGroupThousands) {
  const struct {
    std::optional<double> age;
    const char* label;
  } cases[] = {
      {1.2345, "1,234 ms"},          {0.0025, "2 ms"},     {0.0015, "2 ms"}, {0.25, "250 ms"},
      {12.0, "12,000 ms"},           {15.0, "15,000 ms"},  {0.0, "0 ms"},    {-0.1, "Age unknown"},
      {std::nullopt, "Age unknown"}, {NaN, "Age unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(age_label(c.age), c.label);
}

class SignalAverageTest : public ::testing::Test {
 protected:
  // `average` is built from `clock`, so `clock` has to be declared first.
  SignalAverageTest() : clock(0.0, 0.0), average(clock) {}
  std::optional<double> at(double time, std::optional<double> age, bool connected = true) {
    // `time` is absolute. A time before the current reading gives a negative step, which is how
    // the tests turn the clock back.
    clock.advance(time - clock.monotonic_seconds());
    return average.update(connected, age);
  }
  core::FakeClock clock;
  SignalAverage average;
};

TEST_F(SignalAverageTest, MeanIsWeightedByElapsedTimeOverTheLastFiveSeconds) {
  EXPECT_DOUBLE_EQ(*at(0, 0.1), 0.1);  // first sample: returned unchanged
  EXPECT_DOUBLE_EQ(*at(1, 0.5), 0.1);  // only the interval 0..1, which carries 0.1
  // A sample's age counts from its own time until the next update, so the new 0.3 has no weight
  // yet. At 6.5 the window is 1.5 to 6.5 and the mean is (0.25 + 1.35) / 5 = 0.32.
  EXPECT_DOUBLE_EQ(*at(2, 0.3), 0.3);  // (0.1 + 0.5) / 2
  // 0..1 drops out; 1..2 counts for 0.5 s, 2..6.5 for 4.5 s.
  EXPECT_NEAR(*at(6.5, 0.3), (0.5 * 0.5 + 0.3 * 4.5) / 5, 1e-12);
}

TEST_F(SignalAverageTest, GapsAndBackwardClocksRestartTheHistory) {
  at(0, 0.1);
  at(1, 1.0);
  // Without the restart the interval 1..6 would carry 1.0 and fill the window, giving 1.0.
  EXPECT_DOUBLE_EQ(*at(6, 0.2), 0.2);  // a gap of 5 s
  at(7, 1.0);
  EXPECT_DOUBLE_EQ(*at(6.5, 0.4), 0.4);  // the clock went backwards
}

TEST_F(SignalAverageTest, SameClockReadingAddsNoIntervalButKeepsTheNewestAge) {
  at(0, 0.1);
  EXPECT_DOUBLE_EQ(*at(0, 0.7), 0.7);  // still no interval: its own age
  EXPECT_DOUBLE_EQ(*at(1, 0.2), 0.7);  // the interval 0..1 carries the second sample's age
}

TEST_F(SignalAverageTest, NoSignalReturnsNothingAndForgetsTheHistory) {
  at(0, 0.1);
  at(1, 1.0);
  EXPECT_FALSE(at(2, 0.3, false).has_value());
  EXPECT_DOUBLE_EQ(*at(3, 0.6), 0.6);
  // An age of 12 s counts as no signal even while connected. It clears the history too, so the
  // next call returns its own 0.2 and not the earlier 0.6.
  EXPECT_FALSE(at(4, 12.0).has_value());
  EXPECT_DOUBLE_EQ(*at(4.5, 0.2), 0.2);
}

}  // namespace
}  // namespace wendral::phone
