/*
 * Reads real time from the standard library and CPU time from the system, and keeps a simulated
 * time for tests. The fake clock holds its wall time, monotonic time and slept total under one
 * mutex, so a sleep moves all three as one step for other threads.
 */
#include "core/clock.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <ctime>
#endif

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
  // Zero and negative waits return at once.
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

const Clock& system_clock() {
  // Never destroyed: a detached worker (the messaging service's) may still read the clock while
  // the process ends and static objects go.
  static const SystemClock* const clock = new SystemClock();
  return *clock;
}

double thread_cpu_seconds() {
#if defined(_WIN32)
  FILETIME created{}, ended{}, kernel{}, user{};
  // A failed query reads as zero CPU time, here and in the other branch.
  if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& time) {
    // FILETIME splits a 64-bit count into two 32-bit halves; the high one must be widened before
    // the shift.
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns units
#else
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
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
  // A wait that is not positive must not turn either time back or shrink the slept total.
  if (seconds <= 0) return;
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  monotonic_ += seconds;
  slept_ += seconds;
}

// Unlike a sleep, this leaves the slept total alone, so that total counts only waits of the code
// under test.
void FakeClock::advance(double seconds) {
  std::lock_guard lock(mutex_);
  wall_ += seconds;
  monotonic_ += seconds;
}

void FakeClock::set_wall(double wall_seconds) {
  std::lock_guard lock(mutex_);
  // The monotonic time stays put, which is how a test imitates a wall clock jump.
  wall_ = wall_seconds;
}

double FakeClock::slept_seconds() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace wendral::core
