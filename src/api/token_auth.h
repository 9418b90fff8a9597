// Wendral token validation; credentials never enter configuration or logs.
//
// A token's form is checked before anything goes over the network; a saved or typed token is
// proved against the account service; a typed token is stored only after the service accepted it.
// The token lives only in the platform credential store and, while a call runs, in memory.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "core/json_text.h"
#include "core/token_prefixes.h"
#include "platform/credential_store.h"

namespace wendral::api {

// The maker's prefix (staff and public tokens) and the community's (public tokens only), shared
// with the diagnostics, which treat text holding them as a credential.
inline constexpr std::string_view MAKER_TOKEN_PREFIX = core::token_prefixes::STAFF_TOKEN_PREFIX;
inline constexpr std::string_view COMMUNITY_TOKEN_PREFIX =
    core::token_prefixes::PLAYER_TOKEN_PREFIX;

inline constexpr std::size_t MAX_TOKEN_CHARACTERS = 2048;
inline constexpr std::string_view DEFAULT_KEYRING_SERVICE = "Pandrix";
inline constexpr std::string_view DEFAULT_KEYRING_USERNAME = "token";
inline constexpr std::string_view TOKEN_CREDENTIAL_COMMENT = "Wendral sign-in token";

// Which tokens the build accepts: the staff edition takes only the maker's prefix.
enum class Edition { public_edition, staff_edition };

// Where the token is kept: the live-feed settings' keyring_service and keyring_username, with the
// defaults "Pandrix" and "token".
struct CredentialNames {
  std::string service;
  std::string user;
};
CredentialNames credential_names(const core::Json& live_feed);

// The stored secret of `service` for `user`: the credential under the service name when its user
// matches (any user when `user` is empty), else the one under "user@service"; none when neither
// exists. Throws platform::CredentialStoreError when the store fails.
std::optional<std::string> get_password(platform::CredentialStore& store,
                                        const std::string& service, const std::string& user);

// Stores `secret` under the service name for `user`, replacing what was there. Only the current
// token is kept: no copy of the former one is made, and once the write succeeded a leftover copy
// under "user@service" is removed. A failed write leaves the former credential as it was (the
// store replaces a credential whole or not at all). Throws platform::CredentialStoreError.
void set_password(platform::CredentialStore& store, const std::string& service,
                  const std::string& user, const std::string& secret);

// The usable token: trimmed, 1..2048 characters, no white space or control characters inside,
// beginning with an accepted prefix and longer than it. Throws IdentityError (never retryable).
std::string token_value(const std::optional<std::string>& value, Edition edition);

// The attempt was cancelled (only the sign-in page's close cancels).
class LoginCancelled : public std::runtime_error {
 public:
  LoginCancelled() : std::runtime_error("Sign-in cancelled") {}
};

// Validate saved/entered credentials through the account lookup before saving a new token.
// `token` is the typed token, or none for the saved one. `cancelled` is tested before and after
// the lookup (a running lookup is not interrupted). Returns the identity; throws IdentityError or
// LoginCancelled.
PlayerIdentity authenticate(const core::Json& config, Edition edition,
                            const std::optional<std::string>& token, std::stop_token cancelled,
                            platform::CredentialStore& store, const IdentityResolver& resolve);

}  // namespace wendral::api
