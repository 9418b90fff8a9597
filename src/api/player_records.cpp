/*
 * Reduces the player entries of a snapshot to map records and squad identities. parse_players
 * picks the entries, and player_record builds a record from each, drawing position from
 * coordinates, attitude from flight_state, phone status from the inventory and squad data from the
 * two entry_squad functions. With a tracked ID, the tracked entry is settled first because its
 * squad decides which others are admitted. squad_reference answers only the squad question and
 * hands back the caller's previous value when the snapshot is silent. Nothing is kept between
 * calls.
 */
#include "api/player_records.h"

#include <cmath>

#include "api/snapshot_values.h"
#include "api/vehicle_types.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

using namespace snapshot_values;

constexpr std::size_t MAX_VEHICLE_NAME_CHARACTERS = 256;

struct Coordinates {
  double x;
  double y;
  double yaw;
  bool yaw_readable;
};

// vehicle_id can be set while attitude_readable is false; z, pitch and roll are set together or
// not at all.
struct FlightState {
  std::optional<double> z;
  std::optional<double> pitch;
  std::optional<double> roll;
  bool attitude_readable = false;
  std::optional<std::string> vehicle_id;
};

bool is_blank(const std::string& text) { return core::strip(text).empty(); }

// Prefer mounted vehicle coordinates, then the resolved player location.
std::optional<Coordinates> coordinates(const core::Json& player) {
  const bool mounted = core::json_truthy(member(player, "mounted"));
  const core::Json& vehicle = member(player, "vehicle");
  static const core::Json none;
  // A vehicle's location counts only while mounted; otherwise the null placeholder fails the
  // object test below and the player's own location is next.
  const core::Json& vehicle_location =
      mounted && vehicle.is_object() ? member(vehicle, "location") : none;
  const core::Json* candidates[] = {&vehicle_location, &member(player, "location"),
                                    &member(player, "characterLocation")};
  for (const core::Json* candidate : candidates) {
    if (!candidate->is_object()) continue;
    static const core::Json empty_rotation = core::Json::object();
    const core::Json& raw_rotation = member(*candidate, "rotation");
    // A falsy rotation, such as null, becomes an empty object, so the position still counts, with
    // yaw 0. A truthy rotation that is not an object rejects the candidate.
    const core::Json& rotation = core::json_truthy(raw_rotation) ? raw_rotation : empty_rotation;
    if (!rotation.is_object()) continue;
    const auto x = to_real(member(*candidate, "x"));
    const auto y = to_real(member(*candidate, "y"));
    // An absent yaw becomes 0, but a present one that does not convert rejects the candidate
    // below. The test also guards rotation["yaw"], which needs an existing key on a const object.
    const bool has_yaw = rotation.contains("yaw");
    const auto yaw = has_yaw ? to_real(rotation["yaw"]) : std::optional<double>(0.0);
    if (!x || !y || !yaw) continue;
    if (!std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*yaw)) continue;
    // While mounted, a yaw from the player's own location is marked unreadable, since it did not
    // come from the vehicle. A defaulted 0 is unreadable too.
    const bool yaw_readable = has_yaw && finite_number(rotation["yaw"]).has_value() &&
                              (!mounted || candidate == &vehicle_location);
    return Coordinates{*x, *y, *yaw, yaw_readable};
  }
  return std::nullopt;
}

// 350 becomes 530 mod 360 - 180 = -10, and 180 becomes 0 - 180 = -180, so the upper bound is
// excluded.
double signed_angle(double degrees) { return floored_mod(degrees + 180.0, 360.0) - 180.0; }

// Retain real mounted-vehicle attitude; never invent missing angles.
FlightState flight_state(const core::Json& player, double x, double y) {
  FlightState state;
  const core::Json& vehicle = member(player, "vehicle");
  // Only an exactly true mounted flag is accepted here, while coordinates and the record's own
  // mounted field take any truthy value.
  if (!exactly_true(member(player, "mounted")) || !vehicle.is_object() ||
      snapshot_vehicle_kind(player) != "plane") {
    return state;
  }
  const core::Json& entity = member(vehicle, "entityId");
  const core::Json& name = member(vehicle, "name");
  // The sources go in order: a positive integer entity ID, non-blank entity text, then the
  // vehicle's name, cut to length. An entity ID of 0 falls through to the name.
  if (entity.is_number_integer() && entity.get<double>() > 0) {
    state.vehicle_id = *user_id_text(entity);
  } else if (entity.is_string() && !is_blank(entity.get_ref<const std::string&>())) {
    state.vehicle_id = entity.get<std::string>();
  } else if (name.is_string() && !is_blank(name.get_ref<const std::string&>())) {
    state.vehicle_id =
        core::cut_code_points(name.get_ref<const std::string&>(), MAX_VEHICLE_NAME_CHARACTERS);
  }
  // The attitude is read only when the record's position came from the plane itself.
  const core::Json& location = member(vehicle, "location");
  const core::Json& raw_x = member(location, "x");
  const core::Json& raw_y = member(location, "y");
  // Exact comparison works because x and y were converted from these same JSON numbers when the
  // plane's location was chosen. Coordinates sent as text fail is_number and leave the attitude
  // unreadable.
  if (!location.is_object() || !raw_x.is_number() || !raw_y.is_number() ||
      raw_x.get<double>() != x || raw_y.get<double>() != y) {
    return state;
  }
  const core::Json& rotation = member(location, "rotation");
  if (!rotation.is_object()) return state;
  const auto z = finite_number(member(location, "z"));
  const auto pitch = finite_number(member(rotation, "pitch"));
  const auto roll = finite_number(member(rotation, "roll"));
  const auto yaw = finite_number(member(rotation, "yaw"));
  // Yaw is not stored here, yet without a readable one the other values do not count either.
  if (!z || !pitch || !roll || !yaw) return state;
  state.z = *z;
  state.pitch = signed_angle(*pitch);
  state.roll = signed_angle(*roll);
  state.attitude_readable = true;
  return state;
}

