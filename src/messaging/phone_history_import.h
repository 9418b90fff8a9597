// The one-time import of older copies of an account's phone history. Earlier versions kept the
// history in the local application data folder; when the account's own store opens, each older
// file is copied with SQLite's online backup (the source is only ever opened read-only), the copy
// is checked and read whole, every row is validated, and the rows are merged in one transaction
// that also records the source, so each source is imported once. What the store already holds
// wins over imported copies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "messaging/phone_history.h"
#include "store/connection.h"

namespace wendral::messaging {

// history_path of the account, after phone_number checked the Steam ID.
std::filesystem::path stable_history_path(std::string_view steam_id);

// Candidate older files of this account, in order, without duplicates; they need not exist.
std::vector<std::filesystem::path> legacy_paths(std::string_view steam_id);

// The key of a history file, equal for the current and the earlier application folder name.
std::string path_key(const std::filesystem::path& path);

struct ImportOptions {
  // Replace discovery; none: legacy_paths.
  std::optional<std::vector<std::filesystem::path>> sources;
  // Operator-chosen files of any name, after the others.
  std::vector<std::filesystem::path> extra_sources;
  // Folder for the copies; none or empty: the account folder's "recovery".
  std::optional<std::filesystem::path> backup_directory;
  // Times the copies (each is abandoned after 10 s); none: the system clock.
  const core::Clock* clock = nullptr;
};

// ValueError "History account does not match this phone." when the Steam ID's number is not
// `own_number`; every fault of a single source is counted in the report instead.
RecoveryReport migrate_legacy_history(MessageStore& store, std::string_view steam_id,
                                      std::string_view own_number,
                                      const ImportOptions& options = {});

// A checked copy of the database at `path` in the new file `destination` (kept on failure).
// "Phone history backup timed out." when the copy runs longer than 10 s on `clock`.
void backup_history(const std::filesystem::path& path, const std::filesystem::path& destination,
                    bool immutable = false, const core::Clock& clock = core::system_clock());

// Whether a failed copy may be retried with the source opened immutable: a SQLite "cannot
// open", I/O or read-only error and no write-ahead log beside the source.
bool checkpoint_fallback_allowed(const std::filesystem::path& path, const std::exception& error);

}  // namespace wendral::messaging
