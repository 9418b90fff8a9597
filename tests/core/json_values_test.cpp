/*
 * Checks three ways of looking at JSON values: equality by content, truthiness, and reading a
 * named member without failing when it is not there. Each test walks a table of values with
 * expected results and prints the values concerned on failure. The equality table is the
 * strictest: numbers of different kinds must match exactly, while booleans, numbers and texts
 * never match each other.
 */
#include "core/json_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace wendral::core {
namespace {

TEST(JsonEqual, ComparesByContent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    Json a;
    Json b;
    bool equal;
  } cases[] = {
      // Member order is not content, at any depth.
      {Json::parse(R"({"a": 1, "b": {"x": [1, 2], "y": null}})"),
       Json::parse(R"({"b": {"y": null, "x": [1, 2]}, "a": 1})"), true},
      {Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 2})"), false},
      {Json::parse(R"({"a": 1, "b": 2})"), Json::parse(R"({"a": 1, "c": 2})"), false},
      // Array items keep their order.
      {Json::parse("[1, 2]"), Json::parse("[2, 1]"), false},
      {Json::array(), Json::object(), false},
      // Numbers by exact value, whatever their kind.
      {Json(1), Json(1.0), true},
      {Json(-3), Json(-3.0), true},
      {Json(std::uint64_t{5}), Json(std::int64_t{5}), true},
      {Json(std::numeric_limits<std::uint64_t>::max()), Json(-1), false},
      {Json(std::numeric_limits<std::uint64_t>::max()), Json(18446744073709551616.0), false},
      {Json(std::int64_t{9007199254740993}), Json(9007199254740992.0), false},
      {Json(std::int64_t{9007199254740992}), Json(9007199254740992.0), true},
      {Json(std::numeric_limits<std::int64_t>::min()), Json(-9223372036854775808.0), true},
      {Json(1), Json(1.5), false},
      {Json(0.0), Json(-0.0), true},
      {Json(nan), Json(nan), false},
      // Booleans, numbers and texts never equal one another.
      {Json(true), Json(1), false},
      {Json(false), Json(0.0), false},
      {Json(true), Json(true), true},
      {Json("1"), Json(1), false},
      {Json(nullptr), Json(false), false},
      {Json(nullptr), Json(nullptr), true},
      {Json("\u00e9"), Json("\u00e9"), true},
      {Json::parse(R"([{"a": true}])"), Json::parse(R"([{"a": 1}])"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // The same pair swapped, because a comparison of mixed kinds could handle only one order
    // correctly.
    EXPECT_EQ(json_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonTruthy, EmptyAndZeroValuesAreFalse) {
  const struct {
    Json value;
    bool truthy;
  } cases[] = {
      {Json(nullptr), false},
      {Json(false), false},
      {Json(true), true},
      {Json(0), false},
      {Json(std::uint64_t{0}), false},
      {Json(std::numeric_limits<std::uint64_t>::max()), true},
      {Json(-1), true},
      {Json(0.0), false},
      {Json(-0.0), false},
      {Json(0.5), true},
      {Json(std::numeric_limits<double>::quiet_NaN()), true},
      {Json(""), false},
      {Json(" "), true},
      {Json("0"), true},
      {Json::array(), false},
      {Json::array({nullptr}), true},
      {Json::object(), false},
      {Json::object({{"a", false}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_truthy(c.value), c.truthy) << c.value.dump();
}

TEST(JsonMember, CopiesAMemberOrGivesNullOrAnEmptySection) {
  const Json config = parse_json(R"({"live_feed": {"server": "s2"}, "mqtt": "off", "n": null})");
  const struct {
    Json object;
    std::string_view name;
    // What json_member_or_null gives. A member that is null and one that is absent both give null,
    // so a caller cannot tell them apart from this result.
    Json member;
    // What json_object_member gives: the member if it is an object, otherwise an empty object.
    // With "mqtt": "off" the text is dropped and the section is {}, so a caller can look up names
    // in it straight away.
    Json section;
  } cases[] = {
      {config, "live_feed", Json::object({{"server", "s2"}}), Json::object({{"server", "s2"}})},
      {config, "mqtt", Json("off"), Json::object()},
      {config, "n", Json(), Json::object()},
      {config, "absent", Json(), Json::object()},
      {Json::array({"live_feed"}), "live_feed", Json(), Json::object()},
      {Json("live_feed"), "live_feed", Json(), Json::object()},
      {Json(), "live_feed", Json(), Json::object()},
  };
  // The last three rows pass something that is not an object. An array holding the text
  // "live_feed" has no member of that name, so it must give null and {} and not throw.
  for (const auto& c : cases) {
    EXPECT_EQ(json_member_or_null(c.object, c.name), c.member) << c.object.dump() << " " << c.name;
    EXPECT_EQ(json_object_member(c.object, c.name), c.section) << c.object.dump() << " " << c.name;
  }
}

}  // namespace
}  // namespace wendral::core
