/*
 * Turns an inventory tree into one power status by rating the phone objects it meets and keeping
 * the best. read_phone_status walks the tree with its own stack and passes the object under a
 * "phone" key to phone_status, which tests battery, charge and usage in that order and stops at
 * the first answer. The score helper makes two results comparable. No state outlives a call.
 */
#include "api/phone_inventory.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/snapshot_values.h"

namespace wendral::api {
namespace {

// Integers above 0 or finite reals above 0; never booleans.
bool positive_number(const core::Json& value) {
  const auto number = snapshot_values::finite_number(value);
  return number && *number > 0.0;
}

using Score = std::pair<int, double>;

// Pairs compare by state first, then by charge: on at 20 percent, (5, 20), beats phone_off at 90,
// (4, 90). This leans on the numeric order of PhoneState, so reordering the enum changes which
// phone wins. An unknown charge counts as -1, below a known 0.
Score score(const PhoneStatus& status) {
  return {static_cast<int>(status.state), status.battery_percent.value_or(-1.0)};
}

}  // namespace

std::string_view phone_state_text(PhoneState state) {
  switch (state) {
    case PhoneState::no_phone:
      return "no_phone";
    case PhoneState::phone_unknown:
      return "phone_unknown";
    case PhoneState::no_battery:
      return "no_battery";
    case PhoneState::dead_battery:
      return "dead_battery";
    case PhoneState::phone_off:
      return "phone_off";
    case PhoneState::on:
      return "on";
  }
  return "no_phone";
}

std::optional<double> normalize_battery_percent(const core::Json& value) {
  const auto number = snapshot_values::finite_number(value);
  if (!number) return std::nullopt;
  return std::min(100.0, std::max(0.0, *number));
}

PhoneStatus phone_status(const core::Json& phone) {
  using snapshot_values::member;
  const core::Json& installed = member(phone, "batteryInstalled");
  if (snapshot_values::exactly_false(installed)) return {PhoneState::no_battery, std::nullopt};
  if (!snapshot_values::exactly_true(installed)) return {PhoneState::phone_unknown, std::nullopt};
  const auto percent = normalize_battery_percent(member(phone, "batteryPercent"));
  if (!percent) return {PhoneState::phone_unknown, std::nullopt};
  if (*percent <= 0.0) return {PhoneState::dead_battery, 0.0};
  const core::Json& usage = member(phone, "usageRate");
  if (positive_number(usage)) return {PhoneState::on, percent};
  // Zero or negative usage means off; a missing or non-numeric usage leaves the state unknown but
  // keeps the charge.
  if (snapshot_values::finite_number(usage)) return {PhoneState::phone_off, percent};
  return {PhoneState::phone_unknown, percent};
}

PhoneStatus read_phone_status(const core::Json& inventory) {
  PhoneStatus selected;
  if (!inventory.is_array()) return selected;
  // Equals the score of the default status, so even an unreadable phone, (1, -1), replaces it.
  Score best{0, -1.0};
  std::vector<const core::Json*> stack{&inventory};
  std::unordered_set<const core::Json*> visited;
  while (!stack.empty()) {
    const core::Json* node = stack.back();
    stack.pop_back();
    if (!node->is_array() && !node->is_object()) continue;
    if (!visited.insert(node).second) continue;
    if (node->is_object()) {
      const core::Json& phone = snapshot_values::member(*node, "phone");
      if (phone.is_object()) {
        const PhoneStatus status = phone_status(phone);
        if (score(status) > best) {
          selected = status;
          best = score(status);
        }
      }
    }
    for (const core::Json& child : *node) stack.push_back(&child);
  }
  return selected;
}

}  // namespace wendral::api
