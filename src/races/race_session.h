// Local timing of a race attempt: the start countdown, the gate tests and the run that turns
// position samples into gate crossings, laps and a finish on the monotonic clock. Plain
// computation: no clock, no thread, no I/O; every time comes in as an argument. Crossings are
// judged only here, and the finish body is all that leaves it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::races {

// The countdown value that starts the run; the others are 3, 2 and 1.
inline constexpr int GO = 0;
// "GO" or the number of seconds left.
std::string countdown_text(int value);

// Only continuous presence inside the start gate can reach GO.
class RaceCountdown {
 public:
  // The value to show and announce (3, 2, 1 or GO) when it changed on this call.
  std::optional<int> update(bool inside, double now);

  std::optional<double> deadline() const { return deadline_; }
  std::optional<int> value() const { return value_; }
  bool started() const { return started_; }

 private:
  std::optional<double> deadline_;
  std::optional<int> value_;
  bool started_ = false;
};

struct Position {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const Position&) const = default;
};

// Straight distance from `point` to the centre of `gate` ({"x", "y", ...}).
double distance(const Position& point, const core::Json& gate);
// Whether the segment from `a` to `b` passes within the gate's radius.
bool intersects(const Position& a, const Position& b, const core::Json& gate);

class RaceRun {
 public:
  // `course` is a race record; `monotonic` and `wall` are the start on both clocks. Throws the
  // RaceError of course_points, or core::ValueError for a circuit without whole laps.
  RaceRun(const core::Json& course, double monotonic, double wall);

  // The gate to cross next; none once finished.
  const core::Json* gate() const;
  // True when this sample advanced the run. `source` is the observation time of the position.
  bool sample(double x, double y, std::optional<double> source, double now);
  // Run time in seconds, fixed at the finish, never negative.
  double elapsed(double now) const;
  // {"started_at", "finished_at"}; core::ValueError "The course is not finished." before.
  core::Json finish_body() const;

  const core::Json& points() const { return points_; }
  bool circuit() const { return circuit_; }
  int laps() const { return laps_; }
  double started() const { return started_; }
  double wall() const { return wall_; }
  int lap() const { return lap_; }
  std::size_t next() const { return next_; }
  std::optional<double> finished() const { return finished_; }
  bool armed() const { return armed_; }

 private:
  core::Json points_;
  bool circuit_ = false;
  int laps_ = 1;
  double started_ = 0.0;
  double wall_ = 0.0;
  int lap_ = 1;
  std::size_t next_ = 1;
  std::optional<Position> previous_;
  std::optional<double> last_sample_;
  std::optional<double> last_received_;
  std::optional<double> finished_;
  bool armed_ = true;
};

}  // namespace wendral::races
