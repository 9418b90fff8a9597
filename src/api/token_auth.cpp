#include "api/token_auth.h"

#include <algorithm>

#include "core/unicode_text.h"

namespace wendral::api {
namespace {

constexpr const char* SAVED_UNREADABLE =
    "Could not read your saved token. Paste it below to sign in.";
constexpr const char* EMPTY_TOKEN = "Enter your token to sign in.";
constexpr const char* BAD_FORMAT = "That token format is invalid. Paste your full token.";

// A valid token the store would not take, naming the store that keeps it on this system.
std::string not_saved_text(std::string_view backend) {
  if (backend == platform::CREDENTIAL_MANAGER_BACKEND) {
    return "Your token is valid, but Windows could not save it. Please try again.";
  }
  if (backend == platform::SECRET_SERVICE_BACKEND) {
    return "Your token is valid, but your desktop's Secret Service could not save it. Please try "
           "again.";
  }
  return "Your token is valid, but it could not be kept in memory for this session. Please try "
         "again.";
}

std::string text_setting(const core::Json& config, const char* key, std::string_view fallback) {
  if (config.is_object()) {
    const auto found = config.find(key);
    if (found != config.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(fallback);
}

std::string compound_target(const std::string& user, const std::string& service) {
  return user + "@" + service;
}

void throw_if_cancelled(const std::stop_token& cancelled) {
  if (cancelled.stop_requested()) throw LoginCancelled();
}

}  // namespace

CredentialNames credential_names(const core::Json& live_feed) {
  return {text_setting(live_feed, "keyring_service", DEFAULT_KEYRING_SERVICE),
          text_setting(live_feed, "keyring_username", DEFAULT_KEYRING_USERNAME)};
}

std::optional<std::string> get_password(platform::CredentialStore& store,
                                        const std::string& service, const std::string& user) {
  std::optional<platform::Credential> found = store.read(service);
  if (!found || (!user.empty() && found->user_name != user)) {
    found = store.read(compound_target(user, service));
  }
  if (!found) return std::nullopt;
  return std::move(found->secret);
}

void set_password(platform::CredentialStore& store, const std::string& service,
                  const std::string& user, const std::string& secret) {
  store.write(platform::Credential{service, user, secret, std::string(TOKEN_CREDENTIAL_COMMENT)});
  // A copy of an older token of this user, left by an earlier writer, is not kept. The save has
  // succeeded either way, so a failure to remove it is not the caller's failure.
  try {
    store.remove(compound_target(user, service));
  } catch (const platform::CredentialStoreError&) {
  }
}

std::string token_value(const std::optional<std::string>& value, Edition edition) {
  if (!value) throw IdentityError(EMPTY_TOKEN, false);
  const std::string token = core::strip(*value);
  if (token.empty()) throw IdentityError(EMPTY_TOKEN, false);
  const std::u32string characters = core::to_u32string(token);
  if (characters.size() > MAX_TOKEN_CHARACTERS ||
      std::any_of(characters.begin(), characters.end(),
                  [](char32_t c) { return c < 32 || c == 127 || core::is_unicode_space(c); })) {
    throw IdentityError(BAD_FORMAT, false);
  }
  if (edition == Edition::staff_edition && !token.starts_with(MAKER_TOKEN_PREFIX)) {
    throw IdentityError(
        "The staff edition requires an " + std::string(MAKER_TOKEN_PREFIX) + " staff token.",
        false);
  }
  std::string_view prefix;
  if (token.starts_with(MAKER_TOKEN_PREFIX)) {
    prefix = MAKER_TOKEN_PREFIX;
  } else if (token.starts_with(COMMUNITY_TOKEN_PREFIX)) {
    prefix = COMMUNITY_TOKEN_PREFIX;
  }
  if (prefix.empty() || token.size() == prefix.size()) {
    throw IdentityError("Enter a token starting with " + std::string(MAKER_TOKEN_PREFIX) + " or " +
                            std::string(COMMUNITY_TOKEN_PREFIX) + ".",
                        false);
  }
  return token;
}

PlayerIdentity authenticate(const core::Json& config, Edition edition,
                            const std::optional<std::string>& token, std::stop_token cancelled,
                            platform::CredentialStore& store, const IdentityResolver& resolve) {
  const bool typed = token.has_value();
  const CredentialNames names = credential_names(config);
  std::optional<std::string> candidate = token;
  if (!typed) {
    try {
      candidate = get_password(store, names.service, names.user);
    } catch (const std::exception&) {
      throw IdentityError(SAVED_UNREADABLE, false);
    }
  }
  const std::string usable = token_value(candidate, edition);
  throw_if_cancelled(cancelled);
  PlayerIdentity identity = resolve(config, usable);
  throw_if_cancelled(cancelled);
  if (typed) {
    try {
      set_password(store, names.service, names.user, usable);
    } catch (const std::exception&) {
      throw IdentityError(not_saved_text(store.backend_name()), true);
    }
  }
  return identity;
}

}  // namespace wendral::api
