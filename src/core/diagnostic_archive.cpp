/*
 * Packs the recorder's log files into one size-limited ZIP and hands back its path. export_archive
 * runs the whole sequence: it records the export, takes copies of the logs through
 * snapshot_sources, lets write_categorized_archive choose and write the records, then prunes older
 * exports. The copies stay in memory, so the recorder's lock is held for the copying alone and not
 * while the ZIP is built. Each line is parsed and cleaned again by clean_record before it may
 * enter the archive, and its categories decide which filtered members receive a copy.
 */
#include "core/diagnostic_archive.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "core/errors.h"
#include "core/installation_identity.h"
#include "core/os_calls.h"
#include "core/path_text.h"
#include "core/pc_details.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"
#include "core/uuid.h"

namespace fs = std::filesystem;

namespace wendral::core::diagnostics {
namespace {

constexpr const char* NOT_SAVED = "Diagnostic log could not be saved.";

struct Dated {
  fs::path path;
  fs::file_time_type modified;
};

// Entries of `folder` whose names pass `wanted`, newest first (a stable order for equal times).
template <class Predicate>
std::vector<Dated> newest_first(const fs::path& folder, Predicate wanted) {
  std::vector<Dated> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!wanted(entry.path().filename().string())) continue;
    std::error_code error;
    fs::file_time_type modified = entry.last_write_time(error);
    // A file deleted between the listing and this call is skipped; another error ends the scan,
    // since a file without a time has no place in the order.
    if (error == std::errc::no_such_file_or_directory) continue;
    if (error)
      throw fs::filesystem_error("The log file's time could not be read", entry.path(), error);
    found.push_back({entry.path(), modified});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Dated& a, const Dated& b) { return a.modified > b.modified; });
  return found;
}

// Runs on the finished text, so README_BYTES also covers the appended system details and
// installation ID.
bool valid_readme(const std::string& readme) {
  if (readme.size() > README_BYTES) return false;
  if (!is_valid_utf8(readme)) return false;
  return std::none_of(readme.begin(), readme.end(), [](char c) {
    auto code = static_cast<unsigned char>(c);
    return (code < 32 && c != '\t' && c != '\r' && c != '\n') || code == 127;
  });
}

// Lines split at LF, CR LF and CR, without the breaks.
std::vector<std::string_view> lines_of(std::string_view bytes) {
  // The views point into `bytes`, which must outlive them. "a", CR LF, "b", CR, "c" gives three
  // lines; a last line without a break still counts.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n' && bytes[i] != '\r') continue;
    lines.push_back(bytes.substr(start, i - start));
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

// The members of an archive in order of first use, each with its lines newest first.
class Selection {
 public:
  // Counts the members there would be after adding `targets`, without adding them. Each target
  // must be named once, because a repeated new name would count twice.
  std::size_t would_have(const std::vector<std::string>& targets) const {
    std::size_t count = members_.size();
    for (const std::string& target : targets) {
      if (!index_.contains(target)) ++count;
    }
    return count;
  }
  void add(const std::vector<std::string>& targets, const std::string& line) {
    for (const std::string& target : targets) {
      // A new target gets the next position in members_. Members are never removed or reordered,
      // so stored positions stay right.
      auto [at, inserted] = index_.try_emplace(target, members_.size());
      if (inserted) members_.push_back({target, {}});
      members_[at->second].second.push_back(line);
    }
  }
  bool empty() const { return members_.empty(); }
  const std::vector<std::pair<std::string, std::vector<std::string>>>& members() const {
    return members_;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> members_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

void write_zip(const fs::path& path,
               const std::vector<std::pair<std::string, std::string>>& files) {
  int error = 0;
  zip_t* archive = zip_open(path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw OsError("The archive could not be created: " + path.string());
  // The message is built before zip_discard, which frees the archive that owns the error text. A
  // failed zip_close leaves the archive open, so that case must end here too.
  auto fail = [&](const std::string& what) {
    std::string message = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    throw OsError(message);
  };
  for (const auto& [name, content] : files) {
    // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it and reads
    // it as late as zip_close, so `files` must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr) fail("The archive member could not be prepared");
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it must be freed
      // here.
      zip_source_free(source);
      fail("The archive member could not be added");
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
        0) {
      fail("The archive member could not be compressed");
    }
  }
  if (zip_close(archive) != 0) fail("The archive could not be written");
}

// The UTC stamp holds whole seconds, so eight characters of a random identifier keep two exports
// of the same second apart.
std::string export_file_name(double wall_seconds) {
  std::time_t time = static_cast<std::time_t>(wall_seconds);
  const std::tm utc = os::utc_fields(time);
  char stamp[32];
  std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return "Wendral-logs-" + std::string(stamp, length) + "-" + uuid4().substr(0, 8) + ".zip";
}

std::vector<LogSource> copy_recent_logs(const fs::path& directory, const TextPattern& strict_name);

}  // namespace

std::vector<LogSource> snapshot_sources(Recorder& recorder) {
  if (!recorder.flush() || recorder.failed()) throw OsError(NOT_SAVED);
  // Takes 32 lower-case hex digits and an optional .1 or .2 after .jsonl; "wendral-x.jsonl" is
  // refused.
  static const TextPattern strict_name(R"(wendral-[a-f0-9]{32}\.jsonl(?:\.[12])?)");
  // The writer neither appends nor rotates nor prunes while the files are copied.
  std::lock_guard lock(recorder.io_lock());
  try {
    return copy_recent_logs(recorder.directory(), strict_name);
  } catch (const fs::filesystem_error& failure) {
    throw OsError(failure.what());
  }
}

namespace {

// The caller must hold the recorder's io_lock until this returns.
std::vector<LogSource> copy_recent_logs(const fs::path& directory, const TextPattern& strict_name) {
  std::vector<Dated> files = newest_first(directory, [](const std::string& name) {
    return name.starts_with("wendral-") && name.find(".jsonl", 8) != std::string::npos;
  });
  // The cap counts names that pass the loose test above, before links and names outside
  // strict_name are dropped, so fewer files may come back.
  if (files.size() > SESSIONS * 3) files.resize(SESSIONS * 3);
  std::vector<LogSource> sources;
  for (const Dated& file : files) {
    std::string name = file.path.filename().string();
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(file.path, error)) || !strict_name.full_match(name)) {
      continue;
    }
    std::ifstream in(file.path, std::ios::binary);
    if (!in) {
      if (!fs::exists(file.path, error)) continue;
      throw OsError("The log file could not be read: " + file.path.string());
    }
    // A file shorter than MAX_BYTES sets the stream's end and fail bits, so bad() alone marks a
    // read error and gcount() gives the true length.
    std::string bytes(MAX_BYTES, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) throw OsError("The log file could not be read: " + file.path.string());
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // Drops a last line that is unfinished or was split at MAX_BYTES; text without a line break
    // becomes empty.
    std::size_t last_break = bytes.rfind('\n');
    bytes.resize(last_break == std::string::npos ? 0 : last_break + 1);
    sources.push_back({std::move(name), std::move(bytes)});
  }
  return sources;
}

}  // namespace

