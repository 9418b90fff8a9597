/*
 * Turns squad position messages from the broker into map members and builds the player's own point
 * for publishing. context() sets the squad, name and eligibility that receive(), own_topic() and
 * point() then read, while steam_id is read here but set elsewhere. Incoming and own points both
 * pass through decode_squad_point, so one set of checks governs what is shown and what is sent.
 * Accepted points live in members, and watermarks keeps each sender's newest accepted time even
 * after the member is removed. Time comes in as `now`, and members age out only when expire() is
 * called.
 */
#include "messaging/squad_locations.h"

#include <cmath>

#include "api/phone_address.h"
#include "api/vehicle_types.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "messaging/live_location.h"

namespace wendral::messaging {
namespace {

constexpr core::JsonStyle SQUAD_JSON{core::JsonStyle::Separators::spaced, false, false};
constexpr const char* INVALID = "Invalid squad location payload.";

// Allows a timestamp up to 5 seconds ahead, for a sender whose clock runs fast: with now 100, 105
// passes and 106 does not. Both bounds are inclusive.
bool fresh(double now, double timestamp) {
  const double age = now - timestamp;
  return age >= -5.0 && age <= SQUAD_TTL;
}

}  // namespace

// Gives every spelling of an ID one canonical text, so that IDs and topics can be compared as
// strings: 7, "007" and " 7 " all become "7". A negative integer fails at its minus sign, and a
// fractional number is refused by type.
std::optional<std::string> squad_id(const core::Json& value) {
  std::string text;
  if (value.is_number_integer()) {
    text = value.is_number_unsigned() ? std::to_string(value.get<unsigned long long>())
                                      : std::to_string(value.get<long long>());
  } else if (value.is_string()) {
    text = core::strip(value.get_ref<const std::string&>());
  } else {
    return std::nullopt;
  }
  // The length is taken before leading zeros go, so 21 characters are refused even when most are
  // zeros. Twenty digits are enough for the largest unsigned 64-bit integer.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Text made of zeros alone has no other digit to start from and becomes "0", not an empty ID.
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : text.substr(first);
}

std::string squad_topic(const core::Json& squad, std::string_view steam_id) {
  const auto id = squad_id(squad);
  if (!id) throw core::ValueError("Invalid squad location topic.");
  // Called only for its check of the ID; the result is not used.
  api::phone_number(steam_id);
  return std::string(SQUAD_ROOT) + "/" + *id + "/locations/" + std::string(steam_id);
}

// The "+" matches exactly one topic level, so one subscription covers each member of the squad,
// the own topic included; receive() drops that echo.
std::string squad_subscription(const core::Json& squad) {
  const auto id = squad_id(squad);
  if (!id) throw core::ValueError("Invalid squad location subscription.");
  return std::string(SQUAD_ROOT) + "/" + *id + "/locations/+";
}

std::string SquadPoint::topic() const { return squad_topic(squad_id, steam_id); }

std::string SquadPoint::encode() const {
  core::Json out = core::Json::object();
  out["version"] = 1;
  out["squad_id"] = squad_id;
  out["steam_id"] = steam_id;
  out["name"] = name;
  out["location"] = core::Json{{"x", x}, {"y", y}};
  out["yaw"] = yaw;
  out["timestamp"] = timestamp;
  out["mounted"] = mounted;
  out["vehicle_kind"] = vehicle_kind;
  return core::to_json_text(out, SQUAD_JSON);
}

// `alive` is null because a point carries no such reading, and `phone_on` is fixed at true rather
// than taken from the message.
core::Json SquadPoint::marker() const {
  core::Json out = core::Json::object();
  out["x"] = x;
  out["y"] = y;
  out["yaw"] = yaw;
  out["name"] = name;
  out["alive"] = nullptr;
  out["mounted"] = mounted;
  out["vehicle_kind"] = vehicle_kind;
  out["phone_on"] = true;
  out["is_squadmate"] = true;
  return out;
}

// Throws ValueError for whatever goes wrong, a missing key or a parse error included. receive()
// catches nothing else, so another exception type would escape it.
SquadPoint decode_squad_point(std::string_view topic, std::string_view payload,
                              const core::Json& squad, double now) {
  try {
    if (payload.empty() || payload.size() > SQUAD_MAX) throw core::ValueError(INVALID);
    if (!core::is_valid_utf8(payload)) throw core::ValueError(INVALID);
    const core::Json doc = core::parse_json(payload);
    // The integer test comes first because 1.0 would compare equal to 1.
    if (!doc.is_object() || !doc.contains("version") || !doc["version"].is_number_integer() ||
        doc["version"] != 1) {
      throw core::ValueError(INVALID);
    }
    const core::Json& steam = doc.at("steam_id");
    const auto id = squad_id(doc.at("squad_id"));
    const auto own = squad_id(squad);
    // The topic is rebuilt from the payload's own IDs and must match the one it arrived on, so a
    // message cannot place a point under another member's ID.
    if (!id || !own || *id != *own || !steam.is_string() ||
        topic != squad_topic(*id, steam.get_ref<const std::string&>())) {
      throw core::ValueError(INVALID);
    }
    const auto xy = api::location_point(doc.at("location"));
    const core::Json& yaw = doc.at("yaw");
    const core::Json& timestamp = doc.at("timestamp");
    if (!yaw.is_number() || !timestamp.is_number()) throw core::ValueError(INVALID);
    const double yaw_value = yaw.get<double>();
    const double time_value = timestamp.get<double>();
    if (!std::isfinite(yaw_value) || !std::isfinite(time_value) || !fresh(now, time_value)) {
      throw core::ValueError(INVALID);
    }
    const core::Json& name = doc.at("name");
    if (!name.is_string()) throw core::ValueError(INVALID);
    const auto& text = name.get_ref<const std::string&>();
    const std::size_t length = core::code_point_length(text);
    // The length counts code points before stripping, so 80 letters and a trailing space are
    // refused. The byte test goes through unsigned char because bytes of multi-byte characters may
    // be negative as plain char and would pass for control characters.
    if (length < 1 || length > 80 || core::strip(text).empty() ||
        std::any_of(text.begin(), text.end(), [](char c) {
          const auto b = static_cast<unsigned char>(c);
          return b < 32 || b == 127;
        })) {
      throw core::ValueError(INVALID);
    }
    bool mounted = false;
    if (doc.contains("mounted")) {
      if (!doc["mounted"].is_boolean()) throw core::ValueError(INVALID);
      mounted = doc["mounted"].get<bool>();
    }
    std::string kind = "car";
    if (doc.contains("vehicle_kind")) {
      const core::Json& value = doc["vehicle_kind"];
      if (!value.is_string() || core::code_point_length(value.get_ref<const std::string&>()) > 32) {
        throw core::ValueError(INVALID);
      }
      kind = std::string(api::vehicle_kind(value));
    }
    return SquadPoint{*id,       steam.get<std::string>(), core::strip(text), xy.x, xy.y,
                      heading(yaw_value), time_value, mounted, kind};
  } catch (const std::exception&) {
    throw core::ValueError(INVALID);
  }
}

std::optional<std::string> SquadLocations::own_topic() const {
  if (!squad_id || !steam_id || steam_id->empty()) return std::nullopt;
  try {
    return squad_topic(*squad_id, *steam_id);
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
}

// Replaces the own state only: members of an earlier squad stay until reset() or expire() removes
// them. The name falls back from the record to steam_id, then to "Player".
void SquadLocations::context(const core::Json& squad, const core::Json& player) {
  const core::Json record = player.is_object() ? player : core::Json::object();
  squad_id = messaging::squad_id(squad);
  std::string chosen = "Player";
  const core::Json from_record = record.contains("name") ? record["name"] : core::Json();
  if (core::json_truthy(from_record)) {
    chosen = core::json_text_form(from_record);
  } else if (steam_id && !steam_id->empty()) {
    chosen = *steam_id;
  }
  name = core::cut_code_points(core::collapse_whitespace(chosen), 80);
  mounted = record.contains("mounted") && core::json_truthy(record["mounted"]);
  vehicle_kind = std::string(
      api::vehicle_kind(record.contains("vehicle_kind") ? record["vehicle_kind"] : core::Json()));
  // Only a real boolean true makes the player eligible, whereas `mounted` accepts any truthy
  // value.
  eligible = record.contains("phone_on") && record["phone_on"].is_boolean() &&
             record["phone_on"].get<bool>();
}

void SquadLocations::receive(std::string_view topic, std::string_view payload, double now) {
  if (!squad_id) return;
  const std::string prefix = std::string(SQUAD_ROOT) + "/" + *squad_id + "/locations/";
  if (topic.substr(0, prefix.size()) != prefix) return;
  const std::string sender(topic.substr(prefix.size()));
  try {
    if (steam_id && sender == *steam_id) return;
    if (squad_topic(*squad_id, sender) != topic) return;
    // An empty payload withdraws the sender's point. The watermark stays behind, so a late copy of
    // the withdrawn point cannot bring it back.
    if (payload.empty()) {
      members.erase(sender);
      return;
    }
    const SquadPoint point = decode_squad_point(topic, payload, *squad_id, now);
    const auto old = members.find(sender);
    const auto mark = watermarks.find(sender);
    const double watermark =
        mark == watermarks.end() ? -std::numeric_limits<double>::infinity() : mark->second;
    if (point.timestamp < watermark) return;
    // An equal time may update a present member but not restore a removed one: after a point at
    // 100 and a withdrawal, 100 is dropped and 101 is accepted.
    if (old == members.end() && point.timestamp == watermark) return;
    // A full list turns newcomers away and evicts nobody; present members still update.
    if (old == members.end() && members.size() >= SQUAD_MAX_MEMBERS) return;
    members[sender] = point;
    watermarks[sender] = point.timestamp;
  } catch (const core::ValueError&) {
  }
}

bool SquadLocations::expire(double now) {
  bool dropped = false;
  std::erase_if(members, [&](const auto& entry) {
    const bool stale = !fresh(now, entry.second.timestamp);
    dropped = dropped || stale;
    return stale;
  });
  // Once a watermark is older than SQUAD_TTL, the points it would hold back fail the freshness
  // check in decoding anyway, so dropping it loses nothing and bounds the map.
  std::erase_if(watermarks, [&](const auto& entry) { return !fresh(now, entry.second); });
  return dropped;
}

void SquadLocations::reset() {
  members.clear();
  watermarks.clear();
}

std::optional<SquadPoint> SquadLocations::point(const std::optional<OwnPosition>& position,
                                                double now) const {
  const auto topic = own_topic();
  if (!topic || !eligible || !position) return std::nullopt;
  const double age = now - position->observed;
  // The own reading has an age limit of its own, 12 seconds, checked before the shared freshness
  // rule.
  if (age < -5.0 || age > 12.0) return std::nullopt;
  try {
    const SquadPoint raw{*squad_id, *steam_id, name, position->x, position->y, position->yaw,
                         position->observed, mounted, vehicle_kind};
    // Encoding and decoding the own point applies the receivers' checks before it is sent; a point
    // that fails gives no result instead of an exception.
    return decode_squad_point(*topic, raw.encode(), *squad_id, now);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace wendral::messaging
