// Positions pasted as text: "X Y", "X, Y, Z" or the game's location string
// "{X=... Y=... Z=...|P=... Y=... R=...}" (whose rotation Y is never taken for the position's Y).
// Stateless; any thread.
#pragma once

#include <string_view>

#include "api/phone_address.h"

namespace wendral::map {

inline constexpr std::size_t MAX_COORDINATE_TEXT = 1024;  // characters, before trimming

// (x, y) in world units, checked like a shared location. Throws core::ValueError with a message
// for the user: "Paste X Y, X Y Z, or a SCUM location string." (over 1024 characters),
// "Use X, Y[, Z], X Y [Z], or {X=... Y=... Z=...|P=... Y=... R=...}." (no form matches),
// "Coordinates must be finite numbers." (a value overflows, Z and rotation included) and
// "X and Y must each be between -10,000,000 and 10,000,000." (x or y beyond that).
api::LocationPoint parse_coordinates(std::string_view text);

}  // namespace wendral::map
