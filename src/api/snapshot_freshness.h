// Independent source ages; receiving a cached snapshot never renews telemetry.
//
// Ages are measured from the moment a source observed a reading, on the server's time scale;
// between snapshots that scale is advanced by the local monotonic clock, never by the PC's wall
// clock. No I/O, no threads, no state apart from the SnapshotClock its caller owns.
#pragma once

#include <optional>
#include <string_view>

#include "api/player_records.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::api {

// How long a position or inventory reading stays current after its source observed it.
inline constexpr double MAX_AGE = 12.0;
// How far a per-source observation may lie after the snapshot's own time and still be accepted.
inline constexpr double MAX_CLOCK_SKEW = 5.0;

// Advance server time using elapsed time, never the PC's wall clock. Repeated or older snapshots
// cannot move the clock backwards and make cached inventory fresh again. One instance serves the
// whole run; only the snapshot decoder thread observes it.
class SnapshotClock {
 public:
  // The server time after observing `timestamp` (Unix seconds) received at `monotonic`; none, and
  // no change, when the timestamp is not a valid time.
  std::optional<double> observe(const core::Json& timestamp, double monotonic);
  std::optional<double> observe(double timestamp, double monotonic);

  std::optional<double> server() const { return server_; }
  std::optional<double> received() const { return received_; }

 private:
  std::optional<double> server_;
  std::optional<double> received_;
};

// A finite JSON number above 0 (never a boolean).
bool valid_time(const core::Json& value);

// When the source observed a reading, in Unix seconds: `field` (milliseconds) of `source`, else of
// `payload`, else `fallback` (seconds). A present but unusable value gives none without looking
// further; so does a time more than MAX_CLOCK_SKEW after `now`.
std::optional<double> observed_time(const core::Json& payload, const core::Json& source,
                                    const char* field, double fallback, double now);

// A copy of `record` dated by `snapshot` and the tracked player's own entry `player`, with the
// expiry applied at `monotonic`. Without a clock a fresh one is used for this call alone.
PlayerRecord attach_freshness(const PlayerRecord& record, const core::Json& snapshot,
                              const core::Json& player, double monotonic,
                              SnapshotClock* clock = nullptr);
PlayerRecord attach_freshness(const PlayerRecord& record, const core::Json& snapshot,
                              const core::Json& player, const core::Clock& monotonic_clock,
                              SnapshotClock* clock = nullptr);

// Age from the original monotonic deadline, including the source's age at receipt; never
// negative. None when the record has no observed position.
std::optional<double> position_age(const PlayerRecord& record, double monotonic);
std::optional<double> position_age(const PlayerRecord& record, const core::Clock& clock);

// The record with the expiry applied, or none when nothing would change (the caller keeps its
// record then, so an unchanged record causes no copy and no redraw). A stale position keeps its
// coordinates and only turns position_current false; a stale inventory turns the phone fields to
// "phone_unknown" and squad eligibility off. Nothing is ever turned back to fresh here.
std::optional<PlayerRecord> expire_freshness(const PlayerRecord& record, double monotonic);
std::optional<PlayerRecord> expire_freshness(const PlayerRecord& record, const core::Clock& clock);

}  // namespace wendral::api
