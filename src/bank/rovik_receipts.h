// Private trip receipts (table `rovik_receipts` of the banking store): one row per started ride
// that ended (its ride ID and its rider), per account. A receipt records the trip, never money:
// whether a fare moved is known only from the ride payment journal.
#pragma once

#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_history.h"
#include "core/json_text.h"
#include "store/statement.h"

namespace wendral::bank {

// Holds the store as StoreJournal does: by reference (which must outlive it), by share, or a
// ledger of its own at the default location.
class RideReceipts : public StoreJournal {
 public:
  using StoreJournal::StoreJournal;

  // Writes or updates the receipt of `ride` (a live ride record) when its trip started and it
  // ended ("completed", "ended_early", "cancelled"); does nothing otherwise. `address` is this
  // phone's participant handle. A later save changes only outcome, reason and update time.
  void save(const api::PlayerIdentity& identity, std::string_view address,
            const core::Json& ride) const;
  // The account's 50 newest receipts, newest first, as stored (`fare` stays JSON text).
  std::vector<store::Row> records(const api::PlayerIdentity& identity) const;
};

}  // namespace wendral::bank
