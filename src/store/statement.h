// A compiled SQL statement with bound parameters, and the rows it reads. SQL text is always a
// constant of the code; every value from outside reaches SQLite through a bound parameter.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace wendral::store {

class StepHook;

// One row read by a statement, addressable by position and by column name.
class Row {
 public:
  Row() = default;
  Row(std::vector<std::string> names, std::vector<Value> values);

  // The value of column `name`; DatabaseError "no such column" when the row has none.
  const Value& operator[](std::string_view name) const;
  const Value& at(std::size_t index) const { return values_.at(index); }
  bool has(std::string_view name) const;
  template <typename T>
  T get(std::string_view name) const {
    return (*this)[name].template as<T>();
  }
  const std::vector<std::string>& names() const { return names_; }
  const std::vector<Value>& values() const { return values_; }

  friend bool operator==(const Row&, const Row&) = default;

 private:
  std::vector<std::string> names_;
  std::vector<Value> values_;
};

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() = default;

  // Binds `value` to parameter `index` (1-based, as SQLite counts) or to the named parameter
  // (":key", "@key", "$key", spelled with its prefix).
  Statement& bind(int index, const Value& value);
  Statement& bind(std::string_view name, const Value& value);
  // Binds `values` to parameters 1..n; their count must be the statement's parameter count.
  Statement& bind_all(const std::vector<Value>& values);
  int parameter_count() const;

  // Runs one step: true when a row is ready to read, false when the statement is done.
  bool step();
  // Makes the statement ready to run again; its bindings stay.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  // The first column called `name`; DatabaseError "no such column" when there is none.
  int column_index(std::string_view name) const;
  // The current row's value in `column`.
  Value value(int column) const;
  Value value(std::string_view name) const { return value(column_index(name)); }
  template <typename T>
  T get(int column) const {
    return value(column).as<T>();
  }
  template <typename T>
  T get(std::string_view name) const {
    return value(name).as<T>();
  }
  // The whole current row.
  Row row() const;

 private:
  friend class Connection;
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept;
  };
  Statement(sqlite3_stmt* statement, sqlite3* db, StepHook* hook) noexcept;
  [[noreturn]] void fail(int code) const;

  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
  sqlite3* db_ = nullptr;     // the connection's handle; the connection outlives the statement
  StepHook* hook_ = nullptr;  // the connection's hook, if any
};

}  // namespace wendral::store
