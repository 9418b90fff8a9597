#include "api/snapshot_values.h"

#include <charconv>
#include <cmath>

#include "core/unicode_text.h"

namespace wendral::api::snapshot_values {

std::optional<double> finite_number(const core::Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

bool truthy(const core::Json& value) {
  switch (value.type()) {
    case core::Json::value_t::null:
    case core::Json::value_t::discarded:
      return false;
    case core::Json::value_t::boolean:
      return value.get<bool>();
    case core::Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case core::Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case core::Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case core::Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case core::Json::value_t::array:
    case core::Json::value_t::object:
    case core::Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

std::optional<std::string> user_id_text(const core::Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return core::to_json_text(value, core::COMPACT_JSON);
}

const core::Json& member(const core::Json& object, const char* key) {
  static const core::Json null_value;
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

bool has_member(const core::Json& object, const char* key) {
  return object.is_object() && object.contains(key);
}

std::optional<double> to_real(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = core::strip(value.get_ref<const std::string&>());
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  double result = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return result;
}

std::optional<std::string> decimal_integer_text(const std::string& text) {
  const std::string stripped = core::strip(text);
  std::string_view digits = stripped;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto first_nonzero = digits.find_first_not_of('0');
  if (first_nonzero == std::string_view::npos) return "0";
  std::string canonical(digits.substr(first_nonzero));
  return negative ? "-" + canonical : canonical;
}

double floored_mod(double value, double divisor) {
  double remainder = std::fmod(value, divisor);
  if (remainder != 0.0 && ((remainder < 0.0) != (divisor < 0.0))) remainder += divisor;
  // A zero result carries no sign, and rounding may land exactly on the divisor.
  if (remainder == divisor) remainder = 0.0;
  return remainder + 0.0;
}

}  // namespace wendral::api::snapshot_values
