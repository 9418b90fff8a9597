// Whether a store's file is damaged: there, but SQLite finds it no database at all or its pages
// malformed. Unlike a lock another connection held past the time-out, a restart or a retry does
// not mend such a file, so the callers say so and name the file instead.
#pragma once

#include <filesystem>

namespace wendral::store {

// Opens `file` read-only, without waiting for another connection's lock, and checks its pages:
// the check writes nothing. False for a missing file, a folder, a file that cannot be opened, one
// that is locked, and an empty file (SQLite's empty database).
bool is_damaged(const std::filesystem::path& file);

}  // namespace wendral::store
