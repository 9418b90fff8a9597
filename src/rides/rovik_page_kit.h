// Small pieces shared by the ride page's drawing files: pixels from scaled sizes, Tk's padding
// pairs and the fields of a ride record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/json_values.h"
#include "core/numbers.h"

namespace wendral::rides::page_kit {

inline int rounded(double value) { return static_cast<int>(core::round_half_even(value)); }

// A Tk padding pair: space before and after.
inline std::string span(int before, int after) {
  return std::to_string(before) + " " + std::to_string(after);
}

// The text member `key`; "" when it is absent or not a text.
inline std::string text_of(const core::Json& record, std::string_view key) {
  const core::Json* value = core::json_member(record, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : "";
}

// The number member `key` (a boolean is none).
inline std::optional<double> number_of(const core::Json& record, std::string_view key) {
  const core::Json* value = core::json_member(record, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

}  // namespace wendral::rides::page_kit
