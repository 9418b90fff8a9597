/*
 * Reads and writes colours as "#rrggbb" text by way of three 8-bit channels. hex_colour_text trims
 * a JSON string, supplies a missing "#", then runs it through parse_rgb and rgb_text, so equal
 * colours come out as equal text whatever case their digits had.
 */
#include "core/hex_colour.h"

#include <array>

#include "core/unicode_text.h"

namespace wendral::core {
namespace {

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

std::optional<Rgb> parse_rgb(std::string_view text) {
  if (text.size() != 7 || text.front() != '#') return std::nullopt;
  std::array<std::uint8_t, 3> channels{};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::optional<int> high = hex_digit(text[1 + 2 * i]);
    const std::optional<int> low = hex_digit(text[2 + 2 * i]);
    if (!high || !low) return std::nullopt;
    // The high digit counts sixteens: "a1" gives 10 * 16 + 1 = 161. Two digits reach 255 at most,
    // so the cast loses nothing.
    channels[i] = static_cast<std::uint8_t>(*high * 16 + *low);
  }
  return Rgb{channels[0], channels[1], channels[2]};
}

std::string rgb_text(Rgb colour) {
  constexpr std::string_view DIGITS = "0123456789abcdef";
  std::string out = "#";
  for (const std::uint8_t channel : {colour.red, colour.green, colour.blue}) {
    out.push_back(DIGITS[channel / 16]);
    out.push_back(DIGITS[channel % 16]);
  }
  return out;
}

std::optional<std::string> hex_colour_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = strip(value.get_ref<const std::string&>());
  const std::optional<Rgb> colour = parse_rgb(text.starts_with('#') ? text : "#" + text);
  if (!colour) return std::nullopt;
  return rgb_text(*colour);
}

}  // namespace wendral::core
