/*
 * Turns diagnostic events into JSON lines in a per-session log file without making the recording
 * thread wait for the disk. Callers build a record and push it onto a bounded queue; one writer
 * thread pops it, appends it to the main file, then to a copy per matching category folder. Flush
 * and stop requests travel through the same queue as records, so each is served after what was
 * queued ahead of it. Recorder and writer share a reference-counted state, and closing has a fixed
 * order: last record, refuse new ones, flush, stop marker, join.
 */
#include "core/diagnostic_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <variant>

#include "core/errors.h"
#include "core/iso_time.h"
#include "core/mailbox.h"
#include "core/uuid.h"
#include "core/wendral_storage.h"
#include "core/worker.h"

namespace fs = std::filesystem;

namespace wendral::core::diagnostics {
namespace {

// A one-shot signal that the writer sets when it reaches the marker in the queue.
struct FlushMarker {
  std::mutex mutex;
  std::condition_variable served;
  // Keeps a signal that arrives before the wait begins: the wait tests this flag first and returns
  // at once.
  bool done = false;

  void signal() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    served.notify_all();
  }
  // False means the time ran out. The queue still holds its own share of the marker, so a late
  // signal remains valid.
  bool wait(double timeout_s) {
    std::unique_lock lock(mutex);
    return served.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] { return done; });
  }
};

struct StopMarker {};

using Item = std::variant<Json, std::shared_ptr<FlushMarker>, StopMarker>;

// 14 is the 8 characters of the prefix plus the 6 of the extension. A rotated part such as
// "wendral-ab.jsonl.1" does not match, so it never counts as a session of its own.
bool is_session_file_name(const std::string& name) {
  return name.size() >= 14 && name.starts_with("wendral-") && name.ends_with(".jsonl");
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Deletes every session but the SESSIONS newest, with their rotated parts and filtered copies.
// A failing listing throws; a failing single deletion is ignored.
void prune_sessions(const fs::path& directory) {
  struct Session {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Session> sessions;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename().string();
    if (!is_session_file_name(name)) continue;
    sessions.push_back({entry.path(), entry.last_write_time()});
  }
  // Newest first, so the indexes from SESSIONS upward are the ones to delete; with SESSIONS files
  // or fewer the loop below does nothing.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const Session& a, const Session& b) { return a.modified > b.modified; });
  for (std::size_t i = SESSIONS; i < sessions.size(); ++i) {
    std::string name = sessions[i].path.filename().string();
    for (const char* suffix : {"", ".1", ".2"}) remove_quietly(directory / (name + suffix));
    for (std::string_view app : APPS) {
      for (const char* suffix : {"", ".1", ".2"}) {
        remove_quietly(directory / "apps" / std::string(app) / (name + suffix));
      }
    }
    for (std::string_view system : SUBSYSTEMS) {
      for (const char* suffix : {"", ".1", ".2"}) {
        remove_quietly(directory / "subsystems" / std::string(system) / (name + suffix));
      }
    }
  }
}

}  // namespace

struct Recorder::State {
  fs::path directory;
  fs::path path;
  std::uintmax_t max_bytes = MAX_BYTES;

  BoundedQueue<Item> queue{QUEUE_CAPACITY};

  // Held by the writer for the whole of one record, main file and copies. A caller holding it
  // pauses writing but not queueing, so a long hold can fill the queue.
  std::recursive_mutex io_lock;
  std::atomic<std::uint64_t> dropped{0};
  // Both failure flags stay set once raised. This one covers the main file and pruning, the next
  // one only the filtered copies.
  std::atomic<bool> failed{false};
  std::atomic<bool> filtered_failed{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};

  std::mutex writer_mutex;
  std::condition_variable writer_ended;
  bool writer_done = false;

