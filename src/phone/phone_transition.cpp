/*
 * Moves a rectangle from one place to another over a fixed time, handing each eased step to a
 * callback. start() checks both ends, cancels what was running and draws the first frame at once;
 * tick() then computes each frame from the clock and re-arms a timer until the target is reached.
 * generation_ ties a timer to the run that set it, so a callback may cancel or restart at any
 * point.
 */
#include "phone/phone_transition.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/errors.h"
#include "core/numbers.h"
#include "phone/phone_geometry.h"

namespace wendral::phone {

namespace {

constexpr const char* RECTANGLE_ERROR =
    "Rectangle needs finite x/y and width/height of at least one pixel";

std::optional<double> number_of(const core::Json& value) {
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return core::parse_decimal_text(value.get<std::string>());
  return std::nullopt;
}

int mix(int from, int to, double eased) {
  return static_cast<int>(core::round_half_even(from * (1 - eased) + to * eased));
}

}  // namespace

PhoneTransition::PhoneTransition(tk::Interp& interp, FrameFn on_frame, CompleteFn on_complete,
                                 const core::Clock& clock, const core::Json& duration_ms)
    : interp_(interp),
      on_frame_(std::move(on_frame)),
      on_complete_(std::move(on_complete)),
      clock_(clock),
      duration_ms_(number_of(duration_ms).value_or(std::nan(""))) {
  // A duration that is no number arrives as NaN, so this one test refuses it along with
  // infinities, zero and negative values.
  if (!std::isfinite(duration_ms_) || duration_ms_ <= 0) {
    throw core::ValueError("Transition duration must be finite and positive");
  }
}

platform::Rect PhoneTransition::rectangle(const core::Json& record) {
  if (!record.is_object()) throw core::ValueError(RECTANGLE_ERROR);
  double values[4] = {};
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const auto found = record.find(keys[i]);
    const std::optional<double> number = found == record.end() ? std::nullopt : number_of(*found);
    if (!number || !std::isfinite(*number)) throw core::ValueError(RECTANGLE_ERROR);
    values[i] = *number;
  }
  // Tested before rounding, so a width of 0.6 is refused although it would round to 1.
  if (values[2] < 1 || values[3] < 1) throw core::ValueError(RECTANGLE_ERROR);
  int whole[4] = {};
  for (int i = 0; i < 4; ++i) {
    const double rounded = core::round_half_even(values[i]);
    // Converting a double outside the range of int is undefined behaviour, so the check must come
    // before the cast.
    if (rounded < std::numeric_limits<int>::min() || rounded > std::numeric_limits<int>::max()) {
      throw core::ValueError(RECTANGLE_ERROR);
    }
    whole[i] = static_cast<int>(rounded);
  }
  return {whole[0], whole[1], whole[2], whole[3]};
}

// Cubic, slow at both ends: 0.25 gives 0.0625, 0.5 gives 0.5 and 0.75 gives 0.9375.
double PhoneTransition::ease(double progress) {
  if (progress < 0.5) return 4 * progress * progress * progress;
  const double rest = -2 * progress + 2;
  return 1 - rest * rest * rest / 2;
}

int PhoneTransition::next_delay_ms(double duration_ms, double elapsed_ms) {
  // Rounded up so that the last timer is not set to fire before the end: 3.2 ms left asks for 4,
  // capped at FRAME_MS. The floor of 1 keeps the wait positive.
  const double remaining = std::ceil(duration_ms - elapsed_ms);
  return static_cast<int>(std::min<double>(FRAME_MS, std::max(1.0, remaining)));
}

void PhoneTransition::start(const core::Json& from, const core::Json& to) {
  // Both records are read before cancel(), so a bad one throws and leaves a running transition
  // untouched.
  const platform::Rect start = rectangle(from);
  const platform::Rect target = rectangle(to);
  cancel();
  start_ = start;
  target_ = target;
  started_at_ = clock_.monotonic_seconds();
  running_ = true;
  tick(generation_);
}

void PhoneTransition::start(const platform::Rect& from, const platform::Rect& to) {
  start(rect_to_json(from), rect_to_json(to));
}

void PhoneTransition::cancel() {
  // Raising the count makes any tick of the old run return at its first test, even if its timer
  // can't be cancelled.
  ++generation_;
  running_ = false;
  if (const auto pending = std::exchange(after_id_, std::nullopt)) {
    try {
      interp_.after_cancel(*pending);
    } catch (const std::exception&) {
      // The frame then fires stale and does nothing.
    }
  }
}

void PhoneTransition::tick(unsigned long long generation) {
  if (generation != generation_ || !running_) return;
  after_id_.reset();
  // A clock that stepped back counts as no time passed, which keeps progress within 0 to 1.
  const double elapsed_ms = std::max(0.0, (clock_.monotonic_seconds() - started_at_) * 1000.0);
  const double progress = std::min(1.0, elapsed_ms / duration_ms_);
  const double eased = ease(progress);
  // The last frame is the target itself, so no rounding can leave it a pixel off.
  const platform::Rect frame =
      progress >= 1.0
          ? target_
          : platform::Rect{mix(start_.x, target_.x, eased), mix(start_.y, target_.y, eased),
                           mix(start_.width, target_.width, eased),
                           mix(start_.height, target_.height, eased)};
  on_frame_(frame, eased);
  if (generation != generation_ || !running_) return;  // the callback cancelled or restarted
  if (progress >= 1.0) {
    // Cleared before the callback, which may start the next transition; nothing after it touches
    // the state.
    running_ = false;
    if (on_complete_) on_complete_();
    return;
  }
  after_id_ = interp_.after(next_delay_ms(duration_ms_, elapsed_ms),
                            [this, generation] { tick(generation); });
}

}  // namespace wendral::phone
