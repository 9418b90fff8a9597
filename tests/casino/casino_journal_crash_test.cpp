// A casino action killed at each step: the restarted journal still holds it pending, a replay
// sends the saved bytes under the saved key, and the casino settles that key once.
#include <gtest/gtest.h>

#include "api/http_test_route.h"
#include "casino/casino_client.h"
#include "casino_test_support.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "platform/credential_store.h"
#include "support/journal_crash.h"

namespace wendral::casino {
namespace {

using test_support::KillPoint;
using namespace testing;

const std::string ROUTE = "account/withdraw";
const core::Json WITHDRAWAL = {{"amount", 500}};

// The casino and the account check on one loopback port, and a stored token: as the casino
// tests set them up, in whichever process runs the journal.
class CasinoAccess {
 public:
  CasinoAccess(int port, const std::filesystem::path& ca_file) {
    for (const auto host : {core::build_hosts::API_HOST, core::build_hosts::SERVICE_HOST})
      api::test_route::route_to_loopback(std::string(host), port, ca_file.string());
    credentials.write({"Pandrix", "token", TOKEN, ""});
  }
  ~CasinoAccess() { api::test_route::clear_loopback_routes(); }
  CasinoAccess(const CasinoAccess&) = delete;
  CasinoAccess& operator=(const CasinoAccess&) = delete;

  bank::BankAccess access() {
    return bank::BankAccess{core::Json::object(), api::credential_store_reader(credentials)};
  }

  platform::FakeCredentialStore credentials;
};

std::filesystem::path actions_file(const std::filesystem::path& folder) {
  return folder / std::string(ACTIONS_FILE);
}

TEST(CasinoActionCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  CasinoAccess casino(child.port(), child.ca_file());
  const core::FakeClock clock;
  // The journal sends by itself: its store's first step after the reply is where `replied`
  // ends the process.
  const Actions actions(actions_file(child.folder()), child.store_options(), clock);
  const ActionRow row = actions.prepare(identity(), ROUTE, WITHDRAWAL);
  child.reach(KillPoint::committed);
  actions.run(identity(), row.key, casino.access());
}

class CasinoActionCrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  test_support::CrashBench bench;
  CasinoAccess casino{bench.server().port(), bench.ca_file()};
  core::FakeClock clock;
  Actions actions{actions_file(bench.folder()), {}, clock};
  api::PlayerIdentity player = identity();
};

TEST_P(CasinoActionCrashTest, RecoveredActionSettlesOnce) {
  bench.server().reply("GET", ACCOUNT_PATH, test_support::HttpReply::json(account_reply()));
  bench.settle(CASINO_PATH + ROUTE, [](const test_support::RecordedRequest&) {
    return test_support::HttpReply::json(
        R"({"transfer": {"direction": "withdraw", "amount": 500,)"
        R"( "transfer_id": "tr_0123456789abcdef", "status": "completed"}})");
  });
  EXPECT_EQ(bench.kill_child("CasinoActionCrash.Child", GetParam()),
            test_support::killed_by_sigkill);
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);

  const std::vector<ActionRow> pending = actions.records(player);
  ASSERT_EQ(pending.size(), 1U);
  const ActionRow saved = pending[0];
  EXPECT_EQ(saved.state, "pending");
  EXPECT_EQ(saved.route, ROUTE);
  EXPECT_EQ(saved.body, R"({"amount": 500})");

  const CasinoReply replayed = actions.run(player, saved.key, casino.access());
  EXPECT_EQ(replayed.status, 200);
  EXPECT_EQ(replayed.data["transfer"]["status"], "completed");
  EXPECT_TRUE(actions.records(player).empty());
  // A done row answers from the journal.
  EXPECT_EQ(actions.run(player, saved.key, casino.access()).data, replayed.data);
  bench.expect_settled_once(saved.key, saved.body);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CasinoActionCrashTest,
                         ::testing::Values(KillPoint::committed, KillPoint::sending,
                                           KillPoint::settled, KillPoint::replied),
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::casino
