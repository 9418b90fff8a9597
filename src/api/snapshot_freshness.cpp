#include "api/snapshot_freshness.h"

#include <algorithm>
#include <cmath>

#include "api/snapshot_values.h"

namespace wendral::api {
namespace {

bool valid_seconds(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

bool valid_time(const core::Json& value) {
  const auto number = snapshot_values::finite_number(value);
  return number && *number > 0.0;
}

std::optional<double> SnapshotClock::observe(const core::Json& timestamp, double monotonic) {
  if (!valid_time(timestamp)) return std::nullopt;
  return observe(timestamp.get<double>(), monotonic);
}

std::optional<double> SnapshotClock::observe(double timestamp, double monotonic) {
  if (!valid_seconds(timestamp)) return std::nullopt;
  const double candidate = server_ ? *server_ + std::max(0.0, monotonic - *received_) : timestamp;
  server_ = std::max(candidate, timestamp);
  received_ = monotonic;
  return server_;
}

std::optional<double> observed_time(const core::Json& payload, const core::Json& source,
                                    const char* field, double fallback, double now) {
  std::optional<double> value;
  double divisor = 1000.0;
  if (snapshot_values::has_member(source, field)) {
    value = snapshot_values::finite_number(source[field]);
  } else if (snapshot_values::has_member(payload, field)) {
    value = snapshot_values::finite_number(payload[field]);
  } else {
    value = std::isfinite(fallback) ? std::optional<double>(fallback) : std::nullopt;
    divisor = 1.0;
  }
  if (!value) return std::nullopt;
  const double seconds = *value / divisor;
  if (seconds > 0.0 && seconds <= now + MAX_CLOCK_SKEW) return seconds;
  return std::nullopt;
}

PlayerRecord attach_freshness(const PlayerRecord& record, const core::Json& snapshot,
                              const core::Json& player, double monotonic, SnapshotClock* clock) {
  const core::Json& stamp_value = snapshot_values::member(snapshot, "timestampUnix");
  const std::optional<double> stamp =
      valid_time(stamp_value) ? std::optional<double>(stamp_value.get<double>()) : std::nullopt;

  std::optional<double> position_observed;
  std::optional<double> inventory_observed;
  std::optional<double> server_now;
  if (stamp) {
    position_observed = observed_time(snapshot, player, "positionTimestampUnixMs", *stamp, *stamp);
    inventory_observed =
        observed_time(snapshot, player, "inventoryTimestampUnixMs", *stamp, *stamp);
    double reference = *stamp;
    if (position_observed) reference = std::max(reference, *position_observed);
    if (inventory_observed) reference = std::max(reference, *inventory_observed);
    SnapshotClock fresh;
    server_now = (clock ? *clock : fresh).observe(reference, monotonic);
  }
  if (snapshot_values::exactly_false(snapshot_values::member(player, "positionReadable"))) {
    position_observed.reset();
  }

  const auto deadline = [&](const std::optional<double>& observed) {
    // The age at receipt on the server's scale is subtracted, so a repeat never extends a life.
    if (!observed || !server_now) return monotonic - 1.0;
    return monotonic + MAX_AGE - (*server_now - *observed);
  };
  PlayerRecord dated = record;
  dated.freshness = Freshness{position_observed, deadline(position_observed), inventory_observed,
                              deadline(inventory_observed)};
  if (auto expired = expire_freshness(dated, monotonic)) return std::move(*expired);
  return dated;
}

PlayerRecord attach_freshness(const PlayerRecord& record, const core::Json& snapshot,
                              const core::Json& player, const core::Clock& monotonic_clock,
                              SnapshotClock* clock) {
  return attach_freshness(record, snapshot, player, monotonic_clock.monotonic_seconds(), clock);
}

std::optional<double> position_age(const PlayerRecord& record, double monotonic) {
  if (!record.freshness || !record.freshness->position_observed) return std::nullopt;
  return std::max(0.0, monotonic - record.freshness->position_deadline + MAX_AGE);
}

std::optional<double> position_age(const PlayerRecord& record, const core::Clock& clock) {
  return position_age(record, clock.monotonic_seconds());
}

std::optional<PlayerRecord> expire_freshness(const PlayerRecord& record, double monotonic) {
  if (!record.freshness) return std::nullopt;
  const bool position = monotonic <= record.freshness->position_deadline;
  const bool inventory = monotonic <= record.freshness->inventory_deadline;
  const bool unchanged =
      record.position_current == position &&
      (inventory || (!record.phone_on && record.phone_state == PhoneState::phone_unknown &&
                     !record.phone_battery_percent && record.squad_eligible == false));
  if (unchanged) return std::nullopt;
  PlayerRecord expired = record;
  expired.position_current = position;
  if (!inventory) {
    expired.phone_on = false;
    expired.phone_state = PhoneState::phone_unknown;
    expired.phone_battery_percent.reset();
    expired.squad_eligible = false;
  }
  return expired;
}

std::optional<PlayerRecord> expire_freshness(const PlayerRecord& record, const core::Clock& clock) {
  return expire_freshness(record, clock.monotonic_seconds());
}

}  // namespace wendral::api
