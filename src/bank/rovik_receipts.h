// Private trip receipts (table `rovik_receipts` of the banking store): one row per started ride
// that ended, per account. A receipt records the trip, never money: whether a fare moved is known
// only from the ride payment journal.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_history.h"
#include "core/json_text.h"
#include "store/statement.h"

namespace wendral::bank {

class RideReceipts {
 public:
  // Uses the bank's store through `bank`, which must outlive this object.
  explicit RideReceipts(BankLedger& bank);
  // Shares `bank`: a worker holding this journal keeps the store alive after its host went.
  explicit RideReceipts(std::shared_ptr<BankLedger> bank);
  // Makes a bank ledger of its own with the default location.
  RideReceipts();

  // Writes or updates the receipt of `ride` (a live ride record) when its trip started and it
  // ended ("completed", "ended_early", "cancelled"); does nothing otherwise. `address` is this
  // phone's participant handle. A later save changes only outcome, reason and update time.
  void save(const api::PlayerIdentity& identity, std::string_view address,
            const core::Json& ride) const;
  // The account's 50 newest receipts, newest first, as stored (`fare` stays JSON text).
  std::vector<store::Row> records(const api::PlayerIdentity& identity) const;

 private:
  std::shared_ptr<BankLedger> own_;  // none when only a reference was given
  BankLedger* bank_;                 // never null
};

}  // namespace wendral::bank
