// The desktop shell: showing a folder in the file manager and an address in the web browser.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::platform {

// Why an opener that started could not open what it was given, told once, on a thread of the
// shell's own, after the call that started it returned.
using OpenFailed = std::function<void(const std::string& reason)>;

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens `folder` with the desktop's default action, without waiting for the file manager.
  // Throws core::OsError when no opener exists or it cannot be started.
  virtual void open_folder(const std::filesystem::path& folder) = 0;
  // Opens `address`, an http or https address (is_web_address), in the desktop's default web
  // browser, without waiting for the browser. Throws core::OsError for any other address and when
  // no opener exists or it cannot be started; `failed` hears of an opener that started and then
  // could not open it (where the system tells: Linux).
  virtual void open_address(const std::string& address, OpenFailed failed) = 0;
};

// Whether the browser opener takes `address`: "http://" or "https://" (in any case) and more,
// with no space or control character, so that no opener reads it as a file, a command or an
// option.
bool is_web_address(std::string_view address);

#if !defined(_WIN32)
// Linux: `xdg-open` when it is on PATH, started detached with the folder or address as its one
// argument (no shell reads it); otherwise an OS error. A thread of its own waits for it to end:
// for an address, an exit status other than 0 is a failure to open it.
class LinuxShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
  void open_address(const std::string& address, OpenFailed failed) override;
};
#else
// The shell's own "open" verb, which shows a folder in Explorer and an address in the default
// browser; it answers before it returns, so `failed` is never called.
class WindowsShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
  void open_address(const std::string& address, OpenFailed failed) override;
};
#endif

std::shared_ptr<Shell> system_shell();

// Records each folder and address; fails every call while `fail` is set. An address it takes
// keeps its `failed` in `failure_reports`, for a test to tell as the opener would.
class RecordingShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
  void open_address(const std::string& address, OpenFailed failed) override;
  std::vector<std::filesystem::path> opened;
  std::vector<std::string> addresses;
  std::vector<OpenFailed> failure_reports;
  bool fail = false;
};

}  // namespace wendral::platform
