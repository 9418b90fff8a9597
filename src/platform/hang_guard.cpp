#include "platform/hang_guard.h"

#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_facts.h"
#include "platform/x11_connection.h"

extern char** environ;
#endif

namespace wendral::platform {

#if !defined(_WIN32)

HangGuard::HangGuard(const std::vector<WindowHandle>& windows,
                     const std::optional<std::string>& display_name,
                     const std::filesystem::path& helper) {
  const DisplayHandle display = open_display(display_name);
  if (!display) return;
  const char* name = DisplayString(display.get());
  std::vector<std::string> argv{helper.string(), name, std::to_string(HANG_TIME.count())};
  for (const WindowHandle window : windows) {
    // The guard takes the top-level that holds the window when it fires.
    if (root_child_of(display.get(), window) != 0) argv.push_back(std::to_string(window));
  }
  if (argv.size() == 3) return;
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A process group of its own: a stop of the program's (a terminal's Ctrl+Z) is a hang it must
  // outlast.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t child = -1;
  const int error = posix_spawn(&child, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return;
  }
  answers_ = ends[0];
  child_ = child;
}

HangGuard::~HangGuard() {
  if (answers_ >= 0) close(answers_);
  if (child_ > 0) {
    // At once: a guard that is itself stopped must not hold the owner's thread.
    kill(child_, SIGKILL);
    while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void HangGuard::answer() {
  if (answers_ < 0) return;
  const char byte = 1;
  // A guard that went (it took the windows down) takes no more answers, and one that is itself
  // stopped lets its socket fill: neither raises a signal here nor holds the owner's thread.
  send(answers_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::filesystem::path HangGuard::default_hang_guard_helper() {
  return NativeSystemFacts().executable_path().parent_path() / "wendral-guard";
}

#else

HangGuard::HangGuard(const std::vector<WindowHandle>&, const std::optional<std::string>&,
                     const std::filesystem::path&) {}
HangGuard::~HangGuard() = default;
void HangGuard::answer() {}
std::filesystem::path HangGuard::default_hang_guard_helper() { return {}; }

#endif  // !defined(_WIN32)

}  // namespace wendral::platform
