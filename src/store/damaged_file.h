// Whether a store's file is damaged: there, but SQLite finds it no database at all or its pages
// malformed. Unlike a lock another connection held past the time-out, a restart or a retry does
// not mend such a file, so the callers say so and name the file instead.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::store {

// Opens `file` read-only, without waiting for another connection's lock, and checks its pages:
// the check writes nothing. False for a missing file, a folder, a file that cannot be opened, one
// that is locked, and an empty file (SQLite's empty database).
bool is_damaged(const std::filesystem::path& file);

// When `file` is damaged, the text that names it (core::unreadable_file_text with `what` and
// `refused`); none otherwise.
std::optional<std::string> damaged_file_text(const std::filesystem::path& file,
                                             std::string_view what, std::string_view refused);

// The same for the file that `file_of()` names; none when naming it throws (a Steam ID the
// account folders refuse, which has its own message), so a failure's handler may ask it.
template <typename FileOf>
std::optional<std::string> damaged_file_text_of(const FileOf& file_of, std::string_view what,
                                                std::string_view refused) {
  std::filesystem::path file;
  try {
    file = file_of();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return damaged_file_text(file, what, refused);
}

}  // namespace wendral::store
