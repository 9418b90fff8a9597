/*
 * Decimal arithmetic on a sign, a 128-bit whole coefficient and a power of ten, so that 12.50 is
 * 1250 x 10^-2 and keeps its trailing zero. Operators hand their operands to DecimalMath, which
 * works on exact coefficients where it can, rounds the result half to even in fix, and lets make
 * check digits and exponent last. Parsing also ends in make, but without rounding, so text with
 * too many digits is refused. Input and results out of range throw ValueError. Comparison goes by
 * value, while is_identical goes by the stored parts.
 */
#include "core/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>
#include <system_error>

#include "core/errors.h"
#include "core/numbers.h"

namespace wendral::core {
namespace {

// __int128 is a compiler extension; __extension__ keeps pedantic builds from warning about it.
__extension__ typedef unsigned __int128 U128;

// Holds 10^0 to 10^38, the last power of ten that fits in 128 bits. The multiplication after the
// last entry wraps, which is defined for unsigned numbers, and its result is not stored.
constexpr std::array<U128, 39> POW10 = [] {
  std::array<U128, 39> powers{};
  U128 power = 1;
  for (auto& entry : powers) {
    entry = power;
    power *= 10;
  }
  return powers;
}();

// Digits of a coefficient; zero has one, as it prints "0". Values from 10^38 up have 39.
int digit_count(U128 coefficient) {
  int count = 1;
  while (count < static_cast<int>(POW10.size()) && coefficient >= POW10[count]) ++count;
  return count;
}

// Collects digits from the lowest up and then reverses them. The test comes after the first pass
// so that zero gives "0" and not an empty text.
std::string digits_text(U128 coefficient) {
  std::string text;
  do {
    text += static_cast<char>('0' + static_cast<int>(coefficient % 10));
    coefficient /= 10;
  } while (coefficient != 0);
  std::reverse(text.begin(), text.end());
  return text;
}

// Drops the last `count` digits, rounding half to even.
U128 drop_digits(U128 coefficient, long long count) {
  if (count <= 0) return coefficient;
  // Beyond 38 digits the whole coefficient is below half a unit.
  if (count >= static_cast<long long>(POW10.size())) return 0;
  const U128 unit = POW10[static_cast<std::size_t>(count)];
  U128 kept = coefficient / unit;
  const U128 rest = coefficient % unit;
  const U128 half = unit / 2;
  // An exact half goes to the even neighbour: dropping one digit turns 25 into 2 but 35 into 4.
  if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
  return kept;
}

// One step of long division: remainder = remainder * 10 + digit, reduced by the divisor; returns
// the quotient digit. Works by repeated addition so that remainder * 10 never overflows when the
// divisor has 38 digits.
int shift_in_digit(U128& remainder, int digit, U128 divisor) {
  // The caller must pass a remainder below the divisor, and gets one back. With remainder 3, digit
  // 7 and divisor 8, the ten additions yield quotient 3 and remainder 6; adding 7 makes 13, so the
  // digit is 4 and the new remainder 5, as 37 / 8 demands.
  int quotient_digit = 0;
  U128 sum = 0;
  for (int i = 0; i < 10; ++i) {
    sum += remainder;  // both below the divisor, so no overflow
    if (sum >= divisor) {
      sum -= divisor;
      ++quotient_digit;
    }
  }
  sum += static_cast<U128>(digit);
  // A small divisor can fit into the digit several times: with divisor 1 and digit 9 this runs
  // nine times.
  while (sum >= divisor) {
    sum -= divisor;
    ++quotient_digit;
  }
  remainder = sum;
  return quotient_digit;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void too_many_digits() {
  throw ValueError("Decimal number has more than 38 significant digits");
}

}  // namespace

// The operations that build results from raw parts, with the range checks in one place.
struct DecimalMath {
  // Does not round. The exponent comes in as long long so that sums and differences of two
  // exponents reach this check without wrapping.
  static Decimal make(bool negative, U128 coefficient, long long exponent) {
    if (digit_count(coefficient) > Decimal::MAX_DIGITS) too_many_digits();
    if (exponent > Decimal::MAX_EXPONENT || exponent < -Decimal::MAX_EXPONENT) {
      throw ValueError("Decimal exponent out of range");
    }
    return Decimal(negative, coefficient, static_cast<int>(exponent));
  }

