// Reading of JSON replies of the community API.
#pragma once

#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::api {

// What the bare literals NaN, Infinity and -Infinity (outside strings) become.
enum class NonFiniteLiterals {
  numbers,  // the non-finite doubles they name
  null,     // JSON null
};

// Parses one JSON text, accepting the three literals above in addition to RFC 8259. Throws
// core::ValueError for text that is not JSON.
core::Json parse_api_json(std::string_view text,
                          NonFiniteLiterals literals = NonFiniteLiterals::numbers);

}  // namespace wendral::api

namespace wendral::api {

// Whether a JSON value counts as set where the API treats empty values as missing: null, false,
// zero, "" and empty arrays and objects do not.
bool json_truthy(const core::Json& value);

}  // namespace wendral::api
