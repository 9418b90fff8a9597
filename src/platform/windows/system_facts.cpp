/*
 * Gathers facts about the machine, the process and the user's folders from Windows. What cannot be
 * found comes back as an empty optional, an empty path or a fallback value, so a caller can still
 * report the rest. The folder lookups ask the environment first and fall back from there.
 */
#include "platform/system_facts.h"

#include <thread>

#include "core/os_calls.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {

// The wide environment in UTF-8: getenv would give the ANSI code page's rendering.
std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = windows::widen(name);
  // Without a buffer the call returns the size including the terminator, and the second call
  // returns the length without it. For "abc" that is 4 and then 3, so the resize below drops the
  // terminator.
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return windows::narrow(value);
}

// "Windows-10-10.0.19045-SP0": the system, its major release, the full version and the service
// pack, the form players' reports already carry.
std::string WindowsSystemFacts::platform_description() const {
  const std::optional<core::os::SystemRelease> names = core::os::system_release();
  if (!names) return "Windows";
  // For "10.0.19045" the dot is found at 2, which leaves "10". Without a dot, find returns npos
  // and the whole text is kept.
  const std::string major = names->release.substr(0, names->release.find('.'));
  return "Windows-" + major + "-" + names->release + "-SP0";
}

std::string WindowsSystemFacts::os_name() const { return "Windows"; }

std::string WindowsSystemFacts::architecture() const {
  const std::optional<core::os::SystemRelease> names = core::os::system_release();
  return names ? names->machine : "Unknown";
}

unsigned WindowsSystemFacts::processor_count() const {
  // Windows splits machines with more than 64 logical processors into groups, so the count has to
  // cover all groups.
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (count > 0) return static_cast<unsigned>(count);
  // hardware_concurrency may return 0 when the number is unknown; the floor of 1 keeps the result
  // usable as a divisor or a thread count.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> WindowsSystemFacts::total_memory_bytes() const {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullTotalPhys);
}

std::uint32_t WindowsSystemFacts::process_id() const {
  return static_cast<std::uint32_t>(GetCurrentProcessId());
}

std::filesystem::path WindowsSystemFacts::executable_path() const {
  std::wstring path(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is truncated and the buffer size returned, so a full count is treated
  // as a failure and no cut-off path gets out.
  if (size == 0 || size >= path.size()) return {};
  path.resize(size);
  return std::filesystem::path(path);
}

std::filesystem::path WindowsSystemFacts::home_folder() const {
  // A variable that is set but empty counts as missing here, so the account's home is used
  // instead.
  if (auto home = environment_variable("USERPROFILE"); home && !home->empty()) {
    return std::filesystem::path(windows::widen(*home));
  }
  return core::os::account_home().value_or(std::filesystem::path());
}

std::filesystem::path WindowsSystemFacts::local_app_data() const {
  const std::optional<std::string> localappdata = environment_variable("LOCALAPPDATA");
  if (localappdata) return std::filesystem::path(windows::widen(*localappdata));
  return local_app_data_folder(std::nullopt, home_folder());
}

}  // namespace wendral::platform