  // Rounds a result to PRECISION significant digits, half to even.
  static Decimal fix(bool negative, U128 coefficient, long long exponent) {
    // With a precision of three digits, 12345 x 10^0 would become 123 x 10^2, and 99960 would
    // carry to 1000 x 10^2 and end as 100 x 10^3.
    const int excess = digit_count(coefficient) - Decimal::PRECISION;
    if (excess > 0) {
      coefficient = drop_digits(coefficient, excess);
      exponent += excess;
      if (digit_count(coefficient) > Decimal::PRECISION) {  // 99..95 rounded up to 100..0
        coefficient /= 10;
        exponent += 1;
      }
    }
    return make(negative, coefficient, exponent);
  }

  // The digits of value x 10^places (places >= 0), rounded half to even to a whole number, with
  // the point put back and the sign as written.
  static std::string fixed_text(const Decimal& value, long long places) {
    // Works on text because the padded number can be longer than a 128-bit coefficient holds.
    std::string digits = digits_text(value.coefficient_);
    // The number of zeros to append, or when negative, of digits to drop. For 12.345 at 2 places
    // it is -3 + 2 = -1: "1234" is kept, "5" is dropped, and the tie leaves the even 4, giving
    // "12.34".
    const long long shift = value.exponent_ + places;
    if (shift >= 0) {
      digits.append(static_cast<std::size_t>(shift), '0');
    } else {
      const auto length = static_cast<long long>(digits.size());
      const long long kept_count = std::max(0LL, length + shift);
      // When more places are dropped than there are digits, the missing leading zeros must be put
      // back, or a small value would look like a half or more: 0.006 at 1 place drops "06", not
      // "6". The text is never empty here, as at least one place is dropped.
      const std::string dropped =
          std::string(static_cast<std::size_t>(std::max(0LL, -shift - length)), '0') +
          digits.substr(static_cast<std::size_t>(kept_count));
      std::string kept = kept_count > 0 ? digits.substr(0, static_cast<std::size_t>(kept_count))
                                        : std::string("0");
      const bool above_half =
          dropped[0] > '5' ||
          (dropped[0] == '5' && dropped.find_first_not_of('0', 1) != std::string::npos);
      const bool half = dropped[0] == '5' && !above_half;
      if (above_half || (half && (kept.back() - '0') % 2 == 1)) {
        // Adds one in decimal text, turning trailing nines to zeros. For 9.996 at 2 places, "999"
        // becomes "000" and then "1000", which prints as "10.00".
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) {
          kept.insert(kept.begin(), '1');
        } else {
          ++kept[i - 1];
        }
      }
      digits = std::move(kept);
    }
    const auto point = static_cast<std::size_t>(places);
    // Leaves at least one digit before the point: "5" at 2 places becomes "005" and prints as
    // "0.05".
    if (digits.size() < point + 1) digits.insert(0, point + 1 - digits.size(), '0');
    // The sign survives rounding to zero, so -0.004 at 2 places gives "-0.00".
    std::string text = value.negative_ ? "-" : "";
    text += digits.substr(0, digits.size() - point);
    if (point > 0) text += "." + digits.substr(digits.size() - point);
    return text;
  }

  // The power of ten of the leading digit: 123.45 is 12345 x 10^-2, so -2 + 5 - 1 = 2. For zero it
  // says nothing about size, so callers handle zero first.
  static int adjusted(const Decimal& value) {
    return value.exponent_ + digit_count(value.coefficient_) - 1;
  }

  // Expects two values other than zero and ignores their signs.
  static int compare_magnitude(const Decimal& a, const Decimal& b) {
    const int adjusted_a = adjusted(a);
    const int adjusted_b = adjusted(b);
    if (adjusted_a != adjusted_b) return adjusted_a < adjusted_b ? -1 : 1;
    // Same leading position: pad both coefficients to the same length and compare.
    const int digits_a = digit_count(a.coefficient_);
    const int digits_b = digit_count(b.coefficient_);
    const int digits = std::max(digits_a, digits_b);
    // Padding goes only up to the longer coefficient, so neither product outgrows the digit limit.
    // For 2.5 and 2.50, 25 is padded to 250 and the two are equal.
    const U128 padded_a = a.coefficient_ * POW10[static_cast<std::size_t>(digits - digits_a)];
    const U128 padded_b = b.coefficient_ * POW10[static_cast<std::size_t>(digits - digits_b)];
    if (padded_a == padded_b) return 0;
    return padded_a < padded_b ? -1 : 1;
  }

