#include "platform/shell.h"

#include "platform/os_error.h"
#include "platform/windows/windows_text.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace wendral::platform {

void WindowsShell::open_folder(const std::filesystem::path& folder) {
  // The folder is the verb's one file argument: nothing parses it as a command line.
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof(request);
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = folder.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&request)) {
    const DWORD code = GetLastError();
    throw SystemCallError(static_cast<int>(code), windows::error_text(code));
  }
}

std::shared_ptr<Shell> system_shell() { return std::make_shared<WindowsShell>(); }

}  // namespace wendral::platform
