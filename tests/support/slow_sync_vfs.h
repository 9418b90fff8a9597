// A slow disk for SQLite: while a SlowSyncVfs lives, the default VFS is one that delays every
// file sync (fsync) by a fixed time before it runs, as a hard disk's would take. Connections opened
// meanwhile use it; open none across its end. One at a time per process.
#pragma once

#include <atomic>
#include <chrono>

struct sqlite3_vfs;

namespace wendral::test_support {

class SlowSyncVfs {
 public:
  explicit SlowSyncVfs(std::chrono::microseconds delay);
  ~SlowSyncVfs();
  SlowSyncVfs(const SlowSyncVfs&) = delete;
  SlowSyncVfs& operator=(const SlowSyncVfs&) = delete;

  // Syncs made through it so far.
  long syncs() const;

 private:
  sqlite3_vfs* base_ = nullptr;
};

}  // namespace wendral::test_support
