// A transaction as a scope: it rolls back unless commit() was called. The default takes the
// write lock at once ("BEGIN IMMEDIATE"), so the checks a writer makes and the write that
// follows are one step against every other connection; a second writer waits for the busy
// time-out and then fails with a busy error.
#pragma once

#include "store/connection.h"

namespace wendral::store {

enum class TransactionKind {
  immediate,  // "BEGIN IMMEDIATE": the write lock from the first statement on
  deferred,   // "BEGIN": locks taken as statements need them
};

class Transaction {
 public:
  explicit Transaction(Connection& db, TransactionKind kind = TransactionKind::immediate);
  // Rolls back unless committed; never throws.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&&) = delete;
  Transaction& operator=(Transaction&&) = delete;

  // Makes every write of the scope durable. On failure the transaction stays open and the
  // destructor rolls it back. Committing twice is a programming error.
  void commit();
  bool committed() const noexcept { return committed_; }
  Connection& connection() const noexcept { return db_; }

 private:
  Connection& db_;
  bool committed_ = false;
};

}  // namespace wendral::store
