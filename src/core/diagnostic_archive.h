// Diagnostics archives: the recent log files packed into one bounded ZIP with a main member per
// source, a filtered member per app and subsystem, and a README. One format serves the local export
// and the support upload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic_recorder.h"

namespace wendral::core::diagnostics {

inline constexpr std::uintmax_t ARCHIVE_BYTES = 251'658'240;
inline constexpr std::size_t ARCHIVE_FILES = 256;
inline constexpr std::size_t ARCHIVE_RECORDS = 1'000'000;
inline constexpr std::size_t RECORD_BYTES = 524'288;
inline constexpr std::size_t README_BYTES = 65'536;
// Exports kept in the export folder.
inline constexpr std::size_t EXPORTS_KEPT = 4;

inline constexpr std::string_view ARCHIVE_README =
    "Wendral diagnostic logs. UTC timestamps. main/ contains every retained event within archive "
    "limits; apps/ and subsystems/ contain matching filtered copies with the same event_id. Each "
    "record includes its source module/function when available. Older logs may have no "
    "categories. No MQTT message bodies, credentials or configuration files are collected. Bounded "
    "API response JSON can include player and financial details; credential fields are redacted. "
    "Unread streams are not collected. Newest complete records are kept if archive limits require "
    "a smaller history.\n";

// One log file's content: JSON lines, ended by LF or CR LF.
struct LogSource {
  std::string name;
  std::string bytes;
};

// The recent local log files, newest first (at most 12, each cut after its last line break and to
// MAX_BYTES). Throws OsError "Diagnostic log could not be saved." when the recorder cannot vouch
// for its files (the flush failed or a write failed).
std::vector<LogSource> snapshot_sources(Recorder& recorder);

struct ArchiveOptions {
  std::uintmax_t max_bytes = ARCHIVE_BYTES;
  std::size_t max_files = ARCHIVE_FILES;
  std::size_t max_records = ARCHIVE_RECORDS;
  std::optional<std::string> readme;  // default: ARCHIVE_README
  // Where the installation ID is kept (default: the profile folder).
  std::optional<std::filesystem::path> profile_directory;
};

// Writes the archive of the newest records that fit the limits to `path` (replacing any file
// there) and returns the path. Throws ValueError "Invalid support README." or "No complete
// diagnostic records fit in the support archive." before creating anything; a failure while
// writing leaves no file at `path`.
std::filesystem::path write_categorized_archive(const std::vector<LogSource>& sources,
                                                const std::filesystem::path& path,
                                                const ArchiveOptions& options = {});

// The local export: records "diagnostics.export", writes an archive into "log-exports" beside the
// log folder, keeps the four newest exports and returns the new archive's path.
std::filesystem::path export_archive(Recorder& recorder,
                                     std::source_location caller = std::source_location::current());

}  // namespace wendral::core::diagnostics
