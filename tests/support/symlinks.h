// Symbolic links for tests of what the program does with one. Windows makes them only with a
// privilege, and wine not at all: there a test that needs one skips (or leaves that case out); on
// Linux a link that cannot be made is an error of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace wendral::test_support {

enum class LinkKind { file, directory };

// Makes `link` point at `target`; false where the system makes no links.
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                         LinkKind kind = LinkKind::file) {
  std::error_code error;
  if (kind == LinkKind::directory) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
#if defined(_WIN32)
  return !error;
#else
  if (error) throw std::filesystem::filesystem_error("cannot make a link", target, link, error);
  return true;
#endif
}

}  // namespace wendral::test_support

// Makes the link or ends the test as skipped.
#define WENDRAL_LINK_OR_SKIP(target, link, ...)                                          \
  do {                                                                                   \
    if (!::wendral::test_support::make_symlink(target, link __VA_OPT__(, ) __VA_ARGS__)) \
      GTEST_SKIP() << "this system makes no symbolic links";                             \
  } while (0)
