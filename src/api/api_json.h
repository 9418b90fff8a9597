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
//
// Identifiers may be integers of any length: an integer outside the 64-bit range (below
// -2^63 or above 2^64 - 1) becomes the text of its digits, so every digit is kept. A "\uXXXX"
// surrogate escape without its pair does not fail the reply: the text keeps that code point in
// generalized UTF-8 (three bytes), which core::is_valid_utf8 refuses, so whoever checks the
// text refuses or skips it.
core::Json parse_api_json(std::string_view text,
                          NonFiniteLiterals literals = NonFiniteLiterals::numbers);

}  // namespace wendral::api
