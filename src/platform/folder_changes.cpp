/*
 * Turns inotify reports about a set of folders into a generation number that rises when something
 * changed. watch replaces the set and records the kernel's watch descriptors; handle_events drains
 * the waiting reports and looks for one whose descriptor is still recorded. On Windows watch
 * answers false and the number stays at zero.
 */
#include "platform/folder_changes.h"

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#endif

namespace wendral::platform {

#if !defined(_WIN32)

namespace {

constexpr std::uint32_t FILE_CHANGES =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;

}  // namespace

FolderChanges::FolderChanges(bool writes_in_place)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      reports_(writes_in_place ? FILE_CHANGES | IN_MODIFY : FILE_CHANGES) {}

FolderChanges::~FolderChanges() {
  if (fd_ >= 0) ::close(fd_);
}

bool FolderChanges::watch(const std::vector<std::filesystem::path>& folders) {
  if (fd_ < 0) return false;
  // Each removal queues a last IN_IGNORED report; clearing watches_ makes handle_events pass over
  // it.
  for (const int watch : watches_) inotify_rm_watch(fd_, watch);
  watches_.clear();
  folders_.clear();
  bool all = true;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    const int watch = inotify_add_watch(fd_, folder.c_str(), reports_ | IN_ONLYDIR);
    if (watch < 0) {
      all = false;
      continue;
    }
    watches_.push_back(watch);
    folders_.push_back(folder);
  }
  return all;
}

void FolderChanges::handle_events() {
  if (fd_ < 0) return;
  alignas(inotify_event) std::array<char, 4096> reports{};
  bool changed = false;
  while (true) {
    // The descriptor is non-blocking, so an empty queue gives -1 and ends the loop.
    const ssize_t size = ::read(fd_, reports.data(), reports.size());
    if (size <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
      inotify_event report{};
      std::memcpy(&report, reports.data() + at, sizeof report);
      // len counts the name after the header, padding included: a 16-byte header with len 16 moves
      // on by 32.
      at += static_cast<ssize_t>(sizeof report + report.len);
      // The end of a watch the owner let go of is no change; one whose folder went is. Reports
      // the kernel dropped for want of room may have been anything.
      const bool current = std::find(watches_.begin(), watches_.end(), report.wd) != watches_.end();
      // An overflow report carries descriptor -1, which matches no watch, hence the separate test.
      if (current || (report.mask & IN_Q_OVERFLOW) != 0) changed = true;
    }
  }
  // One step per call, however many reports were read.
  if (changed) ++generation_;
}

#else

FolderChanges::FolderChanges(bool) : reports_(0) {}
FolderChanges::~FolderChanges() = default;
bool FolderChanges::watch(const std::vector<std::filesystem::path>&) { return false; }
void FolderChanges::handle_events() {}

#endif

}  // namespace wendral::platform
