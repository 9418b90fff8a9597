// Small readers the receipt checks share: strict JSON integers and members of maybe-objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_text.h"
#include "core/json_values.h"

namespace wendral::casino::receipt_values {

// The value of an integer (never a boolean, 5.0 or 1e3) that fits 64 bits; otherwise none, so an
// out-of-range figure never passes as some other number.
inline std::optional<std::int64_t> integer(const core::Json& value) {
  return core::json_int64(&value);
}

// The member of an object, or null for an absent member or a value that is no object.
inline const core::Json& member(const core::Json& object, std::string_view name) {
  static const core::Json absent;
  if (!object.is_object()) return absent;
  const auto found = object.find(name);
  return found == object.end() ? absent : *found;
}

// The text of a text value, or none.
inline std::optional<std::string_view> text(const core::Json& value) {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const std::string&>());
}

bool lower_hex32(const core::Json& value);

}  // namespace wendral::casino::receipt_values
