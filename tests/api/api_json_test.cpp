/*
 * Checks where parse_api_json departs from a plain JSON parser and where it stays as strict.
 * Integers outside 64 bits become text, unpaired surrogates survive as bytes that are not valid
 * UTF-8, and NaN and the infinities are read as doubles or, on request, as null. Malformed input
 * still ends in core::ValueError.
 */
#include "api/api_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

using core::Json;

TEST(ParseApiJson, IntegersBeyondSixtyFourBitsKeepEveryDigit) {
  // The bounds are tested from both sides: "neg" is one below the smallest signed 64-bit value and
  // turns into text, while "min" is that value itself and stays a number.
  const Json value = parse_api_json(
      R"({"vehicle": 123456789012345678901234, "neg": -9223372036854775809,
          "max": 18446744073709551615, "min": -9223372036854775808, "real": 1.5e30,
          "list": [)" +
      std::string("1") + std::string(300, '0') + "1]}");
  EXPECT_EQ(value["vehicle"], "123456789012345678901234");
  EXPECT_EQ(value["neg"], "-9223372036854775809");
  // Inside the 64-bit range they stay numbers.
  EXPECT_TRUE(value["max"].is_number_unsigned());
  // This is 2^64 - 1, which fits only the unsigned type; a signed or floating read would change
  // it.
  EXPECT_EQ(value["max"].get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_TRUE(value["min"].is_number_integer());
  EXPECT_EQ(value["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(value["real"].is_number_float());
  // Past the double range too: the reply is not refused.
  EXPECT_EQ(value["list"][0], "1" + std::string(300, '0') + "1");
}

TEST(ParseApiJson, UnpairedSurrogatesAreKeptAsNotEncodableText) {
  const Json value = parse_api_json(
      R"({"name": "a\ud800b", "low": "\udc00", "pair": "\ud83d\ude00", "\ud801": "key",
          "other": "ok\n\"\u00e9", "twice": "\ud800\ud83d\ude00", "n": NaN})");
  const auto text = [&value](const char* key) { return value.at(key).get<std::string>(); };
  // A lone surrogate is written in the three-byte pattern of UTF-8, so U+D800 becomes ED A0 80.
  // The literal is split because "b" would otherwise be read as another hex digit of \x80.
  EXPECT_EQ(text("name"),
            "a\xed\xa0\x80"
            "b");
  EXPECT_EQ(text("low"), "\xed\xb0\x80");
  EXPECT_EQ(text("pair"), "\U0001F600");
  EXPECT_EQ(text("\xed\xa0\x81"), "key");
  EXPECT_EQ(text("other"), "ok\n\"\u00e9");
  EXPECT_EQ(text("twice"), "\xed\xa0\x80\U0001F600");
  EXPECT_TRUE(std::isnan(value["n"].get<double>()));
  // Callers can tell such text by this check, and only the affected strings fail it; "other" from
  // the same reply passes.
  EXPECT_FALSE(core::is_valid_utf8(value["name"].get<std::string>()));
  EXPECT_TRUE(core::is_valid_utf8(value["other"].get<std::string>()));
  // Writing such text as JSON refuses it.
  EXPECT_THROW(core::to_json_text(value["name"]), core::ValueError);
}

TEST(ParseApiJson, KeepsItsOtherRules) {
  // The replacement applies to bare literals only: "NaN null" inside quotes keeps its text.
  EXPECT_TRUE(
      core::json_equal(parse_api_json(R"({"a": [Infinity, -Infinity, null], "b": "NaN null"})",
                                      NonFiniteLiterals::null),
                       Json::parse(R"({"a": [null, null, null], "b": "NaN null"})")));
  // Without the option the infinities stay numbers.
  const Json numbers = parse_api_json("[Infinity, -Infinity, 1, -0, 2.50]");
  EXPECT_EQ(numbers[0].get<double>(), HUGE_VAL);
  EXPECT_EQ(numbers[1].get<double>(), -HUGE_VAL);
  EXPECT_TRUE(numbers[2].is_number_integer());
  EXPECT_EQ(numbers[4].get<double>(), 2.5);
  // Several inputs pair a special case with an error, such as a lone surrogate before a bad escape
  // or a long integer followed by "x", so the special handling must not hide the fault. 1e400
  // overflows a double and is refused, although the literal Infinity is accepted.
  for (const char* broken :
       {"", "{", "[1,]", "\"\\ud800", "\"\\ud800\\u12\"", "\"a\xff\"", "01", "[1e400]",
        "123456789012345678901234x", "\"\\ud800\" 1", "\"\\ud800\\q\""}) {
    EXPECT_THROW(parse_api_json(broken), core::ValueError) << broken;
  }
}

}  // namespace
}  // namespace wendral::api
