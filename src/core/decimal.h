// An exact decimal number for prices and fares, with the arithmetic of a decimal type set to 28
// significant digits and half-even rounding.
//
// A value is a sign, a whole coefficient and a power-of-ten exponent, kept as written: "12.50" is
// 1250 x 10^-2, equals 12.5 in every comparison, yet prints again as "12.50". Sums, differences
// and products are exact while they have at most 28 significant digits (longer results are rounded
// half to even to 28 digits); quotients carry 28 significant digits.
//
// Limits, each refused with ValueError: a coefficient of more than 38 digits (parsed text, or an
// intermediate result of +, - or * before rounding), an exponent beyond +-999999, NaN and the
// infinities (money is never one of them), division by zero.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::core {

class Decimal {
 public:
  // Most digits a coefficient holds; results of arithmetic are rounded to PRECISION digits.
  static constexpr int MAX_DIGITS = 38;
  static constexpr int PRECISION = 28;
  static constexpr int MAX_EXPONENT = 999'999;

  // Zero ("0").
  Decimal() = default;
  explicit Decimal(std::int64_t value);
  // A double is no exact price: parse its text instead (Decimal::parse(float_text(x))).
  template <std::floating_point T>
  Decimal(T) = delete;

  // Reads "12.50", "-3", ".5", "5.", "1E+3", "+2.5e-3"; blanks around the number are ignored.
  // Refuses (ValueError) anything else: "", "abc", "1.2.3", "1_000", "NaN", "Infinity", non-ASCII
  // digits, more than MAX_DIGITS significant digits.
  static Decimal parse(std::string_view text);
  static std::optional<Decimal> try_parse(std::string_view text);

  // units x 10^-places: from_minor_units(1250, 2) is 12.50.
  static Decimal from_minor_units(std::int64_t units, int places);

  // The layout of the decimal type's str(): "12.50", "-0.00", "1E+3", "1.23E-8", "0E-7".
  // Scientific when the exponent is positive or the number starts more than six places after the
  // point.
  std::string to_string() const;

  // Rounded half to even to `places` digits after the point: Decimal("2.675").quantize(2) is
  // "2.68". Throws ValueError when the result would need more than PRECISION digits.
  Decimal quantize(int places) const;

  // Rounded half to even to a whole number; an exponent above zero is kept ("1E+3" stays).
  Decimal to_integral() const;

  // The smallest whole number not below the value (towards positive infinity): 2.1 gives 3,
  // -2.9 gives -2; an exponent above zero is kept.
  Decimal ceiling() const;

  // Rounded half to even to a whole number; ValueError outside the int64 range.
  std::int64_t round_to_int64() const;

  // The value counted in units of 10^-places: Decimal("12.5").to_minor_units(2) == 1250.
  // ValueError when the value has more places than that or the count leaves the int64 range.
  std::int64_t to_minor_units(int places) const;

  // The nearest double (for display and geometry only, never for money arithmetic).
  double to_double() const;

  bool is_zero() const { return coefficient_ == 0; }
  // The sign as written: true for negative numbers and for "-0".
  bool is_signed() const { return negative_; }
  int exponent() const { return exponent_; }

  // Negation, with the sign of a zero result positive as the decimal type gives it.
  Decimal operator-() const;
  Decimal abs() const;

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
  Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
  Decimal& operator*=(const Decimal& other) { return *this = *this * other; }
  Decimal& operator/=(const Decimal& other) { return *this = *this / other; }

  // Numeric comparison: 12.50 == 12.5 and -0 == 0. Equal values may still print differently,
  // hence a weak ordering.
  friend bool operator==(const Decimal& a, const Decimal& b);
  friend std::weak_ordering operator<=>(const Decimal& a, const Decimal& b);

  // Same sign, coefficient and exponent: 12.50 and 12.5 are equal but not identical.
  bool is_identical(const Decimal& other) const;

 private:
  __extension__ typedef unsigned __int128 Coefficient;

  Decimal(bool negative, Coefficient coefficient, int exponent);

  friend struct DecimalMath;

  bool negative_ = false;
  Coefficient coefficient_ = 0;
  int exponent_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Decimal& value);

// Fixed-point text with exactly `places` digits after the point (ValueError when negative),
// rounded half to even, the whole part grouped in threes with ",": 2.5E+6 with 2 places is
// "2,500,000.00", -1234.565 is "-1,234.56". Never scientific and never limited to PRECISION
// digits. A negative value keeps its "-" when it rounds to zero ("-0.00"), as the decimal type
// prints it.
std::string grouped_text(const Decimal& value, int places);
// The same with the value's own places: "12.50" stays "12.50", "2.5E+6" is "2,500,000", "1E-3"
// is "0.001".
std::string grouped_text(const Decimal& value);

}  // namespace wendral::core
