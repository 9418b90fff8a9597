// Per-user registry values (the Windows HKEY_CURRENT_USER hive). On Windows they are the system's
// own; elsewhere, and wherever a file is named, they are kept in a JSON file (by default in the
// user's local data folder), written atomically. The machine-wide hive has values on Windows only.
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
  // The file of `path`; without one, the system's hive on Windows and the default file in the
  // local application data folder elsewhere.
  explicit UserRegistry(std::optional<std::filesystem::path> path = std::nullopt);

  // The text value `name` of `key`; none when the key or the value is missing or unreadable.
  std::optional<std::string> read(std::string_view key, std::string_view name) const;
  // Writes the values in order into `key`, creating it; throws core::OsError when the file
  // cannot be written (the values written before stay).
  void write(std::string_view key,
             const std::vector<std::pair<std::string, std::string>>& values) const;

 private:
  std::filesystem::path path_;  // empty: the system's hive
};

#if defined(_WIN32)
// A text value of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; none when missing or not text.
std::optional<std::string> system_registry_value(bool machine, std::string_view key,
                                                 std::string_view name);
// Writes text values into HKEY_CURRENT_USER\`key`, creating it. Throws core::OsError.
void write_user_registry_values(std::string_view key,
                                const std::vector<std::pair<std::string, std::string>>& values);

inline std::optional<std::string> machine_registry_value(std::string_view key,
                                                         std::string_view name) {
  return system_registry_value(true, key, name);
}
#else
// HKEY_LOCAL_MACHINE: nothing is kept there on this system.
inline std::optional<std::string> machine_registry_value(std::string_view, std::string_view) {
  return std::nullopt;
}
#endif

}  // namespace wendral::platform
