/*
 * Looks up an account and turns the reply into a checked pair of Discord and Steam IDs, or throws
 * an IdentityError. resolve_identity runs fetch_account, which builds the headers, sends the
 * request and refuses an unusable account, then player_identity, which matches the linked player
 * against the account's own Discord ID. Flags and IDs pass through normalized_bool and identifier
 * before use, because the reply may hold them as texts or numbers. Role lists are extras: a bad
 * one is dropped without failing the lookup.
 */
#include "api/account_identity.h"

#include <algorithm>

#include "api/http_session.h"
#include "api/snapshot_values.h"
#include "api/wendral_api.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

constexpr const char* INACTIVE = "Your Wendral account is inactive or unavailable.";
constexpr const char* NO_DISCORD_ID = "The account service did not include a valid Discord ID.";
constexpr const char* NOT_LINKED = "No linked Steam account was found for your Discord account.";
constexpr const char* MISMATCH = "The linked player does not match your Discord account.";
constexpr const char* NO_STEAM_ID = "Your Discord account does not have a valid linked SteamID.";
// Nothing retries a lookup by itself (the sign-in page waits for the user), so the text says
// what the user can do.
constexpr const char* UNREACHABLE =
    "Could not reach the account service. Check your connection, then sign in again.";
constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double READ_TIMEOUT_SECONDS = 15.0;

// The stored token could not be read, naming the store that keeps it on this system.
std::string unreadable_token_text(std::string_view backend) {
  if (backend == platform::CREDENTIAL_MANAGER_BACKEND) {
    return "Could not read your tools token from Windows Credential Manager.";
  }
  if (backend == platform::SECRET_SERVICE_BACKEND) {
    return "Could not read your tools token from your desktop's Secret Service.";
  }
  return "Could not read your tools token from this session's memory.";
}

// The length is counted in code points, not bytes: 120 letters such as é pass although they take
// 240 bytes. Control characters, line breaks included, fail the name.
bool valid_role_name(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const std::u32string characters = core::to_u32string(text);
  if (characters.empty() || characters.size() > MAX_ROLE_NAME_CHARACTERS) return false;
  return std::none_of(characters.begin(), characters.end(),
                      [](char32_t c) { return c < 32 || c == 127; });
}

}  // namespace

