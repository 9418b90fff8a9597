// Resolve the saved tools token to its linked Steam account, without logging it.
//
// Every lookup is one fresh request to the account service; nothing is cached. The token never
// goes into a log, the configuration or an error message. Safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/zone_client.h"
#include "core/json_text.h"
#include "platform/credential_store.h"

namespace wendral::api {

// A safe account error; permanent authorization errors require user action. It carries only a
// message fit to show and whether trying again later can help, never the failure behind it.
class IdentityError : public std::runtime_error {
 public:
  explicit IdentityError(const std::string& message, bool retryable = true)
      : std::runtime_error(message), retryable_(retryable) {}
  bool retryable() const noexcept { return retryable_; }

 private:
  bool retryable_;
};

// The account the program works for. Equal (and hashed alike) by Discord and Steam IDs alone.
struct PlayerIdentity {
  std::string discord_id;
  std::string steam_id;  // 17 ASCII digits beginning with "765"
  std::optional<std::string> squad_id;
  std::set<std::string> role_ids;
  std::vector<std::string> role_names;

  bool operator==(const PlayerIdentity& other) const {
    return discord_id == other.discord_id && steam_id == other.steam_id;
  }
};

inline constexpr std::size_t MAX_ROLES = 256;
inline constexpr std::size_t MAX_ROLE_ID_CHARACTERS = 22;
inline constexpr std::size_t MAX_ROLE_NAME_CHARACTERS = 120;

// true / false from a boolean, the integers 0 and 1, or the texts "true", "1", "false", "0"
// (trimmed, case-folded); none for anything else.
std::optional<bool> normalized_bool(const core::Json& value);

// A numeric ID as text: a text or an integer, trimmed, only ASCII digits, value above 0. Leading
// zeros stay ("007"). None otherwise.
std::optional<std::string> identifier(const core::Json& value);

struct AccountRoles {
  std::set<std::string> role_ids;
  std::vector<std::string> role_names;
};
// The reply's role IDs and names; a list with one bad entry is dropped whole. Never fails.
AccountRoles account_roles(const core::Json& payload);

// The Discord ID of an account reply; throws IdentityError for an inactive account (not
// retryable) or a missing ID.
std::string wendral_discord_id(const core::Json& payload);

// The identity of an account reply whose Discord ID `discord_id` gave; throws IdentityError.
PlayerIdentity player_identity(const core::Json& payload, const std::string& discord_id);

// The account service's reply for `token`, or for the stored token when none is given (read from
// `store` under the live-feed settings `config`; a token it cannot read fails with a text naming
// that store). One GET of the "account" operation on a fresh HTTP session (5 s to connect, 15 s
// to read, no redirects); the reply has passed wendral_discord_id. Throws IdentityError only,
// never with the token in its text.
core::Json fetch_account(const core::Json& config, const std::optional<std::string>& token,
                         platform::CredentialStore& store);

// The identity behind `token` (or the stored token): fetch_account, then player_identity.
PlayerIdentity resolve_identity(const core::Json& config, const std::optional<std::string>& token,
                                platform::CredentialStore& store);

// Resolves a token (typed, or none for the stored one) to its identity. The token check takes one
// as a parameter so that tests can stand in for the account service.
using IdentityResolver = std::function<PlayerIdentity(const core::Json& config,
                                                      const std::optional<std::string>& token)>;

}  // namespace wendral::api

template <>
struct std::hash<wendral::api::PlayerIdentity> {
  std::size_t operator()(const wendral::api::PlayerIdentity& identity) const noexcept {
    const std::hash<std::string> text;
    return text(identity.discord_id) ^ (text(identity.steam_id) * 31u);
  }
};
