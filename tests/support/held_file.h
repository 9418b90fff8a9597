// A file whose opens wait: a write lease on it makes every other open(2) of the file wait until the
// lease goes (or the kernel's lease-break-time, 45 s by default, runs out), so a worker that reads
// the file stays in flight, inside the system call, for as long as a test needs. Linux only; header
// only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace wendral::test_support {

class HeldFile {
 public:
  // `path` is an existing file of this process's user that nothing has open.
  explicit HeldFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) fail("cannot open", path);
    // Taking the lease makes this process the one the kernel signals (SIGIO, whose default ends
    // the process) when an open waits; with no owner nobody is signalled.
    if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0 || ::fcntl(fd_, F_SETOWN, 0) != 0) {
      const int error = errno;
      ::close(fd_);
      errno = error;
      fail("cannot lease", path);
    }
  }
  ~HeldFile() {
    release();
    ::close(fd_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // While the lease holds: whether an open waits on it (the kernel has asked the holder to give
  // way).
  bool opener_waiting() const { return ::fcntl(fd_, F_GETLEASE) != F_WRLCK; }
  // Lets the waiting opens, and every later one, through.
  void release() { ::fcntl(fd_, F_SETLEASE, F_UNLCK); }

 private:
  [[noreturn]] static void fail(const char* what, const std::filesystem::path& path) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " +
                             std::strerror(errno));
  }

  int fd_;
};

}  // namespace wendral::test_support
