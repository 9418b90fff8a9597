// A race payment (buying an attempt) killed at each step: the restarted journal still holds it
// pending, blocks another payment, and a retry sends the saved body under the saved key, which
// the race service settles once.
#include <gtest/gtest.h>

#include "api/http_test_route.h"
#include "bank/bank_client.h"
#include "core/build_hosts.h"
#include "platform/credential_store.h"
#include "races/race_client.h"
#include "races/race_history.h"
#include "support/journal_crash.h"

namespace wendral::races {
namespace {

using core::Json;
using test_support::KillPoint;

const std::string STEAM_ID = "76561198000000001";
const std::string BUY_ATTEMPT = "/" + std::string(32, 'a') + "/attempts";
const Json BUY_BODY = {{"server", "server1"}, {"buy_in", 25}};

api::PlayerIdentity player() {
  api::PlayerIdentity identity;
  identity.discord_id = "123";
  identity.steam_id = STEAM_ID;
  return identity;
}

// The race service and the account check on one loopback port, and a stored token.
class RaceAccess {
 public:
  RaceAccess(int port, const std::filesystem::path& ca_file) {
    api::test_route::route_to_loopback(std::string(core::build_hosts::API_HOST), port,
                                       ca_file.string());
    credentials.write({"Pandrix", "token", "GRNV_race_token", ""});
  }
  ~RaceAccess() { api::test_route::clear_loopback_routes(); }
  RaceAccess(const RaceAccess&) = delete;
  RaceAccess& operator=(const RaceAccess&) = delete;

  bank::BankAccess access() {
    return bank::BankAccess{Json::object(), api::credential_store_reader(credentials)};
  }

  platform::FakeCredentialStore credentials;
};

// One send of a saved row and its outcome, as the races worker does it.
std::string send_saved(const RaceHistory& history, const RaceAction& row,
                       const bank::BankAccess& access) {
  try {
    return history.result(
        player(), row,
        request(access, player(), row.path, RaceCall{core::parse_json(row.body), row.key, "open"}));
  } catch (const api::WendralError& error) {
    return history.result(player(), row, std::nullopt, &error);
  }
}

TEST(RaceActionCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  RaceAccess race(child.port(), child.ca_file());
  const RaceHistory history(child.folder() / "races.sqlite3", child.store_options());
  const RaceAction row = history.prepare(player(), BUY_ATTEMPT, BUY_BODY);
  child.reach(KillPoint::committed);
  send_saved(history, row, race.access());
}

class RaceActionCrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  test_support::CrashBench bench;
  RaceAccess race{bench.server().port(), bench.ca_file()};
  RaceHistory history{bench.folder() / "races.sqlite3"};
};

TEST_P(RaceActionCrashTest, RecoveredPaymentSettlesOnce) {
  bench.link_account(STEAM_ID);
  bench.settle("/api/v2/wendral/races" + BUY_ATTEMPT, [](const test_support::RecordedRequest&) {
    return test_support::HttpReply::json(R"({"attempt_id": ")" + std::string(32, 'b') + R"("})");
  });
  EXPECT_EQ(bench.kill_child("RaceActionCrash.Child", GetParam()), test_support::killed_by_sigkill);
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);

  const std::optional<RaceAction> saved = history.pending(player());
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->path, BUY_ATTEMPT);
  // Another payment waits; the same request again is the saved row itself.
  EXPECT_THROW(history.prepare(player(), "", Json{{"name", "other"}}), RaceError);
  EXPECT_EQ(history.prepare(player(), BUY_ATTEMPT, BUY_BODY), *saved);

  EXPECT_EQ(send_saved(history, *saved, race.access()), DONE_STATE);
  EXPECT_FALSE(history.pending(player()).has_value());
  bench.expect_settled_once(saved->key, saved->body);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, RaceActionCrashTest,
                         ::testing::Values(KillPoint::committed, KillPoint::sending,
                                           KillPoint::settled, KillPoint::replied),
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::races
