// What the store throws. Every failure carries SQLite's primary and extended result codes, and
// is also one of the program's error kinds, so callers catch whichever view they need:
// `StoreError` for "any database failure", a core kind for the broader family.
#pragma once

#include <string>

#include "core/errors.h"

namespace wendral::store {

// The view shared by every store failure. A journal that turns any database failure into its
// own message catches this one type.
class StoreError {
 public:
  StoreError(int primary_code, int extended_code) noexcept
      : primary_(primary_code), extended_(extended_code) {}
  virtual ~StoreError() = default;

  virtual const char* what() const noexcept = 0;
  // SQLITE_BUSY, SQLITE_CONSTRAINT, ... (the low byte of the extended code).
  int primary_code() const noexcept { return primary_; }
  // SQLITE_CONSTRAINT_UNIQUE, SQLITE_IOERR_WRITE, ...
  int extended_code() const noexcept { return extended_; }
  // Another connection held the lock past the busy time-out.
  bool busy() const noexcept;
  // The schema refused a value (unique, not null, check, foreign key).
  bool constraint() const noexcept;
  // The file is damaged or is no database.
  bool corrupt() const noexcept;

 protected:
  StoreError(const StoreError&) = default;
  StoreError& operator=(const StoreError&) = default;

 private:
  int primary_;
  int extended_;
};

// The database could not be used as asked: busy or locked past the time-out, an I/O failure, a
// damaged file, a file that cannot be opened or written, or SQL the file cannot run (a missing
// table or column). A file-system failure in the program's terms.
class DatabaseError : public core::OsError, public StoreError {
 public:
  DatabaseError(const std::string& message, int extended_code);
  const char* what() const noexcept override { return core::OsError::what(); }
};

// The schema refused a value: a constraint, a type mismatch, a value too big.
class DataError : public core::ValueError, public StoreError {
 public:
  DataError(const std::string& message, int extended_code);
  const char* what() const noexcept override { return core::ValueError::what(); }
};

// A stored value of another type than the reader asked for, or NULL where a value must be.
// Carries SQLITE_MISMATCH.
class StoredTypeError : public core::TypeError, public StoreError {
 public:
  explicit StoredTypeError(const std::string& message);
  const char* what() const noexcept override { return core::TypeError::what(); }
};

// Throws the error kind that `extended_code` maps to, with `message`.
[[noreturn]] void throw_store_error(int extended_code, const std::string& message);

}  // namespace wendral::store
