#include "store/transaction.h"

#include <sqlite3.h>

#include <stdexcept>

namespace wendral::store {
namespace {

// Transaction control runs outside the hook's prepare and step counts, so a test that fails
// "the Nth step" counts the caller's own statements only.
void run_control(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw_sqlite_error(db, rc);
}

}  // namespace

Transaction::Transaction(Connection& db, TransactionKind kind) : db_(db) {
  if (StepHook* hook = db_.hook()) hook->on(StoreStep::begin);
  run_control(db_.handle(), kind == TransactionKind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // SQLite ends a transaction by itself after some failures (a full disk, an I/O error).
  if (!committed_ && db_.in_transaction()) {
    sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  if (committed_) throw std::logic_error("The transaction was already committed");
  if (StepHook* hook = db_.hook()) hook->on(StoreStep::commit);
  run_control(db_.handle(), "COMMIT");
  committed_ = true;
  if (StepHook* hook = db_.hook()) hook->on(StoreStep::after_commit);
}

}  // namespace wendral::store
