/*
 * Times a race attempt from plain numbers passed in by the caller. A countdown first turns
 * presence inside the start gate into 3, 2, 1 and GO; a run then takes position samples and moves
 * a target index along the course until the last gate fixes the finish time. Durations come from
 * the monotonic clock, and the wall start is used to date the finish body.
 */
#include "races/race_session.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "races/race_client.h"

namespace wendral::races {
namespace {

constexpr double COUNTDOWN_SECONDS = 3.0;
// A step longer than this in time or distance is a jump (a teleport, a lost feed), not a drive
// through a gate.
constexpr double CONTINUITY_SECONDS = 5.0;
constexpr double CONTINUITY_UNITS = 100'000.0;

double radius(const core::Json& gate) { return gate.at("radius").get<double>(); }

}  // namespace

std::string countdown_text(int value) { return value == GO ? "GO" : std::to_string(value); }

std::optional<int> RaceCountdown::update(bool inside, double now) {
  if (started_) return std::nullopt;
  if (!inside) {
    deadline_.reset();
    value_.reset();
    return std::nullopt;
  }
  // Set on the first call inside and then kept, so later calls count down to the same moment:
  // entering at 10.0 gives a deadline of 13.0, shows 2 at 11.5 and GO from 13.0.
  if (!deadline_) deadline_ = now + COUNTDOWN_SECONDS;
  int candidate = GO;
  if (now < *deadline_) {
    candidate = std::clamp(static_cast<int>(std::ceil(*deadline_ - now)), 1, 3);
  }
  if (candidate == value_) return std::nullopt;
  value_ = candidate;
  started_ = candidate == GO;
  return candidate;
}

double distance(const Position& point, const core::Json& gate) {
  return std::hypot(point.x - gate.at("x").get<double>(), point.y - gate.at("y").get<double>());
}

// Projects the gate centre onto the segment and measures from the nearest point, so a fast player
// whose samples fall on either side of a gate still hits it.
bool intersects(const Position& a, const Position& b, const core::Json& gate) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = dx * dx + dy * dy;
  double fraction = 0.0;
  if (length != 0.0) {
    fraction = ((gate.at("x").get<double>() - a.x) * dx + (gate.at("y").get<double>() - a.y) * dy) /
               length;
    // Keeps the nearest point on the segment; otherwise a gate beyond either end of the step would
    // count.
    fraction = std::clamp(fraction, 0.0, 1.0);
  }
  return distance({a.x + fraction * dx, a.y + fraction * dy}, gate) <= radius(gate);
}

RaceRun::RaceRun(const core::Json& course, double monotonic, double wall)
    : points_(course_points(course)),
      circuit_(course.is_object() && course.value("type", core::Json()) == "circuit"),
      started_(monotonic),
      wall_(wall) {
  if (circuit_) {
    const auto found = course.find("laps");
    if (found == course.end()) {
      laps_ = 1;
    } else if (found->is_number_integer()) {
      laps_ = found->get<int>();
    } else if (found->is_number_float() && std::isfinite(found->get<double>())) {
      laps_ = static_cast<int>(found->get<double>());
    } else {
      throw core::ValueError("The race has no whole number of laps.");
    }
  }
}

const core::Json* RaceRun::gate() const {
  if (finished_) return nullptr;
  return &points_[next_];
}

bool RaceRun::sample(double x, double y, std::optional<double> source, double now) {
  // Samples must be strictly newer by observation time, so the same position seen on several ticks
  // counts once.
  if (finished_ || !source || (last_sample_ && *source <= *last_sample_)) return false;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(*source) || !std::isfinite(now))
    return false;
  const Position point{x, y};
  const std::optional<Position> previous = previous_;
  const std::optional<double> received = last_received_;
  previous_ = point;
  last_received_ = now;
  last_sample_ = source;

  const core::Json& target = points_[next_];
  const bool continuous = previous && received && now - *received <= CONTINUITY_SECONDS &&
                          std::hypot(point.x - previous->x, point.y - previous->y) <=
                              CONTINUITY_UNITS;
  const bool inside = distance(point, target) <= radius(target);
  const bool hit = inside || (continuous && intersects(*previous, point, target));
  // A gate that already held the player when it became the target must be left first; the sample
  // that leaves it arms the gate and does not count.
  if (!armed_) {
    if (!inside) armed_ = true;
    return false;
  }
  if (!hit) return false;

  const std::size_t last = points_.size() - 1;
  // Gate 0 closes a lap: with gates 0 to 2 and two laps the order is 1, 2, 0, 1, 2, 0, and the
  // second 0 finishes.
  if (circuit_ && next_ == 0) {
    if (lap_ >= laps_) {
      finished_ = now;
    } else {
      ++lap_;
      next_ = 1;
    }
  } else if (next_ == last) {
    if (circuit_) {
      next_ = 0;
    } else {
      finished_ = now;
    }
  } else {
    ++next_;
  }
  if (!finished_) {
    const core::Json& upcoming = points_[next_];
    armed_ = distance(point, upcoming) > radius(upcoming);
  }
  return true;
}

double RaceRun::elapsed(double now) const {
  return std::max(0.0, finished_.value_or(now) - started_);
}

core::Json RaceRun::finish_body() const {
  if (!finished_) throw core::ValueError("The course is not finished.");
  return core::Json{{"started_at", utc_time(wall_)},
                    {"finished_at", utc_time(wall_ + elapsed(*finished_))}};
}

}  // namespace wendral::races