  static int compare(const Decimal& a, const Decimal& b) {
    // Zeros are settled before signs and magnitudes, so -0 equals 0 and 0.00 equals 0 whatever
    // their exponents.
    if (a.is_zero() && b.is_zero()) return 0;
    if (a.is_zero()) return b.negative_ ? 1 : -1;
    if (b.is_zero()) return a.negative_ ? -1 : 1;
    if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
    const int magnitude = compare_magnitude(a, b);
    return a.negative_ ? -magnitude : magnitude;
  }

  static Decimal add(const Decimal& a, const Decimal& b) {
    // At the lower exponent both coefficients are whole: 1.5 + 0.25 adds 150 and 25 at 10^-2.
    const long long exponent = std::min(a.exponent_, b.exponent_);
    if (a.is_zero() && b.is_zero()) return make(a.negative_ && b.negative_, 0, exponent);
    if (a.is_zero() || b.is_zero()) {
      // Zero plus x is x, carried down to the zero's exponent as far as the precision allows.
      const Decimal& other = a.is_zero() ? b : a;
      const long long target =
          std::max(exponent, static_cast<long long>(other.exponent_) - Decimal::PRECISION - 1);
      const long long room = std::max(0, Decimal::PRECISION - digit_count(other.coefficient_));
      // 1.5 + 0.000 becomes 1500 x 10^-3, so it prints as "1.500". If the zero has the higher
      // exponent, the shift is 0 and the other operand keeps its own.
      const long long shift = std::min(other.exponent_ - target, room);
      return fix(other.negative_, other.coefficient_ * POW10[static_cast<std::size_t>(shift)],
                 other.exponent_ - shift);
    }
    // Alignment is exact or throws; digits are rounded only after the sum. Two aligned
    // coefficients are each below 10^38, so their sum fits in 128 bits.
    const U128 aligned_a = align(a, exponent);
    const U128 aligned_b = align(b, exponent);
    if (a.negative_ == b.negative_) return fix(a.negative_, aligned_a + aligned_b, exponent);
    if (aligned_a == aligned_b) return make(false, 0, exponent);  // exact cancellation is +0
    // Coefficients are unsigned, so the smaller is taken from the larger and the result has the
    // sign of the larger.
    if (aligned_a > aligned_b) return fix(a.negative_, aligned_a - aligned_b, exponent);
    return fix(b.negative_, aligned_b - aligned_a, exponent);
  }

  // The coefficient of `value` written at the lower `exponent`, if it fits in 38 digits.
  static U128 align(const Decimal& value, long long exponent) {
    // Never negative, because the caller passes the lower of the two exponents; it is used as an
    // index into POW10.
    const long long shift = value.exponent_ - exponent;
    if (digit_count(value.coefficient_) + shift > Decimal::MAX_DIGITS) too_many_digits();
    return value.coefficient_ * POW10[static_cast<std::size_t>(shift)];
  }

  static Decimal multiply(const Decimal& a, const Decimal& b) {
    const bool negative = a.negative_ != b.negative_;
    const long long exponent = static_cast<long long>(a.exponent_) + b.exponent_;
    U128 product = 0;
    // The full product must fit in 128 bits before any rounding. One that fits but has 39 digits
    // still goes through, since fix shortens it.
    if (__builtin_mul_overflow(a.coefficient_, b.coefficient_, &product)) too_many_digits();
    return fix(negative, product, exponent);
  }

