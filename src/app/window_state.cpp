#include "app/window_state.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/setting_values.h"
#include "phone/phone_geometry.h"

namespace wendral::app {

core::Json read_window_state(const std::filesystem::path& file) {
  try {
    std::ifstream in(file, std::ios::binary);
    if (!in) return core::Json::object();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    core::Json state = core::parse_json(bytes.str());
    return state.is_object() ? state : core::Json::object();
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

bool only_true(const core::Json& state, std::string_view key) {
  const auto it = state.find(std::string(key));
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

bool all_but_false(const core::Json& state, std::string_view key) {
  const auto it = state.find(std::string(key));
  return !(it != state.end() && it->is_boolean() && !it->get<bool>());
}

bool normalize_always_on_top(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return true;
}

std::string normalize_distance_unit(const core::Json& value) {
  return value.is_string() && value.get<std::string>() == "mi" ? "mi" : "km";
}

std::string normalize_temperature_unit(const core::Json& value) {
  return value.is_string() && value.get<std::string>() == "C" ? "C" : "F";
}

std::string window_state_text(const WindowStateRecord& record) {
  core::Json state = core::Json::object();
  state["x"] = record.folded.x;
  state["y"] = record.folded.y;
  state["width"] = record.folded.width;
  state["height"] = record.folded.height;
  state["always_on_top"] = record.always_on_top;
  state["opacity"] = record.opacity;
  state["phone_text_size"] = record.phone_text_size;
  state["fold_hotkey"] = record.fold_hotkey;
  state["hotkeys"] = record.hotkeys;
  state["debug_signal"] = record.debug_signal;
  state["show_usage_guide"] = record.show_usage_guide;
  state["player_up"] = record.player_up;
  state["distance_unit"] = record.distance_unit;
  state["temperature_unit"] = record.temperature_unit;
  state["show_key_tips"] = record.show_key_tips;
  state["message_sounds"] = record.message_sounds;
  state["casino_volume"] = record.casino_volume;
  state["casino_muted"] = record.casino_muted;
  state["casino_ui_beta_ack"] = record.casino_ui_beta_ack;
  state["rovik_passenger_capacity"] = record.rovik_passenger_capacity;
  state["folded_click_through"] = record.folded_click_through;
  state["radio_station"] = record.radio_station;
  state["admin_access_override"] = record.admin_access_override;
  if (record.layout_auto) {
    state["layout_auto"] = {{"minimap", record.layout_auto->minimap},
                            {"full_map", record.layout_auto->full_map}};
  }
  if (record.full_map_rectangle) {
    state["full_map_rectangle"] = phone::rect_to_json(*record.full_map_rectangle);
  }
  return core::to_json_text(state, core::INDENTED_JSON) + "\n";
}

void write_window_state(const std::filesystem::path& file, const WindowStateRecord& record) {
  core::write_file_atomically(file, window_state_text(record), ".tmp");
}

}  // namespace wendral::app
