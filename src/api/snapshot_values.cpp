#include "api/snapshot_values.h"

#include <cmath>

#include "api/wendral_api.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api::snapshot_values {

namespace {

bool non_finite(const core::Json& value) {
  return value.is_number_float() && !std::isfinite(value.get<double>());
}

// A copy with every non-finite number read as null, as the stream's decoder reads it.
core::Json finite_or_null(const core::Json& value) {
  if (non_finite(value)) return nullptr;
  if (!value.is_structured()) return value;
  core::Json copy = value;
  for (core::Json& item : copy) item = finite_or_null(item);
  return copy;
}

}  // namespace

std::optional<double> finite_number(const core::Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string> user_id_text(const core::Json& value) {
  if (value.is_null() || non_finite(value)) return std::nullopt;
  return core::json_text_form(value.is_structured() ? finite_or_null(value) : value);
}

const core::Json& member(const core::Json& object, const char* key) {
  return core::json_member_or_null(object, key);
}

bool has_member(const core::Json& object, const char* key) {
  return object.is_object() && object.contains(key);
}

std::optional<double> to_real(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return parse_real_text(value.get_ref<const std::string&>());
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
