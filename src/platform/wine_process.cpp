#include "platform/wine_process.h"

#if !defined(_WIN32)

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/unicode_text.h"
#include "platform/desktop_windows.h"
#include "platform/system_facts.h"

namespace wendral::platform {

namespace {

constexpr std::size_t ENVIRONMENT_MAX_BYTES = 1 << 20;
constexpr std::size_t MAPS_MAX_BYTES = 64 << 20;

std::filesystem::path proc_folder(long pid) { return "/proc/" + std::to_string(pid); }

// At most `limit` bytes of a file; none when it cannot be opened.
std::optional<std::string> read_bytes(const std::filesystem::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 65536> buffer{};
  while (bytes.size() < limit && in.read(buffer.data(), buffer.size()), in.gcount() > 0) {
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// NUL-separated words; empty ones (the padding after a command line rewritten in place) dropped.
std::vector<std::string> words(std::string_view bytes) {
  std::vector<std::string> list;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\0');
    if (const std::string_view word = bytes.substr(0, end); !word.empty()) {
      list.emplace_back(word);
    }
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return list;
}

// The file of each line of /proc/<pid>/maps: what follows the address, permissions, offset,
// device and inode fields, for mappings of a file (a path), deleted files left out.
std::vector<std::filesystem::path> mapped_files(std::string_view maps) {
  std::vector<std::filesystem::path> files;
  while (!maps.empty()) {
    const std::size_t end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
    for (int field = 0; field < 5 && !line.empty(); ++field) {
      line.remove_prefix(std::min(line.find(' '), line.size()));
      line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    }
    if (!line.starts_with('/') || line.ends_with(" (deleted)")) continue;
    if (files.empty() || files.back() != line) files.emplace_back(line);
  }
  return files;
}

// A name that stays one folder of its parent.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::filesystem::path> user_local_app_data(const std::filesystem::path& user) {
  std::error_code error;
  for (const std::filesystem::path& folder :
       {user / "AppData" / "Local", user / "Local Settings" / "Application Data"}) {
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> value_of(const std::map<std::string, std::string>& environment,
                                    const char* name) {
  const auto found = environment.find(name);
  if (found == environment.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

}  // namespace

bool is_wine_loader_name(const std::filesystem::path& executable) {
  const std::string name = executable.filename().string();
  return name == "wine" || name == "wine64" || name == "wine-preloader" ||
         name == "wine64-preloader";
}

std::string running_image(const ProcessView& process) {
  if (!is_wine_loader_name(process.executable) || process.arguments.empty()) {
    return process.executable.string();
  }
  const std::string& claimed = process.arguments.front();
  const std::string name = core::case_fold(windows_file_name(claimed));
  if (name.empty()) return process.executable.string();
  const bool mapped = std::any_of(process.mapped_files.begin(), process.mapped_files.end(),
                                  [&](const std::filesystem::path& file) {
                                    return core::case_fold(file.filename().string()) == name;
                                  });
  return mapped ? claimed : process.executable.string();
}

std::optional<ProcessView> read_process(long pid) {
  if (pid <= 0) return std::nullopt;
  const std::filesystem::path folder = proc_folder(pid);
  std::error_code error;
  ProcessView view;
  view.executable = std::filesystem::read_symlink(folder / "exe", error);
  if (error || view.executable.empty()) return std::nullopt;
  if (const auto cmdline = read_bytes(folder / "cmdline", ENVIRONMENT_MAX_BYTES)) {
    view.arguments = words(*cmdline);
  }
  // Only the loader's process needs its mappings looked at.
  if (is_wine_loader_name(view.executable)) {
    if (const auto maps = read_bytes(folder / "maps", MAPS_MAX_BYTES)) {
      view.mapped_files = mapped_files(*maps);
    }
  }
  return view;
}

std::optional<std::map<std::string, std::string>> read_process_environment(long pid) {
  if (pid <= 0) return std::nullopt;
  const auto bytes = read_bytes(proc_folder(pid) / "environ", ENVIRONMENT_MAX_BYTES);
  if (!bytes) return std::nullopt;
  std::map<std::string, std::string> environment;
  for (const std::string& entry : words(*bytes)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return environment;
}

std::optional<std::filesystem::path> wine_local_app_data(
    const std::map<std::string, std::string>& environment, const std::filesystem::path& home) {
  std::filesystem::path prefix;
  if (const auto named = value_of(environment, "WINEPREFIX")) {
    prefix = *named;
    // Wine refuses to start in a prefix not given as an absolute path.
    if (!prefix.is_absolute()) return std::nullopt;
  } else if (const auto own_home = value_of(environment, "HOME")) {
    prefix = std::filesystem::path(*own_home) / ".wine";
  } else if (!home.empty()) {
    prefix = home / ".wine";
  } else {
    return std::nullopt;
  }
  const std::filesystem::path users = prefix / "drive_c" / "users";
  const std::optional<std::string> user = value_of(environment, "USER");
  if (user && plain_name(*user)) {
    if (auto folder = user_local_app_data(users / *user)) return folder;
  }
  std::error_code error;
  std::vector<std::filesystem::path> others;
  for (std::filesystem::directory_iterator it(users, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != "Public" && name != user) others.push_back(it->path());
  }
  std::sort(others.begin(), others.end());
  for (const std::filesystem::path& other : others) {
    if (auto folder = user_local_app_data(other)) return folder;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> process_local_app_data(long pid) {
  const std::optional<ProcessView> process = read_process(pid);
  if (!process || !is_wine_loader_name(process->executable)) return std::nullopt;
  const auto environment = read_process_environment(pid);
  if (!environment) return std::nullopt;
  return wine_local_app_data(*environment, LinuxSystemFacts().home_folder());
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
