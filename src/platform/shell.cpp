#include "platform/shell.h"

#if !defined(_WIN32)
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/os_error.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace wendral::platform {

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

}  // namespace

void LinuxShell::open_folder(const std::filesystem::path& folder) {
  const std::optional<std::filesystem::path> opener = find_on_path("xdg-open");
  if (!opener) throw SystemCallError(ENOENT, "No program to open folders (xdg-open) was found");
  const std::string program = opener->string();
  const std::string target = folder.string();
  // The folder is one argument word: no shell parses it.
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t child = 0;
  const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) throw SystemCallError(error, std::strerror(error));
  // xdg-open hands the folder to the file manager and ends; reap it off the caller's thread.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
}

std::shared_ptr<Shell> system_shell() { return std::make_shared<LinuxShell>(); }

#endif  // !defined(_WIN32)

void RecordingShell::open_folder(const std::filesystem::path& folder) {
  if (fail) throw SystemCallError(EACCES, "Permission denied");
  opened.push_back(folder);
}

}  // namespace wendral::platform
