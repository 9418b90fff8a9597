// config.json: the installation configuration beside the program, read once at start and never
// written. The file is UTF-8 JSON whose top level is an object; individual keys keep their
// defaults and are checked where they are used.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/json_text.h"

namespace wendral::app {

inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";

// `path` itself when absolute, else `root` / `path`. Does not look at the disk.
std::filesystem::path asset_path(const std::filesystem::path& root,
                                 const std::filesystem::path& path);

// Reads `root`/config.json and resolves the asset paths: `map_image` and `water_mask` when they
// are non-empty texts, and every entry of `layers`, which is always present afterwards.
// Throws OsError when the file cannot be read, ValueError when it is not JSON or not an object,
// TypeError when `layers` is not an object or a layer path not a text.
core::Json read_config(const std::filesystem::path& root);

// Values with their defaults.
double map_rotation_degrees(const core::Json& config);          // 180
double yaw_offset_degrees(const core::Json& config);            // 0
double follow_world_units_per_pixel(const core::Json& config);  // 200, at least 1
// The `default_layout` record; an empty object when absent or not an object.
core::Json default_layout(const core::Json& config);
// `weather.wind_direction_clockwise`: whether the game's wind angle counts clockwise; true when
// the section or the key is missing, else the value's truth.
bool wind_direction_clockwise(const core::Json& config);

}  // namespace wendral::app
