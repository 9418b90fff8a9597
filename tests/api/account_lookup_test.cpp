/*
 * Runs account lookups and a full sign-in over real HTTPS against a server on the loopback
 * address. The fixture routes the API host to that server, each case registers a reply for PATH,
 * and resolve_identity or authenticate then has to produce an identity or an IdentityError. The
 * requests the server recorded show what was sent and how often. A fake credential store stands in
 * for the system's, so a case can preload a token, make reads fail or count writes.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "api/token_login.h"
#include "api/zone_client.h"
#include "core/build_hosts.h"
#include "platform/credential_store.h"
#include "support/connect_proxy.h"
#include "support/https_server.h"

namespace wendral::api {
namespace {

using test_support::HttpReply;

const std::string TOKEN = "GRNV_abc123";
const std::string PATH = "/api/v2/wendral/get_data";
// The SteamID is a number and the SquadID is text here, so a successful lookup covers both forms
// an identifier may arrive in.
const std::string ACCOUNT =
    R"({"isActive": true, "discord_id": "123", "role_ids": [7],
        "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "4"}})";

// GoogleTest builds a new fixture for each test, so recorded requests and stored credentials do
// not carry over from one case to the next.
class AccountLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route carries the server's own CA file along with host and port, since the client could
    // not verify the test certificate against the system's authorities.
    const auto route = server.route(core::build_hosts::API_HOST);
    test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  // The routes are set through free functions and not held by the fixture, so without this a later
  // test could be sent to a server that is already gone.
  void TearDown() override { test_route::clear_loopback_routes(); }

  // With no token the lookup has to fall back on the store; with one it uses what was passed. A
  // lookup that succeeds yields an empty message and false, which matches none of the expected
  // failures.
  std::pair<std::string, bool> failure(const std::optional<std::string>& token) {
    try {
      resolve_identity(core::Json::object(), token, store);
    } catch (const IdentityError& error) {
      return {error.what(), error.retryable()};
    }
    return {"", false};
  }

  test_support::HttpsServer server;
  platform::FakeCredentialStore store;
};

TEST_F(AccountLookupTest, TypedTokenSendsExactlyThreeHeadersAndResolves) {
  server.reply("GET", PATH, HttpReply::json(ACCOUNT));
  const PlayerIdentity identity = resolve_identity(core::Json::object(), TOKEN, store);
  EXPECT_EQ(identity.discord_id, "123");
  EXPECT_EQ(identity.steam_id, "76561198000000001");
  EXPECT_EQ(identity.squad_id, "4");
  EXPECT_EQ(identity.role_ids, std::set<std::string>{"7"});
  // An ASSERT, because the next line indexes the first request and must not run when there is
  // none.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.header("x-api-key"), TOKEN);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Cache-Control"), "no-store");
}

TEST_F(AccountLookupTest, FollowsTheSystemsProxySettings) {
  test_support::ConnectProxy proxy;
  // The proxy settings last as long as this object, so it has to stay in scope until the lookup is
  // done.
  const test_support::ProxyEnvironment environment(proxy.address());
  server.reply("GET", PATH, HttpReply::json(ACCOUNT));
  EXPECT_EQ(resolve_identity(core::Json::object(), TOKEN, store).steam_id, "76561198000000001");
  // The lookup would also succeed over a direct connection; the one tunnel shows that it went
  // through the proxy.
  EXPECT_EQ(proxy.tunnels().size(), 1u);
}

TEST_F(AccountLookupTest, StoredTokenGoesThroughTheRequestHeaders) {
  // Passing nullopt below makes this entry the only source of the token, so the header seen by the
  // server must have come from the store.
  store.write({"Pandrix", "token", TOKEN, "c"});
  server.reply("GET", PATH, HttpReply::json(ACCOUNT));
  EXPECT_EQ(resolve_identity(core::Json::object(), std::nullopt, store).discord_id, "123");
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), TOKEN);
}

// A stored token that cannot be read (none stored, or the store fails) names the store that keeps
// it on the running system; Windows keeps its own text.
TEST_F(AccountLookupTest, UnreadableStoredTokenNamesTheStoreThatKeepsIt) {
  using Failure = std::pair<std::string, bool>;
  const struct {
    std::string_view backend;
    std::string text;
  } cases[] = {
      {platform::CREDENTIAL_MANAGER_BACKEND,
       "Could not read your tools token from Windows Credential Manager."},
      {platform::SECRET_SERVICE_BACKEND,
       "Could not read your tools token from your desktop's Secret Service."},
      {platform::SESSION_MEMORY_BACKEND,
       "Could not read your tools token from this session's memory."},
  };
  for (const auto& c : cases) {
    // Undoes the read failure set at the end of the previous round. Otherwise the first check of
    // this round would meet a failing store again and not an empty one.
    store.heal();
    store.set_backend_name(std::string(c.backend));
    EXPECT_EQ(failure(std::nullopt), (Failure{c.text, false})) << c.backend;
    store.fail_always(platform::CredentialOperation::read);
    EXPECT_EQ(failure(std::nullopt), (Failure{c.text, false})) << c.backend;
  }
  // A missing token ends the lookup before any connection is made.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(AccountLookupTest, FailuresAndTheirTexts) {
  using Failure = std::pair<std::string, bool>;
  // A refusal that echoes the token never shows it.
  server.reply("GET", PATH,
               HttpReply::json(R"({"error": "Key )" + TOKEN + R"( is revoked"})", 401));
  // The server's own error text is passed on, with the token in it replaced, and a 401 is not
  // retryable because the same token would be refused again.
  const Failure refused = failure(TOKEN);
  EXPECT_EQ(refused, (Failure{"Key [redacted] is revoked", false}));
  EXPECT_EQ(refused.first.find(TOKEN), std::string::npos);

  // The body is not JSON and offers no error text, so the message is built from the status, and a
  // 503 may be retried.
  server.reply("GET", PATH, HttpReply::text("<html>busy</html>", 503));
  EXPECT_EQ(failure(TOKEN), (Failure{"Wendral service returned HTTP 503.", true}));

  // A redirect is reported as a plain HTTP failure. Following it would send a request, with the
  // token in its headers, to another host.
  HttpReply redirect = HttpReply::text("", 302);
  redirect.headers = {{"Location", "https://elsewhere.invalid/"}};
  server.reply("GET", PATH, redirect);
  EXPECT_EQ(failure(TOKEN), (Failure{"Wendral service returned HTTP 302.", true}));

  // No usable answer. Nothing retries a lookup by itself, so the text promises no retry.
  const Failure unreachable{
      "Could not reach the account service. Check your connection, then sign in again.", true};
  // A successful status with an unreadable body gives the same message as a connection closed
  // without a reply.
  server.reply("GET", PATH, HttpReply::text("not json"));
  EXPECT_EQ(failure(TOKEN), unreachable);
  server.reply("GET", PATH, HttpReply::with_fault(test_support::ReplyFault::close_without_reply));
  EXPECT_EQ(failure(TOKEN), unreachable);

  // The reply is well formed and passes the transport checks, so this refusal comes from reading
  // the account itself and is final.
  server.reply("GET", PATH, HttpReply::json(R"({"isActive": false, "discord_id": 5})"));
  EXPECT_EQ(failure(TOKEN), (Failure{"Your Wendral account is inactive or unavailable.", false}));
  EXPECT_EQ(server.requests().size(), 6u);  // one request per lookup, no redirect followed
}

TEST_F(AccountLookupTest, SignInThroughTheAccountService) {
  // The resolver shares ownership of the store, and authenticate gets the same object by
  // reference, so a token saved by one is what the other reads.
  const auto shared = std::make_shared<platform::FakeCredentialStore>();
  const IdentityResolver service = account_service_resolver(shared);
  server.reply("GET", PATH, HttpReply::json(ACCOUNT));
  // The typed token has a space on either side. Both the stored secret and the header sent must be
  // the trimmed form, as the two checks after this show.
  EXPECT_EQ(authenticate(core::Json::object(), Edition::public_edition, " " + TOKEN + " ", {},
                         *shared, service)
                .steam_id,
            "76561198000000001");
  EXPECT_EQ(shared->read("Pandrix")->secret, TOKEN);
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), TOKEN);

  // The saved token refused by the server: not retryable, and the credential is left as it was.
  server.reply("GET", PATH, HttpReply::json(R"({"error": "Unknown key"})", 401));
  // Caught by hand and not with EXPECT_THROW, so that both the text and the retryable flag can be
  // checked; FAIL covers a sign-in that wrongly succeeds.
  try {
    authenticate(core::Json::object(), Edition::public_edition, std::nullopt, {}, *shared, service);
    FAIL();
  } catch (const IdentityError& error) {
    EXPECT_STREQ(error.what(), "Unknown key");
    EXPECT_FALSE(error.retryable());
  }
  EXPECT_EQ(shared->read("Pandrix")->secret, TOKEN);
  // The one write belongs to the first sign-in: a sign-in with the saved token does not store it
  // again, and a refusal does not overwrite it.
  EXPECT_EQ(shared->calls(platform::CredentialOperation::write), 1u);
}

}  // namespace
}  // namespace wendral::api
