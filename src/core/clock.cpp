#include "core/clock.h"

#include <thread>

namespace wendral::core {

double SystemClock::wall_seconds() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic_seconds() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_seconds(double seconds) const {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const Clock& system_clock() {
  // Never destroyed: a detached worker (the messaging service's) may still read the clock while
  // the process ends and static objects go.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

FakeClock::FakeClock(double wall_seconds, double monotonic_seconds)
    : wall_(wall_seconds), monotonic_(monotonic_seconds) {}

double FakeClock::wall_seconds() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

double FakeClock::monotonic_seconds() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void FakeClock::sleep_seconds(double seconds) const {
  if (seconds <= 0) return;
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  monotonic_ += seconds;
  slept_ += seconds;
}

void FakeClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  monotonic_ += seconds;
}

void FakeClock::set_wall(double wall_seconds) {
  std::lock_guard lock(mutex_);
  wall_ = wall_seconds;
}

double FakeClock::slept_seconds() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace wendral::core
