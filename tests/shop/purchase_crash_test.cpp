// A taxi booking killed at each step of its run: after a restart the app shows the row again,
// a new booking is refused without sending, and a retry repeats only the saved target under the
// saved key, which the server settles once.
#include <gtest/gtest.h>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "shop/purchase_history.h"
#include "shop/purchase_ui.h"
#include "shop/taxi_client.h"
#include "shop_fixture.h"
#include "support/journal_crash.h"

namespace wendral::shop {
namespace {

using test_support::KillPoint;
using testing::account;
using testing::token;

const std::string BUY_TAXI_PATH = "/api/v2/wendral/buytaxi";

PurchaseCoordinator coordinator(const std::filesystem::path& folder, const core::Clock& clock,
                                store::OpenOptions open = {}) {
  return PurchaseCoordinator({.path = folder / "purchases.sqlite3", .clock = &clock, .open = open});
}

// The API host sent to the loopback server, in whichever process books.
class ShopRoute {
 public:
  ShopRoute(int port, const std::filesystem::path& ca_file) {
    api::test_route::route_to_loopback(std::string(core::build_hosts::API_HOST), port,
                                       ca_file.string());
  }
  ~ShopRoute() { api::test_route::clear_loopback_routes(); }
  ShopRoute(const ShopRoute&) = delete;
  ShopRoute& operator=(const ShopRoute&) = delete;
};

// A booking as the taxi app makes it; `before_send` runs once the row is committed.
TaxiReceipt book(
    const PurchaseCoordinator& journal, const std::string& target,
    const std::optional<std::string>& retry_key = std::nullopt,
    const std::function<void()>& before_send = [] {}) {
  const Buyer<TaxiReceipt> buyer = [&](const core::Json& config, const std::string& name,
                                       const std::string& key) {
    before_send();
    return buy_taxi(config, token("gvl_secret"), name, key);
  };
  return execute_purchase<TaxiReceipt>(journal, account(), BUY_TAXI, target, buyer,
                                       core::Json::object(), retry_key);
}

TEST(PurchaseCrash, Child) {
  if (!test_support::in_crash_child()) GTEST_SKIP() << test_support::CHILD_ONLY;
  const test_support::CrashChild child;
  const ShopRoute route(child.port(), child.ca_file());
  const core::FakeClock clock;
  // The journal stores the reply by itself: its store's first step after the reply is where
  // `replied` ends the process.
  book(coordinator(child.folder(), clock, child.store_options()), "Old_Town", std::nullopt,
       [&] { child.reach(KillPoint::committed); });
}

class PurchaseCrashTest : public ::testing::TestWithParam<KillPoint> {
 protected:
  test_support::CrashBench bench;
  ShopRoute route{bench.server().port(), bench.ca_file()};
  core::FakeClock clock;
  PurchaseCoordinator journal = coordinator(bench.folder(), clock);
  api::PlayerIdentity player = account();
};

TEST_P(PurchaseCrashTest, RecoveredBookingIsRetriedWithItsKeyAndSettledOnce) {
  bench.settle(BUY_TAXI_PATH, [](const test_support::RecordedRequest&) {
    return test_support::HttpReply::json(R"({"ok":true})");
  });
  EXPECT_EQ(bench.kill_child("PurchaseCrash.Child", GetParam()), test_support::killed_by_sigkill);
  EXPECT_EQ(bench.posts().size(), GetParam() >= KillPoint::sending ? 1U : 0U);

  const auto recovered = recovered_receipt<TaxiReceipt>(journal, player, BUY_TAXI);
  ASSERT_TRUE(recovered.has_value());
  const std::string key = recovered->transaction_key;
  EXPECT_EQ(recovered->title, "Purchase not confirmed");
  EXPECT_EQ(recovered->message,
            "Your taxi result is unknown. Check the game first. Dismiss to book another taxi; this "
            "does not cancel or refund the original order. Retry original request uses the same "
            "purchase ID.\n\nReference: " +
                key);
  EXPECT_TRUE(recovered->pending);
  EXPECT_FALSE(recovered_receipt<TaxiReceipt>(journal, player, BUY_PACK).has_value());
  EXPECT_FALSE(recovered_receipt<TaxiReceipt>(journal, std::nullopt, BUY_TAXI).has_value());

  // Another booking is refused and names the saved one; nothing more is sent.
  const std::size_t sent = bench.posts().size();
  const TaxiReceipt refused = book(journal, "Harbor");
  EXPECT_EQ(refused.transaction_key, key);
  EXPECT_TRUE(refused.pending);
  EXPECT_EQ(bench.posts().size(), sent);

  clock.advance(2);
  const auto saved = journal.pending(player, BUY_TAXI);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->target, "Old_Town");
  const TaxiReceipt retried = book(journal, saved->target, saved->key);
  EXPECT_EQ(retried.title, "Request accepted");
  EXPECT_EQ(retried.transaction_key, key);
  EXPECT_FALSE(journal.pending(player).has_value());
  EXPECT_EQ(
      testing::journal_row(bench.folder() / "purchases.sqlite3", key)->get<std::string>("state"),
      "response");
  bench.expect_settled_once(key, R"({"locationName": "Old_Town"})");
}

INSTANTIATE_TEST_SUITE_P(KillPoints, PurchaseCrashTest,
                         ::testing::Values(KillPoint::committed, KillPoint::sending,
                                           KillPoint::settled, KillPoint::replied),
                         test_support::KillPointNames());

}  // namespace
}  // namespace wendral::shop
