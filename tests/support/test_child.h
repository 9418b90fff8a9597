// This test program started again as a child process that runs one child-only test: a new
// process, not a fork, so it holds none of the parent's threads (README.md). POSIX only (header
// only).
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::test_support {

// Starts this program running only `test` ("Suite.Name"), with `settings` ("NAME=value") as its
// whole environment and its standard output discarded (its errors stay visible); its process id,
// or -1 when it could not be started. The caller reaps it.
inline pid_t start_test_child(std::string_view test, const std::vector<std::string>& settings) {
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + std::string(test);
  std::vector<std::string> environment = settings;
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

}  // namespace wendral::test_support

#endif  // !defined(_WIN32)
