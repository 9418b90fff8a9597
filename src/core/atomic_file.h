// Writes files so that a reader never sees a half-written one: the content goes to a temporary file
// beside the target, is flushed and synced, then renamed over the target.
#pragma once

#include <filesystem>
#include <string_view>

namespace wendral::core {

// Replaces `path` with `content`. The temporary file is `path` + `temp_suffix` ("window_state.json"
// -> "window_state.json.tmp"). Throws OsError; on failure the old file is untouched and the
// temporary file removed.
void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::string_view temp_suffix = ".tmp");

// Creates `path` with `content` only if nothing exists there yet: the content is written and synced
// to a temporary file that is then hard-linked into place, so the file is never seen empty or
// partial. Returns false (and leaves the existing file alone) when `path` already exists.
// Throws OsError on other failures.
bool create_file_exclusively(const std::filesystem::path& path, std::string_view content);

}  // namespace wendral::core
