// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
#pragma once

#include <filesystem>
#include <string_view>

namespace wendral::test_support {

class TempDir {
 public:
  // `prefix` starts the folder's name, so that a left-over folder tells who made it.
  explicit TempDir(std::string_view prefix = "wendral-test");
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void remove() noexcept;
  std::filesystem::path path_;
};

// Writes `text` to `path`, replacing the file; throws std::runtime_error on failure.
void write_text_file(const std::filesystem::path& path, std::string_view text);
// The whole file; an empty string when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace wendral::test_support
