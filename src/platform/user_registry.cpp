/*
 * Keeps text values in a JSON file of two levels, key and then value name, and on Windows hands
 * over to the system's registry when no file is named. The file is loaded afresh for each read and
 * write, so no contents are held between calls and another object's saved changes are seen.
 */
#include "platform/user_registry.h"

#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "platform/system_facts.h"

namespace wendral::platform {
namespace {

// A missing file, broken JSON and a top value that is not an object all count as an empty hive, so
// callers can look up members without checking.
core::Json load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Json::object();
  std::stringstream text;
  text << in.rdbuf();
  try {
    core::Json value = core::parse_json(text.str());
    return value.is_object() ? value : core::Json::object();
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

}  // namespace

#if defined(_WIN32)
UserRegistry::UserRegistry(std::optional<std::filesystem::path> path)
    : path_(path.value_or(std::filesystem::path())) {}
#else
UserRegistry::UserRegistry(std::optional<std::filesystem::path> path)
    : path_(path ? *path : NativeSystemFacts().local_app_data() / "wendral-user-registry.json") {}
#endif

std::optional<std::string> UserRegistry::read(std::string_view key, std::string_view name) const {
#if defined(_WIN32)
  if (path_.empty()) return system_registry_value(false, key, name);
#endif
  const core::Json hive = load(path_);
  // The whole key is one member name: "A\B" is looked up as it stands, not as B inside A.
  const auto entry = hive.find(std::string(key));
  if (entry == hive.end() || !entry->is_object()) return std::nullopt;
  const auto value = entry->find(std::string(name));
  if (value == entry->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

void UserRegistry::write(std::string_view key,
                         const std::vector<std::pair<std::string, std::string>>& values) const {
#if defined(_WIN32)
  if (path_.empty()) {
    write_user_registry_values(key, values);
    return;
  }
#endif
  core::Json hive = load(path_);
  core::Json& entry = hive[std::string(key)];
  if (!entry.is_object()) entry = core::Json::object();
  try {
    std::filesystem::create_directories(path_.parent_path());
    for (const auto& [name, value] : values) {
      entry[name] = value;
      // Saved once per value, so a failure at the third leaves the first two on disk. An empty
      // list saves nothing.
      core::write_file_atomically(path_, core::to_json_text(hive, core::INDENTED_JSON));
    }
  } catch (const std::filesystem::filesystem_error& error) {
    throw core::OsError(error.what());
  }
}

}  // namespace wendral::platform
