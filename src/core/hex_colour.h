// Colours given as text in JSON documents: "#rrggbb" with the "#" optional.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::core {

// "#" and six lower-case hexadecimal digits from a JSON text such as " #A1B2C3 " or "a1b2c3"
// (white space around it ignored); none for any other text and for values that are not text.
std::optional<std::string> hex_colour_text(const Json& value);

}  // namespace wendral::core
