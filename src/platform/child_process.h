// Running a helper program and capturing what it prints, bounded by a time-out after which the
// child is killed; and starting a program detached (the update installer).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendral::platform {

// The child ran past its time-out and was killed.
class ChildTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How much of a child's standard error is kept: its last bytes, where a program that fails says
// why (the dynamic loader's one line among them).
inline constexpr std::size_t CHILD_ERRORS_KEPT = 4096;

struct ChildResult {
  // The child's exit status; 128 plus the signal's number when a signal ended it.
  int exit_status = 0;
  std::string output;  // standard output, raw bytes
  // The last CHILD_ERRORS_KEPT bytes of standard error, raw (the Windows build discards it:
  // always empty there).
  std::string errors;
  // The signal that ended the child; 0 when it exited (always 0 on Windows).
  int end_signal = 0;
};

// Runs `argv` (argv[0] looked up on PATH) with no standard input. Throws core::OsError when it
// cannot be started and ChildTimeout when it outlives `timeout`.
using ChildRunner = std::function<ChildResult(const std::vector<std::string>& argv,
                                              std::chrono::milliseconds timeout)>;
ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

// Starts `argv` (argv[0] is the program file) in `folder` without waiting and without handing
// it any handle of this process. Throws core::OsError when the system refuses.
using DetachedStarter =
    std::function<void(const std::vector<std::string>& argv, const std::filesystem::path& folder)>;
// The Windows installers the updater downloads do not run here: always refuses.
void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& folder);

}  // namespace wendral::platform
