// The player's own bank client: the identity re-check before every bank call, the balance card,
// the two forms of a transfer body, the send of a saved transfer and the strict judging of its
// reply. Player routes only. Stateless; every call blocks on the network, so it runs on a worker
// thread, never on the Tk thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/wendral_api.h"
#include "api/zone_client.h"
#include "core/http_exchange.h"
#include "core/json_text.h"

namespace wendral::bank {

// The bank's error: a WendralError with nothing added, so callers that handle one handle both.
class BankError : public api::WendralError {
 public:
  using api::WendralError::WendralError;
};

// The largest coin amount of a transfer; the squad bank, feature operations and ride payments
// share it as their own bound.
inline constexpr std::int64_t MAX_AMOUNT = 1'000'000'000;

struct BankCard {
  std::int64_t bank_id = 0;
  std::string steam_id;
  std::int64_t coins = 0;
  std::optional<std::string> account_number;

  bool operator==(const BankCard&) const = default;
};

// The bank's status words of a transfer still in progress.
inline constexpr std::array<std::string_view, 4> PENDING = {"debit_pending", "reserved",
                                                            "debit_confirmed", "credit_pending"};

// The local verdict on one transfer attempt. `state` is one of "completed", "rejected",
// "review_required", "pending" and "unknown".
struct BankReply {
  std::optional<int> http;
  std::string state;
  std::string server_state;
  std::string operation_id;
  std::string message;
  double retry_after = 0.0;  // seconds, 0 ... 86,400

  bool operator==(const BankReply&) const = default;
};

// Where the bank's calls take their token and settings from: the live-feed section of
// config.json and the reader of the credential store.
struct BankAccess {
  core::Json config;
  api::CredentialReader credentials;
  // Ends a call at once from another thread (shutdown).
  std::stop_token stop = {};
};

// {"recipient_steam_id", "amount"} for a transfer to a Steam ID. `recipient` and `amount` as
// entered (any JSON value); `sender` is the player's own Steam ID. Throws BankError (400).
core::Json transfer_body(const core::Json& recipient, const core::Json& amount,
                         std::string_view sender);
// The account number unchanged (leading zeros kept) when it is 1 to 32 ASCII digits; else
// BankError "Enter a bank account number using digits only." (400).
std::string account_number(const core::Json& value);
// {"recipient_account_number", "amount"}; with `own_account`, a transfer to the player's own
// number (leading zeros ignored) is refused.
core::Json account_transfer_body(const core::Json& recipient, const core::Json& amount,
                                 const std::optional<core::Json>& own_account = std::nullopt);
// A saved body of either form checked again; returns the rebuilt body, equal to the saved one.
// Callers keep and send the saved body itself.
core::Json saved_transfer_body(const core::Json& body, std::string_view sender);
// The recipient member's value (the account form first), or none.
std::optional<core::Json> transfer_recipient(const core::Json& body);
// The balance card of a balance reply for `steam_id`. Throws BankError without a status.
BankCard bank_card(const core::Json& payload, std::string_view steam_id);

// The request headers of every bank call, after proving that the stored token still belongs to
// `identity` (one GET of the account operation; never cached). Throws WendralError for a
// refused reply, BankError 403 for another account and BankError "Could not verify ..." for
// everything else.
core::HttpHeaders account_headers(const BankAccess& access, const api::PlayerIdentity& identity);
// The player's balance card (two exchanges: the re-check, then the balance read).
BankCard fetch_bank(const BankAccess& access, const api::PlayerIdentity& identity);

// One POST of a money operation: `body` as JSON text with sorted keys, the bank's connect
// timeout, `access.stop`. Throws when the exchange fails; a reply body that is not JSON comes
// back as no payload.
struct PostReply {
  int status = 0;
  std::optional<core::Json> payload;
  double retry_after = 0.0;
};
PostReply post_json(const BankAccess& access, std::string url, core::HttpHeaders headers,
                    const core::Json& body, double read_timeout_seconds);

// Sends a saved transfer once, with its saved key. Raises only before anything was sent (a bad
// saved body or key, a failed re-check); once the POST may have left it always returns a reply.
BankReply send_transfer(const BankAccess& access, const api::PlayerIdentity& identity,
                        const core::Json& body, std::string_view key);
// The verdict on one reply: a receipt finishes a transfer only when it matches the saved body in
// every compared field. Pure; never throws. `payload` is none for a body that is not JSON.
BankReply parse_reply(const std::optional<core::Json>& payload, int status, const core::Json& body,
                      const api::PlayerIdentity& identity);

// Whether `key` can be a saved transfer reference: 16 to 128 ASCII letters, digits, "_", "-".
bool valid_transfer_key(std::string_view key);

}  // namespace wendral::bank
