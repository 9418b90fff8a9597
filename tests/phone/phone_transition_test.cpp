/*
 * Runs the rectangle animation frame by frame, with two kinds of time kept apart. The animation's
 * progress comes from the fake clock, which moves only through `clock.advance`, while the frames
 * are started by real Tcl timers that `next_frame` waits for. A step is therefore an advance
 * followed by `next_frame`, and the rectangles and completions recorded by the callbacks are then
 * compared. Cancelling, restarting and throwing from inside a frame are covered as well.
 */
#include "phone/phone_transition.h"

#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

using core::Json;
using platform::Rect;

// Takes Json for each field, so the tests can also build rectangles with booleans, strings or
// infinite values.
Json rect(const Json& x, const Json& y, const Json& width, const Json& height) {
  return Json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

class TransitionTest : public testing::TkTest {
 protected:
  // Lets the pending frame timer (at most 16 ms) fire, and no other: one pass over the timers
  // due now runs none that a frame schedules, where `update` would go on running those that
  // fall due while it runs (on a slow machine, frame after frame).
  void next_frame() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // TCL_DONT_WAIT returns at once when no timer is due, so calling this after the last frame
    // does not block.
    Tcl_DoOneEvent(TCL_TIMER_EVENTS | TCL_DONT_WAIT);
  }
  // The callbacks write to the fixture's `frames` and `done`, which start empty for each test.
  PhoneTransition make(const Json& duration = 240) {
    return PhoneTransition(
        interp, [this](const Rect& r, double progress) { frames.emplace_back(r, progress); },
        [this] { ++done; }, clock, duration);
  }

  core::FakeClock clock{1'700'000'000.0, 0.0};
  std::vector<std::pair<Rect, double>> frames;
  int done = 0;
};

TEST_F(TransitionTest, EasesOnTheClockAndEndsExactlyOnTheTargetThenCompletesOnce) {
  PhoneTransition transition = make();
  transition.start(Rect{100, 0, 300, 600}, Rect{500, 0, 300, 600});
  ASSERT_EQ(frames.size(), 1U);  // the first frame runs inside start
  EXPECT_EQ(frames[0].first, (Rect{100, 0, 300, 600}));
  EXPECT_DOUBLE_EQ(frames[0].second, 0.0);
  // Progress 0.25 eases to 4 * 0.25^3 = 0.0625, so x = 100 + 400 * 0.0625 = 125. In the second
  // half the curve is mirrored: 0.75 gives 1 - 4 * 0.25^3 = 0.9375. The last step passes 240 ms by
  // 0.1 ms and must stop at 1.
  const struct {
    double advance_s;
    int x;
    double eased;
  } steps[] = {{0.060, 125, 0.0625}, {0.060, 300, 0.5}, {0.060, 475, 0.9375}, {0.0601, 500, 1.0}};
  for (const auto& step : steps) {
    clock.advance(step.advance_s);
    next_frame();
    EXPECT_EQ(frames.back().first.x, step.x);
    EXPECT_NEAR(frames.back().second, step.eased, 1e-9);
  }
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(transition.running());
  // No frame after the last. (On a busy machine one update can run a frame twice on the same
  // clock, so the frames are not counted.)
  const std::size_t drawn = frames.size();
  next_frame();
  EXPECT_EQ(frames.size(), drawn);
  EXPECT_EQ(frames.back().first, (Rect{500, 0, 300, 600}));
}

TEST_F(TransitionTest, EveryKeyFollowsTheCurve) {
  PhoneTransition transition = make();
  transition.start(Rect{0, 0, 300, 600}, Rect{1000, 100, 700, 720});
  clock.advance(0.048);  // progress 0.2: eased 4 * 0.2^3 = 0.032
  next_frame();
  // Each field is rounded by itself: y 3.2 to 3, width 300 + 400 * 0.032 = 312.8 to 313, height
  // 603.84 to 604.
  EXPECT_EQ(frames.back().first, (Rect{32, 3, 313, 604}));
}

TEST_F(TransitionTest, WaitsShrinkToTheRemainingTime) {
  // A frame comes after 16 ms or when the time is up, whichever is sooner: 9.8 ms left gives a
  // wait of 10, and 0.5 ms still gives 1, not 0.
  EXPECT_EQ(PhoneTransition::next_delay_ms(240, 0), 16);
  EXPECT_EQ(PhoneTransition::next_delay_ms(240, 230.2), 10);
  EXPECT_EQ(PhoneTransition::next_delay_ms(240, 239.5), 1);
  PhoneTransition quick = make(1);
  quick.start(Rect{0, 0, 10, 10}, Rect{10, 0, 10, 10});
  clock.advance(0.0011);
  next_frame();
  EXPECT_EQ(frames.back().first, (Rect{10, 0, 10, 10}));
  EXPECT_EQ(done, 1);
}

TEST_F(TransitionTest, DurationAndRectanglesAreChecked) {
  for (const Json& bad :
       {Json(0), Json(-5), Json(std::nan("")), Json(INFINITY), Json("soon"), Json(nullptr)}) {
    try {
      make(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Transition duration must be finite and positive");
    }
  }
  EXPECT_DOUBLE_EQ(make("240").duration_ms(), 240);
  PhoneTransition transition = make();
  transition.start(Rect{0, 0, 300, 600}, Rect{500, 0, 300, 600});
  // One fault each: no height, a boolean x, an infinite y, widths below one pixel. The width of
  // 0.9 is refused although it would round to 1, so the check comes before the rounding.
  for (const Json& bad : {Json{{"x", 0}, {"y", 0}, {"width", 5}}, rect(true, 0, 5, 5),
                          rect(0, INFINITY, 5, 5), rect(0, 0, 0.9, 5), rect(0, 0, 0.5, 5)}) {
    try {
      transition.start(bad, rect(0, 0, 5, 5));
      ADD_FAILURE() << bad.dump();
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "Rectangle needs finite x/y and width/height of at least one pixel");
    }
  }
  EXPECT_TRUE(transition.running());  // a refused start leaves the run going
  EXPECT_EQ(PhoneTransition::rectangle(rect(0, 0, 1.0, 1.4)), (Rect{0, 0, 1, 1}));
  // Halves go to the even number, 1.5 and 2.5 both to 2, and a numeric string is accepted.
  EXPECT_EQ(PhoneTransition::rectangle(rect(1.5, 2.5, "3", 4)), (Rect{2, 2, 3, 4}));
}

TEST_F(TransitionTest, EqualRectanglesStillRunTheWholeDuration) {
  PhoneTransition transition = make();
  transition.start(Rect{5, 5, 300, 600}, Rect{5, 5, 300, 600});
  // 100 of 240 ms have passed, so completion must wait even though there is nothing to move.
  clock.advance(0.1);
  next_frame();
  EXPECT_EQ(done, 0);
  clock.advance(0.2);
  next_frame();
  EXPECT_EQ(done, 1);
  for (const auto& frame : frames) EXPECT_EQ(frame.first, (Rect{5, 5, 300, 600}));
}

TEST_F(TransitionTest, CancelOrRestartFromInsideAFrameStopsTheOldRun) {
  // An optional, so that the frame callback can name the transition it belongs to.
  std::optional<PhoneTransition> transition;
  int calls = 0;
  bool restart = false;
  transition.emplace(
      interp,
      [&](const Rect& r, double) {
        frames.emplace_back(r, 0);
        // Call 1 happens inside `start`, so call 2 is the first one made from a timer.
        if (++calls == 2) {
          if (restart) {
            // This runs the frame callback again, as call 3, before the old frame has returned.
            // The old run must then neither schedule another frame nor complete.
            transition->start(Rect{0, 0, 9, 9}, Rect{90, 0, 9, 9});
          } else {
            transition->cancel();
          }
        }
      },
      [&] { ++done; }, clock);
  transition->start(Rect{0, 0, 10, 10}, Rect{100, 0, 10, 10});
  clock.advance(0.1);
  next_frame();
  clock.advance(1);
  next_frame();
  EXPECT_EQ(frames.size(), 2U);  // cancelled inside the second frame: nothing follows
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(transition->running());

  frames.clear();
  calls = 0;
  restart = true;
  transition->start(Rect{0, 0, 10, 10}, Rect{100, 0, 10, 10});
  clock.advance(0.1);
  next_frame();
  ASSERT_EQ(frames.size(), 3U);  // the new run showed its first frame inside the old one's
  EXPECT_EQ(frames[2].first, (Rect{0, 0, 9, 9}));
  clock.advance(1);
  next_frame();
  EXPECT_EQ(frames.back().first, (Rect{90, 0, 9, 9}));
  // One completion, from the new run; the replaced one does not report any.
  EXPECT_EQ(done, 1);
}

TEST_F(TransitionTest, AThrowingFrameSchedulesNothingFurther) {
  int calls = 0;
  PhoneTransition transition(
      interp,
      [&](const Rect&, double) {
        if (++calls == 2) throw std::runtime_error("frame failed");
      },
      [&] { ++done; }, clock);
  std::vector<std::string> reported;
  // An exception in a timer callback has no caller to return to, so it arrives at this hook.
  interp.set_background_error_hook(
      [&](const std::string& message, const std::string&) { reported.push_back(message); });
  transition.start(Rect{0, 0, 10, 10}, Rect{100, 0, 10, 10});
  clock.advance(0.05);
  next_frame();
  clock.advance(0.05);
  next_frame();
  // The third `next_frame` chance finds no timer: the throw came before another frame was
  // scheduled.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(reported.size(), 1U);
  EXPECT_TRUE(transition.running());  // until the next cancel or start
  transition.cancel();
  EXPECT_FALSE(transition.running());
  EXPECT_EQ(done, 0);
}

}  // namespace
}  // namespace wendral::phone
