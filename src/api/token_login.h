// The non-blocking sign-in inside the phone: what of it runs without Tk. The page itself (Tk) is
// app/sign_in_page; this holds its palette and texts and the check that runs on its worker
// thread, which touches no widget and no field of the page or the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "api/token_auth.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "platform/credential_store.h"

namespace wendral::api {

inline constexpr std::string_view BG = "#101923";
inline constexpr std::string_view PANEL = "#172330";
inline constexpr std::string_view TEXT = "#edf4fa";
inline constexpr std::string_view MUTED = "#91a4b7";
inline constexpr std::string_view ACCENT = "#46c8f3";
inline constexpr std::string_view STATUS_COLOR = "#ffbe79";
inline constexpr std::string_view SUBMIT_PRESSED = "#75d8f7";
inline constexpr std::string_view RETRY_PRESSED = "#31516b";

// "https://<community web host>/wendral/": where a user generates a token.
std::string token_help_url();
// The help link's two lines.
std::string token_help_text();
// The status line when no web browser could open token_help_url(): where to go instead.
std::string token_help_failure_text();
// "Staff token (<maker prefix>)" in the staff edition, else "Token (<community> / <maker>)".
std::string token_label_text(Edition edition);

inline constexpr std::string_view FALLBACK_FAILURE =
    "Could not validate your token. Please try again.";

// What a check reports: exactly one of identity and error is set.
struct SignInResult {
  std::uint64_t generation = 0;
  std::optional<PlayerIdentity> identity;
  std::optional<std::string> error;
};

// The page's results, from its worker to its poll.
using SignInEvents = core::BoundedQueue<SignInResult>;

// Everything a check needs, taken on the Tk thread. Shared ownership lets a worker that outlives
// its page touch only what it owns.
struct SignInCheck {
  core::Json live_feed;  // a private copy of the live-feed settings
  Edition edition = Edition::public_edition;
  std::optional<std::string> token;  // none: the saved token
  std::stop_token cancelled;
  std::shared_ptr<SignInEvents> events;
  std::uint64_t generation = 0;
  std::shared_ptr<platform::CredentialStore> store;
  IdentityResolver resolve;
};

// The account service as the sign-in checks use it: resolve_identity with the token given, or with
// the one `store` holds.
IdentityResolver account_service_resolver(std::shared_ptr<platform::CredentialStore> store);

// The worker's body: authenticate, then post the identity or the failure's text; a cancelled
// check posts nothing. Never throws.
void run_sign_in_check(const SignInCheck& check);

}  // namespace wendral::api
