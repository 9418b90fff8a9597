// Files and texts the user or the game leaves on disk: window_state.json and the settings read from
// it, config.json and the values read from it, the game's INI settings, shortcut texts, waypoint
// names and icons and the file names the gallery lists. Files are written to a folder of this process.
//
// Input: a choice byte, then the file's text (or the name, or the shortcut as JSON or text).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app_config.h"
#include "app/window_state.h"
#include "apps/gallery_app.h"
#include "core/setting_values.h"
#include "fuzz/fuzz_input.h"
#include "map/coordinates.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"
#include "overlay/display_layout.h"
#include "overlay/fullscreen_warning.h"
#include "overlay/hotkey_bindings.h"
#include "phone/phone_text_size.h"
#include "platform/rect.h"
#include "rides/rovik.h"
#include "rides/rovik_app.h"
#include "settings/settings_dialog.h"

namespace {

using namespace wendral;
using fuzz::documented;

const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("wendral-fuzz-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

void write(const std::filesystem::path& file, std::string_view text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

core::Json member(const core::Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() ? *it : core::Json();
}

// What start-up reads from the saved state, as the host reads it.
void window_state(std::string_view text) {
  const auto file = scratch() / app::WINDOW_STATE_FILE_NAME;
  write(file, text);
  const core::Json state = app::read_window_state(file);
  fuzz::require(state.is_object(), "window state is an object");
  phone::normalize_text_size(member(state, "phone_text_size"));
  core::normalize_volume(member(state, "casino_volume"));
  settings::normalize_opacity(member(state, "opacity"), 1.0);
  app::normalize_always_on_top(member(state, "always_on_top"));
  app::normalize_distance_unit(member(state, "distance_unit"));
  app::normalize_temperature_unit(member(state, "temperature_unit"));
  app::only_true(state, "debug_signal");
  app::all_but_false(state, "show_usage_guide");
  rides::saved_passenger_capacity(state);
  const core::Json fold = member(state, "fold_hotkey");
  const core::Json bindings = overlay::load_hotkeys(member(state, "hotkeys"), fold.is_string() ? fold : "F8");
  overlay::key_tips(bindings);
  const std::vector<platform::Rect> monitors{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  overlay::saved_rectangle(state, monitors, false);
  overlay::saved_rectangle(member(state, "full_map_rectangle"), monitors, true);
}

// config.json and the values read from it where they are used.
void config(std::string_view text) {
  write(scratch() / app::CONFIG_FILE_NAME, text);
  core::Json read;
  try {
    read = app::read_config(scratch());
  } catch (const app::ConfigFileError& error) {
    // The file was just written: a refusal to read it would be a fault.
    if (error.problem() == app::ConfigFileError::Problem::unreadable) throw;
    return;
  }
  app::map_rotation_degrees(read);
  app::yaw_offset_degrees(read);
  app::follow_world_units_per_pixel(read);
  app::wind_direction_clockwise(read);
  const core::Json layout = app::default_layout(read);
  overlay::scaled_default(member(layout, "full_map"), member(layout, "reference_screen"),
                          platform::Rect{0, 0, 1920, 1080}, true);
  documented([&] { rides::Rates::from_config(read); });
  try {
    map::MapCalibration::from_json(member(read, "calibration"));
  } catch (const core::LookupError&) {
  } catch (const core::TypeError&) {
  }
}

void shortcut(std::string_view text) {
  // As typed, and as saved (any JSON value).
  for (const core::Json& value : {core::Json(std::string(text)), fuzz::json_or_null(text)}) {
    documented([&] { overlay::normalize_hotkey(value); });
    documented([&] { overlay::parse_hotkey(value); });
    documented([&] { overlay::parse_fold_hotkey(value); });
    documented([&] { overlay::tk_hotkey_sequence(value); });
    overlay::load_hotkeys(value);
    overlay::display_hotkeys(value);
  }
}

// One file of that name in an otherwise empty folder, listed like the screenshots folder.
void gallery_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return;
  }
  const auto folder = scratch() / "photos";
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder);
  write(folder / std::string(name), "x");
  apps::scan_photos(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint8_t choice = input.choice();
  const std::string_view text = input.rest();
  switch (choice % 6) {
    case 0: window_state(text); break;
    case 1: config(text); break;
    case 2: overlay::display_mode_from_text(text); break;
    case 3: shortcut(text); break;
    case 4:
      documented([&] { map::waypoint_name(text); });
      map::waypoint_icon(text);
      map::is_saved_id(text);
      break;
    case 5: gallery_name(text); break;
  }
  return 0;
}
