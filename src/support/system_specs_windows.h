// Memory modules, drives and the drives of the program, its data and the game, read through one
// PowerShell run; and the game's install folders found through the user's Steam libraries. Only
// reads. Where the system has no PowerShell the run fails and the summary says so.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pc_details.h"
#include "platform/child_process.h"

namespace wendral::support::system_specs_windows {

extern const std::string_view SCRIPT;

std::string read_small(const std::filesystem::path& path);
std::vector<std::string> vdf_values(std::string_view text, std::string_view key);

// Where the Steam folders come from: the two registry values, then the Program Files variables.
struct SteamSources {
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::optional<std::string>()> user_steam_path;  // HKCU ...\Valve\Steam SteamPath
  std::function<std::optional<std::string>()> machine_install_path;  // HKLM ... InstallPath
};
SteamSources system_steam_sources();
std::vector<std::string> steam_roots(const SteamSources& sources = system_steam_sources());
// The game's install folders below the Steam libraries of `roots` (default: steam_roots()).
std::vector<std::string> find_scum(std::optional<std::vector<std::string>> roots = std::nullopt);

// Whether `path` is absolute in the Windows sense: a drive with a root, or a network share.
bool windows_absolute(std::string_view path);
// Windows path case rules: letters lower-cased, "/" as "\".
std::string fold_windows_path(std::string_view path);

// Runs the script; ValueError "Storage details unavailable" for a failed run, "Invalid storage
// report" for JSON that is no object, ValueError for output that is not UTF-8 JSON,
// platform::ChildTimeout after 20 s and core::OsError when PowerShell cannot be started.
core::system_specs::Details collect(const platform::ChildRunner& run = platform::run_child);

// The report's members that are text or numbers, as text cleaned for the README.
core::system_specs::Details report_details(const core::Json& report);

}  // namespace wendral::support::system_specs_windows
