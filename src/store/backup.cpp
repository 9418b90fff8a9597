/*
 * Copies the main database of one connection over another's in batches of pages. A step that meets
 * a lock is retried after a pause, any other error ends the copy, and a smart pointer finishes the
 * backup on each early exit.
 */
#include "store/backup.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "store/store_error.h"

namespace wendral::store {
namespace {

struct Finish {
  void operator()(sqlite3_backup* backup) const noexcept { sqlite3_backup_finish(backup); }
};

}  // namespace

void copy_database(Connection& source, Connection& destination, const BackupOptions& options,
                   const core::Clock& clock) {
  // Zero pages would make no progress, and SQLite takes a negative count as all remaining pages at
  // once.
  if (options.pages_per_step <= 0) throw std::invalid_argument("A backup step needs pages");
  sqlite3* target = destination.handle();
  std::unique_ptr<sqlite3_backup, Finish> backup(
      sqlite3_backup_init(target, "main", source.handle(), "main"));
  if (!backup) throw_sqlite_error(target, sqlite3_extended_errcode(target));

  const double started = clock.monotonic_seconds();
  const auto past_deadline = [&] {
    return options.deadline_seconds &&
           clock.monotonic_seconds() - started >= *options.deadline_seconds;
  };
  for (;;) {
    const int rc = sqlite3_backup_step(backup.get(), options.pages_per_step);
    if (rc == SQLITE_DONE) break;
    // The low byte holds the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff gives 5,
    // SQLITE_BUSY.
    const int primary = rc & 0xff;
    const bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    if (rc != SQLITE_OK && !busy) {
      backup.reset();
      throw_store_error(rc, sqlite3_errstr(rc));
    }
    // Checked after the step, so even a limit of 0 allows one step, and a copy completed late
    // still succeeds.
    if (past_deadline()) {
      backup.reset();
      throw DatabaseError("The database stayed busy past the copy's time limit", SQLITE_BUSY);
    }
    if (busy) clock.sleep_seconds(options.busy_pause_seconds);
  }
  // Finished by hand because the deleter would drop this result code.
  const int rc = sqlite3_backup_finish(backup.release());
  if (rc != SQLITE_OK) throw_sqlite_error(target, rc);
}

}  // namespace wendral::store
