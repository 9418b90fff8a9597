/*
 * Pins down Decimal through tables of text in and text out: parsing, comparison, arithmetic,
 * rounding, and conversion to integers and doubles. Most tests build values with dec and compare
 * printed text, because numeric equality ignores trailing zeros and would let a wrong exponent
 * pass. Refused input and results out of range are expected as ValueError. The last two tests
 * cover grouped_text, which formats a Decimal for reading. The tests share no state.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"

namespace wendral::core {
namespace {

// Bad text throws here, so a typo in a table fails the test instead of comparing some default
// value.
Decimal dec(const char* text) { return Decimal::parse(text); }

// A value keeps its digits and exponent. 1.5E+1 is 15 with exponent 0 and prints plainly, 100E-2
// is 100 with exponent -2 and prints 1.00, while 1E+3 keeps its positive exponent. Very small
// values switch notation: 0.000001 is still plain, 0.0000001 becomes 1E-7.
TEST(Decimal, ParsesAndPrintsDigitsAsWritten) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"12.50", "12.50"},
      {"12.5", "12.5"},
      {"-3", "-3"},
      {".5", "0.5"},
      {"5.", "5"},
      {"+2.5e-3", "0.0025"},
      {"1E+3", "1E+3"},
      {"1e3", "1E+3"},
      {"1.5E+1", "15"},
      {"100E-2", "1.00"},
      {"123E-10", "1.23E-8"},
      {"0E-7", "0E-7"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1E-7"},
      {"0.1E-5", "0.000001"},
      {"-0", "-0"},
      {"-0.00", "-0.00"},
      {"00012.3400", "12.3400"},
      {" 7\n", "7"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      {"0000000000000000000000000000000000000000.5", "0.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.text).to_string(), c.printed) << c.text;
    // The printed form must lose nothing: 12.50 coming back as 12.5 would pass == but not
    // is_identical.
    EXPECT_TRUE(Decimal::parse(c.printed).is_identical(dec(c.text))) << c.text;
  }
}

// The limit is 38 significant digits: the 39-digit entry is refused, while the test above accepts
// 38 digits and also a long run of leading zeros, which do not count.
TEST(Decimal, RefusesTextThatIsNoFiniteNumber) {
  for (const char* bad : {"",
                          " ",
                          "abc",
                          "1.2.3",
                          "NaN",
                          "nan",
                          "sNaN",
                          "Infinity",
                          "-Infinity",
                          "inf",
                          "1e",
                          "e5",
                          ".",
                          "-",
                          "+",
                          "--1",
                          "1e+-3",
                          "1_000",
                          "\xef\xbc\x91\xef\xbc\x92",
                          "12 5",
                          "0x10",
                          "1,5",
                          "123456789012345678901234567890123456789",
                          "1E+1000000",
                          "1E-1000000"}) {
    // Both entry points must agree on what a number is; they differ only in how they report a
    // refusal.
    EXPECT_THROW(Decimal::parse(bad), ValueError) << bad;
    EXPECT_EQ(Decimal::try_parse(bad), std::nullopt) << bad;
  }
}

TEST(Decimal, ComparesNumerically) {
  EXPECT_EQ(dec("12.50"), dec("12.5"));
  EXPECT_FALSE(dec("12.50").is_identical(dec("12.5")));
  EXPECT_EQ(dec("-0"), dec("0.000"));
  EXPECT_EQ(dec("1E+3"), Decimal(1000));
  EXPECT_LT(dec("0.1"), dec("0.25"));
  EXPECT_LT(dec("-1"), dec("-0.5"));
  EXPECT_GT(dec("1E+3"), dec("999.99"));
  EXPECT_GT(dec("0"), dec("-0.001"));
  EXPECT_LT(dec("0"), dec("1E-30"));
  // Written out, 1E+38 has 39 digits, one more than parse accepts, yet it must still compare
  // correctly with the largest 38-digit number.
  EXPECT_LT(dec("99999999999999999999999999999999999999"), dec("1E+38"));
  // A comparison by way of double would call these two equal.
  EXPECT_NE(dec("0.30"), dec("0.3000000000000000000000000000000000001"));
}

// Sums take the smaller exponent (12.50 + 0.5 is 13.00) and products add the exponents. An exact
// quotient aims at the difference of the exponents: 100 / 0.5 aims at 0 - (-1) = 1, so 200 is kept
// as 20 tens and prints 2.0E+2. Adding 1 to 0E-50 would need 51 digits, so the result is padded
// only to 28.
TEST(Decimal, ArithmeticKeepsExactDigits) {
  const struct {
    const char* a;
    char op;
    const char* b;
    const char* result;
  } cases[] = {
      {"12.50", '+', "0.5", "13.00"},
      {"0.1", '+', "0.2", "0.3"},
      {"1", '-', "1", "0"},
      {"-0", '+', "-0", "-0"},
      {"-0", '-', "0", "-0"},
      {"0", '-', "0", "0"},
      {"0E-50", '+', "1", "1.000000000000000000000000000"},
      {"0.00", '+', "5", "5.00"},
      {"0E+5", '+', "0.001", "0.001"},
      {"12.50", '*', "3", "37.50"},
      {"1.5", '+', "1E+2", "101.5"},
      {"1E+2", '+', "1E+2", "2E+2"},
      {"-2.5", '*', "-4", "10.0"},
      {"-2.5", '*', "0", "-0.0"},
      {"1.25", '-', "2.5", "-1.25"},
      {"5", '-', "-0.001", "5.001"},
      {"123456789", '*', "987654321", "121932631112635269"},
      // Results longer than 28 digits round half to even.
      {"9999999999999999999999999999", '+', "1", "1.000000000000000000000000000E+28"},
      {"12345678901234567890123456789", '+', "0", "1.234567890123456789012345679E+28"},
      // Quotients: 28 digits when inexact, the nearest exponent to the ideal one when exact.
      {"1", '/', "3", "0.3333333333333333333333333333"},
      {"2", '/', "3", "0.6666666666666666666666666667"},
      {"10", '/', "4", "2.5"},
      {"1.00", '/', "4", "0.25"},
      {"6.0", '/', "2", "3.0"},
      {"100", '/', "0.5", "2.0E+2"},
      {"0", '/', "0.25", "0E+2"},
      {"-7", '/', "2", "-3.5"},
      {"-1", '/', "-8E-3", "125"},
      {"1", '/', "7E+10", "1.428571428571428571428571429E-11"},
      {"99999999999999999999999999999999999999", '/', "3", "3.333333333333333333333333333E+37"},
      {"1", '/', "99999999999999999999999999999999999999", "1.000000000000000000000000000E-38"},
      {"123456789012345678901234567890", '/', "7", "1.763668414462081127160493827E+28"},
  };
  for (const auto& c : cases) {
    const Decimal a = dec(c.a);
    const Decimal b = dec(c.b);
    Decimal result;
    switch (c.op) {
      case '+':
        result = a + b;
        break;
      case '-':
        result = a - b;
        break;
      case '*':
        result = a * b;
        break;
      // The table holds only four operators, so this branch is division; any new character added
      // there would be divided too.
      default:
        result = a / b;
        break;
    }
    EXPECT_EQ(result.to_string(), c.result) << c.a << ' ' << c.op << ' ' << c.b;
  }
  // Ten steps of 0.10 land exactly on 1.00 and take on its two places; doubles would end just
  // below 1.
  Decimal total(0);
  for (int i = 0; i < 10; ++i) total += dec("0.10");
  EXPECT_EQ(total.to_string(), "1.00");
  // Negating zero gives plain 0, although a parsed -0 keeps its sign.
  EXPECT_EQ((-dec("0")).to_string(), "0");
  EXPECT_EQ((-dec("12.50")).to_string(), "-12.50");
  EXPECT_EQ(dec("-0.00").abs().to_string(), "0.00");
}

TEST(Decimal, RefusesResultsBeyondItsRange) {
  const Decimal big = dec("99999999999999999999999999999999999999");
  EXPECT_THROW(big * big, ValueError);
  // Lined up exactly, this sum spans 41 digits; it is refused, not rounded to 28.
  EXPECT_THROW(dec("1E+20") + dec("1E-20"), ValueError);
  EXPECT_THROW(dec("1") / dec("0"), ValueError);
  EXPECT_THROW(dec("0") / dec("0.00"), ValueError);
  // The exponents add up to 1000000, which parse refuses as well.
  EXPECT_THROW(dec("1E+999999") * dec("1E+1"), ValueError);
}

// The second column counts places after the point, and a negative count rounds to the left of it:
// 15 at -1 is a tie between 1 and 2 tens and goes to the even 2E+1. A value rounded to zero keeps
// its sign.
TEST(Decimal, QuantizesHalfToEven) {
  const struct {
    const char* value;
    int places;
    const char* result;
  } cases[] = {
      {"2.675", 2, "2.68"},  // exact decimal: a true half rounds to even, unlike the double
      {"2.665", 2, "2.66"},   {"0.125", 2, "0.12"},      {"0.375", 2, "0.38"},
      {"2.5", 0, "2"},        {"3.5", 0, "4"},           {"-2.5", 0, "-2"},
      {"-0.5", 0, "-0"},      {"12.5", 2, "12.50"},      {"-0.001", 2, "-0.00"},
      {"1E+3", 2, "1000.00"}, {"999.995", 2, "1000.00"}, {"0", 2, "0.00"},
      {"7", -1, "1E+1"},      {"15", -1, "2E+1"},        {"123.456", -2, "1E+2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.value).quantize(c.places).to_string(), c.result) << c.value;
  }
  // 1E+30 with two places would need 33 digits.
  EXPECT_THROW(dec("1E+30").quantize(2), ValueError);
  // Rounding up carries the 28 nines to 1 followed by 28 zeros, one digit too many.
  EXPECT_THROW(dec("9999999999999999999999999999.9").quantize(0), ValueError);
}

TEST(Decimal, RoundsToWholeNumbers) {
  const struct {
    const char* value;
    const char* integral;
    std::int64_t whole;
  } cases[] = {
      {"2.5", "2", 2},
      {"3.5", "4", 4},
      {"-2.5", "-2", -2},
      {"0.4", "0", 0},
      {"-0.4", "-0", 0},
      {"12.345", "12", 12},
      {"1E+3", "1E+3", 1000},
      {"9223372036854775807.4", "9223372036854775807", INT64_MAX},
      {"-9223372036854775808", "-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dec(c.value).to_integral().to_string(), c.integral) << c.value;
    EXPECT_EQ(dec(c.value).round_to_int64(), c.whole) << c.value;
  }
  // The range is checked after rounding: .4 in the table above rounds down to INT64_MAX and fits,
  // while .5 is a tie that goes to the even ...808, one past the limit.
  EXPECT_THROW(dec("9223372036854775807.5").round_to_int64(), ValueError);
  EXPECT_THROW(dec("1E+19").round_to_int64(), ValueError);
}

// Unlike quantize, this conversion never rounds: 12.3400 gives 1234 because only zeros are
// dropped, but 12.345 is refused. A zero converts whatever its exponent.
TEST(Decimal, ConvertsToAndFromMinorUnits) {
  const struct {
    const char* value;
    int places;
    std::int64_t units;
  } cases[] = {
      {"12.5", 2, 1250},    {"12.50", 2, 1250},
      {"-0.01", 2, -1},     {"1E+3", 2, 100000},
      {"-0.00", 2, 0},      {"0E+50", 2, 0},
      {"12.3400", 2, 1234}, {"-92233720368547758.08", 2, INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(dec(c.value).to_minor_units(c.places), c.units) << c.value;
  EXPECT_THROW(dec("12.345").to_minor_units(2), ValueError);
  EXPECT_THROW(dec("1E-50").to_minor_units(2), ValueError);
  EXPECT_THROW(dec("92233720368547758.08").to_minor_units(2), ValueError);
  EXPECT_THROW(dec("1E+30").to_minor_units(0), ValueError);

  EXPECT_EQ(Decimal::from_minor_units(1250, 2).to_string(), "12.50");
  EXPECT_EQ(Decimal::from_minor_units(-5, 0).to_string(), "-5");
  // INT64_MIN has no positive counterpart in 64 bits, so code that negates first and then converts
  // would overflow here.
  EXPECT_EQ(Decimal::from_minor_units(INT64_MIN, 2).to_string(), "-92233720368547758.08");
  EXPECT_EQ(Decimal::from_minor_units(INT64_MIN, 2).to_minor_units(2), INT64_MIN);
  EXPECT_EQ(Decimal(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ((Decimal(42) + dec("0.50")).to_string(), "42.50");
}

TEST(Decimal, ConvertsToTheNearestDouble) {
  EXPECT_EQ(dec("12.50").to_double(), 12.5);
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  EXPECT_EQ(dec("1E+400").to_double(), std::numeric_limits<double>::infinity());
  const double tiny = dec("-1E-400").to_double();
  EXPECT_EQ(tiny, 0.0);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the underflow kept the sign.
  EXPECT_TRUE(std::signbit(tiny));
}

}  // namespace
}  // namespace wendral::core

namespace wendral::core {
namespace {

// Rounding comes before grouping, so a carry can add a separator: 999.995 becomes 1,000.00. The
// tie in 1234.565 goes to the even .56, while 1234.5651 lies above the tie and gives .57.
TEST(DecimalGroupedText, FixedPointGroupedAndRoundedHalfToEven) {
  const struct {
    const char* value;
    int places;
    const char* text;
  } cases[] = {
      {"2.5E+6", 2, "2,500,000.00"},
      {"2500000", 0, "2,500,000"},
      {"1234.565", 2, "1,234.56"},
      {"1234.575", 2, "1,234.58"},
      {"1234.5651", 2, "1,234.57"},
      {"-1234567.891", 2, "-1,234,567.89"},
      {"999.995", 2, "1,000.00"},
      {"-999999.5", 0, "-1,000,000"},
      {"0.5", 0, "0"},
      {"1.5", 0, "2"},
      {"0.004", 2, "0.00"},
      {"-0.004", 2, "-0.00"},
      {"0.0051", 2, "0.01"},
      {"1E-9", 2, "0.00"},
      {"123", 3, "123.000"},
      {"12.5", 1, "12.5"},
      // Beyond the 28 digits arithmetic keeps: printing is not limited.
      {"12345678901234567890123456789012345678", 2,
       "12,345,678,901,234,567,890,123,456,789,012,345,678.00"},
      {"1E+30", 0, "1,000,000,000,000,000,000,000,000,000,000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(grouped_text(Decimal::parse(c.value), c.places), c.text) << c.value;
  }
  // Negative places are refused here, although quantize accepts them.
  EXPECT_THROW(grouped_text(Decimal(1), -1), ValueError);
}

// Without a count of places the value's own exponent decides, and the result is written out in
// full, without E notation.
TEST(DecimalGroupedText, OwnPlacesAreKept) {
  EXPECT_EQ(grouped_text(Decimal::parse("2.5E+6")), "2,500,000");
  EXPECT_EQ(grouped_text(Decimal::parse("1250.50")), "1,250.50");
  EXPECT_EQ(grouped_text(Decimal::parse("1.23E-8")), "0.0000000123");
  EXPECT_EQ(grouped_text(Decimal::parse("-0")), "-0");
  EXPECT_EQ(grouped_text(Decimal::from_minor_units(-123456789, 2)), "-1,234,567.89");
}

}  // namespace
}  // namespace wendral::core