std::optional<bool> normalized_bool(const core::Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  // A float such as 1.0 is neither an integer nor a text here, so it ends as none.
  if (value.is_number_integer()) {
    if (value == 0) return false;
    if (value == 1) return true;
    return std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string text = core::case_fold(core::strip(value.get_ref<const std::string&>()));
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

std::optional<std::string> identifier(const core::Json& value) {
  // This test comes first because the optional from user_id_text is dereferenced unchecked below.
  if (!value.is_string() && !value.is_number_integer()) return std::nullopt;
  const std::string text = core::strip(*snapshot_values::user_id_text(value));
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (text.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return text;
}

AccountRoles account_roles(const core::Json& payload) {
  AccountRoles roles;
  const core::Json& ids = snapshot_values::member(payload, "role_ids");
  // The size is taken before duplicates merge: 257 entries drop the list even when they all repeat
  // one ID.
  if (ids.is_array() && ids.size() <= MAX_ROLES) {
    // Filled aside, so that a bad entry late in the list leaves role_ids empty rather than half
    // filled.
    std::set<std::string> collected;
    bool usable = true;
    for (const core::Json& entry : ids) {
      const auto id = identifier(entry);
      if (!id || id->size() > MAX_ROLE_ID_CHARACTERS) {
        usable = false;
        break;
      }
      collected.insert(*id);
    }
    if (usable) roles.role_ids = std::move(collected);
  }
  const core::Json& names = snapshot_values::member(payload, "role_names");
  // Judged apart from the IDs, so one list can survive without the other. Order and duplicates
  // stay, so a name's position need not match that of an ID in the sorted set.
  if (names.is_array() && names.size() <= MAX_ROLES &&
      std::all_of(names.begin(), names.end(), valid_role_name)) {
    for (const core::Json& name : names) roles.role_names.push_back(name.get<std::string>());
  }
  return roles;
}

std::string wendral_discord_id(const core::Json& payload) {
  // A flag that normalizes to none, such as "yes", differs from true and so counts as inactive.
  if (!payload.is_object() ||
      normalized_bool(snapshot_values::member(payload, "isActive")) != true) {
    throw IdentityError(INACTIVE, false);
  }
  auto discord_id = identifier(snapshot_values::member(payload, "discord_id"));
  if (!discord_id) throw IdentityError(NO_DISCORD_ID);
  return std::move(*discord_id);
}

PlayerIdentity player_identity(const core::Json& payload, const std::string& discord_id) {
  const core::Json& player = snapshot_values::member(payload, "Player");
  if (!player.is_object() || normalized_bool(snapshot_values::member(player, "IsLinked")) != true) {
    throw IdentityError(NOT_LINKED);
  }
  const core::Json& linked_discord = snapshot_values::member(player, "DiscordID");
  // A null DiscordID makes no claim and passes. One that is present but unusable, such as "abc",
  // gives none, which equals no ID and so is a mismatch. IDs compare as text, so "007" does not
  // match "7".
  if (!linked_discord.is_null() && identifier(linked_discord) != discord_id) {
    throw IdentityError(MISMATCH);
  }
  auto steam_id = identifier(snapshot_values::member(player, "SteamID"));
  if (!steam_id || steam_id->size() != 17 || !steam_id->starts_with("765")) {
    throw IdentityError(NO_STEAM_ID);
  }
  AccountRoles roles = account_roles(payload);
  return PlayerIdentity{discord_id, std::move(*steam_id),
                        identifier(snapshot_values::member(player, "SquadID")),
                        std::move(roles.role_ids), std::move(roles.role_names)};
}

core::Json fetch_account(const core::Json& config, const std::optional<std::string>& token,
                         platform::CredentialStore& store) {
  core::HttpHeaders headers;
  // A given token wins, even an empty one, and then neither config nor the store is consulted.
  if (token) {
    headers = {
        {"x-api-key", *token}, {"Accept", "application/json"}, {"Cache-Control", "no-store"}};
  } else {
    try {
      headers = api_headers(config, credential_store_reader(store));
    } catch (const std::exception&) {
      throw IdentityError(unreadable_token_text(store.backend_name()), false);
    }
  }
  // Copied out now because the headers are moved into the request below, while require_ok needs
  // the key after the reply.
  const std::string key(core::find_header(headers, "x-api-key").value_or(""));
  core::Json payload;
  try {
    HttpSession session;  // a fresh session for this lookup alone, on the system's proxy settings
    HttpRequest request;
    request.method = "GET";
    request.url = endpoint("account");
    request.headers = std::move(headers);
    request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
    request.read_timeout_seconds = READ_TIMEOUT_SECONDS;
    HttpResponse reply = session.send(request);
    require_ok(reply, key);
    payload = reply.json();
  } catch (const WendralError& error) {
    // A WendralError keeps its own message and retry flag; other exceptions become the general
    // text below, which is retryable.
    throw IdentityError(error.what(), error.retryable());
  } catch (const std::exception&) {
    throw IdentityError(UNREACHABLE);
  }
  // Called for its checks alone. Inside the try block its IdentityError would be caught as a
  // std::exception, and an inactive account would turn into a retryable UNREACHABLE.
  wendral_discord_id(payload);
  return payload;
}

PlayerIdentity resolve_identity(const core::Json& config, const std::optional<std::string>& token,
                                platform::CredentialStore& store) {
  const core::Json payload = fetch_account(config, token, store);
  return player_identity(payload, wendral_discord_id(payload));
}

}  // namespace wendral::api
