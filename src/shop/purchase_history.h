// The purchase journal: every taxi booking and shop order of an account is written down with a
// fresh idempotency key and committed before its request leaves the program, and the server's
// verdict is written back to the same row. While a purchase of the account is unresolved
// ("pending" or "unknown"), every new purchase of that account is refused; the only ways on are
// to repeat the saved request with its saved key and target, or to clear the local notice.
//
// One SQLite file per account ("purchases.sqlite3" beside the message history), a connection per
// call, no cache: any number of threads, coordinators and program instances share a file through
// SQLite's locks alone. The journal never sends, repeats, cancels or refunds anything itself.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "store/connection.h"

namespace wendral::shop {

inline constexpr std::string_view BUY_TAXI = "buytaxi";
inline constexpr std::string_view BUY_PACK = "buypack";

// The journal's error: the message is written for the user and shown unchanged. `key` names the
// purchase it is about (empty when none); `pending` is true while the journal still holds that
// purchase as unresolved, so the user can retry it with the same key or clear it.
class PurchaseError : public core::ValueError {
 public:
  explicit PurchaseError(const std::string& message, std::string key = {}, bool pending = false)
      : core::ValueError(message), key_(std::move(key)), pending_(pending) {}
  const std::string& key() const noexcept { return key_; }
  bool pending() const noexcept { return pending_; }

 private:
  std::string key_;
  bool pending_;
};

// One journal row, detached from the database.
struct PurchaseRow {
  std::string key;
  std::string account;
  std::string operation;
  std::string target;
  std::string state;  // "pending", "unknown", "rejected", "response" or "dismissed"
  double created = 0;
  double attempted = 0;
  long long attempts = 0;
  std::optional<std::string> response;
  std::optional<std::string> error;
  double not_before = 0;
};

struct PurchaseOptions {
  bool enabled = true;  // false in the offline preview
  // One file for every account in place of the per-account file (tests).
  std::optional<std::filesystem::path> path;
  const core::Clock* clock = nullptr;  // the system clock when none
  store::OpenOptions open = {};        // tests pass a fault-injecting hook here
};

class PurchaseCoordinator {
 public:
  explicit PurchaseCoordinator(PurchaseOptions options = {});

  bool enabled() const noexcept { return options_.enabled; }

  // The account's active row, when it has one and (with `operation`) of that operation. None
  // when disabled or when the account has no file (none is created).
  std::optional<PurchaseRow> pending(const api::PlayerIdentity& identity,
                                     std::optional<std::string_view> operation = {}) const;

  // Clears the active row with this key ("dismissed"; the row stays for audit). False when the
  // key names no active row of the account or, with `operation`, a row of another operation.
  // A "pending" row attempted less than 60 s ago is refused: its request may still be running.
  bool dismiss(const api::PlayerIdentity& identity, std::string_view key,
               std::optional<std::string_view> operation = {}) const;
  bool dismiss_taxi(const api::PlayerIdentity& identity, std::string_view key) const {
    return dismiss(identity, key, BUY_TAXI);
  }

  // Records the purchase, then calls `send(key)` with no connection open, then records its
  // verdict. `Receipt` has `raw` (the reply, saved as JSON) and `transaction_key` (set on the
  // returned copy). With `retry_key` the saved purchase of that key is repeated. Every refusal
  // and failure is a PurchaseError; an invalid Steam ID passes through as core::ValueError.
  template <typename Receipt>
  Receipt run(const api::PlayerIdentity& identity, std::string_view operation,
              const std::string& target, const std::function<Receipt(const std::string&)>& send,
              const std::optional<std::string>& retry_key = std::nullopt) const {
    const std::string key = begin(identity, operation, target, retry_key);
    std::optional<Receipt> receipt;
    try {
      receipt.emplace(send(key));
    } catch (...) {
      record_failure(identity, key, std::current_exception());  // always throws
    }
    record_reply(identity, key, receipt->raw);
    Receipt result = std::move(*receipt);
    result.transaction_key = key;
    return result;
  }

  // The file of the account.
  std::filesystem::path path_for(const api::PlayerIdentity& identity) const;

 private:
  store::Connection open(const std::filesystem::path& path) const;
  double now() const;
  // The steps of run: the committed row and its key; the verdict of a failed send (throws
  // the PurchaseError for the caller); the saved reply.
  std::string begin(const api::PlayerIdentity& identity, std::string_view operation,
                    const std::string& target, const std::optional<std::string>& retry_key) const;
  [[noreturn]] void record_failure(const api::PlayerIdentity& identity, const std::string& key,
                                   std::exception_ptr failure) const;
  void record_reply(const api::PlayerIdentity& identity, const std::string& key,
                    const core::Json& raw) const;

  PurchaseOptions options_;
};

}  // namespace wendral::shop
