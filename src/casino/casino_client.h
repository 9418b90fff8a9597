// Player-authenticated casino API and persistent, replayable phone actions.
//
// `request` is the one exchange with the casino service. `Actions` is the journal of every POST
// that moves coins: a request is saved (with its idempotency key and exact body text) before it
// is sent, every send is a replay of the saved row, and a row ends "done" only on a final reply
// that passed the reply checks. Done is final. Network calls block: run them on a worker thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "store/connection.h"

namespace wendral::casino {

// The casino client's error: one text written for the player, nothing else attached.
class CasinoError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

// The actions journal's file is damaged (no database, malformed pages). Its text names the file
// and what stays refused, since neither a retry nor a restart mends it; the file is left as it is.
class JournalUnreadable : public CasinoError {
 public:
  explicit JournalUnreadable(const std::filesystem::path& file);
};

// "https://<service host>:9443/api/v2/wendral/casino/"; a request's URL is BASE + route.
const std::string& base_url();

// The routes the client may send (matched as a whole).
inline constexpr std::string_view ROUTE_PATTERN =
    "(account(?:/(?:deposit|withdraw))?|tables(?:/blackjack-[1-9][0-9]{0,2}(?:/(?:join|leave|bets|"
    "actions))?)?|roulette/tables(?:/roulette-[1-9][0-9]{0,2}(?:/(?:join|leave|bets))?)?|slots/"
    "(?:loot|bunker|loot_high|bunker_high|scrapyard|deadmans|scrapyard_high|deadmans_high)(?:/"
    "spins)?)";

bool known_route(std::string_view route);

// Statuses handed back to the caller to interpret; any other is a failure of the request.
inline constexpr std::array<int, 9> ACCEPTED_STATUSES = {200, 202, 400, 401, 403,
                                                         404, 409, 429, 503};

struct CasinoReply {
  core::Json data;  // the reply object, with the player's token replaced by "[redacted]"
  int status = 0;   // one of ACCEPTED_STATUSES
};

// What a POST carries besides its route.
struct PostParts {
  std::string_view body_text;  // the JSON text sent as it stands (the journal's saved text)
  std::string_view key;        // Idempotency-Key
  const api::PlayerIdentity* identity = nullptr;  // required: the account re-check
  int slot_version = 3;        // announced on a spin route
};

// One exchange. A GET uses the plain API headers; a POST (with `post`) the verified account
// headers of bank::account_headers. Throws CasinoError only.
CasinoReply request(const bank::BankAccess& access, std::string_view method,
                    std::string_view route, const PostParts& post = {});

// Every key and text of `value` with `token` replaced by "[redacted]" (nothing for an empty one).
core::Json redact_token(const core::Json& value, std::string_view token);

// The reply checks of the journal. `saved_body` is the decoded saved body, `earlier` the row's
// previously stored reply (an empty object when none). Throws CasinoError when the reply does not
// match what was asked.
void check_reply(std::string_view route, const core::Json& saved_body, const core::Json& earlier,
                 const core::Json& data, int status);
// Whether a checked reply ends its row.
bool terminal_reply(std::string_view route, const core::Json& data, int status);
// The receipt of a loot spin in paytable version 1 or 2; throws CasinoError when it disagrees.
void legacy_spin(const core::Json& data, const core::Json& spin, const core::Json& amount);

// A journal row as stored.
struct ActionRow {
  std::string key;
  std::string owner;
  std::string route;
  std::string body;  // JSON text, sent byte for byte
  std::string state;  // "pending" or "done"
  std::optional<std::string> response;
  double created = 0.0;
  double updated = 0.0;
  std::int64_t api_version = 1;
  // The HTTP status of the stored reply; none for rows stored before it was kept.
  std::optional<std::int64_t> status;

  bool operator==(const ActionRow&) const = default;
};

inline constexpr std::string_view ACTIONS_FILE = "casino-actions.sqlite3";

// The casino actions journal, one SQLite file per account beside its message store (or one
// explicit file). Holds no connection between calls; each operation opens its own.
class Actions {
 public:
  explicit Actions(std::optional<std::filesystem::path> path = std::nullopt,
                   store::OpenOptions options = {},
                   const core::Clock& clock = core::system_clock());

  std::filesystem::path path_for(const api::PlayerIdentity& identity) const;
  // Opens the account's file (creating its folder), makes sure the table and its later columns
  // exist. The support spin repair uses it to reach the same file. A damaged file throws
  // JournalUnreadable, here and in records.
  store::Connection connect(const api::PlayerIdentity& identity) const;
  // The account's pending rows, oldest first.
  std::vector<ActionRow> records(const api::PlayerIdentity& identity) const;
  // Saves a new pending row under a fresh key and returns it as stored.
  ActionRow prepare(const api::PlayerIdentity& identity, std::string_view route,
                    const core::Json& body) const;
  // Sends (or, for a done row, answers from) the saved request with the key `key`.
  CasinoReply run(const api::PlayerIdentity& identity, std::string_view key,
                  const bank::BankAccess& access) const;

 private:
  std::optional<std::filesystem::path> path_;
  store::OpenOptions options_;
  const core::Clock* clock_;
};

}  // namespace wendral::casino
