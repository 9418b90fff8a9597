// Writes JSON text in the exact layouts the program stores and sends. Parse with nlohmann; write
// with this, never with nlohmann's dump() (its float text and separators differ).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace wendral::core {

// The JSON value used across the program: objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

struct JsonStyle {
  enum class Separators {
    spaced,   // ", " and ": "
    compact,  // "," and ":"
  };
  Separators separators = Separators::spaced;
  bool sort_keys = false;    // members by code-point order of their keys, at every level
  bool ensure_ascii = true;  // non-ASCII written as \uXXXX (surrogate pairs above U+FFFF)
  // Spaces per nesting level, each member and item on a line of its own with "," at the line
  // end and ": " after keys; empty containers stay "{}" and "[]". Negative: one line.
  int indent = -1;
  // NaN and the infinities written bare as NaN, Infinity and -Infinity (not JSON, but what a
  // local log written for people keeps); else they are refused.
  bool allow_nan = false;
};

inline constexpr JsonStyle SPACED_JSON{};
inline constexpr JsonStyle COMPACT_JSON{JsonStyle::Separators::compact, false, true};
// Files people may read: two spaces per level, insertion order, ASCII only.
inline constexpr JsonStyle INDENTED_JSON{JsonStyle::Separators::spaced, false, true, 2};

// Throws ValueError for NaN or infinite numbers (unless the style allows them) and for text that
// is not valid UTF-8.
std::string to_json_text(const Json& value, const JsonStyle& style = SPACED_JSON);
std::string to_json_text(const nlohmann::json& value, const JsonStyle& style = SPACED_JSON);

// The shortest text that reads back as the same double, laid out as the program's JSON writes
// floats: "100.0", "0.1", "1e-05", "1e+16", "-0.0". Throws ValueError for NaN and infinities.
std::string float_text(double value);

// The text form of a value where text or a number is allowed: text unchanged, integers in decimal,
// other numbers as their shortest JSON text, anything else as its compact JSON text with
// non-ASCII characters kept ("12", "1.5", "true", "[1,2]").
std::string json_text_form(const Json& value);

// Parses JSON text into the program's value type; throws ValueError with a short message when the
// text is not JSON or holds a number beyond the double range.
Json parse_json(std::string_view text);

}  // namespace wendral::core
