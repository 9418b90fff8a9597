#include "api/token_login.h"

#include "core/build_hosts.h"
#include "core/wendral_diagnostics.h"

namespace wendral::api {

std::string token_help_url() {
  return "https://" + std::string(core::build_hosts::SITE_HOST) + "/wendral/";
}

std::string token_help_text() {
  return "Get a token: " + std::string(core::build_hosts::SITE_HOST) +
         "/wendral/\nLog in, then select Generate Token at the top right, where the login button "
         "was.";
}

std::string token_help_failure_text() {
  return "Could not open the web browser. Visit " + token_help_url() + " to get a token.";
}

std::string token_label_text(Edition edition) {
  if (edition == Edition::staff_edition) {
    return "Staff token (" + std::string(MAKER_TOKEN_PREFIX) + ")";
  }
  return "Token (" + std::string(COMMUNITY_TOKEN_PREFIX) + " / " + std::string(MAKER_TOKEN_PREFIX) +
         ")";
}

IdentityResolver account_service_resolver(std::shared_ptr<platform::CredentialStore> store) {
  return [store = std::move(store)](const core::Json& config,
                                    const std::optional<std::string>& token) {
    return resolve_identity(config, token, *store);
  };
}

void run_sign_in_check(const SignInCheck& check) {
  SignInResult result{check.generation, std::nullopt, std::nullopt};
  try {
    result.identity = authenticate(check.live_feed, check.edition, check.token, check.cancelled,
                                   *check.store, check.resolve);
  } catch (const LoginCancelled&) {
    return;
  } catch (const IdentityError& error) {
    result.error = error.what();
  } catch (const std::exception& error) {
    // A fault of the program, not of the account: recorded by type, shown as the general text.
    core::diagnostics::fault("error.sign_in", error);
    result.error = std::string(FALLBACK_FAILURE);
  } catch (...) {
    result.error = std::string(FALLBACK_FAILURE);
  }
  check.events->try_push(std::move(result));
}

}  // namespace wendral::api
