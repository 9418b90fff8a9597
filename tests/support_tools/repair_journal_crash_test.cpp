// A repair result killed at each step of its report: the restarted journal still lists it as
// unreported, the next check reports the same saved result for the same offer, and the service
// records that offer's result once.
#include <gtest/gtest.h>

#include "api/http_test_route.h"
#include "bank/bank_client.h"
#include "core/build_hosts.h"
#include "core/json_text.h"
#include "platform/credential_store.h"
#include "support/journal_crash.h"
#include "support/repair_client.h"

namespace wendral::support {
namespace {

using core::Json;
using test_support::KillPoint;

const std::string STEAM_ID = "76561198000000001";
const std::string CRASH_OFFER = "0123456789abcdef0123456789abcdef";
const std::string CRASH_INSTALLATION = "fedcba9876543210fedcba9876543210";
const std::string REPAIRS_PATH = "/api/v2/wendral/support/repairs";
const std::string RESULT = "Casino receipt repaired.";

api::PlayerIdentity player() {
  api::PlayerIdentity identity;
  identity.discord_id = "123";
  identity.steam_id = STEAM_ID;
  return identity;
}

// The service, the account check and a stored token, in whichever process reports.
class ServiceAccess {
 public:
  ServiceAccess(int port, const std::filesystem::path& ca_file) {
    for (const auto host : {core::build_hosts::API_HOST, core::build_hosts::SERVICE_HOST})
      api::test_route::route_to_loopback(std::string(host), port, ca_file.string());
    credentials.write({"Pandrix", "token", "GRNV_support_token", ""});
  }
  ~ServiceAccess() { api::test_route::clear_loopback_routes(); }
  ServiceAccess(const ServiceAccess&) = delete;
  ServiceAccess& operator=(const ServiceAccess&) = delete;

  bank::BankAccess access() {
    return bank::BankAccess{Json::object(), api::credential_store_reader(credentials)};
  }

  platform::FakeCredentialStore credentials;
};

// The repairs check's first step: every unreported result is posted, then marked reported.
// `reported` runs between the reply and the mark.
void report_unreported(
    const RepairJournal& journal, const bank::BankAccess& access,
    const std::function<void()>& reported = [] {}) {
  for (const UnreportedEntry& entry : journal.unreported(STEAM_ID)) {
    request(access, player(), CRASH_INSTALLATION, entry.id,
            entry.state == "declined" ? "decline" : entry.state, entry.result);
    reported();
    journal.reported(STEAM_ID, entry.id);
  }
}

TEST(RepairReportCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  ServiceAccess service(child.port(), child.ca_file());
  const RepairJournal journal(child.folder() / "repair-history.sqlite3");
  journal.save(STEAM_ID, CRASH_OFFER, "completed", RESULT);
  child.reach(KillPoint::committed);
  report_unreported(journal, service.access(), [&] { child.reach(KillPoint::replied); });
}

class RepairReportCrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  test_support::CrashBench bench;
  ServiceAccess service{bench.server().port(), bench.ca_file()};
  RepairJournal journal{bench.folder() / "repair-history.sqlite3"};
};

TEST_P(RepairReportCrashTest, RecoveredResultIsRecordedOnce) {
  bench.link_account(STEAM_ID);
  // A report settles under its offer: the service keeps one result per offer.
  bench.settle(
      REPAIRS_PATH + "/" + CRASH_OFFER,
      [](const test_support::RecordedRequest&) {
        return test_support::HttpReply::json(R"({"state": "completed"})");
      },
      [](const test_support::RecordedRequest& request) {
        return request.path.substr(request.path.rfind('/') + 1);
      });
  EXPECT_EQ(bench.kill_child("RepairReportCrash.Child", GetParam()),
            test_support::killed_by_sigkill);
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);

  EXPECT_EQ(journal.state(STEAM_ID, CRASH_OFFER), (JournalEntry{"completed", RESULT}));
  EXPECT_EQ(journal.unreported(STEAM_ID),
            (std::vector<UnreportedEntry>{{CRASH_OFFER, "completed", RESULT}}));

  report_unreported(journal, service.access());
  EXPECT_TRUE(journal.unreported(STEAM_ID).empty());
  // Reported results are not sent again.
  report_unreported(journal, service.access());
  bench.expect_settled_once(
      CRASH_OFFER,
      core::to_json_text(Json{{"decision", "completed"}, {"result", RESULT}}, core::COMPACT_JSON));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, RepairReportCrashTest,
                         ::testing::Values(KillPoint::committed, KillPoint::sending,
                                           KillPoint::settled, KillPoint::replied),
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::support
