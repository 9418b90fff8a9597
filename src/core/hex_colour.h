// Colours as "#rrggbb" text: in JSON documents ("#" optional) and in the program's palettes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::core {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#" and six hexadecimal digits of either case; none for any other text.
std::optional<Rgb> parse_rgb(std::string_view text);

// "#" and six lower-case hexadecimal digits.
std::string rgb_text(Rgb colour);

// "#" and six lower-case hexadecimal digits from a JSON text such as " #A1B2C3 " or "a1b2c3"
// (white space around it ignored); none for any other text and for values that are not text.
std::optional<std::string> hex_colour_text(const Json& value);

}  // namespace wendral::core
