/*
 * Checks how JSON values become text and how text is read back. A JsonStyle steers the writer
 * through separators, key sorting, ASCII escaping and whether non-finite numbers may be written;
 * the default style puts a blank after commas and colons, escapes non-ASCII and keeps member
 * order. Numbers and strings that cannot be written under the style, and texts that cannot be
 * parsed, end in ValueError. Expected texts are compared byte by byte, so a change of layout shows
 * up here even when the JSON would mean the same.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"

namespace wendral::core {
namespace {

TEST(FloatText, MatchesTheShortestRoundTripLayout) {
  // The cases sit on both sides of the switch to exponent form: 0.0001 and 9999999999999998.0 are
  // written out, 1e-05 and 1e+16 are not. An exponent has a sign and at least two digits, and a
  // whole number written out keeps .0 so that it still reads as a float.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {123456789012345.6, "123456789012345.6"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {-2.5, "-2.5"},
      {1.5e-10, "1.5e-10"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.30000000000000004, "0.30000000000000004"},
      {12.34, "12.34"},
  };
  for (const auto& c : cases) {
    const std::string text = float_text(c.value);
    EXPECT_EQ(text, c.text);
    double back = 0;
    // The text must give back the same double, so no needed digit may be dropped:
    // 0.30000000000000004 takes 17. The sign of -0.0 is covered only by the text comparison above,
    // since -0.0 == 0.0.
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, c.value) << text;
  }
}

TEST(FloatText, RefusesNanAndInfinities) {
  EXPECT_THROW(float_text(std::nan("")), ValueError);
  EXPECT_THROW(float_text(std::numeric_limits<double>::infinity()), ValueError);
  // The check must also reach numbers nested in objects and arrays, not just a bare value.
  EXPECT_THROW(to_json_text(Json{{"x", -std::numeric_limits<double>::infinity()}}), ValueError);
  EXPECT_THROW(to_json_text(Json::array({1, std::nan("")})), ValueError);
}

TEST(JsonText, NonFiniteNumbersWrittenBareWhenTheStyleAllowsThem) {
  const double inf = std::numeric_limits<double>::infinity();
  JsonStyle style;
  // Must be set for this output, as the test above shows that the default style throws. NaN and
  // Infinity are not JSON, and parse_json refuses a bare NaN.
  style.allow_nan = true;
  EXPECT_EQ(to_json_text(Json::array({std::nan(""), inf, -inf, 1.5, 2}), style),
            "[NaN, Infinity, -Infinity, 1.5, 2]");
}

TEST(JsonText, ScalarsKeepTheirKinds) {
  EXPECT_EQ(to_json_text(Json(true)), "true");
  EXPECT_EQ(to_json_text(Json(false)), "false");
  EXPECT_EQ(to_json_text(Json(nullptr)), "null");
  EXPECT_EQ(to_json_text(Json(7)), "7");
  // The kind of number survives writing: the float 7.0 keeps its .0, while the integer 7 above has
  // none.
  EXPECT_EQ(to_json_text(Json(7.0)), "7.0");
  // The ends of the 64-bit ranges have more digits than a double can hold, so passing integers
  // through a double would change them.
  EXPECT_EQ(to_json_text(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(to_json_text(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_json_text(Json::object()), "{}");
  EXPECT_EQ(to_json_text(Json::array()), "[]");
  EXPECT_EQ(to_json_text(Json{{"a", Json::object()}, {"b", Json::array()}}, COMPACT_JSON),
            R"({"a":{},"b":[]})");
}

TEST(JsonText, SeparatorsAndKeyOrder) {
  // Members are added as b, a, c on purpose: insertion order and sorted order then give different
  // texts.
  Json value = Json::object();
  value["b"] = Json::array({1, 2});
  value["a"] = 1;
  value["c"] = Json{{"z", true}, {"y", 0.5}};
  EXPECT_EQ(to_json_text(value), R"({"b": [1, 2], "a": 1, "c": {"z": true, "y": 0.5}})");
  EXPECT_EQ(to_json_text(value, COMPACT_JSON), R"({"b":[1,2],"a":1,"c":{"z":true,"y":0.5}})");

  JsonStyle sorted;
  // Sorting applies at every depth, so y comes before z inside c as well. Array items are values,
  // not keys, and keep their order.
  sorted.sort_keys = true;
  EXPECT_EQ(to_json_text(value, sorted), R"({"a": 1, "b": [1, 2], "c": {"y": 0.5, "z": true}})");
  sorted.separators = JsonStyle::Separators::compact;
  EXPECT_EQ(to_json_text(value, sorted), R"({"a":1,"b":[1,2],"c":{"y":0.5,"z":true}})");

  // Sorting goes by code point: upper case before lower case, non-ASCII last.
  const Json keys{{"\xc3\xa9", 1}, {"b", 2}, {"B", 3}, {"a", 4}};
  // The fields are set by position: separators, sort_keys, ensure_ascii. Escaping is off so that
  // the accented key appears in the output as its raw bytes.
  JsonStyle raw_sorted{JsonStyle::Separators::compact, true, false};
  EXPECT_EQ(to_json_text(keys, raw_sorted), "{\"B\":3,\"a\":4,\"b\":2,\"\xc3\xa9\":1}");
}

TEST(JsonText, PlainJsonValuesWriteTheSameWay) {
  const nlohmann::json value = {{"b", {1, 2}}, {"a", 1}};  // std::map keeps keys sorted
  // The default style does not sort, so a before b comes from the container itself.
  EXPECT_EQ(to_json_text(value), R"({"a": 1, "b": [1, 2]})");
  EXPECT_EQ(to_json_text(value, COMPACT_JSON), R"({"a":1,"b":[1,2]})");
}

TEST(JsonText, EscapesStrings) {
  JsonStyle raw;
  raw.ensure_ascii = false;
  const struct {
    // A std::string and not a char pointer, because one case holds a zero byte, which would end a
    // C string early.
    std::string text;
    const char* ascii;
    const char* utf8;
  } cases[] = {
      {"Zo\xc3\xab", R"("Zo\u00eb")", "\"Zo\xc3\xab\""},
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {"\xe2\x82\xac", R"("\u20ac")", "\"\xe2\x82\xac\""},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")", R"("\u0000\u0001\u001f")"},
      {"\x7f", R"("\u007f")", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(Json(c.text)), c.ascii);
    EXPECT_EQ(to_json_text(Json(c.text), raw), c.utf8);
  }
  // Keys are escaped the same way as values.
  EXPECT_EQ(to_json_text(Json{{"Zo\xc3\xab", "x"}}), R"({"Zo\u00eb": "x"})");
}

TEST(JsonText, RefusesInvalidUtf8) {
  JsonStyle raw;
  raw.ensure_ascii = false;
  // Covers stray and cut-off sequences, an overlong form, an encoded surrogate, a value above
  // U+10FFFF and a wrong continuation byte. The raw style must check them too, although it copies
  // valid bytes unchanged, and so must keys.
  for (const std::string bad :
       {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x28\xa1"}) {
    EXPECT_THROW(to_json_text(Json(bad)), ValueError) << bad;
    EXPECT_THROW(to_json_text(Json(bad), raw), ValueError) << bad;
    EXPECT_THROW(to_json_text(Json{{bad, 1}}), ValueError) << bad;
  }
}

TEST(JsonTextForm, TextAsItIsAnythingElseCompactWithNonAsciiKept) {
  // A string at the top comes back without quotes or escapes, so this result is not always JSON.
  // Inside an array the same string is quoted again.
  EXPECT_EQ(json_text_form(Json("caf\u00e9 \"x\"")), "caf\u00e9 \"x\"");
  EXPECT_EQ(json_text_form(Json(12)), "12");
  EXPECT_EQ(json_text_form(Json(100.0)), "100.0");
  EXPECT_EQ(json_text_form(Json(true)), "true");
  EXPECT_EQ(json_text_form(Json::array({1, "caf\u00e9"})), "[1,\"caf\u00e9\"]");
  EXPECT_EQ(json_text_form(Json::object({{"b", 1}, {"a", nullptr}})), "{\"b\":1,\"a\":null}");
}

TEST(ParseJson, ReadsTextAndKeepsMemberOrder) {
  const Json value = parse_json(R"({"z": 1, "a": [true, 2.50, "x"], "m": null})");
  // Numbers are kept by value, not by spelling: 2.50 is written back as 2.5.
  EXPECT_EQ(to_json_text(value, COMPACT_JSON), R"({"z":1,"a":[true,2.5,"x"],"m":null})");
  EXPECT_TRUE(value["a"][0].is_boolean());
  EXPECT_TRUE(value["a"][1].is_number_float());
}

TEST(ParseJson, RefusesMalformedText) {
  // Numbers too large for a double, such as 1e999, are errors and do not become infinity, which
  // the default writer could not write back.
  for (const char* bad : {"", "{", "[1,]", "{'a': 1}", "NaN", "tru", "[1] x", "\"\xff\"",
                          R"({"zoom": 1e999})", "[3e400]", "-1e999"}) {
    EXPECT_THROW(parse_json(bad), ValueError) << bad;
  }
}

TEST(JsonTextIndented, LinesPerMemberCommaAtLineEndAndEmptyContainersKept) {
  Json value = Json::object();
  value["x"] = 1;
  value["name"] = "caf\u00e9";
  value["flags"] = Json::array({true, nullptr});
  value["empty"] = Json::object();
  value["none"] = Json::array();
  value["inner"] = Json::object({{"a", 0.5}});
  // Two blanks per level, no blank at line ends and no newline after the last brace. Empty
  // containers stay on one line instead of opening an empty block.
  EXPECT_EQ(to_json_text(value, INDENTED_JSON),
            "{\n"
            "  \"x\": 1,\n"
            "  \"name\": \"caf\\u00e9\",\n"
            "  \"flags\": [\n"
            "    true,\n"
            "    null\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"inner\": {\n"
            "    \"a\": 0.5\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace wendral::core
