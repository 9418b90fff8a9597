// The rules of signed support-repair offers: the fixed table of actions an offer may name, the
// canonical JSON form that signatures and request fingerprints cover, and the full check of one
// offer packet. Nothing that arrives from the service selects code, SQL or a file path: an offer
// names one of the built-in actions, and its parameters are checked values used as data.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::support {

// The one error type of the support repairs; its message is written for the player.
class RepairError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

struct RepairAction {
  std::string_view name;
  std::string_view title;
  std::string_view description;
};

// The built-in repair actions, in table order.
inline constexpr std::array<RepairAction, 3> ACTIONS = {{
    {"casino_receipt", "Completed casino spin",
     "Back up casino history and save the verified result of this exact spin. No wager or balance "
     "change."},
    {"connections", "Reconnect Wendral",
     "Renew messaging access and reconnect player and vehicle feeds. Saved messages and requests "
     "are kept."},
    {"catalogs", "Refresh app catalogs",
     "Reload shop packs, taxi destinations, zones and station listings. Contacts, history and "
     "saved "
     "requests are kept."},
}};

// The entry of ACTIONS called `name`, or none.
const RepairAction* find_action(std::string_view name);

inline constexpr std::size_t MAX_PACKET_BYTES = 65'536;
inline constexpr std::string_view INVALID_OFFER =
    "This repair offer is invalid, expired, or belongs to another account.";

// The service's Ed25519 public key as fixed in the build (64 hexadecimal digits).
std::string_view public_key();

// Reads JSON so that the canonical form can be rebuilt: integers exactly at any size (those past
// 64 bits are kept as their digits), other numbers as doubles, a repeated key keeping its last
// value. Throws ValueError for text that is not JSON.
core::Json parse_offer_json(std::string_view text);

// The canonical form: no blanks, object members by code-point order of their keys, every
// character outside U+0020..U+007E escaped, integers exact, other numbers as their shortest
// text. Throws ValueError for NaN or infinities.
std::string canonical(const core::Json& value);

// SHA-256 (64 lower-case hex digits) of the canonical ["POST", route, body].
std::string fingerprint(std::string_view route, const core::Json& body);

using VersionTriple = std::array<int, 3>;
// Three runs of one to four digits joined by "."; RepairError "Unsupported app version."
VersionTriple version(const core::Json& value);

// The whole check of one offer packet; returns its `offer`. `public_key_hex` replaces the built-in
// key (tests); `now` replaces the system clock (seconds since the epoch).
const core::Json& verify(const core::Json& packet, std::string_view owner,
                         std::string_view app_version, std::string_view installation,
                         std::optional<std::string_view> public_key_hex = std::nullopt,
                         std::optional<double> now = std::nullopt);

// Whether `text` is exactly `count` lower-case hexadecimal digits.
bool lower_hex(std::string_view text, std::size_t count);

}  // namespace wendral::support
