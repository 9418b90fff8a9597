// The ride payment side of the community API: the rider reserves a fare ("rovik_reserve"); the
// recorded driver later settles it (paid) or refunds it. Owns the vocabulary the ride journal,
// the coordinator and the ride dispatch share: participant handles, reservation references, the
// reservation body, `PaymentError`, `PaymentReply` and the state sets. Every request uses the
// player's own token. Stateless; the sends block on the network, so they run on workers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/json_text.h"

namespace wendral::bank {

// The ride payments' error; a WendralError, so every handler of those handles it too.
class PaymentError : public api::WendralError {
 public:
  using api::WendralError::WendralError;
};

// The states after which a ride payment needs no further request.
inline constexpr std::array<std::string_view, 3> RIDE_FINAL = {"settled", "refunded", "rejected"};
// Server states of a payment the bank accepted and has not finished.
inline constexpr std::array<std::string_view, 6> RIDE_PENDING = {
    "reserve_pending", "debit_pending", "debit_confirmed", "credit_pending", "settling", "refunding"};

bool is_final_payment(std::string_view state);

// The outcome of one ride payment exchange. `state` is the local state: "reserved", "settled",
// "refunded", "pending", "review_required", "rejected" or "unknown".
struct PaymentReply {
  std::optional<int> http;
  std::string state;
  std::string server_state;
  std::string rovik_id;
  std::string rider_steam_id;
  std::string driver_steam_id;
  std::int64_t amount = 0;
  std::string message;
  double retry_after = 0.0;
  core::Json response = core::Json::object();  // the sanitized reply body

  // {"rovik_id", "status", "amount", "rider_steam_id", "driver_steam_id"}: what the driver gets.
  core::Json receipt() const;
  bool operator==(const PaymentReply& other) const;
};

// A Steam ID text of 17 ASCII digits, unchanged; else PaymentError 400.
std::string steam(const core::Json& value);
// The participant handle of a Steam ID: 32 lowercase hex digits of a salted SHA-256.
std::string address(const core::Json& steam_id);
// A reservation reference (1-128 letters, digits, "_", "-"), unchanged; else PaymentError 400.
std::string reservation_id(const core::Json& value);
// Whether `key` has the form of a saved reservation key (16-128 of the same alphabet).
bool valid_payment_key(std::string_view key);
// {"steam_id", "driver_id", "amount"} with the values unchanged; PaymentError 400 naming the
// first broken rule (rider, then driver, then amount).
core::Json reserve_body(const core::Json& rider, const core::Json& driver, const core::Json& amount);

// What a receipt must show to finish a request.
struct PaymentExpectation {
  std::int64_t amount = 0;
  std::string rider;
  std::optional<std::string> driver;
  std::optional<std::string> rovik_id;
  // "settled" for a settle, "refunded" for a refund. A settle also takes "refunded": the bank
  // had refunded that reservation to its rider already, and nothing more can move for it.
  std::optional<std::string> state;
};

// The verdict on one reply (`payload` none for a body that is not JSON). Never throws.
PaymentReply parse_reply(const std::optional<core::Json>& payload, std::optional<int> http,
                         const PaymentExpectation& expected);

// Sends a saved reservation under its saved key. Raises before sending only (the saved body or
// key, the account check); afterwards always returns a reply.
PaymentReply send_reserve(const BankAccess& access, const api::PlayerIdentity& identity,
                          const core::Json& body, std::string_view key);
// The recorded driver's settle or refund of a saved row's reservation (`row` needs
// `driver_steam_id`, `rovik_id`, `amount`, `rider_steam_id`). Raises before sending only.
PaymentReply send_final(const BankAccess& access, const api::PlayerIdentity& identity,
                        std::string_view action, const core::Json& row);

}  // namespace wendral::bank
