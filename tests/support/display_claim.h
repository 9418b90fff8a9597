// A display number for an X server of a test's own, claimed for as long as the test holds it,
// across the test processes that run side by side. Xvfb started with -displayfd locks no number,
// so only the socket shows it in use, and only while the server runs: a test that takes its
// server away would meet the server another test started on that number meanwhile. Linux only
// (header only).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace wendral::test_support {

// The numbers tests' own servers draw from: the pool's servers (scripts/ctest-x), which take the
// lowest free number, do not reach them.
inline constexpr int FIRST_PRIVATE_DISPLAY = 400;
inline constexpr int LAST_PRIVATE_DISPLAY = 999;

// Holds the X servers' lock file of the display, which names this process: every server that
// locks (one started without -displayfd) and every other claim leaves the number alone while it
// lives. The server started on it must not lock (-nolock), as it would find the number taken.
class DisplayClaim {
 public:
  // Claims `number`; `held()` is false when another live process holds it.
  explicit DisplayClaim(int number) {
    // Made whole before it appears, as the servers' own is: a server takes a shorter file for a
    // broken one and removes it.
    char temporary[] = "/tmp/.tX-claim.XXXXXX";
    const int fd = mkstemp(temporary);
    if (fd < 0) return;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(getpid()));
    const bool written = write(fd, text, length) == length && fchmod(fd, 0444) == 0;
    close(fd);
    const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
    bool claimed = written && link(temporary, path.c_str()) == 0;
    if (written && !claimed && errno == EEXIST && stale(path)) {
      unlink(path.c_str());
      claimed = link(temporary, path.c_str()) == 0;
    }
    unlink(temporary);
    if (claimed) lock_ = path;
  }
  ~DisplayClaim() {
    if (lock_) unlink(lock_->c_str());
  }
  DisplayClaim(DisplayClaim&& other) noexcept : lock_(std::exchange(other.lock_, std::nullopt)) {}
  DisplayClaim& operator=(DisplayClaim&& other) noexcept {
    if (this != &other) {
      if (lock_) unlink(lock_->c_str());
      lock_ = std::exchange(other.lock_, std::nullopt);
    }
    return *this;
  }
  DisplayClaim(const DisplayClaim&) = delete;
  DisplayClaim& operator=(const DisplayClaim&) = delete;

  bool held() const { return lock_.has_value(); }

 private:
  // A lock whose process is gone (a test that crashed, a server killed) is taken over.
  static bool stale(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    char text[12] = {};
    const bool whole = read(fd, text, 11) == 11;
    close(fd);
    const long pid = whole ? std::strtol(text, nullptr, 10) : 0;
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  }

  std::optional<std::string> lock_;
};

}  // namespace wendral::test_support
