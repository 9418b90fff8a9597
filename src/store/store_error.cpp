#include "store/store_error.h"

#include <sqlite3.h>

namespace wendral::store {

bool StoreError::busy() const noexcept {
  return primary_ == SQLITE_BUSY || primary_ == SQLITE_LOCKED;
}

bool StoreError::constraint() const noexcept { return primary_ == SQLITE_CONSTRAINT; }

bool StoreError::corrupt() const noexcept {
  return primary_ == SQLITE_CORRUPT || primary_ == SQLITE_NOTADB;
}

DatabaseError::DatabaseError(const std::string& message, int extended_code)
    : core::OsError(message), StoreError(extended_code & 0xff, extended_code) {}

DataError::DataError(const std::string& message, int extended_code)
    : core::ValueError(message), StoreError(extended_code & 0xff, extended_code) {}

StoredTypeError::StoredTypeError(const std::string& message)
    : core::TypeError(message), StoreError(SQLITE_MISMATCH, SQLITE_MISMATCH) {}

void throw_store_error(int extended_code, const std::string& message) {
  switch (extended_code & 0xff) {
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      throw DataError(message, extended_code);
    default:
      throw DatabaseError(message, extended_code);
  }
}

}  // namespace wendral::store
