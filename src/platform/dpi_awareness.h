// Physical-pixel geometry for the whole process.
#pragma once

#include <functional>
#include <optional>

namespace wendral::platform {

// The system calls that can make the process DPI aware, newest first. Each looks its library and
// entry point up by name when it runs and answers none when either cannot be loaded; an empty
// function counts as missing too.
struct DpiAwarenessCalls {
  struct ContextResult {
    bool succeeded = false;
    unsigned long last_error = 0;  // the thread's last error, read right after a failed call
  };
  // user32's SetProcessDpiAwarenessContext with the per-monitor context (version 2, -4).
  std::function<std::optional<ContextResult>()> set_awareness_context;
  // shcore's SetProcessDpiAwareness with PROCESS_PER_MONITOR_DPI_AWARE (2): its status, 0 on
  // success.
  std::function<std::optional<long>()> set_process_awareness;
  // user32's SetProcessDPIAware: whether it succeeded.
  std::function<std::optional<bool>()> set_dpi_aware;
};

// The last error that says the process's awareness is fixed already (ERROR_ACCESS_DENIED).
inline constexpr unsigned long AWARENESS_ALREADY_SET = 5;

// Windows' calls on Windows; on X11, whose geometry is physical pixels already, none of them.
DpiAwarenessCalls system_dpi_awareness_calls();

// True when this call switched the process to DPI awareness. The per-monitor context first; when
// it fails because the awareness is already fixed, false and nothing else. On any other failure,
// or without it, shcore's process awareness decides; only without that the older system-wide
// call does. Without any of them, false.
bool enable_dpi_awareness(const DpiAwarenessCalls& calls);
bool enable_dpi_awareness();

}  // namespace wendral::platform
