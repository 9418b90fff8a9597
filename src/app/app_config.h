// config.json: the installation configuration beside the program, read once at start and never
// written. The file is UTF-8 JSON whose top level is an object; individual keys keep their
// defaults and are checked where they are used.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::app {

inline constexpr std::string_view CONFIG_FILE_NAME = "config.json";

// A config.json the program cannot start with: the file, what is wrong with it, and what()
// saying so for the user (the parse error of text that is not JSON).
class ConfigFileError : public std::runtime_error {
 public:
  // `folder`: a folder stands where the file belongs.
  enum class Problem { unreadable, folder, not_json, not_an_object, bad_layers };
  ConfigFileError(std::filesystem::path file, Problem problem, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)), problem_(problem) {}

  const std::filesystem::path& file() const { return file_; }
  Problem problem() const { return problem_; }

 private:
  std::filesystem::path file_;
  Problem problem_;
};

// The problem as the log writes it: "unreadable", "folder", "not_json", "not_an_object",
// "bad_layers".
std::string_view problem_name(ConfigFileError::Problem problem);

// `path` itself when absolute, else `root` / `path`. Does not look at the disk.
std::filesystem::path asset_path(const std::filesystem::path& root,
                                 const std::filesystem::path& path);

// Reads `root`/config.json and resolves the asset paths: `map_image` and `water_mask` when they
// are non-empty texts, and every entry of `layers`, which is always present afterwards.
// Throws ConfigFileError when the file is a folder or cannot be read, is not JSON or not an
// object, or when `layers` is not an object or a layer path not a text.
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