// The text of an entry's user ID; none when absent or null.
std::optional<std::string> entry_user_id(const core::Json& player) {
  return user_id_text(member(player, "userId"));
}

}  // namespace

// The pointer refers into the entries vector, so a later insert_or_replace may invalidate it; null
// means the ID is absent.
const PlayerRecord* PlayerMap::find(std::string_view user_id) const {
  for (const auto& [key, record] : entries_) {
    if (key == user_id) return &record;
  }
  return nullptr;
}

// Scans for the key before adding, so an ID occurs at most once and find can stop at the first
// match.
void PlayerMap::insert_or_replace(std::string user_id, PlayerRecord record) {
  for (auto& [key, existing] : entries_) {
    if (key == user_id) {
      existing = std::move(record);
      return;
    }
  }
  entries_.emplace_back(std::move(user_id), std::move(record));
}

std::optional<std::string> entry_squad_id(const core::Json& player) {
  const core::Json& squad = member(player, "squad");
  if (!squad.is_object()) return std::nullopt;
  // A flag on either the player or the squad withholds the ID. Only an exact true or false counts,
  // so absent flags let the ID through, unlike in entry_squad_navigation, which demands a
  // completed lookup.
  for (const core::Json* source : {&player, &squad}) {
    if (exactly_true(member(*source, "squadAmbiguous"))) return std::nullopt;
    if (exactly_false(member(*source, "squadLookupComplete"))) return std::nullopt;
  }
  const core::Json& value = member(squad, "squadId");
  if (value.is_number_integer()) return user_id_text(value);
  if (!value.is_string()) return std::nullopt;
  const std::string stripped = core::strip(value.get_ref<const std::string&>());
  if (stripped.empty()) return std::nullopt;
  // The integer 7 and the text " 7 " both end as "7", so entries that send the ID in different
  // types still match in parse_players.
  if (auto canonical = decimal_integer_text(stripped)) return canonical;
  return stripped;
}

SquadNavigation entry_squad_navigation(const core::Json& player) {
  // Having no squad is reported only for a logged-in entry with a completed lookup. An absent
  // squad key means unknown, while a null squad below means no squad.
  if (!exactly_true(member(player, "isLoggedIn")) ||
      !exactly_true(member(player, "squadLookupComplete")) ||
      exactly_true(member(player, "squadAmbiguous")) || !has_member(player, "squad")) {
    return SquadNavigation::unknown();
  }
  const core::Json& squad = member(player, "squad");
  if (squad.is_null()) return SquadNavigation::no_squad();
  if (!squad.is_object() || exactly_true(member(squad, "squadAmbiguous")) ||
      exactly_false(member(squad, "squadLookupComplete"))) {
    return SquadNavigation::unknown();
  }
  const core::Json& value = member(squad, "squadId");
  if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
    return SquadNavigation::no_squad();
  }
  std::optional<std::string> canonical;
  if (value.is_number_integer()) {
    canonical = user_id_text(value);
  } else if (value.is_string()) {
    canonical = decimal_integer_text(value.get<std::string>());
  }
  // Text that is no decimal integer gives unknown here, although entry_squad_id accepts it as an
  // identity.
  if (!canonical) return SquadNavigation::unknown();
  if (canonical->starts_with('-') || *canonical == "0") return SquadNavigation::no_squad();
  return SquadNavigation::squad(std::move(*canonical));
}

