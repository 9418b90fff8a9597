#include "core/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/uuid.h"

namespace wendral::core {

namespace {

// The file calls below, spelled for each system. Each returns -1 and sets errno on failure.
#if defined(_WIN32)
int open_new_file(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}
int close_file(int fd) { return ::_close(fd); }
long long write_some(int fd, const char* data, std::size_t size) {
  constexpr std::size_t MAX_CHUNK = 1U << 30;
  return ::_write(fd, data, static_cast<unsigned>(size < MAX_CHUNK ? size : MAX_CHUNK));
}
int sync_file(int fd) { return ::_commit(fd); }
void remove_file(const std::filesystem::path& path) { ::_wunlink(path.c_str()); }
int windows_failure() {
  const DWORD code = GetLastError();
  errno = (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) ? EEXIST
          : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
          : code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ? ENOENT
                                                                         : EIO;
  return -1;
}
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : windows_failure();
}
// Fails with EEXIST for anything already at the target.
int link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? 0 : windows_failure();
}
// Windows keeps a folder's entries durable with the file's own metadata.
void sync_folder(const std::filesystem::path&) {}
#else
int open_new_file(const std::filesystem::path& path) {
  // The process umask narrows the mode.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}
int close_file(int fd) { return ::close(fd); }
long long write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }
int sync_file(int fd) { return ::fsync(fd); }
void remove_file(const std::filesystem::path& path) { ::unlink(path.c_str()); }
int replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str());
}
// link() fails with EEXIST for anything already at the target, a dangling symlink included, and
// never follows a symlink there.
int link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::link(from.c_str(), to.c_str());
}
// Makes a rename or link in `folder` durable. Best effort: some file systems refuse to sync a
// folder, and the content itself is already on disk by then.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
#endif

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
    if (fd_ >= 0) close_file(fd_);
  }
  int get() const noexcept { return fd_; }
  // Closes now and reports the result: close() can be where a delayed write error shows.
  int close() noexcept {
    const int result = close_file(std::exchange(fd_, -1));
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
    if (armed_) remove_file(path_);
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

// Writes all of `content`, then syncs and closes. Throws OsError naming `target`.
void write_and_sync(FileDescriptor& file, std::string_view content,
                    const std::filesystem::path& target) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const long long written = write_some(file.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_os_error("Could not write", target, errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (sync_file(file.get()) != 0) throw_os_error("Could not write", target, errno);
  if (file.close() != 0) throw_os_error("Could not write", target, errno);
}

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
  remove_file(temp_path);
  const int fd = open_new_file(temp_path);
  if (fd < 0) throw_os_error("Could not create", temp_path, errno);
  FileDescriptor file(fd);
  TempFileGuard guard(temp_path);

  write_and_sync(file, content, path);
  if (replace_file(temp_path, path) != 0) {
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
    fd = open_new_file(temp_path);
    if (fd < 0 && errno != EEXIST) throw_os_error("Could not create", temp_path, errno);
  }
  if (fd < 0) throw_os_error("Could not create", temp_path, EEXIST);
  FileDescriptor file(fd);
  TempFileGuard guard(temp_path);

  write_and_sync(file, content, path);
  if (link_file(temp_path, path) != 0) {
    if (errno == EEXIST) return false;
    throw_os_error("Could not create", path, errno);
  }
  sync_folder(folder_of(path));
  return true;  // the guard unlinks the temporary name; the target keeps the content
}

}  // namespace wendral::core
