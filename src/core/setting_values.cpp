/*
 * Reads a number out of a loosely typed setting. setting_number() takes JSON numbers directly,
 * sends strings through decimal_number(), and refuses infinities and NaN from either source in one
 * place. normalize_volume() builds on it and turns a refusal into full volume.
 */
#include "core/setting_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "core/numbers.h"

namespace wendral::core {
namespace {

constexpr std::string_view BLANKS = " \t\n\r\f\v";

std::optional<double> decimal_number(std::string_view text) {
  const std::size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
  const std::string_view unsigned_part =
      text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  // Digits or a point must follow the sign: from_chars also reads "inf" and "nan", strtod
  // hexadecimal.
  if (unsigned_part.empty() || unsigned_part.starts_with('+') || unsigned_part.starts_with('-') ||
      unsigned_part.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return std::nullopt;
  }
  // from_chars reads a minus but refuses a plus, so only the plus is dropped: "+5" is read as "5".
  const std::string_view number = text.starts_with('+') ? unsigned_part : text;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The whole text must be used up: "1.5.2" stops before its second point. Text without digits,
  // such as "e5", stops at its start and fails here too.
  if (end != number.data() + number.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero, as a float conversion does.
    const std::string copy(number);
    // "1e999" becomes infinity, which setting_number() then refuses; "1e-999" becomes 0 and is
    // kept.
    return std::strtod(copy.c_str(), nullptr);
  }
  if (error != std::errc{}) return std::nullopt;
  return value;
}

}  // namespace

std::optional<double> setting_number(const Json& value) {
  std::optional<double> number;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = decimal_number(value.get_ref<const std::string&>());
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

int normalize_volume(const Json& value) {
  const std::optional<double> number = setting_number(value);
  if (!number) return 100;
  // Clamped while still a double, since casting a value outside the range of int is undefined.
  // 1e300 gives 100, and 2.5 gives 2.
  return static_cast<int>(std::clamp(round_half_even(*number), 0.0, 100.0));
}

}  // namespace wendral::core