std::optional<PlayerRecord> player_record(const core::Json& player, Admission admission) {
  const auto uid = entry_user_id(player);
  // Only an exact false rejects the entry as logged out; an absent flag passes. parse_players asks
  // more of squadmates.
  if (!uid || exactly_false(member(player, "isLoggedIn"))) return std::nullopt;
  const auto position = coordinates(player);
  if (!position) return std::nullopt;
  const PhoneStatus phone = read_phone_status(member(player, "inventoryItems"));
  if (admission == Admission::squadmate && !phone.on()) return std::nullopt;

  const core::Json& rank = member(member(player, "squad"), "rank");
  const auto squad_id = entry_squad_id(player);
  // Squad ID and rank are exposed together or not at all. The range is tested as double before
  // get<int>, so a huge integer cannot narrow into 1..4.
  const bool readable = squad_id && exactly_true(member(player, "isLoggedIn")) &&
                        exactly_true(member(player, "squadLookupComplete")) &&
                        !exactly_true(member(player, "squadAmbiguous")) &&
                        rank.is_number_integer() && rank.get<double>() >= 1 &&
                        rank.get<double>() <= 4;
  const core::Json& mounted = member(player, "mounted");
  const core::Json& profile_name = member(player, "profileName");

  PlayerRecord record;
  record.squad_id = readable ? squad_id : std::nullopt;
  record.squad_rank = readable ? std::optional<int>(rank.get<int>()) : std::nullopt;
  record.squad_readable = readable;
  record.squad_navigation = entry_squad_navigation(player);
  record.x = position->x;
  record.y = position->y;
  record.yaw = position->yaw;
  record.yaw_readable = position->yaw_readable;
  // A falsy profile name, or one that yields no text, falls back to the user ID.
  const auto name = core::json_truthy(profile_name) ? user_id_text(profile_name) : std::nullopt;
  record.name = name ? *name : *uid;
  record.alive = member(player, "isAlive");
  record.mounted = core::json_truthy(mounted);
  record.mounted_readable = mounted.is_boolean();
  record.vehicle_kind = snapshot_vehicle_kind(player);
  // Receives the position chosen above, so that flight_state can check whether it came from the
  // plane.
  FlightState flight = flight_state(player, position->x, position->y);
  record.z = flight.z;
  record.pitch = flight.pitch;
  record.roll = flight.roll;
  record.attitude_readable = flight.attitude_readable;
  record.vehicle_id = std::move(flight.vehicle_id);
  record.phone_on = phone.on();
  record.is_squadmate = admission == Admission::squadmate;
  record.phone_state = phone.state;
  record.phone_battery_percent = phone.battery_percent;
  return record;
}

PlayerMap parse_players(const core::Json& snapshot, const std::optional<std::string>& tracked_id) {
  PlayerMap players;
  const core::Json& entries = member(snapshot, "players");
  if (!snapshot.is_object() || !entries.is_array()) return players;

  // Without tracking, a user ID that occurs twice keeps its first place but takes the record of
  // its last usable entry.
  if (!tracked_id) {
    for (const core::Json& entry : entries) {
      if (!entry.is_object()) continue;
      if (auto record = player_record(entry)) {
        players.insert_or_replace(*entry_user_id(entry), std::move(*record));
      }
    }
    return players;
  }

  const std::string& tracked = *tracked_id;
  const core::Json* tracked_entry = nullptr;
  // The walk goes backwards and stops at the last entry that yields a record. If the final match
  // has no usable location, an earlier one serves, and its squad is the one used below.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->is_object() || entry_user_id(*it) != tracked) continue;
    if (auto record = player_record(*it)) {
      players.insert_or_replace(tracked, std::move(*record));
      tracked_entry = &*it;
      break;
    }
  }
  if (!tracked_entry) return players;

  const auto squad = entry_squad_id(*tracked_entry);
  if (!squad) return players;
  for (const core::Json& entry : entries) {
    if (!entry.is_object()) continue;
    const auto uid = entry_user_id(entry);
    // Skipping the tracked ID keeps its other entries from overwriting the record chosen above.
    if (!uid || *uid == tracked || !exactly_true(member(entry, "isLoggedIn")) ||
        entry_squad_id(entry) != squad) {
      continue;
    }
    // A squadmate whose phone is not on gives no record here; if an earlier entry of the same ID
    // gave one, that record stays.
    if (auto record = player_record(entry, Admission::squadmate)) {
      players.insert_or_replace(*uid, std::move(*record));
    }
  }
  return players;
}

std::optional<std::string> squad_reference(const core::Json& snapshot,
                                           const std::optional<std::string>& tracked_id,
                                           const std::optional<std::string>& previous) {
  const core::Json& entries = member(snapshot, "players");
  if (!snapshot.is_object() || !entries.is_array() || !tracked_id || tracked_id->empty()) {
    return previous;
  }
  // Only the last entry of the tracked user is asked, with or without a usable location, so the
  // answer can come from a different entry than the one parse_players chose.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->is_object() || entry_user_id(*it) != *tracked_id) continue;
    // An absent squad key keeps the previous value unless a flag reports an ambiguous or
    // incomplete lookup. A null squad does say something: entry_squad_id gives none for it, which
    // clears the value.
    if (!it->contains("squad")) {
      if (exactly_true(member(*it, "squadAmbiguous")) ||
          exactly_false(member(*it, "squadLookupComplete"))) {
        return std::nullopt;
      }
      return previous;
    }
    return entry_squad_id(*it);
  }
  return previous;
}

}  // namespace wendral::api
