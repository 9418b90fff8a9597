// Injectable clocks. Every timer rule takes a Clock so that tests can drive time by hand.
#pragma once

#include <chrono>
#include <mutex>

namespace wendral::core {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the Unix epoch (wall clock; can jump).
  virtual double wall_seconds() const = 0;
  // Seconds on a monotonic clock with an arbitrary origin (never jumps backwards).
  virtual double monotonic_seconds() const = 0;
  // Blocks for `seconds` of this clock's monotonic time (a fake clock advances instead).
  virtual void sleep_seconds(double seconds) const = 0;
};

class SystemClock final : public Clock {
 public:
  double wall_seconds() const override;
  double monotonic_seconds() const override;
  void sleep_seconds(double seconds) const override;
};

// The process-wide real clock, for code that is given no other. It lives as long as the process,
// so a worker may hold it by pointer (the journals do); a test's fake clock must likewise outlive
// the workers its test starts.
const Clock& system_clock();

// Seconds of CPU time the calling thread has used, user and kernel; for telling a step's own
// work from its waits.
double thread_cpu_seconds();

// A clock that moves only when told to; sleeping advances it at once. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(double wall_seconds = 1'700'000'000.0, double monotonic_seconds = 1000.0);
  double wall_seconds() const override;
  double monotonic_seconds() const override;
  void sleep_seconds(double seconds) const override;
  void advance(double seconds);
  void set_wall(double wall_seconds);
  // Total time slept through sleep_seconds, to check waits.
  double slept_seconds() const;

 private:
  mutable std::mutex mutex_;
  mutable double wall_;
  mutable double monotonic_;
  mutable double slept_ = 0.0;
};

}  // namespace wendral::core
