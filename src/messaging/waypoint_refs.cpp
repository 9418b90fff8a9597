/*
 * Falls back to a default for an unknown icon, but rejects a bad name with an exception.
 */
#include "messaging/waypoint_refs.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace wendral::messaging::waypoint_refs {

std::string waypoint_icon(std::string_view value) {
  const bool known = std::find(ICON_KEYS.begin(), ICON_KEYS.end(), value) != ICON_KEYS.end();
  return std::string(known ? value : ICON_KEYS.front());
}

std::string waypoint_name(std::string_view value) {
  constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";
  // Tested before the collapse, so a tab or newline is refused, not turned into a space; unsigned
  // because signed UTF-8 bytes would compare below 0x20.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw WaypointError(LENGTH);
  }
  const std::string name = core::collapse_whitespace(value);
  // Code points, not bytes: sixty two-byte letters pass.
  const std::size_t length = core::code_point_length(name);
  if (length < 1 || length > 60) throw WaypointError(LENGTH);
  if (!core::is_valid_utf8(value)) throw WaypointError("The waypoint name contains unsupported text.");
  return name;
}

}  // namespace wendral::messaging::waypoint_refs
