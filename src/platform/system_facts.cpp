#include "platform/system_facts.h"

#if !defined(_WIN32)
#include <gnu/libc-version.h>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace wendral::platform {

#if !defined(_WIN32)
namespace {

struct UnameFields {
  std::string system;
  std::string release;
  std::string machine;
};

UnameFields read_uname() {
  utsname names{};
  if (uname(&names) != 0) return {"Linux", "", ""};
  return {names.sysname, names.release, names.machine};
}

}  // namespace
#endif  // !defined(_WIN32)

#if !defined(_WIN32)
std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}
#endif

std::filesystem::path local_app_data_folder(const std::optional<std::string>& localappdata,
                                            const std::filesystem::path& home) {
  if (localappdata) return std::filesystem::path(*localappdata);
  return home / "AppData" / "Local";
}

#if !defined(_WIN32)

std::string LinuxSystemFacts::platform_description() const {
  const UnameFields names = read_uname();
  std::vector<std::string> parts = {names.system, names.release, names.machine, "with",
                                    std::string("glibc") + gnu_get_libc_version()};
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += '-';
    text += part;
  }
  return text;
}

std::string LinuxSystemFacts::os_name() const { return read_uname().system; }

std::string LinuxSystemFacts::architecture() const { return read_uname().machine; }

unsigned LinuxSystemFacts::processor_count() const {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<unsigned>(online);
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> LinuxSystemFacts::total_memory_bytes() const {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    // "MemTotal:       16316412 kB"
    if (!line.starts_with("MemTotal:")) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kib = 0;
    std::string unit;
    if (fields >> kib >> unit && unit == "kB" && kib > 0) return kib * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

std::uint32_t LinuxSystemFacts::process_id() const { return static_cast<std::uint32_t>(getpid()); }

std::filesystem::path LinuxSystemFacts::executable_path() const {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::filesystem::path LinuxSystemFacts::home_folder() const {
  if (auto home = environment_variable("HOME"); home && !home->empty()) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::filesystem::path LinuxSystemFacts::local_app_data() const {
  return local_app_data_folder(environment_variable("LOCALAPPDATA"), home_folder());
}

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
