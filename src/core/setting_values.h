// Settings read back from stored or typed values, where a damaged value takes the default
// instead of failing: shared by the host's saved window state and the apps that change them.
#pragma once

#include <optional>

#include "core/json_text.h"

namespace wendral::core {

// A number, or text spelling a decimal number (optional sign, digits, optional fraction and
// exponent, white space around it), that is finite; none for booleans, other text (hexadecimal
// included), null, arrays and objects.
std::optional<double> setting_number(const Json& value);

// The casino volume: the nearest integer (halves to even) clamped to 0 .. 100; 100 for booleans
// and anything that is not a finite number.
int normalize_volume(const Json& value);

}  // namespace wendral::core
