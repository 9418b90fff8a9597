// The hand-over of player snapshots from the snapshot client's decoder thread to the Tk thread.
// The decoder turns each snapshot into what the interface shows (the players, the server time,
// the time of receipt, the game clock and the weather) and leaves it in a one-item inbox, where
// only the newest waits; the host takes it on its next tick. Status texts of the client travel
// the same way. Every feed (one snapshot client) has a number: whatever an earlier feed still
// delivers after a newer one began is dropped, so two clients never feed one inbox.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "api/player_records.h"
#include "api/snapshot_freshness.h"
#include "api/weather_data.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::app {

// One applied snapshot, built on the decoder thread and owned by the Tk thread once taken.
struct SnapshotItem {
  api::PlayerMap players;
  std::optional<double> server_time;  // the snapshot's timestampUnix when a finite number
  double received = 0.0;              // monotonic seconds
  std::optional<std::string> game_time;
  std::optional<api::WeatherReading> weather;
};

// The tracked player's squad as the last snapshot (or the account) told it.
struct SquadReference {
  std::string tracked_id;
  std::optional<std::string> squad_id;
  bool operator==(const SquadReference&) const = default;
};

class LiveFeed {
 public:
  using Feed = std::uint64_t;

  explicit LiveFeed(const core::Clock& clock) : clock_(clock) {}
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // ---- Tk thread ----
  // The account whose snapshots are wanted; none ignores every snapshot.
  void set_account(std::optional<std::string> tracked_id, std::optional<SquadReference> squad);
  std::optional<SquadReference> squad_reference() const;
  // Starts a new feed: what earlier feeds left or still send is dropped.
  Feed begin_feed();
  std::optional<SnapshotItem> take_snapshot();
  std::optional<std::string> take_status();
  // While the live messaging service runs, squadmates come from it: snapshots then give only
  // the tracked player's record, with its squad eligibility.
  void set_messaging_live(bool live);

  // ---- Any thread ----
  // Builds the item of `snapshot` and makes it the waiting one, unless `feed` is no longer the
  // current feed or no account is set. Parsing happens here, off the Tk thread.
  void submit(Feed feed, const core::Json& snapshot);
  // Keeps the newest status text of the current feed.
  void post_status(Feed feed, std::string text);

 private:
  const core::Clock& clock_;
  mutable std::mutex mutex_;
  Feed feed_ = 0;
  std::optional<std::string> tracked_id_;
  std::optional<SquadReference> squad_;
  bool messaging_live_ = false;
  std::optional<SnapshotItem> inbox_;
  std::optional<std::string> status_;
  // Used by the decoder alone; the lock serialises a retiring client's last call with the next.
  std::mutex clock_mutex_;
  api::SnapshotClock snapshot_clock_;
};

// Builds the item of one snapshot for `tracked_id` (the interpretation step of submit, without
// the hand-over). `squad` is read and replaced by the tracked player's squad reference.
SnapshotItem build_snapshot_item(const core::Json& snapshot, const std::string& tracked_id,
                                 std::optional<SquadReference>& squad, double monotonic,
                                 api::SnapshotClock& snapshot_clock, bool messaging_live = false);

}  // namespace wendral::app
