/*
 * Compares JSON values by content, decides which count as true, and reads members and integers
 * while tolerating other types. json_equal recurses through arrays and objects and leaves pairs of
 * numbers to numbers_equal, which picks a same_number overload by how each number is stored. The
 * member helpers build on json_member, whose null result json_int64 accepts directly.
 */
#include "core/json_values.h"

#include <cmath>
#include <cstdint>

namespace wendral::core {
namespace {

// 2^63 and 2^64 as doubles (both exact).
constexpr double TWO_63 = 9223372036854775808.0;
constexpr double TWO_64 = 18446744073709551616.0;

// Whether the double holds exactly the integer `integer`.
bool same_number(std::int64_t integer, double real) {
  // NaN, infinities and fractions are out before the cast below.
  if (!std::isfinite(real) || std::trunc(real) != real) return false;
  // Converting a double outside the target range is undefined, so this precedes the cast. -2^63
  // fits; 2^63 does not. Casting the double rather than the integer keeps the test exact: 2^53 + 1
  // would round to 2^53 as a double and match wrongly.
  if (real < -TWO_63 || real >= TWO_63) return false;
  return static_cast<std::int64_t>(real) == integer;
}

bool same_number(std::uint64_t integer, double real) {
  if (!std::isfinite(real) || std::trunc(real) != real) return false;
  if (real < 0 || real >= TWO_64) return false;
  return static_cast<std::uint64_t>(real) == integer;
}

bool same_number(std::int64_t a, std::uint64_t b) {
  // Without the sign test, -1 would convert to 2^64 - 1 and equal that unsigned value.
  return a >= 0 && static_cast<std::uint64_t>(a) == b;
}

bool numbers_equal(const Json& a, const Json& b) {
  // Must come before the is_number_integer tests, which are also true for unsigned numbers.
  if (a.is_number_unsigned()) {
    const auto ua = a.get<std::uint64_t>();
    if (b.is_number_unsigned()) return ua == b.get<std::uint64_t>();
    if (b.is_number_integer()) return same_number(b.get<std::int64_t>(), ua);
    return same_number(ua, b.get<double>());
  }
  if (a.is_number_integer()) {
    const auto ia = a.get<std::int64_t>();
    if (b.is_number_unsigned()) return same_number(ia, b.get<std::uint64_t>());
    if (b.is_number_integer()) return ia == b.get<std::int64_t>();
    return same_number(ia, b.get<double>());
  }
  // Here `a` is a float; with an integer `b` the swapped call ends in one of the branches above,
  // so it recurses once.
  if (!b.is_number_float()) return numbers_equal(b, a);
  return a.get<double>() == b.get<double>();
}

}  // namespace

bool json_equal(const Json& a, const Json& b) {
  // Comes before the type check so that 1 and 1.0 are equal despite different storage.
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      // With equal sizes and unique keys, finding each member of `a` in `b` is enough; member
      // order plays no part.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto found = b.find(it.key());
        if (found == b.end() || !json_equal(*it, *found)) return false;
      }
      return true;
    }
    case Json::value_t::binary:
      return a == b;
    default:
      return false;
  }
}

// Zero, including -0.0, and empty text or containers are false; NaN and the string "0" are true.
bool json_truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

// The pointer refers into `object`, so it lasts only as long as that member stays in place. A
// member holding null gives a non-null pointer, unlike an absent one.
const Json* json_member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

const Json& json_member_or_null(const Json& object, std::string_view name) {
  // One shared constant, so the returned reference stays valid after the call.
  static const Json none;
  const Json* value = json_member(object, name);
  return value ? *value : none;
}

// Returns a copy, independent of `object`.
Json json_object_member(const Json& object, std::string_view name) {
  const Json* value = json_member(object, name);
  return value && value->is_object() ? *value : Json::object();
}

std::optional<std::int64_t> json_int64(const Json* value) {
  // Floats are refused even when whole, such as 3.0.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // 9223372036854775808 is one past the signed maximum and gives nullopt instead of wrapping to
    // a negative number.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  return value->get<std::int64_t>();
}

}  // namespace wendral::core
