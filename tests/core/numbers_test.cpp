/*
 * Pins down rounding, number formatting and whole-number parsing by comparing exact values and
 * strings. Two rules run through the cases: a tie goes to the even neighbour, and a decimal such
 * as 2.675 is judged by the double that is stored, which can lie just below or above the written
 * half. The formatters follow the printf conventions, and the grouped form adds commas to the
 * rounded result. The larger tests loop over tables, so a new case is usually one more row.
 */
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/errors.h"

namespace wendral::core {
namespace {

TEST(RoundHalfEven, RoundsTheExactBinaryValue) {
  const struct {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {2.675, 2, 2.67},  // 2.675 is stored as 2.67499999...
      {0.125, 2, 0.12},  // exactly half: to even
      {0.375, 2, 0.38},
      {1.005, 2, 1.0},
      {2.5, 0, 2.0},
      {3.5, 0, 4.0},
      {-2.5, 0, -2.0},
      {-0.5, 0, -0.0},
      {1234567.5, 0, 1234568.0},
      {-0.4, 0, -0.0},
      {0.49999999999999994, 0, 0.0},  // the largest double below a half
      {4503599627370495.5, 0, 4503599627370496.0},
      {1e300, 0, 1e300},
      {5e-324, 0, 0.0},
      {0.1 + 0.2, 1, 0.3},
      {1e300, 2, 1e300},
      {1.23456789, 20, 1.23456789},
      {1250.0, -2, 1200.0},  // exactly half at the hundreds: to even
      {1350.0, -2, 1400.0},
      {1250.0000001, -2, 1300.0},
      {49.0, -2, 0.0},
      {951.0, -3, 1000.0},
      {-1550.0, -2, -1600.0},
  };
  for (const auto& c : cases) {
    const double rounded = round_half_even(c.value, c.decimals);
    EXPECT_EQ(rounded, c.expected) << c.value << " to " << c.decimals;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign bit is compared on its own: -0.4 to no
    // decimals must give -0.0.
    EXPECT_EQ(std::signbit(rounded), std::signbit(c.expected)) << c.value;
  }
  // NaN compares unequal even to itself, so it cannot be a table row.
  EXPECT_TRUE(std::isnan(round_half_even(std::nan(""), 2)));
  EXPECT_EQ(round_half_even(std::numeric_limits<double>::infinity(), 2),
            std::numeric_limits<double>::infinity());
}

TEST(FixedText, PrintsLikePercentF) {
  EXPECT_EQ(fixed_text(2.675, 2), "2.67");
  EXPECT_EQ(fixed_text(0.125, 2), "0.12");
  EXPECT_EQ(fixed_text(2.5, 0), "2");
  EXPECT_EQ(fixed_text(3.5, 0), "4");
  EXPECT_EQ(fixed_text(-2.5, 0), "-2");
  EXPECT_EQ(fixed_text(1.0, 3), "1.000");
  // The minus sign survives although the digits round to zero, as with printf.
  EXPECT_EQ(fixed_text(-0.001, 2), "-0.00");
  EXPECT_EQ(fixed_text(1e20, 1), "100000000000000000000.0");
  EXPECT_EQ(fixed_text(std::nan(""), 2), "nan");
  EXPECT_EQ(fixed_text(-std::numeric_limits<double>::infinity(), 2), "-inf");
  EXPECT_THROW(fixed_text(1.0, -1), ValueError);
}

TEST(ZeroPadded, PadsLikePercentZeroStarD) {
  EXPECT_EQ(zero_padded(7, 2), "07");
  EXPECT_EQ(zero_padded(0, 3), "000");
  EXPECT_EQ(zero_padded(2026, 2), "2026");
  // The width counts the minus sign: 4 leaves three places for digits, so 5 becomes 005.
  EXPECT_EQ(zero_padded(-5, 4), "-005");
  EXPECT_EQ(zero_padded(-5, 0), "-5");
  // The smallest 64-bit value has no positive counterpart, so code that negates first would
  // overflow here.
  EXPECT_EQ(zero_padded(std::numeric_limits<std::int64_t>::min(), 1), "-9223372036854775808");
}

TEST(Grouping, InsertsCommasEveryThreeDigits) {
  const struct {
    std::int64_t value;
    const char* text;
  } whole[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {1234567, "1,234,567"},
      {-123456, "-123,456"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : whole) EXPECT_EQ(group_digits(c.value), c.text);

  EXPECT_EQ(grouped_text(1234567.5, 0), "1,234,568");
  EXPECT_EQ(grouped_text(1234566.5, 0), "1,234,566");
  EXPECT_EQ(grouped_text(1234.5, 2), "1,234.50");
  EXPECT_EQ(grouped_text(-1234.5, 2), "-1,234.50");
  EXPECT_EQ(grouped_text(999.995, 2), "1,000.00");   // stored just above the half
  EXPECT_EQ(grouped_text(1000.005, 2), "1,000.00");  // stored just below the half
  // Rounding can add a digit, so commas must be placed after it: 999999.999 becomes 1000000.00 and
  // then needs two commas.
  EXPECT_EQ(grouped_text(999999.999, 2), "1,000,000.00");
  EXPECT_EQ(grouped_text(0.5, 2), "0.50");
}

TEST(GeneralText, PrintsLikePercentG) {
  const struct {
    double value;
    int digits;
    const char* text;
  } cases[] = {
      {1e6, 6, "1e+06"},     {0.0001, 6, "0.0001"},
      {0.00001, 6, "1e-05"}, {123456789, 6, "1.23457e+08"},
      {123456, 6, "123456"}, {100.0, 6, "100"},
      {2.5, 6, "2.5"},       {-0.0, 6, "-0"},
      {0.125, 2, "0.12"},    {1234.5, 3, "1.23e+03"},
      {3.14159, 0, "3"},     {0.1, 17, "0.10000000000000001"},
  };
  // Scientific form starts once the exponent reaches the number of digits: 1234.5 with 3 digits
  // has exponent 3 and gives 1.23e+03, while 123456 with 6 has exponent 5 and stays plain. Zero
  // digits count as one.
  for (const auto& c : cases) EXPECT_EQ(general_text(c.value, c.digits), c.text) << c.value;
  EXPECT_EQ(general_text(std::nan("")), "nan");
}

TEST(ParseWholeNumber, AcceptsOnlyPlainSignedDigits) {
  EXPECT_EQ(parse_whole_number("42"), 42);
  EXPECT_EQ(parse_whole_number("-7"), -7);
  EXPECT_EQ(parse_whole_number("+3"), 3);
  EXPECT_EQ(parse_whole_number("007"), 7);
  EXPECT_EQ(parse_whole_number("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_whole_number("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // Overflow is refused, not clamped: 9223372036854775808 is one above the largest value.
  for (const char* bad :
       {"", " 4", "4 ", "4.0", "1e3", "\xef\xbc\x90", "99999999999999999999", "9223372036854775808",
        "+", "-", "+-3", "-+3", "--3", "0x10", "1_000", "4a"}) {
    EXPECT_EQ(parse_whole_number(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace wendral::core
