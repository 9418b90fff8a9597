#include "platform/shell.h"

#include <cerrno>

#include "platform/os_error.h"
#include "platform/windows/windows_text.h"

// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

namespace wendral::platform {
namespace {

// The shell may hand the verb to an extension that COM starts: COM is set up on the calling
// thread for the call, unless the thread has it already in another form.
class ComForCall {
 public:
  ComForCall()
      : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED |
                                                           COINIT_DISABLE_OLE1DDE))) {}
  ~ComForCall() {
    if (initialized_) CoUninitialize();
  }
  ComForCall(const ComForCall&) = delete;
  ComForCall& operator=(const ComForCall&) = delete;

 private:
  bool initialized_;
};

// The shell's "open" verb on `file`, its one file argument: nothing parses it as a command line.
void shell_open(const std::wstring& file) {
  const ComForCall com;
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof(request);
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&request)) {
    const DWORD code = GetLastError();
    throw SystemCallError(static_cast<int>(code), windows::error_text(code));
  }
}

}  // namespace

void WindowsShell::open_folder(const std::filesystem::path& folder) { shell_open(folder.wstring()); }

// The shell hands an http or https address to the user's default browser, and says at once when
// none takes it.
void WindowsShell::open_address(const std::string& address, OpenFailed /*failed*/) {
  if (!is_web_address(address)) throw SystemCallError(EINVAL, "Not a web address");
  shell_open(windows::widen(address));
}

std::shared_ptr<Shell> system_shell() { return std::make_shared<WindowsShell>(); }

}  // namespace wendral::platform
