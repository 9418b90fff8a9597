// How JSON values compare and test as conditions, by the rules of the runtime the stored and sent
// values come from. ordered_json's own == depends on member order and makes true equal to 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_text.h"

namespace wendral::core {

// Equality by content: objects equal when they hold the same keys with equal values, whatever
// the member order; arrays item by item in order. Numbers compare by exact value, so 1 equals 1.0
// but 2^53 + 1 does not equal the double 2^53, and NaN equals nothing. A boolean equals only a
// boolean and a text only a text: true never equals 1, "1" never equals 1.
bool json_equal(const Json& a, const Json& b);

// Whether a value counts as true in a condition: null, false, 0, 0.0, -0.0, "", [] and {} do not;
// everything else (NaN included) does.
bool json_truthy(const Json& value);

// The member of that name; none when absent or when `object` is not an object.
const Json* json_member(const Json& object, std::string_view name);
// The member of that name; null when absent or when `object` is not an object. The reference is
// valid as long as `object` is.
const Json& json_member_or_null(const Json& object, std::string_view name);
// A copy of that member when it is an object (a configuration section); an empty object otherwise.
Json json_object_member(const Json& object, std::string_view name);

// A JSON integer (never a boolean, never 5.0) within 64 bits; none for anything else or null.
std::optional<std::int64_t> json_int64(const Json* value);

}  // namespace wendral::core
