// The process's own threads, for tests that a component starts none, joins the ones it started, or
// leaves a thread with nothing to do asleep. Header only.
//
// A thread that has been joined may stay listed for a moment: the kernel wakes the joiner as the
// thread lets go of its memory, and unlists it a little later. A test that a thread went compares
// with `eventually`.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#endif

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace wendral::test_support {

#if defined(_WIN32)

inline std::size_t thread_count() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

#else

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

namespace process_threads_detail {

inline bool is_named(const std::filesystem::path& task, const std::string& name) {
  std::ifstream comm(task / "comm");
  std::string line;
  return std::getline(comm, line) && line == name;
}

}  // namespace process_threads_detail

// How many threads of the process carry `name`.
inline std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (process_threads_detail::is_named(task.path(), name)) ++count;
  }
  return count;
}

// How often the process's one thread named `name` has slept and woken so far (its voluntary
// context switches); none unless there is exactly one such thread.
inline std::optional<long> wakes_of_thread(const std::string& name) {
  std::optional<long> wakes;
  int found = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (!process_threads_detail::is_named(task.path(), name)) continue;
    ++found;
    std::ifstream status(task.path() / "status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(key)) wakes = std::stol(line.substr(key.size()));
    }
  }
  return found == 1 ? wakes : std::nullopt;
}

#endif

}  // namespace wendral::test_support
