// Signal bars of the status bar. They never measure a network: they show how fresh the tracked
// player's last known position is (its age in seconds). No Tk, no I/O.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "core/clock.h"

namespace wendral::phone {

// An age of 12 s or more counts as no signal.
inline constexpr double SIGNAL_CUTOFF_SECONDS = 12.0;
// The averaged age covers this much clock time.
inline constexpr double SIGNAL_WINDOW_SECONDS = 5.0;

// 0 to 4 lit bars. An absent, non-finite or negative age, a disconnected feed or an age of 12 s
// or more gives 0; the thresholds 0.25, 0.75 and 1.5 s are inclusive.
int signal_bars(bool connected, std::optional<double> age);

// The debug read-out: "1,234 ms" (half to even), or "Age unknown".
std::string age_label(std::optional<double> age);

// Time-weighted mean of the reported position age over the last five seconds of clock time, so the
// result does not depend on how often the status bar refreshes.
class SignalAverage {
 public:
  explicit SignalAverage(const core::Clock& clock = core::system_clock()) : clock_(&clock) {}

  // Feeds one sample and returns the age to display, or nothing when the sample gives no signal
  // (which also forgets the history).
  std::optional<double> update(bool connected, std::optional<double> age);

 private:
  struct Interval {
    double start;
    double end;
    double value;
  };
  struct Sample {
    double stamp;
    double age;
  };

  const core::Clock* clock_;
  std::deque<Interval> intervals_;
  std::optional<Sample> previous_;
};

}  // namespace wendral::phone
