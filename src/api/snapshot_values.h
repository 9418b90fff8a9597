// How snapshot and server values are read by JSON type. A number is a JSON integer or real and
// never a boolean; a flag counts only as the literal true or false where the rules say "exactly".
// Nothing here throws on data of the wrong type.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::api::snapshot_values {

inline bool is_number(const core::Json& value) { return value.is_number(); }

// The value as a double when it is a JSON integer or real that is finite; none otherwise.
std::optional<double> finite_number(const core::Json& value);

inline bool exactly_true(const core::Json& value) {
  return value.is_boolean() && value.get<bool>();
}
inline bool exactly_false(const core::Json& value) {
  return value.is_boolean() && !value.get<bool>();
}

// The member `key` of an object, or a null value when `object` is not an object or lacks it.
// The text of a user ID: a text unchanged, an integer in decimal, anything else as its JSON text
// (the same form in record keys and in every comparison). None for null and for a non-finite
// number, which also reads as null inside arrays and objects.
std::optional<std::string> user_id_text(const core::Json& value);

const core::Json& member(const core::Json& object, const char* key);
bool has_member(const core::Json& object, const char* key);

// A real from a number, a boolean (1.0 / 0.0) or a text holding a decimal number with white space
// around it; none for anything else. The result may be infinite or NaN: callers check finiteness.
std::optional<double> to_real(const core::Json& value);

// Canonical decimal text of a text holding an optional sign and ASCII digits, with white space
// around it allowed: " 007 " -> "7", "+5" -> "5", "-3" -> "-3", "-0" -> "0". None otherwise.
std::optional<std::string> decimal_integer_text(const std::string& text);

// Floored remainder: the result has the sign of `divisor` (-90 mod 360 = 270).
double floored_mod(double value, double divisor);

}  // namespace wendral::api::snapshot_values
