#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/uuid.h"

namespace wendral::core {

namespace {

std::string os_error_text(std::string_view action, const std::filesystem::path& path, int error) {
  std::string text(action);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::strerror(error);
  return text;
}

[[noreturn]] void throw_os_error(std::string_view action, const std::filesystem::path& path,
                                 int error) {
  throw OsError(os_error_text(action, path, error));
}

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports the result: close() can be where a delayed write error shows.
  int close() noexcept {
    const int result = ::close(std::exchange(fd_, -1));
    return result;
  }

 private:
  int fd_;
};

// Removes the temporary file unless the file was handed over.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  void release() noexcept { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Makes a rename or link in `folder` durable. Best effort: some file systems refuse to sync a
// folder, and the content itself is already on disk by then.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  FileDescriptor guard(fd);
  ::fsync(guard.get());
}

// Writes all of `content`, then syncs and closes. Throws OsError naming `target`.
void write_and_sync(FileDescriptor& file, std::string_view content,
                    const std::filesystem::path& target) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(file.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Could not write", target, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(file.get()) != 0) throw_os_error("Could not write", target, errno);
  if (file.close() != 0) throw_os_error("Could not write", target, errno);
}

constexpr int NEW_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t NEW_FILE_MODE = 0666;  // narrowed by the process umask

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::string_view temp_suffix) {
  if (temp_suffix.empty()) {
    throw ValueError("The temporary file of " + path.string() + " needs a suffix");
  }
  std::filesystem::path temp_path = path;
  temp_path += std::string(temp_suffix);

  // A temporary file left by an interrupted earlier write is stale; a folder or anything else
  // that unlink refuses stays, and the exclusive open below then fails.
  ::unlink(temp_path.c_str());
  const int fd = ::open(temp_path.c_str(), NEW_FILE_FLAGS, NEW_FILE_MODE);
  if (fd < 0) throw_os_error("Could not create", temp_path, errno);
  FileDescriptor file(fd);
  TempFileGuard guard(temp_path);

  write_and_sync(file, content, path);
  if (::rename(temp_path.c_str(), path.c_str()) != 0) {
    throw_os_error("Could not replace", path, errno);
  }
  guard.release();
  sync_folder(folder_of(path));
}

bool create_file_exclusively(const std::filesystem::path& path, std::string_view content) {
  // A name of our own beside the target, so that concurrent creators never share a temp file.
  std::filesystem::path temp_path;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp_path = path;
    temp_path += ".tmp-" + random_hex(16);
    fd = ::open(temp_path.c_str(), NEW_FILE_FLAGS, NEW_FILE_MODE);
    if (fd < 0 && errno != EEXIST) throw_os_error("Could not create", temp_path, errno);
  }
  if (fd < 0) throw_os_error("Could not create", temp_path, EEXIST);
  FileDescriptor file(fd);
  TempFileGuard guard(temp_path);

  write_and_sync(file, content, path);
  // link() fails with EEXIST for anything already at the target, a dangling symlink included,
  // and never follows a symlink there.
  if (::link(temp_path.c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    throw_os_error("Could not create", path, errno);
  }
  sync_folder(folder_of(path));
  return true;  // the guard unlinks the temporary name; the target keeps the content
}

}  // namespace wendral::core
