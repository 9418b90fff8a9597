/*
 * Turns config.json into a checked JSON object and answers typed questions about it. read_config
 * loads the bytes, parses them and rewrites the asset paths against the installation root,
 * stopping at the first problem with a ConfigFileError. The small getters then work on the object
 * it returned. They never throw for a missing key or an unexpected type but fall back to a
 * default, so only the file itself and its layers can stop the start.
 */
#include "app/app_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/json_values.h"

namespace wendral::app {
namespace {

using Problem = ConfigFileError::Problem;

// The file's bytes as they are: the configuration is UTF-8 whatever the system's locale says.
std::string read_bytes(const std::filesystem::path& file) {
  // Linux opens a folder as a stream that reads nothing, which would pass for empty text.
  std::error_code ignored;
  // With an error code passed in, a missing file gives false here instead of an exception, so it
  // goes on to the open below and is reported as unreadable.
  if (std::filesystem::is_directory(file, ignored)) {
    throw ConfigFileError(file, Problem::folder, "config.json is a folder, not a file.");
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw ConfigFileError(file, Problem::unreadable,
                          "Cannot read " + file.string() + ": " + std::strerror(errno));
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw ConfigFileError(file, Problem::unreadable, "Cannot read " + file.string());
  return bytes.str();
}

// Integers and floating-point numbers both count; a numeric text such as "90" or a boolean gives
// the fallback.
double number_or(const core::Json& config, const char* key, double fallback) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

}  // namespace

std::string_view problem_name(ConfigFileError::Problem problem) {
  switch (problem) {
    case Problem::unreadable:
      return "unreadable";
    case Problem::folder:
      return "folder";
    case Problem::not_json:
      return "not_json";
    case Problem::not_an_object:
      return "not_an_object";
    case Problem::bad_layers:
      return "bad_layers";
  }
  // Reached only by a value outside the enumerators. Every result is a string literal, so the
  // returned view stays valid.
  return "unreadable";
}

std::filesystem::path asset_path(const std::filesystem::path& root,
                                 const std::filesystem::path& path) {
  return path.is_absolute() ? path : root / path;
}

core::Json read_config(const std::filesystem::path& root) {
  const std::filesystem::path file = root / CONFIG_FILE_NAME;
  std::string text = read_bytes(file);
  // A byte-order mark some editors write is not part of the JSON.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  core::Json config;
  // Only ValueError becomes not_json; any other exception leaves unchanged.
  try {
    config = core::parse_json(text);
  } catch (const core::ValueError& error) {
    throw ConfigFileError(file, Problem::not_json,
                          "config.json is not valid JSON: " + std::string(error.what()));
  }
  if (!config.is_object()) {
    throw ConfigFileError(file, Problem::not_an_object, "config.json must hold a JSON object");
  }

  // With root /opt/app, "maps/a.png" becomes "/opt/app/maps/a.png". An empty text is left alone,
  // since joining it would yield the root folder and no longer read as empty.
  for (const char* key : {"map_image", "water_mask"}) {
    const auto it = config.find(key);
    if (it != config.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      *it = asset_path(root, std::filesystem::path(it->get<std::string>())).string();
    }
  }
  // Built apart from config, so a missing or null entry ends up as an empty object and callers can
  // iterate over it without a check.
  core::Json layers = core::Json::object();
  if (const auto it = config.find("layers"); it != config.end() && !it->is_null()) {
    if (!it->is_object()) {
      throw ConfigFileError(file, Problem::bad_layers, "config.json: \"layers\" must be an object");
    }
    for (auto layer = it->begin(); layer != it->end(); ++layer) {
      if (!layer->is_string()) {
        throw ConfigFileError(file, Problem::bad_layers,
                              "config.json: layer \"" + layer.key() + "\" must be a path text");
      }
      layers[layer.key()] =
          asset_path(root, std::filesystem::path(layer->get<std::string>())).string();
    }
  }
  config["layers"] = std::move(layers);
  return config;
}

double map_rotation_degrees(const core::Json& config) {
  return number_or(config, "map_rotation_degrees", 180);
}

double yaw_offset_degrees(const core::Json& config) {
  return number_or(config, "yaw_offset_degrees", 0);
}

double follow_world_units_per_pixel(const core::Json& config) {
  // The lower bound applies after the default: 0.25 gives 1, a missing key gives 200. The result
  // is therefore never zero or negative.
  return std::max(1.0, number_or(config, "follow_world_units_per_pixel", 200));
}

core::Json default_layout(const core::Json& config) {
  const auto it = config.find("default_layout");
  if (it == config.end() || !it->is_object()) return core::Json::object();
  return *it;
}

bool wind_direction_clockwise(const core::Json& config) {
  const auto section = config.find("weather");
  if (section == config.end() || !section->is_object()) return true;
  const auto value = section->find("wind_direction_clockwise");
  // The value need not be a boolean; json_truthy decides for whatever type is there.
  return value == section->end() || core::json_truthy(*value);
}

}  // namespace wendral::app
