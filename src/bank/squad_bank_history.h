// Durable squad operations; one immutable body/key and bounded manual recovery. Every squad bank
// operation is saved (table `squad_bank_requests` of the banking store) with its idempotency key
// before anything is sent, and only ever sent again as saved. `has_unresolved` answers the
// one-unresolved-request rule for the store's other journals.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_history.h"
#include "bank/squad_bank_client.h"
#include "store/connection.h"
#include "store/statement.h"

namespace wendral::bank::squad_bank_history {

// Whether the account has a squad bank request in an unresolved state; false while the store has
// no squad bank table. Reads only, on the caller's connection and inside its transaction.
bool has_unresolved(store::Connection& db, std::string_view discord_id);

}  // namespace wendral::bank::squad_bank_history

namespace wendral::bank {

// Sends a saved squad request: (saved row, checked body, saved key) -> reply.
using SquadSender =
    std::function<SquadReply(const store::Row& row, const core::Json& body, const std::string& key)>;

// Holds the store as StoreJournal does: by reference (which must outlive it), by share, or a
// ledger of its own at the default location.
class SquadLedger : public StoreJournal {
 public:
  using StoreJournal::StoreJournal;

  // Creates the table and its index when missing, and commits.
  static void schema(store::Connection& db);
  // Checks a saved row and returns its body; BankError for an invalid row.
  static core::Json validate(const store::Row& row);

  // Every unresolved row of the Discord account, then its 50 newest final rows, each group newest
  // first, after lapsed leases became "unknown".
  std::vector<store::Row> records(const api::PlayerIdentity& identity) const;
  // Saves a new request in "prepared" and returns it; refuses while any money request of the
  // account is unresolved in any journal of the store. Nothing is sent.
  store::Row prepare(const api::PlayerIdentity& identity, const core::Json& squad,
                     std::string_view operation, const core::Json& body) const;
  // Cancels a saved request that was never sent; changes nothing otherwise.
  void abandon(const api::PlayerIdentity& identity, std::int64_t local_id) const;
  // One send of a saved request under a committed 90 s lease; returns the row as stored after.
  store::Row run(const api::PlayerIdentity& identity, std::int64_t local_id,
                 const SquadSender& send, bool support_check = false) const;

 private:
  store::Connection open(const api::PlayerIdentity& identity) const;
};

}  // namespace wendral::bank
