// Reduce snapshots to the tracked player and eligible squad map markers.
//
// A record is a small value built for each snapshot; it never keeps the inventory or the source
// entry. Records are never changed after they are handed to the interface thread, only replaced.
// Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/phone_inventory.h"
#include "core/json_text.h"

namespace wendral::api {

// Three states for navigation: squad ID, confirmed no squad, or unknown. A missing rank, delayed
// locations and incomplete lookups must not be treated as leaving a squad; the hint never
// authorizes a banking operation.
struct SquadNavigation {
  enum class State { unknown, no_squad, squad };
  State state = State::unknown;
  std::string squad_id;  // a positive ID in decimal, for State::squad only

  static SquadNavigation unknown() { return {}; }
  static SquadNavigation no_squad() { return {State::no_squad, {}}; }
  static SquadNavigation squad(std::string id) { return {State::squad, std::move(id)}; }
  bool operator==(const SquadNavigation&) const = default;
};

// When the sources observed the tracked player's readings, and until when they are current.
// Observations are server Unix seconds; deadlines are local monotonic seconds.
struct Freshness {
  std::optional<double> position_observed;
  double position_deadline = 0.0;
  std::optional<double> inventory_observed;
  double inventory_deadline = 0.0;
  bool operator==(const Freshness&) const = default;
};

struct PlayerRecord {
  std::optional<std::string> squad_id;  // while squad_readable
  std::optional<int> squad_rank;        // 1..4, while squad_readable
  bool squad_readable = false;
  SquadNavigation squad_navigation;
  double x = 0.0;  // world units
  double y = 0.0;
  double yaw = 0.0;  // degrees as sent, not normalised
  bool yaw_readable = false;
  std::string name;
  core::Json alive;  // the entry's isAlive as sent; null when absent
  bool mounted = false;
  bool mounted_readable = false;
  std::string vehicle_kind = "car";
  // Flight state of a mounted plane whose position came from the plane itself.
  std::optional<double> z;
  std::optional<double> pitch;  // degrees in [-180, 180)
  std::optional<double> roll;   // degrees in [-180, 180)
  bool attitude_readable = false;
  std::optional<std::string> vehicle_id;
  bool phone_on = false;
  bool is_squadmate = false;
  PhoneState phone_state = PhoneState::no_phone;
  std::optional<double> phone_battery_percent;

  // Only on the tracked player's record, added after parse_players.
  std::optional<bool> squad_eligible;  // set by the host while messaging is enabled
  std::optional<Freshness> freshness;  // set by attach_freshness
  std::optional<bool> position_current;

  bool operator==(const PlayerRecord&) const = default;
};

// User-ID text -> record, in insertion order. Replacing a record keeps the key's first place.
class PlayerMap {
 public:
  using Entry = std::pair<std::string, PlayerRecord>;

  const PlayerRecord* find(std::string_view user_id) const;
  void insert_or_replace(std::string user_id, PlayerRecord record);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  bool operator==(const PlayerMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// Return player markers, with online powered-phone squadmates when tracking. With a tracked ID the
// tracked player comes first and stays present with phone_on false; other players need an exactly
// true online state, the same valid squad ID and their own active phone. Without a tracked ID
// every player is parsed. A snapshot that is not an object, or whose players is not a list, gives
// an empty map.
PlayerMap parse_players(const core::Json& snapshot,
                        const std::optional<std::string>& tracked_id = std::nullopt);

// Personal stream squad metadata refreshes the authenticated profile's squad: the squad identity
// of the tracked user's last entry, none for no usable squad, or `previous` when the snapshot
// does not say.
std::optional<std::string> squad_reference(
    const core::Json& snapshot, const std::optional<std::string>& tracked_id,
    const std::optional<std::string>& previous = std::nullopt);

// The entry's squad identity, used only when its lookup is unambiguous: integers in decimal,
// decimal integer text in canonical form, other text stripped; none otherwise.
std::optional<std::string> entry_squad_id(const core::Json& player);

// The navigation hint of an entry.
SquadNavigation entry_squad_navigation(const core::Json& player);

// The record of one entry, or none (no user ID, logged out, no usable location, or a squadmate
// without an active phone).
enum class Admission { player, squadmate };
std::optional<PlayerRecord> player_record(const core::Json& player,
                                          Admission admission = Admission::player);

}  // namespace wendral::api
