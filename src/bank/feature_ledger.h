// The feature operation journal (table `wendral_operations` of the banking store). A request is
// saved with its reference, which is also its idempotency key, before anything is sent; it is
// only ever sent again as saved (body, route, key); an account has at most one live unresolved
// money request across every journal of the store. Each call opens its own connection through
// the bank ledger's `db` and closes it on return; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "api/wendral_api.h"
#include "bank/bank_history.h"
#include "bank/wendral_features.h"
#include "store/statement.h"

namespace wendral::bank {

// An unfinished alert setting with the opposite value: that saved row must be retried first.
class PendingAlertPreference : public api::WendralError {
 public:
  explicit PendingAlertPreference(store::Row operation);
  const store::Row& operation() const noexcept { return operation_; }

 private:
  store::Row operation_;
};

// Sends one saved request: (kind, body, key, resource) -> reply. The callers bind `send` to their
// settings and account.
using FeatureSender =
    std::function<FeatureReply(const std::string& kind, const core::Json& body,
                               const std::string& key, const std::string& resource)>;

// Holds the store as StoreJournal does: by reference (which must outlive it), by share, or a
// ledger of its own at the default location.
class FeatureLedger : public StoreJournal {
 public:
  using StoreJournal::StoreJournal;

  // The account's newest 100 rows (archived ones only when asked), newest first, after lapsed
  // leases became "unknown" and every saved route was checked.
  std::vector<store::Row> records(const api::PlayerIdentity& identity,
                                  bool include_archived = false) const;
  // Hides the notice of a stale unfinished request; its state and reference stay.
  void archive(const api::PlayerIdentity& identity, std::string_view uid) const;
  // Remembers the highest revision seen of an SOS request; an older record comes back without
  // actions and with `_stale_revision` true.
  core::Json observe_sos(const api::PlayerIdentity& identity, const core::Json& record) const;
  // Saves a new request in "prepared" and returns its row (or, for the same alert setting, the
  // unfinished saved row to run again). Refusals are WendralError; any other failure is "Could
  // not save the request. Nothing was sent.".
  store::Row prepare(const api::PlayerIdentity& identity, std::string_view kind,
                     const core::Json& body, std::string_view resource = "") const;
  // One send of a saved request under a committed 90 s lease; returns the row as stored after.
  store::Row run(const api::PlayerIdentity& identity, std::string_view uid,
                 const FeatureSender& sender, bool reviewed = false) const;

 private:
  store::Connection open(const api::PlayerIdentity& identity) const;
  store::Row prepare_row(const api::PlayerIdentity& identity, std::string_view kind,
                         const core::Json& body, std::string resource) const;
};

}  // namespace wendral::bank
