// The few operating-system calls the core helpers make, each spelled once for POSIX systems and
// once for Windows (the platform layer sits above core and cannot serve them).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace wendral::core::os {

// The running system's name, release and machine ("Linux", "6.1.0-18-amd64", "x86_64";
// "Windows", "10.0.19045", "AMD64").
struct SystemRelease {
  std::string system;
  std::string release;
  std::string machine;
};
std::optional<SystemRelease> system_release();

long long process_id();

// The calendar fields of `time` in UTC (the thread-safe call, spelled apart on each system).
std::tm utc_fields(std::time_t time);
// The same in the system's local time zone; none when the system cannot convert `time`.
std::optional<std::tm> local_fields(std::time_t time);

// The environment variable that names the home folder ("HOME"; "USERPROFILE" on Windows).
#if defined(_WIN32)
inline constexpr const char* HOME_VARIABLE = "USERPROFILE";
#else
inline constexpr const char* HOME_VARIABLE = "HOME";
#endif

// Renames without ever replacing an existing entry. False on any failure.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The account's home folder from the system's user database (POSIX) or profile (Windows), for
// when the environment names none.
std::optional<std::filesystem::path> account_home();

// An exclusive lock on a file, held until the object goes or its process ends, however it ends
// (the system releases it with the process). Two locks of one file exclude each other within one
// process too.
class FileLock {
 public:
  // The lock of `file` (made when absent), or none when another holder has it or the file cannot
  // be opened.
  static std::optional<FileLock> try_lock(const std::filesystem::path& file);
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release() noexcept;
  std::intptr_t handle_;  // the open file: a descriptor (POSIX) or a HANDLE (Windows); -1: none
};

}  // namespace wendral::core::os
