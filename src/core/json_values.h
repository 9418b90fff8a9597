// How JSON values compare and test as conditions, by the rules of the runtime the stored and sent
// values come from. ordered_json's own == depends on member order and makes true equal to 1.
#pragma once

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

}  // namespace wendral::core
