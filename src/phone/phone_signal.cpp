/*
 * Turns the age of a position into lit bars, a text read-out and a time-weighted mean, which
 * starts afresh whenever a sample would light no bar.
 */
#include "phone/phone_signal.h"

#include <algorithm>
#include <cmath>

#include "core/numbers.h"

namespace wendral::phone {
namespace {

bool known(std::optional<double> age) { return age.has_value() && std::isfinite(*age); }

}  // namespace

int signal_bars(bool connected, std::optional<double> age) {
  if (!connected || !known(age) || *age < 0 || *age >= SIGNAL_CUTOFF_SECONDS) return 0;
  if (*age <= 0.25) return 4;
  if (*age <= 0.75) return 3;
  if (*age <= 1.5) return 2;
  return 1;
}

std::string age_label(std::optional<double> age) {
  if (!known(age) || *age < 0) return "Age unknown";
  return core::grouped_text(*age * 1000.0, 0) + " ms";
}

std::optional<double> SignalAverage::update(bool connected, std::optional<double> age) {
  const double now = clock_->monotonic_seconds();
  if (signal_bars(connected, age) == 0) {
    intervals_.clear();
    previous_.reset();
    return std::nullopt;
  }
  if (previous_) {
    // A clock that stepped back, or a gap as long as the window, makes the history useless. A
    // second call at the same stamp adds no interval, so the total duration divided by below is
    // above zero.
    if (now < previous_->stamp || now - previous_->stamp >= SIGNAL_WINDOW_SECONDS) {
      intervals_.clear();
    } else if (now > previous_->stamp) {
      // The age reported last time held from that call until now.
      intervals_.push_back({previous_->stamp, now, previous_->age});
    }
  }
  previous_ = Sample{now, *age};

  const double cutoff = now - SIGNAL_WINDOW_SECONDS;
  while (!intervals_.empty() && intervals_.front().end <= cutoff) intervals_.pop_front();
  if (intervals_.empty()) return age;

  double duration = 0.0;
  double total = 0.0;
  for (const Interval& interval : intervals_) {
    // An interval that began before the window counts only with its part inside. Age 1.0 held for
    // 3 s and then 2.0 for 1 s gives (3 + 2) / 4 = 1.25.
    const double elapsed = interval.end - std::max(interval.start, cutoff);
    duration += elapsed;
    total += interval.value * elapsed;
  }
  return total / duration;
}

}  // namespace wendral::phone
