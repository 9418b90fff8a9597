/*
 * Animates a rectangle by the clock rather than by counting frames, so late timers skip ahead
 * instead of stretching the run. start draws the first frame itself before it returns, and frame
 * then re-arms one timer at a time until the duration is over. Each start or cancel raises run_,
 * and a frame carrying an older number does nothing.
 */
#include "app/phone_transition.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/numbers.h"

namespace wendral::app {

PhoneTransition::PhoneTransition(tk::Interp& interp, FrameFn on_frame, DoneFn on_done,
                                 double duration_ms, const core::Clock& clock)
    : interp_(interp),
      on_frame_(std::move(on_frame)),
      on_done_(std::move(on_done)),
      duration_ms_(duration_ms),
      clock_(clock) {
  if (!std::isfinite(duration_ms) || duration_ms <= 0) {
    throw core::ValueError("Transition duration must be finite and positive");
  }
}

double PhoneTransition::ease(double p) {
  // The halves mirror each other: p 0.25 gives 0.0625 and p 0.75 gives 0.9375.
  if (p < 0.5) return 4 * p * p * p;
  const double q = -2 * p + 2;
  return 1 - q * q * q / 2;
}

void PhoneTransition::start(const platform::Rect& from, const platform::Rect& to) {
  for (const platform::Rect& rect : {from, to}) {
    if (rect.width < 1 || rect.height < 1) {
      throw core::ValueError("Rectangle needs finite x/y and width/height of at least one pixel");
    }
  }
  cancel();
  from_ = from;
  to_ = to;
  started_ = clock_.monotonic_seconds();
  running_ = true;
  frame(run_);
}

void PhoneTransition::cancel() {
  ++run_;
  running_ = false;
  if (timer_) interp_.after_cancel(*timer_);
  timer_.reset();
}

void PhoneTransition::frame(unsigned long long run) {
  if (run != run_) return;
  // This timer has fired, so its id must not reach after_cancel later.
  timer_.reset();
  const double elapsed_ms = (clock_.monotonic_seconds() - started_) * 1000.0;
  const double p = std::clamp(elapsed_ms / duration_ms_, 0.0, 1.0);
  if (p >= 1.0) {
    // Cleared before the callbacks, so running() is already false inside them.
    running_ = false;
    on_frame_(to_, 1.0);
    on_done_();
    return;
  }
  const double e = ease(p);
  const auto mix = [e](int a, int b) {
    return static_cast<int>(core::round_half_even(a + (b - a) * e));
  };
  on_frame_({mix(from_.x, to_.x), mix(from_.y, to_.y), mix(from_.width, to_.width),
             mix(from_.height, to_.height)},
            p);
  if (run != run_) return;  // the frame callback started or cancelled a run
  const double remaining_ms = duration_ms_ - elapsed_ms;
  // The last wait shrinks to the time left, with at least 1 ms: 5.7 ms left waits 5.
  const int delay = std::max(1, static_cast<int>(std::min<double>(FRAME_MS, remaining_ms)));
  timer_ = interp_.after(delay, [this, run] { frame(run); });
}

}  // namespace wendral::app
