// One SQLite connection, opened for one call and closed when it goes away. Nothing keeps a
// connection between calls or hands one to another thread: each operation opens its own, so
// several threads, stores and processes share a file through SQLite's locks alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/statement.h"
#include "store/step_hook.h"
#include "store/value.h"

struct sqlite3;

namespace wendral::store {

// How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
inline constexpr std::chrono::milliseconds default_busy_timeout{5000};

enum class OpenMode {
  create,      // read and write; an absent file is created empty
  read_write,  // read and write an existing file only
  read_only,
};

struct OpenOptions {
  OpenMode mode = OpenMode::create;
  // The name is a "file:" URI whose query may carry mode=ro, immutable=1 and the like.
  bool uri = false;
  std::chrono::milliseconds busy_timeout = default_busy_timeout;
  // Test seam (see step_hook.h); none in production.
  std::shared_ptr<StepHook> hook = nullptr;
};

class Connection {
 public:
  // Opens the file `name` (a path, or a URI with `options.uri`). Double-quoted text is always a
  // name, never a string literal; no journal mode or other setting is changed.
  explicit Connection(const std::filesystem::path& name, const OpenOptions& options = {});
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection; a transaction still open is discarded, never committed.
  ~Connection() = default;

  // Compiles one statement. The statement must not outlive the connection.
  Statement prepare(std::string_view sql);
  // Runs one statement with `params` bound in order, to its end; returns changes().
  std::int64_t execute(std::string_view sql, const std::vector<Value>& params = {});
  // Every row of one statement with `params` bound in order.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, or none.
  std::optional<Row> query_row(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a script of statements (a schema text) verbatim, each in the order given. Statements
  // before a failing one stay applied unless the caller runs the script in a transaction.
  void execute_script(std::string_view script);

  // Rows changed by the latest INSERT, UPDATE or DELETE of this connection.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  // For the store's own helpers (transactions, backups); callers use the members above.
  sqlite3* handle() const noexcept { return db_.get(); }
  StepHook* hook() const noexcept { return hook_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const noexcept;
  };
  std::unique_ptr<sqlite3, Close> db_;
  std::shared_ptr<StepHook> hook_;
};

// The "file:" URI of `path` made absolute, with every byte outside the unreserved characters
// and "/" percent-encoded; a query ("?mode=ro") may follow it.
std::string file_uri(const std::filesystem::path& path);

// Throws the store error for result `code` of `db` (its message when it has one). For the
// store's own helpers.
[[noreturn]] void throw_sqlite_error(sqlite3* db, int code);

}  // namespace wendral::store
