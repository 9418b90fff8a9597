#include "map/waypoints.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace wendral::map {

std::string waypoint_name(std::string_view value) {
  constexpr const char* LENGTH = "Enter a waypoint name (1–60 characters).";
  // In UTF-8 the characters below U+0020 are exactly the bytes below 0x20.
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw WaypointError(LENGTH);
  }
  const std::string name = core::collapse_whitespace(value);
  const std::size_t length = core::code_point_length(name);
  if (length < 1 || length > MAX_WAYPOINT_NAME) throw WaypointError(LENGTH);
  if (!core::is_valid_utf8(value))
    throw WaypointError("The waypoint name contains unsupported text.");
  return name;
}

}  // namespace wendral::map
