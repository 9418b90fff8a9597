#include "support/slow_sync_vfs.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace wendral::test_support {
namespace {

// What the wrapping VFS shares with its files; one per process, as SlowSyncVfs is.
struct Shim {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::chrono::microseconds delay{0};
  std::atomic<long> syncs{0};
  sqlite3_io_methods methods{};
};
Shim shim;

// A file of the shim: its own methods first, the base VFS's file right behind.
struct File {
  sqlite3_file own;
  sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner(); }

int x_close(sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); }
int x_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return inner(f)->pMethods->xRead(inner(f), buffer, amount, offset);
}
int x_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  return inner(f)->pMethods->xWrite(inner(f), buffer, amount, offset);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return inner(f)->pMethods->xTruncate(inner(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  std::this_thread::sleep_for(shim.delay);
  ++shim.syncs;
  return inner(f)->pMethods->xSync(inner(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return inner(f)->pMethods->xFileSize(inner(f), size);
}
int x_lock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
int x_unlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int x_shm_unmap(sqlite3_file* f, int remove) {
  return inner(f)->pMethods->xShmUnmap(inner(f), remove);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return inner(f)->pMethods->xFetch(inner(f), offset, amount, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* at) {
  return inner(f)->pMethods->xUnfetch(inner(f), offset, at);
}

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  file->own.pMethods = nullptr;
  const int rc = shim.base->xOpen(shim.base, name, file->inner(), flags, out_flags);
  if (rc == SQLITE_OK && file->inner()->pMethods != nullptr) {
    // The base's files all share one version of its methods; the shim offers that version.
    shim.methods.iVersion = file->inner()->pMethods->iVersion;
    file->own.pMethods = &shim.methods;
  }
  return rc;
}

}  // namespace

SlowSyncVfs::SlowSyncVfs(std::chrono::microseconds delay) {
  base_ = sqlite3_vfs_find(nullptr);
  if (base_ == nullptr) throw std::runtime_error("SlowSyncVfs: no default VFS");
  shim.base = base_;
  shim.delay = delay;
  shim.syncs = 0;
  shim.methods = {3,
                  x_close,
                  x_read,
                  x_write,
                  x_truncate,
                  x_sync,
                  x_file_size,
                  x_lock,
                  x_unlock,
                  x_check_reserved_lock,
                  x_file_control,
                  x_sector_size,
                  x_device_characteristics,
                  x_shm_map,
                  x_shm_lock,
                  x_shm_barrier,
                  x_shm_unmap,
                  x_fetch,
                  x_unfetch};
  shim.vfs = *base_;
  shim.vfs.zName = "wendral-slow-sync";
  shim.vfs.pNext = nullptr;
  shim.vfs.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
  shim.vfs.xOpen = x_open;
  if (sqlite3_vfs_register(&shim.vfs, 1) != SQLITE_OK) {
    throw std::runtime_error("SlowSyncVfs: the VFS was refused");
  }
}

SlowSyncVfs::~SlowSyncVfs() {
  sqlite3_vfs_unregister(&shim.vfs);
  sqlite3_vfs_register(base_, 1);
}

long SlowSyncVfs::syncs() const { return shim.syncs.load(); }

}  // namespace wendral::test_support
