/*
 * Wraps a compiled SQLite statement: values are bound by type, step() advances it, and the current
 * row is read either column by column or as a detached Row. Callers bind first, then step, and
 * read only after step() has returned true. A Row owns its names and values, so it stays valid
 * after the next step or the statement's end. SQLite failures go through fail(), which turns the
 * result code into a store error.
 */
#include "store/statement.h"

#include <sqlite3.h>

#include <stdexcept>

#include "store/connection.h"
#include "store/step_hook.h"
#include "store/store_error.h"

namespace wendral::store {
namespace {

[[noreturn]] void no_such_column(std::string_view name) {
  throw DatabaseError("no such column: " + std::string(name), SQLITE_ERROR);
}

}  // namespace

Row::Row(std::vector<std::string> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {
  if (names_.size() != values_.size())
    throw std::invalid_argument("A row needs one name per value");
}

// Searches from the left, so when a join yields two columns of one name, the first is returned.
// The reference lives as long as this Row.
const Value& Row::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return values_[i];
  }
  no_such_column(name);
}

bool Row::has(std::string_view name) const {
  for (const auto& column : names_) {
    if (column == name) return true;
  }
  return false;
}

// The result of sqlite3_finalize only repeats the error of the latest step, which step() has
// already thrown.
void Statement::Finalize::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

// Takes ownership of the handle, so a caller that wraps it before checking the prepare result
// needs no cleanup of its own.
Statement::Statement(sqlite3_stmt* statement, sqlite3* db, StepHook* hook) noexcept
    : statement_(statement), db_(db), hook_(hook) {}

void Statement::fail(int code) const { throw_sqlite_error(db_, code); }

// SQLite refuses to bind while a statement is partway through its rows, so call reset() before
// binding again after a step.
Statement& Statement::bind(int index, const Value& value) {
  sqlite3_stmt* s = statement_.get();
  int rc = SQLITE_OK;
  switch (value.type()) {
    case ValueType::null:
      rc = sqlite3_bind_null(s, index);
      break;
    case ValueType::integer:
      rc = sqlite3_bind_int64(s, index, value.integer());
      break;
    case ValueType::real:
      rc = sqlite3_bind_double(s, index, value.real());
      break;
    case ValueType::text: {
      const std::string& text = value.text();
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `value` may be a
      // temporary. The explicit length keeps embedded zero bytes.
      rc = sqlite3_bind_text64(s, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    case ValueType::blob: {
      const Blob& bytes = value.blob();
      // A null pointer would bind NULL, so an empty blob is bound as a zero-length blob.
      rc = bytes.empty()
               ? sqlite3_bind_zeroblob(s, index, 0)
               : sqlite3_bind_blob64(s, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      break;
    }
  }
  if (rc != SQLITE_OK) fail(rc);
  return *this;
}

Statement& Statement::bind(std::string_view name, const Value& value) {
  // The copy supplies the terminating zero that a string_view does not promise. SQLite numbers
  // parameters from 1, which leaves 0 to mean not found.
  const int index = sqlite3_bind_parameter_index(statement_.get(), std::string(name).c_str());
  if (index == 0) throw DataError("no such parameter: " + std::string(name), SQLITE_RANGE);
  return bind(index, value);
}

Statement& Statement::bind_all(const std::vector<Value>& values) {
  // SQLite reads an unbound parameter as NULL, so a short list would run with wrong values instead
  // of failing.
  if (static_cast<int>(values.size()) != parameter_count()) {
    throw DataError("The statement takes " + std::to_string(parameter_count()) +
                        " parameters, not " + std::to_string(values.size()),
                    SQLITE_RANGE);
  }
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i) + 1, values[i]);
  return *this;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(statement_.get()); }

bool Statement::step() {
  // The hook runs before SQLite does, so if it throws, this step has not touched the database.
  if (hook_ != nullptr) hook_->on(StoreStep::step);
  const int rc = sqlite3_step(statement_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(rc);
}

// The returned code is that of the latest step, not a failure to reset, so it is not checked.
void Statement::reset() { sqlite3_reset(statement_.get()); }

int Statement::column_count() const { return sqlite3_column_count(statement_.get()); }

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(statement_.get(), column);
  if (name == nullptr) throw std::out_of_range("no column " + std::to_string(column));
  return name;
}

int Statement::column_index(std::string_view name) const {
  const int count = column_count();
  for (int i = 0; i < count; ++i) {
    const char* column = sqlite3_column_name(statement_.get(), i);
    if (column != nullptr && name == column) return i;
  }
  no_such_column(name);
}

Value Statement::value(int column) const {
  sqlite3_stmt* s = statement_.get();
  // SQLite leaves reading a column out of range undefined, so the index is checked first.
  if (column < 0 || column >= column_count())
    throw std::out_of_range("no column " + std::to_string(column));
  switch (sqlite3_column_type(s, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, column);
    case SQLITE_TEXT: {
      // Pointer first, then length: the order SQLite documents for a stable result.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
      const int size = sqlite3_column_bytes(s, column);
      // The column is known to be TEXT, so a null pointer here means memory ran out during the
      // read, not an SQL NULL.
      if (text == nullptr) fail(SQLITE_NOMEM);
      return std::string(text, static_cast<std::size_t>(size));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, column));
      const int size = sqlite3_column_bytes(s, column);
      // SQLite returns a null pointer for a zero-length blob too, so the size must be tested
      // before the pointer.
      if (size == 0) return Blob{};
      if (bytes == nullptr) fail(SQLITE_NOMEM);
      return Blob(bytes, bytes + size);
    }
    // The remaining type is SQL NULL, which becomes an empty Value.
    default:
      return Value();
  }
}

// Copies names along with values for each row, which is what lets the Row outlive this statement.
Row Statement::row() const {
  const int count = column_count();
  std::vector<std::string> names;
  std::vector<Value> values;
  names.reserve(static_cast<std::size_t>(count));
  values.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    names.push_back(column_name(i));
    values.push_back(value(i));
  }
  return Row(std::move(names), std::move(values));
}

}  // namespace wendral::store
