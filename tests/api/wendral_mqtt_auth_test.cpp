#include "api/wendral_mqtt_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "core/clock.h"

namespace wendral::api {
namespace {

const PlayerIdentity IDENTITY{"42", "76561198000000001", std::nullopt, {}, {}};
const std::string HEX(64, 'a');
const std::string USERNAME = "c2_76561198000000001_" + HEX;
const std::string PASSWORD(40, 'p');
constexpr double T = 1'800'000'000.0;  // the server's Date

core::Json reply(double expires_in = 90, int refresh_after = 30) {
  return core::Json{
      {"mqtt_username", USERNAME},     {"mqtt", PASSWORD}, {"host", BROKER_HOST},
      {"port", BROKER_PORT},           {"tls", true},      {"expires_at", T + expires_in},
      {"refresh_after", refresh_after}};
}

const LeaseTimes TIMES{T, 1000.0, 1000.4};

struct Failure {
  std::string message;
  bool retryable;
  bool operator==(const Failure&) const = default;
};

Failure failure(const core::Json& record, const LeaseTimes& times = TIMES) {
  try {
    parse_credentials(record, IDENTITY, times);
  } catch (const CredentialError& error) {
    return {error.what(), error.retryable()};
  }
  return {"", false};
}

core::Json with(const char* key, core::Json value) {
  core::Json record = reply();
  record[key] = std::move(value);
  return record;
}

TEST(ParseCredentials, WorkedExample) {
  MqttCredentials lease = parse_credentials(reply(), IDENTITY, TIMES);
  EXPECT_EQ(lease.deadline, 1090.0);
  EXPECT_EQ(lease.refresh_at, 1030.0);
  EXPECT_EQ(lease.username, USERNAME);
  EXPECT_EQ(lease.password, PASSWORD);
  EXPECT_EQ(lease.expires_at, T + 90);
  EXPECT_EQ(lease.host, BROKER_HOST);
  EXPECT_EQ(lease.port, 8885);
  EXPECT_EQ(lease.transport(), (core::Json{{"host", BROKER_HOST}, {"port", 8885}, {"tls", true}}));

  lease = parse_credentials(reply(122), IDENTITY, TIMES);
  EXPECT_EQ(lease.deadline, 1120.0);  // cut to 120 s from the start
  EXPECT_EQ(lease.refresh_at, 1030.0);
  lease = parse_credentials(reply(45, 60), IDENTITY, TIMES);
  EXPECT_EQ(lease.deadline, 1045.0);
  EXPECT_EQ(lease.refresh_at, 1044.0);
  lease = parse_credentials(reply(2, 5), IDENTITY, {T, 1000.0, 1000.9});
  EXPECT_EQ(lease.refresh_at, 1001.0);
}

TEST(ParseCredentials, RefusalsInOrder) {
  const Failure invalid{"The messaging service returned invalid access data.", true};
  const Failure not_yours{"Messaging access does not match your linked account.", false};
  const Failure endpoint{"The messaging service returned an unexpected secure endpoint.", true};
  const Failure bad_lease{"The messaging service returned an invalid access lease.", true};
  const Failure expired{"The messaging service returned an expired or invalid access lease.", true};
  const Failure in_transit{"Messaging access expired before it reached the phone.", true};

  core::Json everything_broken = with("mqtt_username", "c2_76561198000000002_" + HEX);
  everything_broken["mqtt"] = "short";
  everything_broken["expires_at"] = true;
  std::string upper_host(BROKER_HOST);
  upper_host[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_host[0])));
  core::Json no_name = reply();
  no_name.erase("mqtt_username");
  core::Json no_tls = reply();
  no_tls.erase("tls");

