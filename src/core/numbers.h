// Number formatting and parsing with the rounding rules the program shows to users.
// All rounding is half to even on the exact binary value of the double, never std::round(x*100).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::core {

// value rounded to `decimals` places, half to even on the exact binary value
// (2.675 -> 2.67, 0.125 -> 0.12, 0.375 -> 0.38, 2.5 -> 2.0 with 0 places).
double round_half_even(double value, int decimals = 0);

// Fixed-point text with exactly `decimals` places ("%.Nf"): fixed_text(2.675, 2) == "2.67".
std::string fixed_text(double value, int decimals);

// Decimal digits padded with zeros to at least `width` characters ("%0*lld"):
// zero_padded(7, 2) == "07", zero_padded(2026, 2) == "2026", zero_padded(-5, 4) == "-005".
std::string zero_padded(std::int64_t value, int width);

// Thousands grouping with ",": group_digits(1234567) == "1,234,567"; negative values keep "-".
std::string group_digits(std::int64_t value);

// Inserts "," every three digits of the whole part of a plain number text (optional "-", digits,
// optional point and places): "-1234567.50" -> "-1,234,567.50".
std::string group_whole_part(std::string_view plain_number);

// Grouped fixed-point text: grouped_text(1234567.5, 0) == "1,234,568", grouped_text(1234.5, 2)
// == "1,234.50".
std::string grouped_text(double value, int decimals);

// The "%g" form with the given significant digits: general_text(1e6) == "1e+06".
std::string general_text(double value, int significant_digits = 6);

// Strict whole-number parsing: optional sign, ASCII digits only, no blanks, no fraction, in range.
std::optional<std::int64_t> parse_whole_number(std::string_view text);
// A decimal number as users and saved files write it: blanks around it, an optional sign, a
// fraction and an exponent, "inf" and "nan" (callers refuse what is not finite). None for
// anything else; a value beyond the double range reads as infinite.
std::optional<double> parse_decimal_text(std::string_view text);

}  // namespace wendral::core
