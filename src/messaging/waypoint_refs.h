// What messaging needs of the waypoint rules: the icon key of a shared point and the cleaned name
// of a shared waypoint. The waypoint subsystem owns both (map/waypoint_icons.h, map/waypoints.h);
// until that folder lands on this branch these hold the same rules under the same names, and are
// to be replaced by includes of those headers.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace wendral::messaging::waypoint_refs {

inline constexpr std::array<std::string_view, 10> ICON_KEYS{
    "dot", "house", "star", "flag", "tent", "crate", "fuel", "wrench", "danger", "parking"};

// `value` when it is an icon key, else "dot".
std::string waypoint_icon(std::string_view value);

class WaypointError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

// Runs of white space collapsed, 1 to 60 characters; WaypointError otherwise.
std::string waypoint_name(std::string_view value);

}  // namespace wendral::messaging::waypoint_refs
