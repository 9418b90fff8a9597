// The one path by which the apps buy anything, and the one place that turns the journal's
// refusals and failures into receipts the apps show. `Receipt` is the caller's receipt record
// (TaxiReceipt, or the shop's order receipt with the same fields): title, message, raw,
// transaction_key, pending.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/zone_client.h"
#include "core/json_text.h"
#include "shop/purchase_history.h"

namespace wendral::shop {

inline constexpr std::string_view RETRY_TEXT =
    "Retry original request uses the same purchase ID.\n\nReference: ";

// A receipt of a purchase whose outcome the app does not know: `message` says why, `key` names
// the purchase (empty when it was never written down) and `pending` says whether the journal
// still holds it as unresolved.
template <typename Receipt>
Receipt unconfirmed_receipt(std::string_view operation, std::string message, std::string key = {},
                            bool pending = false) {
  Receipt receipt{};
  receipt.title = operation == BUY_TAXI ? "Booking not confirmed" : "Order not confirmed";
  receipt.message = std::move(message);
  receipt.transaction_key = std::move(key);
  receipt.pending = pending;
  return receipt;
}

// The buyer sends one request with the purchase key as its idempotency key.
template <typename Receipt>
using Buyer = std::function<Receipt(const core::Json& config, const std::string& target,
                                    const std::string& key)>;

// Runs the purchase through the journal. Always a receipt: the server's (with the purchase key)
// or a "not confirmed" one whose `pending` says whether the journal still holds that very
// purchase as unresolved. Errors other than PurchaseError (an invalid Steam ID) pass through.
template <typename Receipt>
Receipt execute_purchase(const PurchaseCoordinator& coordinator,
                         const api::PlayerIdentity& identity, std::string_view operation,
                         const std::string& target, const Buyer<Receipt>& buyer,
                         const core::Json& config,
                         const std::optional<std::string>& retry_key = std::nullopt) {
  try {
    return coordinator.run<Receipt>(
        identity, operation, target,
        [&](const std::string& key) { return buyer(config, target, key); }, retry_key);
  } catch (const PurchaseError& error) {
    bool still_open = false;
    if (error.pending()) {
      try {
        const std::optional<PurchaseRow> row = coordinator.pending(identity, operation);
        still_open = row && row->key == error.key();
      } catch (const PurchaseError&) {
        still_open = false;
      }
    }
    return unconfirmed_receipt<Receipt>(operation, error.what(), error.key(), still_open);
  }
}

// The worker's half of a purchase: runs `send` (config, credentials, target, key), one request,
// through execute_purchase. Everything is held by value, the journal too (a coordinator is only
// its settings), so the worker outlives the host's coordinator and the app that started it.
template <typename Receipt, typename Send>
std::function<Receipt()> purchase_work(PurchaseCoordinator coordinator,
                                       api::PlayerIdentity identity, std::string_view operation,
                                       std::string target, core::Json config,
                                       api::CredentialReader credentials, Send send,
                                       std::optional<std::string> retry_key) {
  return [coordinator = std::move(coordinator), identity = std::move(identity),
          operation = std::string(operation), target = std::move(target),
          config = std::move(config), credentials = std::move(credentials), send,
          retry_key = std::move(retry_key)] {
    const Buyer<Receipt> buyer = [&credentials, &send](const core::Json& settings,
                                                       const std::string& name,
                                                       const std::string& key) {
      return send(settings, credentials, name, key);
    };
    return execute_purchase<Receipt>(coordinator, identity, operation, target, buyer, config,
                                     retry_key);
  };
}

// The account's unresolved purchase when it is the very one `receipt` shows; none otherwise.
// PurchaseError passes through.
template <typename Receipt>
std::optional<PurchaseRow> shown_pending(const PurchaseCoordinator* coordinator,
                                         const std::optional<api::PlayerIdentity>& identity,
                                         const std::optional<Receipt>& receipt) {
  if (!receipt || !identity || coordinator == nullptr) return std::nullopt;
  std::optional<PurchaseRow> row = coordinator->pending(*identity);
  if (row && row->key == receipt->transaction_key) return row;
  return std::nullopt;
}

// The account's unresolved purchase of `operation` as a receipt, so an app shows it again after
// a restart or a sign-in; none without identity or without such a purchase.
template <typename Receipt>
std::optional<Receipt> recovered_receipt(const PurchaseCoordinator& coordinator,
                                         const std::optional<api::PlayerIdentity>& identity,
                                         std::string_view operation) {
  if (!identity) return std::nullopt;
  std::optional<PurchaseRow> row;
  try {
    row = coordinator.pending(*identity, operation);
  } catch (const PurchaseError& error) {
    Receipt receipt{};
    receipt.title = "Purchase history unavailable";
    receipt.message = error.what();
    return receipt;
  }
  if (!row) return std::nullopt;
  Receipt receipt{};
  receipt.title = "Purchase not confirmed";
  receipt.message =
      std::string(operation == BUY_TAXI
                      ? "Your taxi result is unknown. Check the game first. Dismiss to book "
                        "another taxi; this does not cancel or refund the original order. "
                      : "Your previous request is pending or its result is unknown. Check the "
                        "game or contact staff with this reference before making another "
                        "purchase. ") +
      std::string(RETRY_TEXT) + row->key;
  receipt.transaction_key = row->key;
  receipt.pending = true;
  return receipt;
}

}  // namespace wendral::shop
