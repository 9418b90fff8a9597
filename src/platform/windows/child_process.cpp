#include "platform/child_process.h"

#include <thread>

#include "core/errors.h"
#include "platform/windows/windows_text.h"

namespace wendral::platform {

namespace {

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// space, a tab or a quote or is empty; quotes and the backslashes before them escaped.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    line += quote_argument(windows::widen(argument));
  }
  return line;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

[[noreturn]] void cannot_start(const std::string& program) {
  throw core::OsError("Could not start " + program + ": " + windows::error_text(GetLastError()));
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw core::OsError("No program to run");
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end;
  Handle write_end;
  if (!CreatePipe(read_end.out(), write_end.out(), &inheritable, 0)) cannot_start(argv[0]);
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  Handle nothing(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = nothing.get();
  PROCESS_INFORMATION process{};
  std::wstring line = command_line(argv);
  // No application name: the first word is looked up on PATH. Started suspended, to join the job
  // before it can start anything of its own.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &process)) {
    cannot_start(argv[0]);
  }
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  // The child and what it starts share a job, so that a time-out ends them all: a grandchild
  // would otherwise hold the output pipe open, and the reader with it, until it ends itself.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  const bool in_job =
      job.get() != nullptr && AssignProcessToJobObject(job.get(), process_handle.get()) != 0;
  ResumeThread(thread_handle.get());
  write_end.reset();
  nothing.reset();

  // The pipe is drained on a thread of its own so a chatty child never blocks on a full pipe.
  ChildResult result;
  std::thread reader([&result, pipe = read_end.get()] {
    char buffer[8192];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      result.output.append(buffer, got);
    }
  });
  const DWORD waited = WaitForSingleObject(process_handle.get(), static_cast<DWORD>(timeout.count()));
  const bool timed_out = waited != WAIT_OBJECT_0;
  if (timed_out) {
    if (!in_job || TerminateJobObject(job.get(), 1) == 0) TerminateProcess(process_handle.get(), 1);
    WaitForSingleObject(process_handle.get(), INFINITE);
  }
  reader.join();
  if (timed_out) throw ChildTimeout("The helper program timed out.");
  DWORD status = 0;
  GetExitCodeProcess(process_handle.get(), &status);
  result.exit_status = static_cast<int>(status);
  return result;
}

void start_detached(const std::vector<std::string>& argv, const std::filesystem::path& folder) {
  if (argv.empty()) throw core::OsError("No program to run");
  const std::filesystem::path program(windows::widen(argv[0]));
  std::wstring line = command_line(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // The program file is named exactly (no PATH search) and inherits no handle of ours.
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(),
                      &startup, &process)) {
    cannot_start(argv[0]);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

}  // namespace wendral::platform