  // Division to PRECISION significant digits; an exact quotient keeps the exponent closest to
  // a.exponent - b.exponent ("10" / "4" is "2.5", "1.00" / "4" is "0.25").
  static Decimal divide(const Decimal& a, const Decimal& b) {
    if (b.is_zero()) throw ValueError("Decimal division by zero");
    const bool negative = a.negative_ != b.negative_;
    const long long ideal_exponent = static_cast<long long>(a.exponent_) - b.exponent_;
    if (a.is_zero()) return fix(negative, 0, ideal_exponent);

    // Enough quotient digits (PRECISION + 1 or + 2) to round correctly.
    const int digits_a = digit_count(a.coefficient_);
    // Scaling the dividend by this many zeros fixes the length of the quotient whatever the
    // operands' lengths. For 10 / 4 it equals PRECISION, and the surplus zeros of the quotient are
    // stripped below until 25 x 10^-1 is left.
    const int shift = digit_count(b.coefficient_) - digits_a + Decimal::PRECISION + 1;
    long long exponent = ideal_exponent - shift;
    U128 quotient = 0;
    U128 remainder = 0;
    if (shift >= 0) {
      const std::string dividend =
          digits_text(a.coefficient_) + std::string(static_cast<std::size_t>(shift), '0');
      // The extended dividend can be too long for 128 bits, so it is fed in digit by digit; only
      // the quotient and the remainder are held as numbers.
      for (const char digit : dividend) {
        quotient = quotient * 10 + shift_in_digit(remainder, digit - '0', b.coefficient_);
      }
    } else {
      // The dividend is over 29 digits longer than the divisor: the scaled divisor stays short.
      const U128 divisor = b.coefficient_ * POW10[static_cast<std::size_t>(-shift)];
      quotient = a.coefficient_ / divisor;
      remainder = a.coefficient_ % divisor;
    }
    // If fix drops two digits, a tail of 50 with a remainder becomes 51 and rounds up, where a
    // true half would go to the even digit.
    if (remainder != 0) {
      // Inexact: make a final 0 or 5 a 1 or 6 so rounding sees that something follows.
      if (quotient % 5 == 0) quotient += 1;
    } else {
      // Removes only zeros that the scaling added. Stopping at the ideal exponent keeps 8.00 / 4
      // as 2.00 instead of 2.
      while (exponent < ideal_exponent && quotient % 10 == 0) {
        quotient /= 10;
        ++exponent;
      }
    }
    return fix(negative, quotient, exponent);
  }
};

// Stores the parts as given; the range checks are in DecimalMath::make.
Decimal::Decimal(bool negative, Coefficient coefficient, int exponent)
    : negative_(negative), coefficient_(coefficient), exponent_(exponent) {}

Decimal::Decimal(std::int64_t value)
    : negative_(value < 0),
      // Through unsigned arithmetic so that the lowest int64 has a magnitude too.
      coefficient_(value < 0 ? static_cast<Coefficient>(0 - static_cast<std::uint64_t>(value))
                             : static_cast<Coefficient>(value)) {}

// Only ValueError turns into an empty result; other exceptions, such as a failed allocation, pass
// through.
std::optional<Decimal> Decimal::try_parse(std::string_view text) {
  try {
    return parse(text);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

Decimal Decimal::parse(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  const ValueError invalid("Invalid decimal number");

  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t mantissa_start = pos;
  std::string digits;
  // Counts every digit after the point, including zeros that are not stored: "0.005" keeps the
  // digit 5 with a count of 3, which makes 5 x 10^-3.
  long long fraction_digits = 0;
  bool seen_point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (is_digit(c)) {
      if (!digits.empty() || c != '0') digits += c;  // leading zeros carry no digit
      if (seen_point) ++fraction_digits;
      // Checked on each character, so a very long text stops early and the coefficient built below
      // cannot overflow.
      if (digits.size() > static_cast<std::size_t>(MAX_DIGITS)) too_many_digits();
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  // The length includes the point, so "." alone is refused while "5." and ".5" pass.
  const std::size_t mantissa_length = pos - mantissa_start;
  if (mantissa_length == (seen_point ? 1u : 0u)) throw invalid;  // no digit at all

  long long written_exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exponent_start = pos;
    for (; pos < text.size() && is_digit(text[pos]); ++pos) {
      // Saturate: anything this large is out of range anyway.
      written_exponent = std::min(written_exponent * 10 + (text[pos] - '0'), 1'000'000'000'000LL);
    }
    // An exponent mark must be followed by a digit, so "12e" and "12e+" are refused.
    if (pos == exponent_start) throw invalid;
    if (exponent_negative) written_exponent = -written_exponent;
  }
  if (pos != text.size()) throw invalid;

  // A mantissa of zeros leaves no digits and a coefficient of 0, but sign and exponent stay:
  // "-0.00" is a negative zero with exponent -2.
  U128 coefficient = 0;
  for (const char c : digits) coefficient = coefficient * 10 + static_cast<U128>(c - '0');
  // For "1.25e3" this is 125 with exponent 3 - 2 = 1, that is 1250.
  return DecimalMath::make(negative, coefficient, written_exponent - fraction_digits);
}

// 1999 units at 2 places are 19.99. The sign and magnitude come from the integer constructor,
// which also copes with the lowest int64.
Decimal Decimal::from_minor_units(std::int64_t units, int places) {
  const Decimal whole(units);
  return DecimalMath::make(whole.negative_, whole.coefficient_, -static_cast<long long>(places));
}

std::string Decimal::to_string() const {
  const std::string digits = digits_text(coefficient_);
  const long long length = static_cast<long long>(digits.size());
  // How many digits stand before the point; zero or less means zeros follow it. 12345 x 10^-2
  // gives 3 and "123.45", 5 x 10^-3 gives -2 and "0.005".
  const long long left_digits = exponent_ + length;
  // Plain notation unless the exponent is positive or the number starts far after the point.
  const long long dot_place = (exponent_ <= 0 && left_digits > -6) ? left_digits : 1;

  std::string text = negative_ ? "-" : "";
  if (dot_place <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-dot_place), '0') + digits;
  } else if (dot_place >= length) {
    text += digits + std::string(static_cast<std::size_t>(dot_place - length), '0');
  } else {
    text += digits.substr(0, static_cast<std::size_t>(dot_place)) + "." +
            digits.substr(static_cast<std::size_t>(dot_place));
  }
  // Scientific form, with one digit before the point: 12 x 10^3 has 5 left digits and prints as
  // "1.2E+4", and 1 x 10^-7 prints as "1E-7".
  if (left_digits != dot_place) {
    const long long shown_exponent = left_digits - dot_place;
    text += shown_exponent < 0 ? "E-" : "E+";
    text += std::to_string(shown_exponent < 0 ? -shown_exponent : shown_exponent);
  }
  return text;
}

Decimal Decimal::quantize(int places) const {
  const long long target = -static_cast<long long>(places);
  if (target > MAX_EXPONENT || target < -MAX_EXPONENT) {
    throw ValueError("Decimal exponent out of range");
  }
  // Zero fits any number of places, so it skips the length checks and keeps its sign.
  if (is_zero()) return DecimalMath::make(negative_, 0, target);
  const ValueError too_long("Decimal quantize result has too many digits");
  // Computes the length of the result before scaling. This also keeps the shift below within POW10
  // and its product within 128 bits.
  if (DecimalMath::adjusted(*this) - target + 1 > PRECISION) throw too_long;
  U128 coefficient = 0;
  // Lowering the exponent appends zeros and is exact; raising it rounds, so 12.345 at 2 places
  // drops one digit of 12345 and gives 12.34.
  if (target <= exponent_) {
    coefficient = coefficient_ * POW10[static_cast<std::size_t>(exponent_ - target)];
  } else {
    coefficient = drop_digits(coefficient_, target - exponent_);
  }
  if (digit_count(coefficient) > PRECISION) throw too_long;  // rounding carried a digit
  return DecimalMath::make(negative_, coefficient, target);
}

Decimal Decimal::to_integral() const {
  // Already whole, and returned with its exponent unchanged. Otherwise 2.5 becomes 2, 3.5 becomes
  // 4, and -0.4 becomes a negative zero.
  if (exponent_ >= 0) return *this;
  return Decimal(negative_, drop_digits(coefficient_, -static_cast<long long>(exponent_)), 0);
}

Decimal Decimal::ceiling() const {
  // The half-even whole number is within one half of the value, so at most one step short.
  const Decimal whole = to_integral();
  // 2.3 rounds to 2 and needs the extra one, 2.7 rounds to 3 and does not, and -2.5 rounds to -2,
  // which is its ceiling.
  return whole < *this ? whole + Decimal(std::int64_t{1}) : whole;
}

// After the rounding no fraction is left, so the only failure to expect is a value outside int64.
std::int64_t Decimal::round_to_int64() const { return to_integral().to_minor_units(0); }

std::int64_t Decimal::to_minor_units(int places) const {
  const ValueError out_of_range("Decimal value out of range for whole units");
  // At 2 places, 2.5 has shift 1 and gives 250, while 1.250 has shift -1 and gives 125 because the
  // dropped digit is zero. 1.255 throws: this conversion never rounds.
  const long long shift = static_cast<long long>(exponent_) + places;
  U128 units = coefficient_;
  // Zero leaves early, since its exponent could otherwise trip the range checks below.
  if (units == 0) return 0;
  if (shift >= 0) {
    if (shift >= static_cast<long long>(POW10.size()) ||
        __builtin_mul_overflow(units, POW10[static_cast<std::size_t>(shift)], &units)) {
      throw out_of_range;
    }
  } else {
    const ValueError not_exact("Decimal value has more places than its unit allows");
    // A nonzero coefficient of at most 38 digits cannot be a multiple of 10^39 or more.
    if (-shift >= static_cast<long long>(POW10.size())) throw not_exact;
    const U128 unit = POW10[static_cast<std::size_t>(-shift)];
    if (units % unit != 0) throw not_exact;
    units /= unit;
  }
  const U128 limit = static_cast<U128>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further, to 2^63.
  if (units > limit + (negative_ ? 1 : 0)) throw out_of_range;
  if (!negative_) return static_cast<std::int64_t>(units);
  // Negates in unsigned arithmetic, as 2^63 has no positive int64 to negate.
  return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(units));
}

