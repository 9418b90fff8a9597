// The diagnostics recorder: callers on any thread hand finished records to a bounded queue and
// return at once; one writer thread ("wendral-diagnostics") appends each record as a JSON line to
// the session's main file and to one filtered copy per app and subsystem, rotates every file by
// size and keeps the four newest sessions. Nothing that fails on disk reaches a caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/diagnostic_fields.h"
#include "core/json_text.h"

namespace wendral::core::diagnostics {

// Size limit of a session's main log file before it rotates; also the most read of each file for
// an export.
inline constexpr std::uintmax_t MAX_BYTES = 2'097'152;
// Rotated parts kept of each file (".1", ".2").
inline constexpr int BACKUPS = 2;
// Newest sessions whose logs are kept.
inline constexpr std::size_t SESSIONS = 4;
// Size limit of each per-app and per-subsystem copy.
inline constexpr std::uintmax_t FILTER_BYTES = 524'288;
// Items the hand-over queue holds at most (records, flush markers and the stop marker together).
inline constexpr std::size_t QUEUE_CAPACITY = 2'048;
// The writer thread's name (the OS keeps only its first 15 characters).
inline constexpr std::string_view WRITER_THREAD_NAME = "wendral-diagnostics";

// LOCALAPPDATA (taken unchanged, even when empty), else home + "AppData" + "Local"; then
// "Tolvreth" / "Wendral" / "logs". Neither created nor checked.
std::filesystem::path log_directory();

// The record's `time`: UTC, ISO 8601 with microseconds and "+00:00"; the fraction is left out
// when it is zero.
std::string record_time_text(double wall_seconds);

// One JSON line of a log file: spaced separators, ASCII with \u escapes, a final line feed.
std::string log_line(const Json& record);

// Appends `line` to `path`, first rotating the file to ".1" and ".2" when it exists and the line
// would take it past `limit` bytes. Throws OsError.
void append_with_rotation(const std::filesystem::path& path, std::string_view line,
                          std::uintmax_t limit);

class Recorder {
 public:
  struct Options {
    std::optional<std::filesystem::path> directory;  // default: log_directory()
    std::uintmax_t max_bytes = MAX_BYTES;
    const Clock* clock = nullptr;  // default: the system clock
  };

  Recorder();
  explicit Recorder(Options options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Builds the record (time, event, then the attributed fields) on the calling thread and queues
  // it without waiting; a full queue drops it and counts it in dropped().
  void record(std::string_view name, const Json& fields, const std::vector<SourceFrame>& chain);

  // True when the writer has dealt with everything queued before this call within `timeout_s`
  // (each wait separately: finding room, then being served).
  bool flush(double timeout_s = 5.0);

  // Records "diagnostics.stopped", flushes, stops the writer and joins it once it has ended
  // (waiting up to 2 s). A second call does nothing.
  void close();

  const std::filesystem::path& directory() const { return directory_; }
  const std::string& session() const { return session_; }
  const std::filesystem::path& path() const { return path_; }
  std::uintmax_t max_bytes() const { return max_bytes_; }
  const Clock& clock() const { return *clock_; }
  std::uint64_t dropped() const;
  bool failed() const;
  bool filtered_failed() const;
  bool closed() const;
  std::size_t queue_depth() const;

  // Held for all file work of one record; the log export holds it while it copies the files.
  std::recursive_mutex& io_lock();

 private:
  struct State;
  std::filesystem::path directory_;
  std::string session_;
  std::filesystem::path path_;
  std::uintmax_t max_bytes_;
  const Clock* clock_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace wendral::core::diagnostics
