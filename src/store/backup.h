// Copying a whole store with SQLite's online backup, a few pages at a time, so that another
// process using the source keeps it between steps.
#pragma once

#include <optional>

#include "core/clock.h"
#include "store/connection.h"

namespace wendral::store {

struct BackupOptions {
  int pages_per_step = 128;
  // The wait after a step that found the source or the destination busy or locked.
  double busy_pause_seconds = 0.05;
  // The copy is abandoned once this much monotonic time has passed; none: no limit.
  std::optional<double> deadline_seconds = std::nullopt;
};

// Replaces the content of `destination` with a copy of `source` (their main databases). A copy
// that runs past its deadline throws a DatabaseError with SQLITE_BUSY; every other failure
// throws the store error of its code. An abandoned copy leaves `destination` as it was.
void copy_database(Connection& source, Connection& destination, const BackupOptions& options = {},
                   const core::Clock& clock = core::system_clock());

}  // namespace wendral::store
