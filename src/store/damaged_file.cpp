/*
 * Tells a damaged database file from one that is merely absent, locked or unopenable, by running
 * SQLite's quick check on a read-only connection. The text helper builds its message only after
 * that check reports damage.
 */
#include "store/damaged_file.h"

#include <chrono>
#include <optional>
#include <system_error>

#include "core/unreadable_file.h"
#include "store/connection.h"
#include "store/store_error.h"

namespace wendral::store {

bool is_damaged(const std::filesystem::path& file) {
  std::error_code error;
  // The error_code overload turns a failed lookup into false instead of an exception.
  if (!std::filesystem::is_regular_file(file, error)) return false;
  try {
    Connection db(file,
                  {.mode = OpenMode::read_only, .busy_timeout = std::chrono::milliseconds(0)});
    // The first finding is enough; a sound file answers "ok".
    const std::optional<Row> finding = db.query_row("PRAGMA quick_check(1)");
    return finding && finding->at(0).text() != "ok";
  } catch (const StoreError& failure) {
    // SQLite reports a file that is no database as an error, not as a finding, so the failure
    // itself decides here.
    return failure.corrupt();
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> damaged_file_text(const std::filesystem::path& file,
                                             std::string_view what, std::string_view refused) {
  if (!is_damaged(file)) return std::nullopt;
  return core::unreadable_file_text(what, file, refused);
}

}  // namespace wendral::store
