// What every fuzz target shares: reading one input as a choice byte followed by fields, and
// running a parser so that only its documented errors count as answers. Any other exception
// leaves the target, and libFuzzer reports it with the input that caused it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::fuzz {

// One input: the first byte picks what is fuzzed, the rest is split at line feeds into fields.
// JSON texts of the seeds are written on one line, so that a field holds one document.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : text_(reinterpret_cast<const char*>(data), size) {}

  // The choice byte; 0 for an empty input.
  std::uint8_t choice() {
    if (text_.empty()) return 0;
    const auto value = static_cast<std::uint8_t>(text_.front());
    text_.remove_prefix(1);
    return value;
  }

  // The text up to the next line feed (which is consumed), or all that is left.
  std::string_view line() {
    const std::size_t end = text_.find('\n');
    const std::string_view field = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return field;
  }

  bool empty() const { return text_.empty(); }

  // Everything not yet taken.
  std::string_view rest() {
    const std::string_view field = text_;
    text_ = {};
    return field;
  }

 private:
  std::string_view text_;
};

// The JSON document of `text`, or none where the program's parser refuses it (as a reply body
// that is not JSON reaches the reply checks).
inline std::optional<core::Json> json_or_none(std::string_view text) {
  try {
    return core::parse_json(text);
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
}

// The same with null for a refused text, for parsers that take any value.
inline core::Json json_or_null(std::string_view text) { return json_or_none(text).value_or(nullptr); }

// Runs `parse`; a ValueError (and every refusal derived from it) or a LookupError is the
// documented answer to bad input.
template <typename Parse>
void documented(Parse&& parse) {
  try {
    parse();
  } catch (const core::ValueError&) {
  } catch (const core::LookupError&) {
  }
}

// A property the parser promises; a broken one stops the run like a crash, with the input saved.
inline void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

}  // namespace wendral::fuzz
