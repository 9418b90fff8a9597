// window_state.json: the user's placements and settings beside the program. Read once at start
// (every problem gives an empty record, so every key takes its default) and rewritten whole,
// atomically through window_state.json.tmp, whenever a setting or placement changes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "platform/rect.h"

namespace wendral::app {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = "window_state.json";

// The stored object, or an empty object when the file is missing, unreadable, not JSON or not an
// object. Never throws.
core::Json read_window_state(const std::filesystem::path& file);

// Saved flags are read by their JSON literal: a flag whose default is false is true only for
// `true`, one whose default is true is false only for `false`.
bool only_true(const core::Json& state, std::string_view key);
bool all_but_false(const core::Json& state, std::string_view key);

// Always-on-top: a boolean as it is, a number true unless 0, and the default true for anything
// else (null, text), so a damaged value never stops start-up.
bool normalize_always_on_top(const core::Json& value);
// "mi" only for exactly "mi"; "C" only for exactly "C".
std::string normalize_distance_unit(const core::Json& value);
std::string normalize_temperature_unit(const core::Json& value);

struct LayoutAuto {
  bool minimap = true;
  bool full_map = true;
  bool operator==(const LayoutAuto&) const = default;
};

// Everything a save writes, in the file's key order.
struct WindowStateRecord {
  platform::Rect folded;
  bool always_on_top = true;
  double opacity = 1.0;
  int phone_text_size = 100;
  std::string fold_hotkey = "F8";
  core::Json hotkeys = core::Json::object();
  bool debug_signal = false;
  bool show_usage_guide = true;
  bool player_up = false;
  std::string distance_unit = "km";
  std::string temperature_unit = "F";
  bool show_key_tips = true;
  bool message_sounds = true;
  int casino_volume = 100;
  bool casino_muted = false;
  core::Json casino_ui_beta_ack = nullptr;
  int rovik_passenger_capacity = 1;
  bool folded_click_through = true;
  std::string radio_station = "garnavel_fm";
  bool admin_access_override = false;
  std::optional<LayoutAuto> layout_auto;
  std::optional<platform::Rect> full_map_rectangle;
};

// The file's text: two-space indentation, keys in the record's order, ASCII only, one final
// line break.
std::string window_state_text(const WindowStateRecord& record);

// Writes the text to `file` + ".tmp" and renames it over `file`. Throws OsError.
void write_window_state(const std::filesystem::path& file, const WindowStateRecord& record);

}  // namespace wendral::app
