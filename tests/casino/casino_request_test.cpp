/*
 * Checks request(), the client's single call to the casino: which routes it lets out, which
 * headers and body it sends, how it sorts replies into results and errors, and when it refuses a
 * POST. Replies are scripted on a CasinoServer first, then the call is made through its access(),
 * and the recorded traffic is inspected. The casino_requests() list holds casino calls alone,
 * while server.requests() also counts the account checks made before a POST.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "casino/casino_client.h"
#include "casino_test_support.h"
#include "support/connect_proxy.h"

namespace wendral::casino {
namespace {

using test_support::HttpReply;
using namespace testing;

// Turns the outcome into one comparable string. Other exception types pass through and fail the
// test, and the bracketed text stands for a call that returned normally.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const CasinoError& error) {
    return error.what();
  }
  return "(no CasinoError)";
}

TEST(CasinoRequest, SendsOnlyWhitelistedRoutes) {
  CasinoServer casino;
  // Table numbers run up to three digits without a leading zero: 999 passes, while 1000, 0, 01 and
  // -0 do not. A trailing slash, a capital letter or a query string also makes a route unknown.
  const struct {
    std::string route;
    bool known;
  } cases[] = {
      {"tables/blackjack-999/actions", true},  {"slots/loot", true},
      {"slots/loot/spins", true},              {"account/withdraw", true},
      {"roulette/tables/roulette-7/bets", true}, {"tables/blackjack-1000", false},
      {"tables/blackjack-0", false},           {"tables/blackjack-01", false},
      {"tables/blackjack--0", false},          {"tables/blackjack-1/", false},
      {"Tables", false},                       {"roulette/tables/roulette-1/actions", false},
      {"slots/other/spins", false},            {"account?x=1", false},
  };
  for (const auto& entry : cases) {
    // Refused routes get a scripted reply too, so a refusal can't be blamed on the server having
    // no answer.
    casino.casino("GET", entry.route, HttpReply::json("{}"));
    const std::string outcome =
        error_text([&] { request(casino.access(), "GET", entry.route); });
    EXPECT_EQ(outcome == "(no CasinoError)", entry.known) << entry.route << ": " << outcome;
    if (!entry.known) {
      EXPECT_EQ(outcome, "Unknown casino request.") << entry.route;
    }
  }
  EXPECT_EQ(casino.server.requests().size(), 5U);  // only the known routes reached any server
}

TEST(CasinoRequest, IgnoresTheProxyOfTheEnvironment) {
  CasinoServer casino;
  test_support::ConnectProxy proxy;
  // The guard must be a named object: a temporary would be destroyed before the request is made.
  const test_support::ProxyEnvironment environment(proxy.address());
  casino.casino("GET", "tables", HttpReply::json("{}"));
  request(casino.access(), "GET", "tables");
  EXPECT_EQ(casino.server.requests().size(), 1U);
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST(CasinoRequest, HeadersFollowMethodAndRoute) {
  CasinoServer casino;
  const auto player = identity();
  for (const auto route : {"tables", "tables/blackjack-1", "slots/bunker/spins", "account/deposit"}) {
    casino.casino("GET", route, HttpReply::json("{}"));
    casino.casino("POST", route, HttpReply::json("{}"));
  }
  // The order of these calls matters, since the checks below find each one by its index in sent.
  request(casino.access(), "GET", "tables");
  request(casino.access(), "GET", "tables/blackjack-1");
  request(casino.access(), "POST", "tables", {"{}", "key-1", &player});
  // The trailing 1 is the paytable version, which comes out as the header value "1". The deposit
  // leaves it out and sends no such header.
  request(casino.access(), "POST", "slots/bunker/spins", {R"({"amount": 10})", "key-2", &player, 1});
  request(casino.access(), "POST", "account/deposit", {"{}", "key-3", &player});
  request(casino.access(), "GET", "slots/bunker/spins");
  const auto sent = casino.casino_requests();
  ASSERT_EQ(sent.size(), 6U);
  EXPECT_EQ(sent[0].header("X-Casino-Table-Tiers"), "1");
  EXPECT_EQ(sent[0].header("x-api-key"), TOKEN);
  EXPECT_FALSE(sent[1].header("X-Casino-Table-Tiers"));
  EXPECT_FALSE(sent[2].header("X-Casino-Table-Tiers"));
  EXPECT_EQ(sent[2].header("Idempotency-Key"), "key-1");
  EXPECT_EQ(sent[3].header("X-Casino-Paytable-Version"), "1");
  EXPECT_EQ(sent[3].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[3].body, R"({"amount": 10})");
  EXPECT_FALSE(sent[4].header("X-Casino-Paytable-Version"));
  EXPECT_EQ(sent[4].header("Idempotency-Key"), "key-3");
  EXPECT_FALSE(sent[5].header("X-Casino-Paytable-Version"));
  EXPECT_FALSE(sent[5].header("Content-Type"));
  // Every POST was preceded by its own account check.
  EXPECT_EQ(casino.server.requests().size(), 9U);
}

TEST(CasinoRequest, StatusesAndBodies) {
  CasinoServer casino;
  // The rows pin the order of checks: readable JSON first, then an object, then the status. So a
  // 500 with "<html>" is reported as unreadable and a 500 with "[]" as invalid. Statuses 409 and
  // 503 are handed back to the caller instead of thrown.
  const struct {
    int status;
    std::string body;
    std::string error;  // empty: returned
  } cases[] = {
      {409, R"({"error": "busy"})", ""},
      {503, R"({})", ""},
      {500, R"({"error": "boom"})", "Casino unavailable. Retry the saved request."},
      {302, R"({"location": "x"})", "Casino unavailable. Retry the saved request."},
      {200, "", "Casino reply could not be read. Retry the saved request."},
      {500, "<html>", "Casino reply could not be read. Retry the saved request."},
      {200, "[1, 2]", "Casino returned an invalid reply."},
      {500, "[]", "Casino returned an invalid reply."},
  };
  for (const auto& entry : cases) {
    casino.casino("GET", "account", HttpReply::text(entry.body, entry.status));
    if (entry.error.empty()) {
      const CasinoReply reply = request(casino.access(), "GET", "account");
      EXPECT_EQ(reply.status, entry.status);
      EXPECT_EQ(reply.data, core::parse_json(entry.body));
    } else {
      EXPECT_EQ(error_text([&] { request(casino.access(), "GET", "account"); }), entry.error)
          << entry.status << " " << entry.body;
    }
  }
}

TEST(CasinoRequest, PostNeedsTheVerifiedAccount) {
  CasinoServer casino;
  casino.casino("POST", "account/deposit", HttpReply::json("{}"));
  // Without a player the call stops before any traffic, even the account check.
  EXPECT_EQ(error_text([&] {
              request(casino.access(), "POST", "account/deposit", {"{}", "k", nullptr});
            }),
            "Sign in before a casino action.");
  EXPECT_TRUE(casino.server.requests().empty());

  // A player other than the signed-in account fails at the check, so the deposit itself never
  // reaches the casino.
  const auto other = identity(OTHER_STEAM_ID);
  EXPECT_EQ(error_text([&] {
              request(casino.access(), "POST", "account/deposit", {"{}", "k", &other});
            }),
            "Could not reach the casino. Retry the saved request if one was sent.");
  EXPECT_TRUE(casino.casino_requests().empty());

  // With the stored entry gone a GET fails as well, although it names no player.
  casino.store.remove("Pandrix");
  EXPECT_EQ(error_text([&] { request(casino.access(), "GET", "account"); }),
            "Could not reach the casino. Retry the saved request if one was sent.");
}

TEST(CasinoRequest, EchoedTokenIsRedacted) {
  CasinoServer casino;
  // The token is placed inside a longer text, as a member name and twice in a row, so replacing
  // only whole values or only the first match would fail.
  casino.casino("GET", "account",
                HttpReply::json(R"({"note": "key GRNV_casino_token seen", "GRNV_casino_token": )"
                                R"([1, "GRNV_casino_tokenGRNV_casino_token"], "n": NaN})"));
  const CasinoReply reply = request(casino.access(), "GET", "account");
  EXPECT_EQ(reply.data["note"], "key [redacted] seen");
  EXPECT_EQ(reply.data["[redacted]"][1], "[redacted][redacted]");
  // NaN never equals itself, so it needs isnan rather than a comparison.
  EXPECT_TRUE(std::isnan(reply.data["n"].get<double>()));
}

}  // namespace
}  // namespace wendral::casino
