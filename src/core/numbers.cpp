#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/errors.h"

namespace wendral::core {
namespace {

// Every finite double is written exactly with this many places (2^-1074 has 1074 of them), so
// asking for more never changes the value.
constexpr int EXACT_PLACES = 1074;

// Fixed-point text of a finite value, rounded half to even on its exact binary value.
std::string exact_fixed(double value, int decimals) {
  // Integer part of at most 309 digits, sign, point and the places.
  std::string buffer(static_cast<std::size_t>(320 + decimals), '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, decimals);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

// Text for what "%f" and "%g" print for NaN and infinities.
std::string non_finite_text(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

double parse_double(const std::string& text) {
  double parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec != std::errc{}) throw ValueError("rounded value too large");
  return parsed;
}

// Rounds the exact decimal expansion of `value` to a multiple of 10^places (places > 0), half to
// even, and returns it as plain digits with an optional "-".
std::string round_to_tens(double value, int places) {
  const std::string exact = exact_fixed(value, EXACT_PLACES);
  const bool negative = exact.front() == '-';
  const std::size_t begin = negative ? 1 : 0;
  const std::size_t point = exact.find('.');
  std::string whole = exact.substr(begin, point - begin);
  const bool fraction_nonzero = exact.find_first_not_of('0', point + 1) != std::string::npos;
  const auto kept_count = static_cast<std::ptrdiff_t>(whole.size()) - places;
  if (kept_count < 0) return negative ? "-0" : "0";

  // The dropped digits decide: above half, below half, or exactly half (then to even).
  const std::string dropped = whole.substr(static_cast<std::size_t>(kept_count));
  std::string kept = whole.substr(0, static_cast<std::size_t>(kept_count));
  if (kept.empty()) kept = "0";
  const bool above_half =
      dropped[0] > '5' ||
      (dropped[0] == '5' &&
       (dropped.find_first_not_of('0', 1) != std::string::npos || fraction_nonzero));
  const bool exactly_half = dropped[0] == '5' && !above_half;
  const bool round_up = above_half || (exactly_half && (kept.back() - '0') % 2 == 1);
  if (round_up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  return (negative ? "-" : "") + kept + std::string(static_cast<std::size_t>(places), '0');
}

}  // namespace

std::string group_whole_part(std::string_view text) {
  const std::size_t begin = (!text.empty() && text.front() == '-') ? 1 : 0;
  std::size_t end = text.find('.');
  if (end == std::string_view::npos) end = text.size();
  std::string out(text.substr(0, begin));
  for (std::size_t i = begin; i < end; ++i) {
    out += text[i];
    const std::size_t remaining = end - i - 1;
    if (remaining > 0 && remaining % 3 == 0) out += ',';
  }
  out += text.substr(end);
  return out;
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value) || value == 0.0) return value;
  // Beyond this many places every double is already exact.
  if (decimals > EXACT_PLACES) return value;
  // To whole numbers the binary value itself rounds exactly, ties to even, in the default
  // rounding mode (which the program never changes), without writing out its digits.
  if (decimals == 0) return std::nearbyint(value);
  if (decimals >= 0) return parse_double(exact_fixed(value, decimals));
  if (decimals < -400) return std::copysign(0.0, value);
  return parse_double(round_to_tens(value, -decimals));
}

std::string fixed_text(double value, int decimals) {
  if (decimals < 0) throw ValueError("precision must not be negative");
  if (!std::isfinite(value)) return non_finite_text(value);
  return exact_fixed(value, decimals);
}

std::string zero_padded(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -static_cast<std::uint64_t>(value)
                                                : static_cast<std::uint64_t>(value));
  const std::size_t sign = value < 0 ? 1 : 0;
  if (width > 0 && digits.size() + sign < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size() - sign, '0');
  return value < 0 ? "-" + digits : digits;
}

std::string group_digits(std::int64_t value) { return group_whole_part(std::to_string(value)); }

std::string grouped_text(double value, int decimals) {
  return group_whole_part(fixed_text(value, decimals));
}

std::string general_text(double value, int significant_digits) {
  if (significant_digits < 0) throw ValueError("precision must not be negative");
  if (!std::isfinite(value)) return non_finite_text(value);
  // "%g" writes at most `significant_digits` digits plus sign, point and exponent.
  std::string buffer(static_cast<std::size_t>(significant_digits) + 32, '\0');
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::general, significant_digits);
  buffer.resize(static_cast<std::size_t>(result.ptr - buffer.data()));
  return buffer;
}

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  // from_chars takes a leading "-" but not "+"; after an explicit "+" a digit must follow.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_decimal_text(std::string_view text) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  if (result.ptr != end) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond the double range: an overflow reads as infinite, an underflow as zero.
    const bool tiny = text.find_first_of("eE") != std::string_view::npos &&
                      text[text.find_first_of("eE") + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (result.ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace wendral::core