fs::path write_categorized_archive(const std::vector<LogSource>& sources, const fs::path& path,
                                   const ArchiveOptions& options) {
  std::string readme = options.readme.value_or(std::string(ARCHIVE_README));
  readme += system_specs::readme();
  try {
    // The ID is optional: when it cannot be obtained, the README goes out without it.
    readme +=
        "\nInstallation ID: " + installation_identity::installation_id(options.profile_directory) +
        "\n";
  } catch (const OsError&) {
  } catch (const ValueError&) {
  }
  if (!valid_readme(readme)) throw ValueError("Invalid support README.");

  // Sizes are counted before compression, and the README takes its share first.
  std::uintmax_t total = readme.size();
  std::size_t records = 0;
  Selection selection;
  bool stopped = false;
  for (std::size_t n = 1; n <= sources.size() && !stopped; ++n) {
    std::string suffix = "diagnostics-" + std::to_string(n) + ".jsonl";
    std::vector<std::string_view> lines = lines_of(sources[n - 1].bytes);
    // Walks from the end of the file, so the newest records claim the space first.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->size() + 1 > RECORD_BYTES) continue;
      std::optional<Json> record = clean_record(*line);
      if (!record) continue;
      std::string archive_line = to_json_text(*record, SPACED_JSON) + "\n";
      // Cleaning and re-spacing can change the length, so the limit is tested again on the text
      // that will be written.
      if (archive_line.size() > RECORD_BYTES) continue;
      std::vector<std::string> targets = {"main/" + suffix};
      for (const std::string& folder : filtered_paths(*record))
        targets.push_back(folder + "/" + suffix);
      // Each copy counts: a 200-byte line for main/ and two filtered folders takes 600 bytes and 3
      // records. The + 1 keeps room for README.txt. The first record that does not fit ends the
      // whole selection, so no older, smaller record slips in behind a gap.
      if (total + archive_line.size() * targets.size() > options.max_bytes ||
          selection.would_have(targets) + 1 > options.max_files ||
          records + targets.size() > options.max_records) {
        stopped = true;
        break;
      }
      selection.add(targets, archive_line);
      total += archive_line.size() * targets.size();
      records += targets.size();
    }
  }
  if (selection.empty()) {
    throw ValueError("No complete diagnostic records fit in the support archive.");
  }

  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(selection.members().size() + 1);
  for (const auto& [name, lines] : selection.members()) {
    std::string content;
    // Lines were gathered newest first; reversing them restores the order of the log.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) content += *line;
    files.emplace_back(name, std::move(content));
  }
  files.emplace_back("README.txt", std::move(readme));
  try {
    write_zip(path, files);
  } catch (...) {
    // The error_code form cannot throw, so a failed removal does not replace the original
    // exception.
    std::error_code ignored;
    fs::remove(path, ignored);
    throw;
  }
  return path;
}

fs::path export_archive(Recorder& recorder, std::source_location caller) {
  // Recorded before the snapshot, so that the flush there can bring this event into the archive as
  // well.
  recorder.record("diagnostics.export", Json::object(), calling_chain(caller));
  std::vector<LogSource> sources = snapshot_sources(recorder);
  fs::path folder = recorder.directory().parent_path() / "log-exports";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw OsError(error.message() + ": " + folder.string());
  fs::path path = folder / export_file_name(recorder.clock().wall_seconds());
  write_categorized_archive(sources, path);
  try {
    std::vector<Dated> exports = newest_first(folder, [](const std::string& name) {
      // 17 is the length of "Wendral-logs-" (13) plus ".zip" (4), so prefix and suffix cannot
      // overlap.
      return name.starts_with("Wendral-logs-") && name.ends_with(".zip") && name.size() >= 17;
    });
    // Pruning follows the writing, so the new archive counts among EXPORTS_KEPT and a failed
    // export deletes no older one.
    for (std::size_t i = EXPORTS_KEPT; i < exports.size(); ++i) {
      fs::remove(exports[i].path);
    }
  } catch (const fs::filesystem_error& failure) {
    throw OsError(failure.what());
  }
  return path;
}

}  // namespace wendral::core::diagnostics
