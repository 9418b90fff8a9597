#include "platform/shell.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/ascii_case.h"
#include "platform/os_error.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace wendral::platform {

bool is_web_address(std::string_view address) {
  const auto starts_with = [&](std::string_view scheme) {
    return address.size() > scheme.size() &&
           core::equal_ignoring_ascii_case(address.substr(0, scheme.size()), scheme);
  };
  if (!starts_with("http://") && !starts_with("https://")) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
  });
}

#if !defined(_WIN32)

namespace {

// The opener on PATH, so a missing one is an error of its own rather than a failed child.
std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code error;
      if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// What the opener's exit status says went wrong; none when it did its work.
std::optional<std::string> opener_failure(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return "xdg-open ended with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return "xdg-open was ended by signal " + std::to_string(WTERMSIG(status));
  return std::nullopt;
}

// Starts xdg-open with `target` as its one argument word (no shell parses it), without waiting.
// It hands the target on and ends; a thread of its own reaps it off the caller's thread and tells
// `failed`, when set, what went wrong.
void start_opener(const std::string& target, OpenFailed failed) {
  const std::optional<std::filesystem::path> opener = find_on_path("xdg-open");
  if (!opener) throw SystemCallError(ENOENT, "No opener (xdg-open) was found");
  const std::string program = opener->string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) throw SystemCallError(error, std::strerror(error));
  std::thread([child, failed = std::move(failed)] {
    int status = 0;
    pid_t ended = 0;
    do {
      ended = waitpid(child, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != child || !failed) return;
    if (const std::optional<std::string> reason = opener_failure(status)) failed(*reason);
  }).detach();
}

}  // namespace

void LinuxShell::open_folder(const std::filesystem::path& folder) {
  start_opener(folder.string(), nullptr);
}

void LinuxShell::open_address(const std::string& address, OpenFailed failed) {
  if (!is_web_address(address)) throw SystemCallError(EINVAL, "Not a web address");
  start_opener(address, std::move(failed));
}

std::shared_ptr<Shell> system_shell() { return std::make_shared<LinuxShell>(); }

#endif  // !defined(_WIN32)

void RecordingShell::open_folder(const std::filesystem::path& folder) {
  if (fail) throw SystemCallError(EACCES, "Permission denied");
  opened.push_back(folder);
}

void RecordingShell::open_address(const std::string& address, OpenFailed failed) {
  if (!is_web_address(address)) throw SystemCallError(EINVAL, "Not a web address");
  if (fail) throw SystemCallError(EACCES, "Permission denied");
  addresses.push_back(address);
  failure_reports.push_back(std::move(failed));
}

}  // namespace wendral::platform
