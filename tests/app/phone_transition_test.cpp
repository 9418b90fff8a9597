#include "app/phone_transition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

using platform::Rect;

class TransitionTest : public testing::TkTest {
 protected:
  // Lets the pending 16 ms frame timer fire.
  void next_frame() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    interp.update();
  }

  core::FakeClock clock;
  std::vector<std::pair<Rect, double>> frames;
  int done = 0;
};

TEST_F(TransitionTest, EasedWholePixelFramesEndExactlyOnTheTargetThenFinishOnce) {
  PhoneTransition transition(
      interp, [&](const Rect& rect, double progress) { frames.emplace_back(rect, progress); },
      [&] { ++done; }, 240, clock);
  const Rect from{0, 0, 300, 600};
  const Rect to{1000, 100, 700, 720};
  transition.start(from, to);
  ASSERT_EQ(frames.size(), 1U);  // the first frame inside start
  EXPECT_EQ(frames[0].first, from);
  clock.advance(0.048);  // p = 0.2: eased 4 * p^3 = 0.032
  next_frame();
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[1].first, (Rect{32, 3, 313, 604}));
  clock.advance(0.2);
  next_frame();
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[2].first, to);
  EXPECT_DOUBLE_EQ(frames[2].second, 1.0);
  next_frame();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(frames.size(), 3U);
}

TEST_F(TransitionTest, CancelAndRestartDropTheOldRun) {
  PhoneTransition transition(
      interp, [&](const Rect& rect, double progress) { frames.emplace_back(rect, progress); },
      [&] { ++done; }, 240, clock);
  transition.start({0, 0, 300, 600}, {500, 0, 300, 600});
  transition.cancel();
  clock.advance(1.0);
  next_frame();
  EXPECT_EQ(frames.size(), 1U);
  EXPECT_EQ(done, 0);
  EXPECT_THROW(transition.start({0, 0, 0, 600}, {1, 1, 300, 600}), core::ValueError);
  EXPECT_THROW(PhoneTransition(interp, nullptr, nullptr, 0, clock), core::ValueError);
}

}  // namespace
}  // namespace wendral::app
