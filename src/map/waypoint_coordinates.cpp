#include "map/waypoint_coordinates.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"

namespace wendral::map {
namespace {

// One number: ASCII digits with an optional sign, point and exponent; no inf, nan or hex.
constexpr std::string_view NUMBER = R"([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)";

std::string group(std::string_view pattern) { return "(" + std::string(pattern) + ")"; }

const core::TextPattern& transform_pattern() {
  static const core::TextPattern pattern(R"(\{\s*X=)" + group(NUMBER) + R"(\s+Y=)" + group(NUMBER) +
                                             R"(\s+Z=)" + group(NUMBER) + R"(\s*\|\s*P=)" +
                                             group(NUMBER) + R"(\s+Y=)" + group(NUMBER) +
                                             R"(\s+R=)" + group(NUMBER) + R"(\s*\})",
                                         /*caseless=*/true);
  return pattern;
}

// Two or three numbers, separated only by commas (blanks allowed around them) or only by blanks.
// Each number is captured, which splits the text as the separators do.
const core::TextPattern& plain_pattern() {
  const std::string n = group(NUMBER);
  static const core::TextPattern pattern(n + R"(\s*,\s*)" + n + R"((?:\s*,\s*)" + n + ")?|" + n +
                                         R"(\s+)" + n + R"((?:\s+)" + n + ")?");
  return pattern;
}

// The decimal exponent of the first significant digit of an unsigned NUMBER text, clamped.
long long leading_exponent(std::string_view text) {
  long long integer_digits = 0;
  long long first_significant = std::numeric_limits<long long>::min();
  long long position = 0;  // digits seen, integer and fraction
  bool in_fraction = false;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction) ++integer_digits;
    if (text[i] != '0' && first_significant == std::numeric_limits<long long>::min()) {
      first_significant = position;
    }
    ++position;
  }
  long long exponent = 0;
  if (i < text.size()) {
    ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    for (; i < text.size(); ++i)
      exponent = std::min(exponent * 10 + (text[i] - '0'), 1'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_significant + exponent;
}

// Ordinary decimal conversion of a NUMBER text: beyond the double range it is an infinity, below
// its smallest value zero (from_chars takes no "+" and leaves the value unset out of range).
double decimal_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = leading_exponent(text) >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    throw core::ValueError("Coordinates must be finite numbers.");  // the patterns rule this out
  }
  return negative ? -value : value;
}

}  // namespace

api::LocationPoint parse_coordinates(std::string_view text) {
  if (core::code_point_length(text) > MAX_COORDINATE_TEXT) {
    throw core::ValueError("Paste X Y, X Y Z, or a SCUM location string.");
  }
  const std::string trimmed = core::strip(text);
  std::vector<std::string> values;
  if (auto groups = transform_pattern().full_match_groups(trimmed)) {
    values.assign(groups->begin() + 1, groups->end());
  } else if (auto plain = plain_pattern().full_match_groups(trimmed)) {
    for (std::size_t i = 1; i < plain->size(); ++i) {
      if (!(*plain)[i].empty()) values.push_back((*plain)[i]);
    }
  } else {
    throw core::ValueError("Use X, Y[, Z], X Y [Z], or {X=... Y=... Z=...|P=... Y=... R=...}.");
  }
  std::vector<double> numbers;
  for (const std::string& value : values) {
    const double number = decimal_value(value);
    if (!std::isfinite(number)) throw core::ValueError("Coordinates must be finite numbers.");
    numbers.push_back(number);
  }
  // Typed, not shared: the range is said in the words of the form, not of a shared location.
  for (double axis : {numbers.at(0), numbers.at(1)}) {
    if (std::fabs(axis) > api::MAX_LOCATION_MAGNITUDE) {
      const std::string limit =
          core::group_digits(static_cast<std::int64_t>(api::MAX_LOCATION_MAGNITUDE));
      throw core::ValueError("X and Y must each be between -" + limit + " and " + limit + ".");
    }
  }
  return api::location_point(numbers.at(0), numbers.at(1));
}

}  // namespace wendral::map
