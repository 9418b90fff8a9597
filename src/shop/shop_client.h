// The bot shop's client: the catalog read ("getpacks") with its validated, immutable packs, one
// order ("buypack") with the journal's saved key, and the filter for product picture addresses.
// Stateless; any thread (network calls on the apps' workers only).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/wendral_api.h"
#include "api/zone_client.h"
#include "core/decimal.h"
#include "core/json_text.h"

namespace wendral::shop {

inline constexpr std::size_t MAX_PACK_NAME = 100;
inline constexpr std::size_t MAX_CATEGORY = 80;
inline constexpr std::size_t MAX_REGIONS = 600;
inline constexpr std::size_t MAX_IMAGE_URL = 2048;
inline constexpr std::string_view IMAGE_FOLDER = "/bot_images/";

// The shop's error: always safe to show (never the token, never a nested failure).
class ShopError : public api::WendralError {
 public:
  using api::WendralError::WendralError;
};

// One catalog entry as parse_packs made it. Equal when every field is equal (decimals by value);
// the decimals keep the form they were read in (12.50 shows two places).
struct Pack {
  std::string id;  // 1 to 20 digits without leading zeros
  std::string name;
  core::Decimal price;
  std::string description;
  std::string category;
  std::string image;  // an accepted picture address, or empty
  long long limit = 0;
  core::Decimal limit_hours = core::Decimal(24);
  bool linked_limit = false;
  std::string excluded;
  std::string exclusive;

  // The price grouped with "," and without trailing zeros: 1234567.50 -> "1,234,567.5".
  std::string cost() const;
  // The window as plain digits: "24", "1.5".
  std::string limit_hours_text() const;

  bool operator==(const Pack&) const = default;
};

// The outcome of one order; `raw` takes no part in equality.
struct OrderReceipt {
  std::string title;
  std::string message;
  std::optional<bool> accepted;
  core::Json raw;
  std::string transaction_key;
  bool pending = false;

  bool operator==(const OrderReceipt& other) const {
    return title == other.title && message == other.message && accepted == other.accepted &&
           transaction_key == other.transaction_key && pending == other.pending;
  }
};

// A value cleaned for display: not text -> ""; control characters other than tab and line feed
// and DEL dropped; trimmed; cut to `limit` code points; "" when what is left is not valid UTF-8
// (a lone surrogate escape).
std::string shop_text(const core::Json& value, std::size_t limit = 1200);

// `value` itself when it is a picture address on the panel host under "/bot_images/" (HTTPS,
// port 443, no user information), else "". Addresses with control characters, spaces, DEL,
// backslashes, encoded slashes or dot segments are refused, so nothing reaches the request line
// or leaves the folder.
std::string image_url(const core::Json& value);

// The catalog of a decoded reply: the reply itself when it is an array, else its "packData".
// Invalid items are skipped and IDs several items share dropped; sorted by folded category,
// folded name, then ID. Throws ShopError only when there is no item list.
std::vector<Pack> parse_packs(const core::Json& payload);

// The catalog headers: the token headers with "Cache-Control: no-cache" and "Pragma".
core::HttpHeaders shop_headers(const core::Json& config, const api::CredentialReader& credentials);

// One GET of the catalog. Throws ShopError, and nothing else.
std::vector<Pack> fetch_packs(const core::Json& config, const api::CredentialReader& credentials);

// One order POST with the journal's saved key; never repeated here. `pack` is a record or a
// saved pack ID (sent as it came). Throws ShopError on every failure (nothing sent for bad
// input).
OrderReceipt buy_pack(const core::Json& config, const api::CredentialReader& credentials,
                      const std::variant<Pack, std::string>& pack,
                      const std::string& idempotency_key);

}  // namespace wendral::shop
