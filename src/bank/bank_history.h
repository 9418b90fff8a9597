// The banking store and the bank journal. Every personal transfer is saved with its idempotency
// key and committed before anything is sent; `run` is the only way a saved transfer is sent, and
// always with its saved body and key. The store also holds the squad bank, ride payment and
// feature journals, which open their connections through `db`; across all of them an account has
// at most one unresolved money request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "bank/journal_states.h"
#include "core/clock.h"
#include "store/connection.h"
#include "store/statement.h"

namespace wendral::bank {

namespace bank_history {

// Whether the account has a personal transfer in an unresolved state. Reads only, on the
// caller's connection (one that `BankLedger::db` opened) and inside its transaction.
bool has_unresolved(store::Connection& db, std::string_view discord_id);

}  // namespace bank_history

// Sends a saved transfer body under its saved key (the bank app binds send_transfer to its
// settings and account). May throw before sending; once sent it returns a reply.
using TransferSender = std::function<BankReply(const core::Json& body, const std::string& key)>;

struct LedgerOptions {
  // Wall-clock "now" of every row; the system clock when none.
  const core::Clock* clock = nullptr;
  // The back-off's random part, seconds in [0, 0.5]; uniform when none.
  std::function<double()> jitter = nullptr;
  // How connections are opened (busy time-out; a test hook).
  store::OpenOptions open = {};
};

class BankLedger {
 public:
  // Touches no file. Without `path` the store is "banking.sqlite3" at the root of the profile
  // folder, shared by every account of the profile.
  explicit BankLedger(std::optional<std::filesystem::path> path = std::nullopt,
                      LedgerOptions options = {});
  BankLedger(const BankLedger&) = delete;
  BankLedger& operator=(const BankLedger&) = delete;

  // The store's file for the account (Steam ID checked when the location is the default one).
  std::filesystem::path store_path(const api::PlayerIdentity& identity) const;
  // A connection for one operation, with the bank table and its index in place (committed).
  // Closing it never commits. Store and file-system errors pass unchanged.
  store::Connection db(const api::PlayerIdentity& identity) const;

  // The account's 50 newest transfers, newest first, after lapsed leases became "unknown". Every
  // row is checked; a bad one stops the read with BankError.
  std::vector<store::Row> records(const api::PlayerIdentity& identity) const;
  // Saves a new transfer in "prepared" and returns its row. `recipient` is a Steam ID, or with
  // `account` a bank account number; `amount` as entered. Refuses while any money request of the
  // account is unresolved in any journal of the store.
  store::Row prepare(const api::PlayerIdentity& identity, const core::Json& recipient,
                     const core::Json& amount, bool account = false) const;
  // One dispatch of a saved transfer: gates, a committed 90 s lease, the send with no connection
  // open, then the outcome with a back-off. Returns the row as stored afterwards.
  store::Row run(const api::PlayerIdentity& identity, std::int64_t local_id,
                 const TransferSender& send, bool resume_auth = false, bool support_check = false);

  // What every page that reads the store shows once its file proves damaged (no database,
  // malformed pages): the file named, since no retry or restart mends it. None while the file is
  // sound, missing or only locked, and where the store has no place (a Steam ID the default
  // location refuses). Reads only.
  std::optional<std::string> damaged_text(const api::PlayerIdentity& identity) const;

  const std::optional<std::filesystem::path>& path() const noexcept { return path_; }
  // The clock of every "now" in the store's journals.
  const core::Clock& clock() const;

 private:
  store::Connection open(const std::filesystem::path& file) const;

  std::optional<std::filesystem::path> path_;
  LedgerOptions options_;
  std::mutex lock_;  // taken only by run, never waited for
};

// How a journal holds the banking store: by reference, by share (a worker holding the journal
// keeps the store alive after its host went), or as a ledger of its own at the default location.
class StoreJournal {
 public:
  // `bank` must outlive this journal.
  explicit StoreJournal(BankLedger& bank);
  explicit StoreJournal(std::shared_ptr<BankLedger> bank);
  StoreJournal();

  BankLedger& bank() const noexcept { return *bank_; }

 protected:
  // The store's wall-clock "now".
  double now() const;

 private:
  std::shared_ptr<BankLedger> own_;  // none when only a reference was given
  BankLedger* bank_;                 // never null
};

}  // namespace wendral::bank
