// The desktop shell: showing a folder in the file manager.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace wendral::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens `folder` with the desktop's default action, without waiting for the file manager.
  // Throws core::OsError when no opener exists or it cannot be started.
  virtual void open_folder(const std::filesystem::path& folder) = 0;
};

#if !defined(_WIN32)
// Linux: `xdg-open` when it is on PATH, started detached; otherwise an OS error.
class LinuxShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
};
#else
// The shell's own "open" verb, which shows a folder in Explorer.
class WindowsShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
};
#endif



std::shared_ptr<Shell> system_shell();

// Records each folder; fails every call while `fail` is set.
class RecordingShell final : public Shell {
 public:
  void open_folder(const std::filesystem::path& folder) override;
  std::vector<std::filesystem::path> opened;
  bool fail = false;
};

}  // namespace wendral::platform
