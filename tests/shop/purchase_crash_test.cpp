// A taxi booking killed at each step of its run: the restarted journal shows the row, a retry
// repeats the saved target under the saved key, and the server settles it once.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json_text.h"
#include "shop/purchase_history.h"
#include "shop/taxi_client.h"
#include "shop_fixture.h"
#include "support/journal_crash.h"

namespace wendral::shop {
namespace {

using test_support::KillPoint;

const std::string BUY_TAXI_PATH = "/api/v2/wendral/buytaxi";

std::string booking_body(const std::string& target) {
  return core::to_json_text(core::Json{{"locationName", target}});
}

PurchaseCoordinator coordinator(const std::filesystem::path& folder, const core::Clock& clock,
                                store::OpenOptions open = {}) {
  return PurchaseCoordinator({.path = folder / "purchases.sqlite3", .clock = &clock, .open = open});
}

TEST(PurchaseCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  const core::FakeClock clock;
  coordinator(child.folder(), clock, child.store_options())
      .run<TaxiReceipt>(testing::account(), BUY_TAXI, "Old_Town", [&](const std::string& key) {
        return parse_receipt(core::parse_json(child.post(BUY_TAXI_PATH, booking_body("Old_Town"), key).body));
      });
}

class PurchaseCrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  test_support::CrashBench bench;
  core::FakeClock clock;
  PurchaseCoordinator journal = coordinator(bench.folder(), clock);
  api::PlayerIdentity player = testing::account();
};

TEST_P(PurchaseCrashTest, RecoveredRowIsRetriedWithItsKeyAndSettledOnce) {
  bench.settle(BUY_TAXI_PATH, [](const test_support::RecordedRequest&) {
    return test_support::HttpReply::json(R"({"success": true, "status": "Teleported"})");
  });
  EXPECT_EQ(bench.kill_child("PurchaseCrash.Child", GetParam()), test_support::killed_by_sigkill);

  const std::optional<PurchaseRow> saved = journal.pending(player, BUY_TAXI);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->state, "pending");
  EXPECT_EQ(saved->target, "Old_Town");
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);
  // Until the row is settled or cleared, a new booking is refused without sending.
  EXPECT_THROW(journal.run<TaxiReceipt>(player, BUY_TAXI, "Harbor",
                                        [](const std::string&) -> TaxiReceipt { std::abort(); }),
               PurchaseError);

  clock.advance(60);
  const TaxiReceipt retried = journal.run<TaxiReceipt>(
      player, BUY_TAXI, saved->target,
      [&](const std::string& key) {
        return parse_receipt(core::parse_json(
            test_support::post_json(bench.server().port(), bench.ca_file(), BUY_TAXI_PATH,
                                    booking_body(saved->target), key)
                .body));
      },
      saved->key);
  EXPECT_EQ(retried.transaction_key, saved->key);
  EXPECT_FALSE(journal.pending(player).has_value());
  EXPECT_EQ(testing::journal_row(bench.folder() / "purchases.sqlite3", saved->key)
                ->get<std::string>("state"),
            "response");
  bench.expect_settled_once(saved->key, booking_body("Old_Town"));
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PurchaseCrashTest,
                         ::testing::Values(KillPoint::committed, KillPoint::sending,
                                           KillPoint::settled, KillPoint::replied),
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::shop
