// Saved waypoints: the name rule and the error of the waypoint store.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.h"

namespace wendral::map {

// A refusal of the waypoint store or of waypoint_name; the message is for the user.
class WaypointError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

inline constexpr std::size_t MAX_WAYPOINT_NAME = 60;  // code points

// The name with runs of white space (Unicode White_Space) collapsed to one blank and none at
// either end. Throws WaypointError "Enter a waypoint name (1–60 characters)." for a control
// character below U+0020 anywhere (tabs and line breaks included) or a result of 0 or more than
// 60 characters, then "The waypoint name contains unsupported text." for text that is not valid
// UTF-8.
std::string waypoint_name(std::string_view value);

}  // namespace wendral::map
