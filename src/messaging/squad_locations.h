// Squad positions: every phone that is on publishes its owner's point as a retained message on
// its own member topic of the squad, and keeps the newest point of every other member for at most
// TTL seconds. The broker decides who may publish and subscribe under a squad (README.md); this
// checks form, freshness and that a member speaks only for itself on its own topic.
// SquadLocations belongs to the messaging worker alone.
#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::messaging {

inline constexpr std::string_view SQUAD_ROOT = "gvl/phone/v1/squads";
inline constexpr double SQUAD_TTL = 30.0;
inline constexpr double SQUAD_INTERVAL = 3.0;
inline constexpr std::size_t SQUAD_MAX = 4096;  // bytes
inline constexpr std::size_t SQUAD_MAX_MEMBERS = 128;

// The canonical squad ID of an integer or a text of 1 to 20 digits ("007" -> "7"); none else.
std::optional<std::string> squad_id(const core::Json& value);
// SQUAD_ROOT/squad/locations/steam_id; "Invalid squad location topic." or phone_number's error.
std::string squad_topic(const core::Json& squad, std::string_view steam_id);
// SQUAD_ROOT/squad/locations/+; "Invalid squad location subscription.".
std::string squad_subscription(const core::Json& squad);

struct SquadPoint {
  std::string squad_id;
  std::string steam_id;
  std::string name;
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double timestamp = 0.0;
  bool mounted = false;
  std::string vehicle_kind = "car";

  std::string topic() const;
  std::string encode() const;
  // x, y, yaw, name, alive (null), mounted, vehicle_kind, phone_on, is_squadmate: the keys of
  // a snapshot player record, so the map draws a member like a squadmate.
  core::Json marker() const;
  bool operator==(const SquadPoint&) const = default;
};

// "Invalid squad location payload." for every fault.
SquadPoint decode_squad_point(std::string_view topic, std::string_view payload,
                              const core::Json& squad, double now);

// The own position as the worker keeps it.
struct OwnPosition {
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double observed = 0.0;  // wall-clock seconds
  bool operator==(const OwnPosition&) const = default;
};

class SquadLocations {
 public:
  std::optional<std::string> steam_id;
  std::optional<std::string> squad_id;
  std::string name;
  bool mounted = false;
  bool eligible = false;
  std::string vehicle_kind = "car";
  std::map<std::string, SquadPoint> members;
  std::map<std::string, double> watermarks;
  double last_publish = -std::numeric_limits<double>::infinity();  // monotonic seconds

  std::optional<std::string> own_topic() const;
  // The own squad and player record (name, mounted, phone_on, vehicle_kind).
  void context(const core::Json& squad, const core::Json& player = core::Json::object());
  // Takes a received message in, removes a member, or drops it; never throws.
  void receive(std::string_view topic, std::string_view payload, double now);
  // Drops points outside [-5, TTL] of age; true when a member went.
  bool expire(double now);
  void reset();
  // The own point to publish, exactly as receivers would decode it; none when nothing may go.
  std::optional<SquadPoint> point(const std::optional<OwnPosition>& position, double now) const;
};

}  // namespace wendral::messaging
