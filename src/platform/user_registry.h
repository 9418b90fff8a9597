// Per-user registry values (the Windows HKEY_CURRENT_USER hive) kept in a JSON file of the user's
// local data folder, written atomically. The machine-wide hive has no values here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendral::platform {

class UserRegistry {
 public:
  // The file of `path`, or the default file in the local application data folder.
  explicit UserRegistry(std::optional<std::filesystem::path> path = std::nullopt);

  // The text value `name` of `key`; none when the key or the value is missing or unreadable.
  std::optional<std::string> read(std::string_view key, std::string_view name) const;
  // Writes the values in order into `key`, creating it; throws core::OsError when the file
  // cannot be written (the values written before stay).
  void write(std::string_view key,
             const std::vector<std::pair<std::string, std::string>>& values) const;

 private:
  std::filesystem::path path_;
};

// HKEY_LOCAL_MACHINE: nothing is kept there on this system.
inline std::optional<std::string> machine_registry_value(std::string_view, std::string_view) {
  return std::nullopt;
}

}  // namespace wendral::platform
