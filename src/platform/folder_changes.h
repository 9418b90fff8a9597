// Whether files in a few folders have changed: written, created, moved in or out, removed, as the
// kernel reports them (inotify). The reports wait on a descriptor until the owner reads them, so
// folders nobody writes to wake nobody. On Windows nothing is watched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace wendral::platform {

class FolderChanges {
 public:
  // A file counts as written when its writer closes it; with `writes_in_place`, at each write
  // too, as a database's file is written while it stays open.
  explicit FolderChanges(bool writes_in_place = false);
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // Watches these folders (their files, not their sub-folders' files) in place of the ones
  // before; a folder that does not exist is left out. False when the kernel refused one.
  bool watch(const std::vector<std::filesystem::path>& folders);
  const std::vector<std::filesystem::path>& folders() const { return folders_; }
  // Readable while reports wait; -1 when nothing can be watched.
  int event_descriptor() const { return fd_; }
  // Reads the waiting reports without waiting; each one counts. The owner's thread only.
  void handle_events();
  std::uint64_t generation() const { return generation_; }

 private:
  int fd_ = -1;
  std::uint32_t reports_;
  std::vector<int> watches_;
  std::vector<std::filesystem::path> folders_;
  std::uint64_t generation_ = 0;
};

}  // namespace wendral::platform
