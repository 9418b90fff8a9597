/*
 * Starts a program with its output and error streams tied to two pipes, reads both until they
 * close or the deadline passes, then reaps the child and turns its wait status into a result. The
 * order matters: the parent gives up its write ends before reading, and a timed-out child is
 * killed before the wait. Failures to start surface as exceptions after the descriptors opened so
 * far are closed.
 */
#include "platform/child_process.h"

// POSIX and X11 only; the Windows build has its own in windows/.
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/errors.h"

extern char** environ;

namespace wendral::platform {

namespace {

// Keeps the last `limit` bytes of what is appended.
void append_tail(std::string& kept, const char* bytes, std::size_t count, std::size_t limit) {
  // A chunk at least as long as the limit replaces what was kept. Otherwise just enough old bytes
  // go from the front: with limit 4096, 4000 kept and 200 new, 104 are erased and 4096 remain.
  if (count >= limit) {
    kept.assign(bytes + (count - limit), limit);
    return;
  }
  const std::size_t over = kept.size() + count > limit ? kept.size() + count - limit : 0;
  kept.erase(0, over);
  kept.append(bytes, count);
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw core::OsError("No program to run");
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe2(out.data(), O_CLOEXEC) != 0) throw core::OsError(std::strerror(errno));
  if (pipe2(err.data(), O_CLOEXEC) != 0) {
    // Saved first, because close may overwrite errno.
    const int failure = errno;
    close(out[0]);
    close(out[1]);
    throw core::OsError(std::strerror(failure));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates on 1 and 2 lose the close-on-exec flag, so the child keeps these two and none
  // of the original pipe ends.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, its reads would never see end of file.
  close(out[1]);
  close(err[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw core::OsError(std::string("Could not start ") + argv[0] + ": " + std::strerror(rc));
  }

  // Both pipes are drained as the child writes them, so a chatty child never blocks on a full
  // one; standard output is kept whole, standard error's tail only.
  ChildResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  std::array<pollfd, 2> pipes{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = ::poll(pipes.data(), pipes.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    for (std::size_t i = 0; i < pipes.size(); ++i) {
      if (pipes[i].fd < 0 || pipes[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = read(pipes[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the writers have closed their end; a hang-up also sets revents, so it arrives
      // here.
      if (n <= 0) {
        close(pipes[i].fd);
        pipes[i].fd = -1;  // poll skips it from now on
        continue;
      }
      if (i == 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
      } else {
        append_tail(result.errors, buffer, static_cast<std::size_t>(n), CHILD_ERRORS_KEPT);
      }
    }
  }
  for (const pollfd& entry : pipes) {
    if (entry.fd >= 0) close(entry.fd);
  }
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw ChildTimeout("The helper program timed out.");
  // Signal 9 gives status 137 and end_signal 9; a plain exit with 137 leaves end_signal at 0,
  // which tells the two apart.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.end_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

void start_detached(const std::vector<std::string>&, const std::filesystem::path&) {
  throw core::OsError("Windows installers cannot be started on this system");
}

}  // namespace wendral::platform

#endif  // !defined(_WIN32)
