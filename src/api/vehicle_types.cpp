#include "api/vehicle_types.h"

#include <optional>
#include <string>

#include "api/snapshot_values.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

constexpr std::size_t MAX_CLASS_NAME_CHARACTERS = 256;
constexpr std::string_view CAR = VEHICLE_KINDS[0];

std::optional<std::string_view> class_kind(std::string_view name) {
  for (const auto& [class_name, kind] : CLASS_KINDS) {
    if (class_name == name) return kind;
  }
  return std::nullopt;
}

// One trailing "_c" or "_c_<digits>" (decimal digits of any script), at the very end.
std::string without_class_suffix(const std::string& name) {
  const std::u32string text = core::to_u32string(name);
  std::size_t end = text.size();
  std::size_t digits = 0;
  while (digits < end && core::is_decimal(text[end - 1 - digits])) ++digits;
  if (digits > 0 && digits < end && text[end - 1 - digits] == U'_') end -= digits + 1;
  if (end >= 2 && text[end - 2] == U'_' && text[end - 1] == U'c') {
    return core::from_u32string(text.substr(0, end - 2));
  }
  return name;
}

}  // namespace

std::string_view vehicle_kind(std::string_view value) {
  for (const std::string_view kind : VEHICLE_KINDS) {
    if (kind == value) return kind;
  }
  return CAR;
}

std::string_view vehicle_kind(const core::Json& value) {
  if (!value.is_string()) return CAR;
  return vehicle_kind(std::string_view(value.get_ref<const std::string&>()));
}

std::string_view vehicle_class_kind(std::string_view value) {
  if (core::code_point_length(value) > MAX_CLASS_NAME_CHARACTERS) return CAR;
  std::string name = core::strip(value);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  name = core::case_fold(name);
  if (name.starts_with("bpc_")) {
    name.erase(0, 4);
  } else if (name.starts_with("bp_")) {
    name.erase(0, 3);
  }
  if (const auto kind = class_kind(name)) return *kind;
  return class_kind(without_class_suffix(name)).value_or(CAR);
}

std::string_view vehicle_class_kind(const core::Json& value) {
  if (!value.is_string()) return CAR;
  return vehicle_class_kind(std::string_view(value.get_ref<const std::string&>()));
}

std::string_view snapshot_vehicle_kind(const core::Json& player) {
  using namespace snapshot_values;
  const core::Json& vehicle = member(player, "vehicle");
  if (!exactly_true(member(player, "mounted")) || !vehicle.is_object()) return CAR;
  const core::Json& vehicle_class = member(vehicle, "class");
  return vehicle_class_kind(core::json_truthy(vehicle_class) ? vehicle_class
                                                             : member(vehicle, "name"));
}

}  // namespace wendral::api
