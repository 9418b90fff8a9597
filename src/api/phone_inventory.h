// Reduce nested inventory phones to a small, immutable power status.
//
// The snapshot reports each player's inventory as nested items; somewhere in it a phone may sit,
// with or without a battery, charged or not, switched on or off. Pure; safe on any thread.
#pragma once

#include <optional>
#include <string_view>

#include "core/json_text.h"

namespace wendral::api {

// In rising priority: when several phones are found, the higher state wins. A phone known to lack
// a battery ranks above one that cannot be read.
enum class PhoneState { no_phone, phone_unknown, no_battery, dead_battery, phone_off, on };

// "no_phone", "phone_unknown", "no_battery", "dead_battery", "phone_off" or "on".
std::string_view phone_state_text(PhoneState state);

struct PhoneStatus {
  PhoneState state = PhoneState::no_phone;
  std::optional<double> battery_percent;  // 0.0 to 100.0 when known

  bool on() const { return state == PhoneState::on; }
  bool operator==(const PhoneStatus&) const = default;
};

// A finite JSON number clamped to 0..100; none for anything else (booleans included). The battery
// glyph passes its raw percentage through this too.
std::optional<double> normalize_battery_percent(const core::Json& value);

// The status of one phone object (the value of an item's "phone" member).
PhoneStatus phone_status(const core::Json& phone);

// Select a usable phone first, then the most useful unavailable phone. Among several phones an
// active one wins, then a charged one that is off, then a dead battery, then a missing battery;
// ties go to the higher charge. Every object and list of the inventory is searched, at any depth,
// without recursion. An inventory that is not a list has no phone.
PhoneStatus read_phone_status(const core::Json& inventory);

}  // namespace wendral::api