  const struct {
    core::Json record;
    Failure expected;
  } cases[] = {
      {core::Json::array(), invalid},
      {everything_broken, not_yours},
      {no_name, not_yours},
      {with("mqtt_username", "c2_76561198000000001_" + std::string(64, 'A')), not_yours},
      {with("mqtt_username", "c2_76561198000000001_" + std::string(63, 'a')), not_yours},
      {with("port", 8885.0), endpoint},
      {with("port", "8885"), endpoint},
      {with("tls", "true"), endpoint},
      {no_tls, endpoint},
      {with("host", upper_host), endpoint},
      {with("mqtt", std::string(31, 'p')), invalid},
      {with("mqtt", std::string(257, 'p')), invalid},
      {with("mqtt", std::string(39, 'p') + " "), invalid},
      {with("mqtt", std::string(39, 'p') + "\u00e9"), invalid},
      {with("mqtt", std::string(32, '!')), {"", false}},
      {with("mqtt", std::string(256, '~')), {"", false}},
      {with("refresh_after", 4), bad_lease},
      {with("refresh_after", 61), bad_lease},
      {with("refresh_after", 30.0), bad_lease},
      {with("refresh_after", true), bad_lease},
      {with("expires_at", true), bad_lease},
      {with("expires_at", "1800000090"), bad_lease},
      {with("expires_at", T), expired},
      {with("expires_at", T + 122.5), expired},
      {reply(2, 5), {"", false}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure(c.record), c.expected) << core::to_json_text(c.record);
  EXPECT_EQ(failure(reply(2, 5), {T, 1000.0, 1001.2}), in_transit);
  EXPECT_EQ(failure(reply(), {T, 1000.0, 999.0}), bad_lease);  // received before started
}

TEST(MqttCredentialsValue, TextFormHidesThePasswordAndLoginsCompare) {
  const MqttCredentials lease = parse_credentials(reply(), IDENTITY, TIMES);
  EXPECT_EQ(lease.to_string().find(PASSWORD), std::string::npos);
  EXPECT_NE(lease.to_string().find(USERNAME), std::string::npos);
  MqttCredentials later = lease;
  later.deadline += 60;
  EXPECT_TRUE(lease.same_login(later));
  EXPECT_NE(lease, later);
  later.password = std::string(40, 'q');
  EXPECT_FALSE(lease.same_login(later));
  EXPECT_FALSE(username_matches(USERNAME, std::nullopt));
  EXPECT_FALSE(username_matches(5, IDENTITY));
}

TEST(CredentialErrorValue, RetryDelayIsClamped) {
  EXPECT_EQ(CredentialError("x", Retryable::yes, 0).retry_after(), 5);
  EXPECT_EQ(CredentialError("x", Retryable::yes, 300).retry_after(), 60);
  EXPECT_EQ(CredentialError("x").retry_after(), 15);
  EXPECT_TRUE(CredentialError("x").retryable());
  EXPECT_FALSE(CredentialError("x", Retryable::no).retryable());
}

class LeaseTest : public ::testing::Test {
 protected:
  core::FakeClock clock{1'700'000'000.0, 1000.0};
  CredentialLease lease{clock};
  MqttCredentials credentials() const {
    return parse_credentials(reply(), IDENTITY,
                             {T, clock.monotonic_seconds(), clock.monotonic_seconds()});
  }
};

TEST_F(LeaseTest, OneRenewalAtATimeAndRefreshPoint) {
  EXPECT_FALSE(lease.valid());
  EXPECT_TRUE(lease.begin());
  EXPECT_FALSE(lease.begin());  // a second begin before accept or fail
  EXPECT_TRUE(lease.accept(credentials()));
  EXPECT_TRUE(lease.valid());
  EXPECT_FALSE(lease.begin(1029.9));
  EXPECT_TRUE(lease.begin(1030.0));
  EXPECT_FALSE(lease.valid(1090.0));
}

TEST_F(LeaseTest, RetryableFailureKeepsTheLeaseUntilItsOwnDeadline) {
  lease.begin();
  lease.accept(credentials());
  lease.begin(1030.0);
  clock.advance(30);
  lease.fail(CredentialError("busy", Retryable::yes, 20));
  EXPECT_TRUE(lease.current);
  EXPECT_TRUE(lease.valid());
  EXPECT_FALSE(lease.begin(1049.9));
  EXPECT_TRUE(lease.begin(1050.0));
  lease.fail(std::runtime_error("anything else"));  // no retry fields: retryable, 15 s
  EXPECT_FALSE(lease.blocked);
  EXPECT_EQ(lease.retry_at, 1045.0);
}

TEST_F(LeaseTest, RefusalDropsTheLeaseAndWaitsAMinute) {
  lease.begin();
  lease.accept(credentials());
  lease.fail(CredentialError("Messaging access was rejected. Sign in again.", Retryable::no));
  EXPECT_FALSE(lease.current);
  EXPECT_FALSE(lease.valid());
  EXPECT_TRUE(lease.blocked);
  EXPECT_FALSE(lease.begin(1059.9));
  EXPECT_TRUE(lease.begin(1060.0));  // blocked does not stop a later renewal
  EXPECT_FALSE(lease.valid());
  EXPECT_TRUE(lease.accept(credentials()));
  EXPECT_TRUE(lease.valid());
}

TEST_F(LeaseTest, LateOrMissingLeaseGoesThroughFail) {
  lease.begin();
  lease.accept(credentials());
  const MqttCredentials held = *lease.current;
  lease.begin(1030.0);
  const MqttCredentials late = credentials();
  clock.advance(90);
  EXPECT_FALSE(lease.accept(late));
  EXPECT_EQ(lease.current, held);  // the previous lease stays
  EXPECT_FALSE(lease.auth_running);
  EXPECT_EQ(lease.retry_at, clock.monotonic_seconds() + 15);
  EXPECT_FALSE(lease.accept(std::nullopt));
}

}  // namespace
}  // namespace wendral::api