double Decimal::to_double() const {
  // Goes through text so that from_chars rounds once, to the nearest double; scaling by a power of
  // ten in floating point could add errors.
  const std::string text = to_string();
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves the value untouched in this case, so overflow and underflow are told apart
  // by the place of the leading digit.
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond what a double holds: infinity above, zero below, with the sign kept.
    const double magnitude =
        DecimalMath::adjusted(*this) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative_ ? -magnitude : magnitude;
  }
  return value;
}

Decimal Decimal::operator-() const {
  // A zero comes out positive; other values flip their sign and are rounded like any result.
  return DecimalMath::fix(is_zero() ? false : !negative_, coefficient_, exponent_);
}

// Rounds to PRECISION like the other operations, so a longer parsed value can lose digits here.
Decimal Decimal::abs() const { return DecimalMath::fix(false, coefficient_, exponent_); }

Decimal operator+(const Decimal& a, const Decimal& b) { return DecimalMath::add(a, b); }

Decimal operator-(const Decimal& a, const Decimal& b) {
  Decimal negated = b;
  negated.negative_ = !b.negative_;  // the sign flips even on zero: 0 - 0 is +0, -0 - 0 is -0
  return DecimalMath::add(a, negated);
}

Decimal operator*(const Decimal& a, const Decimal& b) { return DecimalMath::multiply(a, b); }

