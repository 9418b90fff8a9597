// How often one of the process's own threads slept and woke: its voluntary context switches, read
// from /proc, for tests that a thread with nothing to do stays asleep.
#pragma once

#if !defined(_WIN32)

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace wendral::test_support {

// The wake-ups so far of the process's one thread named `name`; none unless there is exactly one
// such thread.
inline std::optional<long> wakes_of_thread(const std::string& name) {
  std::optional<long> wakes;
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    ++found;
    std::ifstream status(task.path() / "status");
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line)) {
      if (line.starts_with(key)) wakes = std::stol(line.substr(key.size()));
    }
  }
  return found == 1 ? wakes : std::nullopt;
}

}  // namespace wendral::test_support

#endif
