#include "store/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "core/path_text.h"
#include "store/store_error.h"

namespace wendral::store {
namespace {

int open_flags(const OpenOptions& options) {
  int flags = SQLITE_OPEN_EXRESCODE;
  switch (options.mode) {
    case OpenMode::create:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case OpenMode::read_write:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case OpenMode::read_only:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  if (options.uri) flags |= SQLITE_OPEN_URI;
  return flags;
}

bool only_blank(const char* begin, const char* end) {
  return std::all_of(begin, end, [](char c) {
    return c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

}  // namespace

void throw_sqlite_error(sqlite3* db, int code) {
  // The connection's message names the table or constraint; it belongs to this failure only
  // when the connection still reports the same code.
  const bool own = db != nullptr && sqlite3_extended_errcode(db) == code;
  throw_store_error(code, own ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void Connection::Close::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

Connection::Connection(const std::filesystem::path& name, const OpenOptions& options)
    : hook_(options.hook) {
  if (hook_) hook_->on(StoreStep::open);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(core::path_utf8(name).c_str(), &raw, open_flags(options), nullptr);
  db_.reset(raw);  // SQLite hands out a handle even on failure; it must be closed either way
  if (rc != SQLITE_OK) throw_sqlite_error(raw, rc);
  sqlite3_extended_result_codes(raw, 1);
  // A double-quoted word is a name and never a string, so a misspelt column in built SQL fails
  // instead of quietly comparing with its own text.
  for (const int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
    const int config = sqlite3_db_config(raw, option, 0, static_cast<int*>(nullptr));
    if (config != SQLITE_OK) throw_sqlite_error(raw, config);
  }
  const auto timeout_ms = std::clamp<std::chrono::milliseconds::rep>(
      options.busy_timeout.count(), 0, std::numeric_limits<int>::max());
  sqlite3_busy_timeout(raw, static_cast<int>(timeout_ms));
}

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  Statement statement(raw, db_.get(), hook_.get());
  if (rc != SQLITE_OK) throw_sqlite_error(db_.get(), rc);
  if (raw == nullptr) throw std::invalid_argument("No SQL statement to prepare");
  // A second statement would be silently ignored; scripts go through execute_script.
  if (!only_blank(tail, sql.data() + sql.size())) {
    sqlite3_stmt* extra = nullptr;
    sqlite3_prepare_v3(db_.get(), tail, static_cast<int>(sql.data() + sql.size() - tail), 0, &extra,
                       nullptr);
    const bool more = extra != nullptr;
    sqlite3_finalize(extra);
    if (more) throw std::invalid_argument("prepare takes one SQL statement; use execute_script");
  }
  if (hook_) hook_->on(StoreStep::prepare);
  return statement;
}

std::int64_t Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  while (statement.step()) {
  }
  return changes();
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  std::vector<Row> rows;
  while (statement.step()) rows.push_back(statement.row());
  return rows;
}

std::optional<Row> Connection::query_row(std::string_view sql, const std::vector<Value>& params) {
  Statement statement = prepare(sql);
  statement.bind_all(params);
  if (!statement.step()) return std::nullopt;
  return statement.row();
}

void Connection::execute_script(std::string_view script) {
  const char* next = script.data();
  const char* const end = script.data() + script.size();
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_.get(), next, static_cast<int>(end - next), 0, &raw, &tail);
    Statement statement(raw, db_.get(), hook_.get());
    if (rc != SQLITE_OK) throw_sqlite_error(db_.get(), rc);
    if (tail == next) break;  // nothing left that SQLite could read
    next = tail;
    if (raw == nullptr) continue;  // blanks or a comment
    if (hook_) hook_->on(StoreStep::prepare);
    while (statement.step()) {
    }
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_.get()); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // UTF-8 with forward slashes, as SQLite reads a URI's path on every system.
  std::string absolute = core::path_utf8(std::filesystem::absolute(path));
#if defined(_WIN32)
  std::replace(absolute.begin(), absolute.end(), '\\', '/');
#endif
  std::string uri = "file:";
  // A drive letter follows a slash ("file:/C:/..."), which SQLite drops again on Windows.
  if (absolute.size() >= 2 && absolute[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(absolute[0])) != 0) {
    uri += '/';
    uri += absolute.substr(0, 2);
    absolute.erase(0, 2);
  }
  for (const char c : absolute) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '/';
    if (unreserved) {
      uri += c;
    } else {
      uri += '%';
      uri += hex[byte >> 4];
      uri += hex[byte & 0x0f];
    }
  }
  return uri;
}

}  // namespace wendral::store