Decimal operator/(const Decimal& a, const Decimal& b) { return DecimalMath::divide(a, b); }

bool operator==(const Decimal& a, const Decimal& b) { return DecimalMath::compare(a, b) == 0; }

// Weak rather than strong ordering, because equivalent values can still differ in form, as 2.5 and
// 2.50 do.
std::weak_ordering operator<=>(const Decimal& a, const Decimal& b) {
  const int order = DecimalMath::compare(a, b);
  if (order < 0) return std::weak_ordering::less;
  if (order > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Tells apart what == treats as equal: 2.5 from 2.50, and 0 from -0.
bool Decimal::is_identical(const Decimal& other) const {
  return negative_ == other.negative_ && coefficient_ == other.coefficient_ &&
         exponent_ == other.exponent_;
}

std::string grouped_text(const Decimal& value, int places) {
  // fixed_text uses the number of places as a text length, so a negative one must not get there.
  if (places < 0) throw ValueError("precision must not be negative");
  return group_whole_part(DecimalMath::fixed_text(value, places));
}

std::string grouped_text(const Decimal& value) {
  // Takes as many places as the value itself has, so nothing is rounded; a positive exponent is
  // written out, 12 x 10^3 as 12000 before grouping.
  return group_whole_part(DecimalMath::fixed_text(value, std::max(0, -value.exponent())));
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) {
  return out << value.to_string();
}

}  // namespace wendral::core
