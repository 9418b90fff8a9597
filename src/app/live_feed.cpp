/*
 * Turns raw snapshots into finished items and passes them between threads. submit works in three
 * steps: it copies the account, squad and messaging switch under mutex_, builds the item with that
 * lock released, then locks again and stores the result only if feed and account still match.
 * build_snapshot_item keeps no state itself; the squad reference and snapshot clock its caller
 * lends it carry over from one snapshot to the next.
 */
#include "app/live_feed.h"

#include <cmath>
#include <utility>

#include "api/game_time.h"

namespace wendral::app {
namespace {

// The user ID of a raw entry as text, the way the player records compare it.
std::optional<std::string> entry_user_id(const core::Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto it = entry.find("userId");
  if (it == entry.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  // An integer's dump is its plain digits, so 42 and "42" name the same player; a fractional type
  // such as 42.0 gives no ID and matches nobody.
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  return std::nullopt;
}

// The tracked player's last entry in the snapshot, an empty object when there is none.
core::Json source_entry(const core::Json& snapshot, const std::string& tracked_id) {
  const auto players = snapshot.find("players");
  if (players == snapshot.end() || !players->is_array()) return core::Json::object();
  for (auto it = players->rbegin(); it != players->rend(); ++it) {
    if (entry_user_id(*it) == tracked_id) return *it;
  }
  return core::Json::object();
}

std::optional<double> server_time(const core::Json& snapshot) {
  const auto it = snapshot.find("timestampUnix");
  if (it == snapshot.end() || !it->is_number() || it->is_boolean()) return std::nullopt;
  const double value = it->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

}  // namespace

SnapshotItem build_snapshot_item(const core::Json& snapshot, const std::string& tracked_id,
                                 std::optional<SquadReference>& squad, double monotonic,
                                 api::SnapshotClock& snapshot_clock, bool messaging_live) {
  // Read before squad is overwritten below, and passed on only if it belongs to this account, so a
  // former account's squad is not carried over.
  const std::optional<std::string> previous =
      squad && squad->tracked_id == tracked_id ? squad->squad_id : std::nullopt;
  squad = SquadReference{tracked_id, api::squad_reference(snapshot, tracked_id, previous)};

  SnapshotItem item;
  if (messaging_live) {
    // Only the tracked player's own entries; squadmates come from the messaging service.
    core::Json own = core::Json::array();
    if (const auto players = snapshot.find("players");
        players != snapshot.end() && players->is_array()) {
      for (const auto& entry : *players) {
        if (entry.is_object() && entry_user_id(entry) == tracked_id) own.push_back(entry);
      }
    }
    item.players = api::parse_players(core::Json{{"players", own}}, tracked_id);
    if (const api::PlayerRecord* record = item.players.find(tracked_id)) {
      api::PlayerRecord copy = *record;
      // With duplicate entries the last one decides, as in source_entry. Only a JSON true counts
      // as logged in: a missing field, null or 1 leaves the player ineligible, as does a phone
      // that is off.
      const auto logged_in = own.empty() ? core::Json() : own.back().value("isLoggedIn", core::Json());
      copy.squad_eligible = logged_in.is_boolean() && logged_in.get<bool>() && copy.phone_on;
      item.players.insert_or_replace(tracked_id, std::move(copy));
    }
  } else {
    item.players = api::parse_players(snapshot, tracked_id);
  }
  // Deadlines only when the snapshot dates its readings (or messaging runs); an undated record
  // never lapses.
  const bool dated = messaging_live ||
                     (snapshot.is_object() && (snapshot.contains("positionTimestampUnixMs") ||
                                               snapshot.contains("inventoryTimestampUnixMs")));
  if (const api::PlayerRecord* record = item.players.find(tracked_id); record != nullptr && dated) {
    item.players.insert_or_replace(
        tracked_id, api::attach_freshness(*record, snapshot, source_entry(snapshot, tracked_id),
                                          monotonic, &snapshot_clock));
  }
  item.server_time = server_time(snapshot);
  item.received = monotonic;
  item.game_time = api::read_game_time(snapshot);
  item.weather = api::read_weather(snapshot);
  return item;
}

void LiveFeed::set_account(std::optional<std::string> tracked_id,
                           std::optional<SquadReference> squad) {
  std::lock_guard lock(mutex_);
  tracked_id_ = std::move(tracked_id);
  squad_ = std::move(squad);
}

std::optional<SquadReference> LiveFeed::squad_reference() const {
  std::lock_guard lock(mutex_);
  return squad_;
}

// Emptying both slots and raising the number under one lock leaves no gap for a late delivery:
// once feed 2 begins, a call carrying 1 fails the comparison. The first feed is 1.
LiveFeed::Feed LiveFeed::begin_feed() {
  std::lock_guard lock(mutex_);
  inbox_.reset();
  status_.reset();
  return ++feed_;
}

std::optional<SnapshotItem> LiveFeed::take_snapshot() {
  std::lock_guard lock(mutex_);
  // The exchange empties the slot; a plain move would leave the optional engaged, and the next
  // tick would take a moved-from item.
  return std::exchange(inbox_, std::nullopt);
}

std::optional<std::string> LiveFeed::take_status() {
  std::lock_guard lock(mutex_);
  return std::exchange(status_, std::nullopt);
}

void LiveFeed::submit(Feed feed, const core::Json& snapshot) {
  std::optional<std::string> tracked_id;
  std::optional<SquadReference> squad;
  bool messaging_live = false;
  {
    std::lock_guard lock(mutex_);
    if (feed != feed_) return;
    tracked_id = tracked_id_;
    squad = squad_;
    messaging_live = messaging_live_;
  }
  if (!tracked_id || tracked_id->empty()) return;
  SnapshotItem item;
  {
    // mutex_ is free here, so the Tk thread does not wait for parsing. The time is read inside
    // this lock, so snapshot_clock_ gets its times in order even when two clients overlap.
    std::lock_guard clock_lock(clock_mutex_);
    item = build_snapshot_item(snapshot, *tracked_id, squad, clock_.monotonic_seconds(),
                               snapshot_clock_, messaging_live);
  }
  std::lock_guard lock(mutex_);
  // The account or the feed may have changed while the snapshot was parsed.
  if (feed != feed_ || tracked_id_ != tracked_id) return;
  // Squad and item are stored together, after the check: a snapshot of account A that finishes
  // after a switch to B must not replace B's squad.
  squad_ = std::move(squad);
  inbox_ = std::move(item);
}

// submit reads this switch once at its start, so a change applies from the next snapshot
// submitted.
void LiveFeed::set_messaging_live(bool live) {
  std::lock_guard lock(mutex_);
  messaging_live_ = live;
}

void LiveFeed::post_status(Feed feed, std::string text) {
  std::lock_guard lock(mutex_);
  // Unlike a snapshot, a status needs no account, only the current feed number.
  if (feed == feed_) status_ = std::move(text);
}

}  // namespace wendral::app
