/*
 * Wraps a handful of operating system services behind one set of functions, with a Windows and a
 * POSIX body for each, chosen at compile time. Where a body detects a failure, it answers with an
 * empty optional, false or the text "Unknown" and throws nothing of its own. FileLock keeps its
 * handle as an integer in both builds, with -1 for "holds nothing"; its destructor and moves are
 * shared and rely on the platform's release() doing nothing for -1.
 */
#include "core/os_calls.h"

#if defined(_WIN32)
#include <windows.h>
#include <userenv.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <utility>
#include <vector>

namespace wendral::core::os {

#if defined(_WIN32)

namespace {

// GetVersionEx reports what the program's manifest declares; the kernel's own call does not.
std::string windows_release() {
  using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "Unknown";
  const auto call = reinterpret_cast<RtlGetVersionCall>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  // The call reads this size to learn which structure it was given, so it must be set first.
  info.dwOSVersionInfoSize = sizeof(info);
  if (call == nullptr || call(&info) != 0) return "Unknown";
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

std::string windows_machine() {
  SYSTEM_INFO info{};
  // Unlike GetSystemInfo, this reports the real processor even to a 32-bit process running on
  // 64-bit Windows.
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "Unknown";
  }
}

}  // namespace

std::optional<SystemRelease> system_release() {
  return SystemRelease{"Windows", windows_release(), windows_machine()};
}

long long process_id() { return static_cast<long long>(GetCurrentProcessId()); }

std::tm utc_fields(std::time_t time) {
  std::tm fields{};
  gmtime_s(&fields, &time);
  return fields;
}

// None when the conversion fails; localtime_s refuses times before 1970, for example.
std::optional<std::tm> local_fields(std::time_t time) {
  std::tm fields{};
  if (localtime_s(&fields, &time) != 0) return std::nullopt;
  return fields;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when anything is at the target.
  return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

std::optional<std::filesystem::path> account_home() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This first call has no buffer and only fills in the length needed; `size` stays 0 when even
  // that fails, which `found` checks below.
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::vector<wchar_t> buffer(size + 1);
  const bool found = size > 0 && GetUserProfileDirectoryW(token, buffer.data(), &size);
  CloseHandle(token);
  if (!found) return std::nullopt;
  return std::filesystem::path(buffer.data());
}

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& file) {
  // Sharing is fully open, so a second opener gets a handle too and is turned away by the lock
  // below, not here. A missing file is created.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Zeroed, it sets the locked range to start at offset 0; one byte is enough, and it may lie past
  // the end of an empty file.
  OVERLAPPED start{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &start)) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return FileLock(reinterpret_cast<std::intptr_t>(handle));
}

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  // Closing the handle ends its lock.
  CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

#else

std::optional<SystemRelease> system_release() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return SystemRelease{names.sysname, names.release, names.machine};
}

long long process_id() { return static_cast<long long>(::getpid()); }

std::tm utc_fields(std::time_t time) {
  std::tm fields{};
  gmtime_r(&time, &fields);
  return fields;
}

std::optional<std::tm> local_fields(std::time_t time) {
  std::tm fields{};
  if (localtime_r(&time, &fields) == nullptr) return std::nullopt;
  return fields;
}

bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // POSIX rename would replace a file or an empty folder at the target.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& file) {
  // O_CLOEXEC matters for the lock: a descriptor inherited by a started program would keep the
  // file locked after release().
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // flock, not fcntl: its lock belongs to the open file, so a second one of the same process
  // is refused as well.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FileLock(fd);
}

void FileLock::release() noexcept {
  if (handle_ == -1) return;
  ::close(static_cast<int>(std::exchange(handle_, -1)));
}

// Reads the account database for the real user id, so a changed HOME variable has no effect. The
// path copies the text, which a later getpwuid may overwrite.
std::optional<std::filesystem::path> account_home() {
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

#endif

FileLock::~FileLock() { release(); }

// The source is left at -1, so its destructor cannot end the lock that moved here.
FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// Gives up its own lock before taking over the other; without the self check, assigning an object
// to itself would drop the lock it holds.
FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

}  // namespace wendral::core::os