  // Queues, waiting at most `timeout_s` for room. Only flush and close wait, and rarely, so a short
  // poll serves.
  bool put(Item item, double timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!queue.try_push(item)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void write(const Json& record) {
    std::lock_guard lock(io_lock);
    fs::create_directories(directory);
    // Read before the append creates the file, so pruning runs when a session file first appears
    // and not on every record.
    bool main_existed = fs::exists(path);
    std::string line = log_line(record);
    // Outside the inner try: if the main append throws, no filtered copies are attempted, while a
    // failing copy stops neither the other copies nor the main line.
    append_with_rotation(path, line, max_bytes);
    for (const std::string& folder : filtered_paths(record)) {
      try {
        append_with_rotation(directory / folder / path.filename(), line,
                             std::min(max_bytes, FILTER_BYTES));
      } catch (const std::exception&) {
        filtered_failed = true;
      }
    }
    if (!main_existed) prune_sessions(directory);
  }

  void run() {
    try {
      fs::create_directories(directory);
      prune_sessions(directory);
    } catch (const std::exception&) {
      failed = true;
    }
    while (true) {
      // An empty stop token can never be triggered, so this blocks until an item comes and only a
      // StopMarker ends the loop.
      Item item = *queue.pop(std::stop_token());
      if (std::holds_alternative<StopMarker>(item)) break;
      if (auto* marker = std::get_if<std::shared_ptr<FlushMarker>>(&item)) {
        (*marker)->signal();
        continue;
      }
      try {
        write(std::get<Json>(item));
      } catch (const std::exception&) {
        failed = true;
      }
    }
    {
      std::lock_guard lock(writer_mutex);
      writer_done = true;
    }
    writer_ended.notify_all();
  }
};

fs::path log_directory() {
  return wendral_storage::local_app_data_directory() / "Tolvreth" / "Wendral" / "logs";
}

std::string record_time_text(double wall_seconds) {
  return format_iso_utc(wall_seconds, IsoFraction::microseconds_if_nonzero, UtcDesignator::offset);
}

std::string log_line(const Json& record) { return to_json_text(record, SPACED_JSON) + "\n"; }

// Appends one line, first shifting the older parts if it would push the file past the limit. With
// a limit of 1000 and 990 bytes present, a 10-byte line still fits, while a 20-byte line rotates
// first. A line longer than the limit is written whole.
void append_with_rotation(const fs::path& path, std::string_view line, std::uintmax_t limit) {
  try {
    fs::create_directories(path.parent_path());
    std::error_code missing;
    std::uintmax_t size = fs::file_size(path, missing);
    if (!missing && size + line.size() > limit) {
      fs::path first = path.string() + ".1";
      fs::path second = path.string() + ".2";
      // Oldest first: ".2" goes, ".1" becomes ".2", then the live file becomes ".1". Another order
      // would overwrite a part still to be moved.
      fs::remove(second);
      if (fs::exists(first)) fs::rename(first, second);
      if (fs::exists(path)) fs::rename(path, first);
    }
  } catch (const fs::filesystem_error& error) {
    throw OsError(error.what());
  }
  // Binary mode stops newline translation, so the bytes on disk match the sizes counted above.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) throw OsError("The log file could not be opened: " + path.string());
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  // Closing flushes the buffer, so the check after it also catches errors that the write alone
  // would not show.
  out.close();
  if (!out) throw OsError("The log file could not be written: " + path.string());
}

Recorder::Recorder() : Recorder(Options{}) {}

Recorder::Recorder(Options options)
    : directory_(options.directory && !options.directory->empty() ? *options.directory
                                                                  : log_directory()),
      session_([] {
        std::string id = uuid4();
        std::erase(id, '-');
        return id;
      }()),
      path_(directory_ / ("wendral-" + session_ + ".jsonl")),
      max_bytes_(options.max_bytes),
      clock_(options.clock != nullptr ? options.clock : &system_clock()),
      state_(std::make_shared<State>()) {
  // Filled in before the thread starts, because the writer reads these without a lock.
  state_->directory = directory_;
  state_->path = path_;
  state_->max_bytes = max_bytes_;
  // The writer shares only the state, so it may outlive a recorder whose close gave up on it.
  thread_ = std::thread([state = state_] {
    name_current_thread(WRITER_THREAD_NAME);
    state->run();
  });
}

Recorder::~Recorder() {
  close();
  // Already joined when close succeeded. Destroying a joinable thread would terminate the program,
  // hence the join or detach below.
  if (!thread_.joinable()) return;
  std::unique_lock lock(state_->writer_mutex);
  const bool ended = state_->writer_done;
  lock.unlock();
  // A writer that has not ended keeps its own share of the state.
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void Recorder::record(std::string_view name, const Json& fields,
                      const std::vector<SourceFrame>& chain) {
  if (state_->closed) return;
  Json record = Json::object();
  record["time"] = record_time_text(clock_->wall_seconds());
  record["event"] = safe_text(name);
  Json metadata = record_metadata(name, fields, chain);
  for (auto& [key, value] : metadata.items()) record[key] = value;
  // Never waits: a full queue costs this record and raises the count.
  if (!state_->queue.try_push(std::move(record))) ++state_->dropped;
}

// The timeout applies twice, to finding room and to being served, so a call can last about double.
// True means the earlier records were handled, not that each was written; failed() tells that.
bool Recorder::flush(double timeout_s) {
  auto marker = std::make_shared<FlushMarker>();
  if (!state_->put(marker, timeout_s)) return false;
  return marker->wait(timeout_s);
}

void Recorder::close() {
  // Only the first call does the work; a later or concurrent one returns at once, perhaps before
  // the writer has ended.
  if (state_->closing.exchange(true)) return;
  // Must precede setting closed, since record() discards everything after that.
  record("diagnostics.stopped", Json{{"dropped", state_->dropped.load()}}, {});
  state_->closed = true;
  flush();
  if (!state_->put(StopMarker{}, 1.0)) return;
  std::unique_lock lock(state_->writer_mutex);
  const bool ended = state_->writer_ended.wait_for(lock, std::chrono::seconds(2),
                                                   [&] { return state_->writer_done; });
  lock.unlock();
  // Joined here, not when the recorder goes: the end of the program closes it before the
  // process's static objects go, and no thread of ours may outlive those.
  if (ended && thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

std::uint64_t Recorder::dropped() const { return state_->dropped; }
bool Recorder::failed() const { return state_->failed; }
bool Recorder::filtered_failed() const { return state_->filtered_failed; }
bool Recorder::closed() const { return state_->closed; }

// Includes waiting flush and stop markers, not just records.
std::size_t Recorder::queue_depth() const { return state_->queue.size(); }

std::recursive_mutex& Recorder::io_lock() { return state_->io_lock; }

}  // namespace wendral::core::diagnostics
