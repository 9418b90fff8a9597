/*
 * Requests MQTT credentials from a loopback HTTPS server and checks both sides of the exchange:
 * the headers sent, and the lease or error that comes back. SetUp points the service host at the
 * server and stores a token, so a test only has to choose the reply. A successful lease is read
 * through request(), while refusals go through outcome(), which turns the thrown error into a
 * value to compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/http_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "api/zone_client.h"
#include "core/app_info.h"
#include "core/build_hosts.h"
#include "core/iso_time.h"
#include "core/wendral_edition.h"
#include "platform/credential_store.h"
#include "support/connect_proxy.h"
#include "support/https_server.h"

namespace wendral::api {
namespace {

using test_support::HttpReply;

const PlayerIdentity IDENTITY{"42", "76561198000000001", std::nullopt, {}, {}};
const std::string TOKEN = "GRNV_abc123";
const std::string PATH(CREDENTIALS_PATH);
// The server's clock in epoch seconds. The Date header and expires_at both start from it, so the
// default lease ends at 1,800,000,090, 90 seconds after the reply's own date.
constexpr double DATE = 1'800'000'000.0;

std::string lease_body(double expires_in = 90) {
  return core::to_json_text(
      core::Json{{"mqtt_username", "c2_76561198000000001_" + std::string(64, 'f')},
                 {"mqtt", std::string(40, 'p')},
                 {"host", BROKER_HOST},
                 {"port", BROKER_PORT},
                 {"tls", true},
                 {"expires_at", DATE + expires_in},
                 {"refresh_after", 30}});
}

// An empty `date` leaves the Date header out altogether, which is how a reply without a server
// time is made.
HttpReply lease_reply(std::string body = lease_body(),
                      std::string date = core::format_http_date(DATE)) {
  HttpReply reply = HttpReply::json(std::move(body));
  if (!date.empty()) reply.headers.push_back({"Date", std::move(date)});
  return reply;
}

// What a request came to. The default value stands for success, so comparing with Outcome{}
// asserts that nothing was thrown.
struct Outcome {
  std::string message;
  bool retryable = false;
  int retry_after = 0;
  bool operator==(const Outcome&) const = default;
};

class MqttLeaseRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    test_route::route_to_loopback(route.host, route.port, route.ca_file);
    store.write({"Pandrix", "token", TOKEN, "c"});
  }
  // The route is set through free functions rather than held by the fixture, so it has to be
  // cleared before the server it names goes away.
  void TearDown() override { test_route::clear_loopback_routes(); }

  MqttCredentials request() {
    return mqtt_credentials(core::Json::object(), IDENTITY, credential_store_reader(store));
  }
  // Queues the reply before making the request. Only CredentialError is turned into an Outcome;
  // any other exception escapes and fails the test.
  Outcome outcome(HttpReply reply) {
    server.reply("POST", PATH, std::move(reply));
    try {
      request();
    } catch (const CredentialError& error) {
      return {error.what(), error.retryable(), error.retry_after()};
    }
    return {};
  }

  test_support::HttpsServer server;
  platform::FakeCredentialStore store;
};

TEST_F(MqttLeaseRequestTest, PostsTheFiveHeadersAndReturnsACheckedLease) {
  server.reply("POST", PATH, lease_reply());
  const MqttCredentials lease = request();
  EXPECT_EQ(lease.password, std::string(40, 'p'));
  EXPECT_GT(lease.deadline, lease.refresh_at);
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.header("x-api-key"), TOKEN);
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Cache-Control"), "no-store");
  EXPECT_EQ(sent.header("X-Wendral-MQTT-Protocol"), "2");
  EXPECT_EQ(sent.header("X-Wendral-App"),
            std::string(core::app_info::APP_VERSION) +
                (core::wendral_edition::STAFF_ENABLED ? " staff" : " public"));
  EXPECT_FALSE(sent.header("Authorization"));
  EXPECT_FALSE(sent.header("Cookie"));
}

TEST_F(MqttLeaseRequestTest, IgnoresTheProxyOfTheEnvironment) {
  test_support::ConnectProxy proxy;
  const test_support::ProxyEnvironment environment(proxy.address());
  server.reply("POST", PATH, lease_reply());
  EXPECT_EQ(request().password, std::string(40, 'p'));
  EXPECT_EQ(server.requests().size(), 1u);
  // The two checks above could also hold for a request tunnelled through the proxy; only the empty
  // tunnel list shows that it was bypassed.
  EXPECT_TRUE(proxy.tunnels().empty());
}

TEST_F(MqttLeaseRequestTest, StatusRefusals) {
  // Not retryable, yet the error still carries the default delay of 15 seconds.
  const Outcome rejected{"Messaging access was rejected. Sign in again.", false, 15};
  EXPECT_EQ(outcome(HttpReply::json("{}", 401)), rejected);
  EXPECT_EQ(outcome(HttpReply::json("{}", 403)), rejected);
  const std::string unavailable = "Messaging access is temporarily unavailable. Retrying shortly.";
  // A redirect counts as an outage and is not followed.
  HttpReply redirect = HttpReply::text("", 302);
  redirect.headers = {{"Location", "https://elsewhere.invalid/"}};
  EXPECT_EQ(outcome(redirect), (Outcome{unavailable, true, 15}));
  // Whole seconds are clamped to 5 through 60: "3" gives 5 and "600" gives 60. "9999" is still
  // read and clamped, but the five digits of "10000" are not, so it falls back to 15, as do a
  // fraction, a sign, an HTTP date and a missing header.
  const struct {
    std::optional<std::string> header;
    int seconds;
  } cases[] = {{"0", 5},          {"3", 5},     {"45", 45},
               {"600", 60},       {"9999", 60}, {"10000", 15},
               {"1.5", 15},       {"-5", 15},   {core::format_http_date(DATE), 15},
               {std::nullopt, 15}};
  for (const auto& c : cases) {
    HttpReply busy = HttpReply::text("busy", 503);
    if (c.header) busy.headers = {{"Retry-After", *c.header}};
    EXPECT_EQ(outcome(busy), (Outcome{unavailable, true, c.seconds}))
        << c.header.value_or("<none>");
  }
}

TEST_F(MqttLeaseRequestTest, BodyCapDateAndJson) {
  const std::string body = lease_body();
  // Trailing spaces are valid JSON whitespace, so the padding changes only the size: this body is
  // exactly at the cap, and one more space exceeds it.
  const std::string exact = body + std::string(MAX_RESPONSE - body.size(), ' ');
  EXPECT_EQ(outcome(lease_reply(exact)), Outcome{});
  EXPECT_EQ(outcome(lease_reply(exact + " ")),
            (Outcome{"The messaging service returned invalid access data.", true, 15}));
  const Outcome renewal{"Could not renew messaging access. Retrying shortly.", true, 15};
  EXPECT_EQ(outcome(lease_reply(body, "")), renewal);
  // The date lacks its closing GMT and is refused like a missing one.
  EXPECT_EQ(outcome(lease_reply(body, "Thu, 17 Dec 2026 18:15:51")), renewal);
  EXPECT_EQ(outcome(lease_reply("not json")), renewal);
  // This parses but is not an object, so it gets the invalid-data message instead of the renewal
  // one given for unparsable text.
  EXPECT_EQ(outcome(lease_reply("[1, 2]")),
            (Outcome{"The messaging service returned invalid access data.", true, 15}));
  // Kept for last: without the stored token even a good reply ends in the renewal error.
  store.remove("Pandrix");
  EXPECT_EQ(outcome(lease_reply()), renewal);
}

}  // namespace
}  // namespace wendral::api
