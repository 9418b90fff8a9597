// Authenticated teleport taxis. Purchase POSTs are never automatically retried.
//
// The catalog read ("taxis") and its validated, immutable destination records; one booking
// ("buytaxi") with the journal's saved key; the purchase receipt every purchase of the program
// shows, and the reading of bot replies as plain phone text. Stateless; any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/http_session.h"
#include "api/wendral_api.h"
#include "api/zone_client.h"
#include "core/decimal.h"
#include "core/json_text.h"

namespace wendral::shop {

inline constexpr std::size_t MAX_TAXI_NAME = 100;
inline constexpr std::size_t MAX_DESCRIPTION = 1200;
inline constexpr std::size_t MAX_RECEIPT_TEXT = 1600;

// One destination of the catalog, as parse_taxis made it.
struct Taxi {
  std::string key;  // as the server sent it, untrimmed: what a booking names
  core::Decimal price;
  std::string roles;  // role names sorted by code point, joined with ", "
  std::string description;
  double cooldown = 0;  // minutes
  std::optional<double> x;
  std::optional<double> y;

  std::set<std::string> role_names() const;
  bool hidden() const;   // "RP": listed only once discovered
  bool premium() const;  // "Premium Taxi"
  // "old_town" -> "Old Town", "42nd_street" -> "42Nd Street".
  std::string name() const;
  // The price grouped with "," and without trailing zeros: 2.5E+6 -> "2,500,000", 12.50 -> "12.5".
  std::string fare() const;

  // Prices compare by value (1.5 == 1.50).
  bool operator==(const Taxi&) const = default;
};

// A price as the apps show it: grouped with "," and, when it has a point, without trailing zeros
// and a trailing point: 2.5E+6 -> "2,500,000", 12.50 -> "12.5", 0.00 -> "0".
std::string price_text(const core::Decimal& price);

// The taxi client's error: always safe to show (never the token, never a nested failure).
class TaxiError : public api::WendralError {
 public:
  using api::WendralError::WendralError;
};

// The receipt of every purchase. `raw` (the whole decoded reply) takes no part in equality.
struct TaxiReceipt {
  std::string title;
  std::string message;
  std::optional<bool> accepted;
  core::Json raw;
  std::string transaction_key;
  bool pending = false;

  bool operator==(const TaxiReceipt& other) const {
    return title == other.title && message == other.message && accepted == other.accepted &&
           transaction_key == other.transaction_key && pending == other.pending;
  }
};

// A value cleaned for display: not text -> ""; characters below U+0020 other than tab and line
// feed dropped; trimmed; cut to `limit` code points.
std::string clean_text(const core::Json& value, std::size_t limit);

// The catalog in a reply: the reply itself when it is an array, else its "taxiData". Invalid
// elements are skipped and keys that several valid elements share dropped; sorted by folded
// name. Throws TaxiError only when there is no destination array.
std::vector<Taxi> parse_taxis(const core::Json& payload, bool include_premium = false);

// The catalog-read headers: the token headers with "Cache-Control: no-cache" and "Pragma".
core::HttpHeaders taxi_headers(const core::Json& config, const api::CredentialReader& credentials);

// The catalog-read headers of the taxi and pack clients; a token that cannot be read is an
// `Error` with a message for the user.
template <typename Error>
core::HttpHeaders no_cache_headers(const core::Json& config,
                                   const api::CredentialReader& credentials) {
  try {
    core::HttpHeaders headers = api::api_headers(config, credentials);
    api::set_header(headers, "Cache-Control", "no-cache");
    api::set_header(headers, "Pragma", "no-cache");
    return headers;
  } catch (...) {
    throw Error("Could not read your saved tools token. Check your account access.");
  }
}

// Rethrows the error in flight as a new `Error`: a server refusal keeps its message, status and
// retry delay; any other failure never shows and reads `fallback`.
template <typename Error>
[[noreturn]] void rethrow_as(const char* fallback) {
  try {
    throw;
  } catch (const api::WendralError& error) {
    throw Error(error.what(), error.status(), error.retry_after());
  } catch (...) {
    throw Error(fallback);
  }
}

// One call of the shop API, shared by the taxi and pack clients: a GET of `operation`, or a POST
// of `body` when given; the JSON reply of an accepted call. Throws WendralError for a refused
// reply (the token never shows) and anything else for a failed exchange or a reply that is not
// JSON; callers turn both into their own error.
core::Json shop_call(const core::Json& config, const core::HttpHeaders& headers,
                     std::string_view operation, const std::optional<std::string>& body,
                     double read_timeout_seconds);

// One GET of the catalog. Throws TaxiError, and nothing else.
std::vector<Taxi> fetch_taxis(const core::Json& config, const api::CredentialReader& credentials,
                              bool include_premium = false);
std::vector<Taxi> fetch_premium_taxis(const core::Json& config,
                                      const api::CredentialReader& credentials);

// One booking POST with the journal's saved key; never repeated here. `taxi` is a record or the
// saved destination key. Throws TaxiError on every failure (nothing sent for bad input).
TaxiReceipt buy_taxi(const core::Json& config, const api::CredentialReader& credentials,
                     const std::variant<Taxi, std::string>& taxi,
                     const std::string& idempotency_key);

// The receipt of a decoded reply; never throws.
TaxiReceipt parse_receipt(const core::Json& payload);

// A bot reply as plain phone text, without mentions or markup; at most 1,600 characters.
std::string receipt_text(const core::Json& value);

}  // namespace wendral::shop
