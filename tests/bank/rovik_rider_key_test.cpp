// Riders choose ride IDs, so a ride is its ID and its rider: two riders' rides under one ID are two
// rides, in the driver's journal and in the coordinator's look-up alike, and a copy that another
// rider's packet made under that ID never stands in for either.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bank/bank_test_support.h"
#include "bank/fake_ride_link.h"
#include "bank/rovik_payment_flow.h"
#include "bank/rovik_payment_history.h"
#include "core/clock.h"
#include "support/temp_dir.h"

namespace wendral::bank {
namespace {

using core::Json;

const std::string DRIVER = "76561198000000009";
const std::string RIDER_A = testing::STEAM_ID;
const std::string RIDER_B = "76561198000000003";
const std::string STRANGER = "76561198000000004";
const std::string RIDE_ID = "ride-9";

// The ride RIDE_ID of `rider` with this phone's account as its driver.
Json ride(const std::string& rider) {
  return Json{{"id", RIDE_ID},
              {"offer", 1},
              {"rider", address(Json(rider))},
              {"driver", address(Json(DRIVER))},
              {"fare", {{"total", 100}}}};
}

Json receipt(const std::string& rider, const std::string& rovik_id) {
  return Json{{"rovik_id", rovik_id},
              {"status", "reserved"},
              {"amount", 100},
              {"rider_steam_id", rider},
              {"driver_steam_id", DRIVER}};
}

std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const PaymentError& error) {
    return error.what();
  }
  return "";
}

class RideRiderKey : public ::testing::Test {
 protected:
  // The hand-over of `rider`'s reservation `rovik_id` of RIDE_ID as the driver accepts it.
  store::Row handed(const std::string& rider, const std::string& rovik_id) {
    return journal->handoff(driver, ride(rider), receipt(rider, rovik_id));
  }
  // The copy that `rider`'s payment packet alone makes of RIDE_ID.
  store::Row copied(const std::string& rider, const std::string& rovik_id) {
    return journal->handoff_packet(driver, ride(rider), receipt(rider, rovik_id),
                                   ride(rider).dump());
  }
  store::Row stored(std::int64_t local_id) {
    for (store::Row& row : journal->records(driver))
      if (row.get<std::int64_t>("local_id") == local_id) return row;
    ADD_FAILURE() << "row " << local_id << " not stored";
    return {};
  }

  test_support::TempDir dir{"ride-rider-key"};
  core::FakeClock clock;
  BankLedger bank{dir / "profile" / "banking.sqlite3", LedgerOptions{&clock}};
  std::shared_ptr<PaymentLedger> journal = std::make_shared<PaymentLedger>(bank);
  api::PlayerIdentity driver = testing::identity("456", DRIVER);
};

TEST_F(RideRiderKey, TheHandOverOfEachRidersRideIsThatRidesOwnRow) {
  const store::Row a = handed(RIDER_A, "rv_a");
  const store::Row b = handed(RIDER_B, "rv_b");
  EXPECT_NE(b.get<std::int64_t>("local_id"), a.get<std::int64_t>("local_id"));
  EXPECT_EQ(b.get<std::string>("rider_steam_id"), RIDER_B);
  EXPECT_EQ(b.get<std::string>("rovik_id"), "rv_b");
  EXPECT_FALSE(is_packet_row(b));
  // Each rider's ride keeps its own reservation: a repeat returns its row, another one conflicts.
  EXPECT_EQ(handed(RIDER_A, "rv_a"), a);
  EXPECT_EQ(handed(RIDER_B, "rv_b"), b);
  EXPECT_EQ(refusal([&] { handed(RIDER_A, "rv_c"); }),
            "Conflicting reservation reference. Contact staff.");
  EXPECT_EQ(journal->records(driver).size(), 2u);
}

// A copy a stranger's packet made under the ride's ID and reservation before the driver accepted:
// the real rider's hand-over becomes a row of its own, and the copy stays a copy.
TEST_F(RideRiderKey, AnotherRidersCopyIsNeverAdoptedAsTheRidesRow) {
  const store::Row copy = copied(STRANGER, "rv_a");
  const store::Row own = handed(RIDER_A, "rv_a");
  EXPECT_NE(own.get<std::int64_t>("local_id"), copy.get<std::int64_t>("local_id"));
  EXPECT_EQ(own.get<std::string>("rider_steam_id"), RIDER_A);
  EXPECT_FALSE(is_packet_row(own));
  const store::Row still = stored(copy.get<std::int64_t>("local_id"));
  EXPECT_TRUE(is_packet_row(still));
  EXPECT_EQ(still.get<std::string>("rider_steam_id"), STRANGER);

  // The ride's own rider's copy of this reservation is the one a hand-over adopts.
  const store::Row mine = copied(RIDER_B, "rv_b");
  const store::Row adopted = handed(RIDER_B, "rv_b");
  EXPECT_EQ(adopted.get<std::int64_t>("local_id"), mine.get<std::int64_t>("local_id"));
  EXPECT_FALSE(is_packet_row(adopted));
}

TEST_F(RideRiderKey, TheCoordinatorFindsEachRidersRowOfARideId) {
  const std::int64_t a = handed(RIDER_A, "rv_a").get<std::int64_t>("local_id");
  const std::int64_t b = handed(RIDER_B, "rv_b").get<std::int64_t>("local_id");
  copied(STRANGER, "rv_s");
  testing::FakeRide phone;
  phone.clock = &clock;
  phone.own = address(Json(DRIVER));
  RidePayments payments(phone, RidePaymentsOptions{journal, &clock, PaymentGateway{}});
  payments.start(driver);
  ASSERT_EQ(payments.rows().size(), 3u);
  const struct {
    std::string rider;
    std::optional<std::int64_t> local_id;
  } cases[] = {{RIDER_A, a}, {RIDER_B, b}, {STRANGER, std::nullopt}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.rider);
    const auto found = payments.row(RIDE_ID, address(Json(entry.rider)));
    EXPECT_EQ(found ? std::optional(found->get<std::int64_t>("local_id")) : std::nullopt,
              entry.local_id);
    const auto by_ride = payments.ride_row(ride(entry.rider));
    EXPECT_EQ(by_ride ? std::optional(by_ride->get<std::int64_t>("local_id")) : std::nullopt,
              entry.local_id);
  }
  EXPECT_FALSE(payments.row(RIDE_ID, ""));
}

}  // namespace
}  // namespace wendral::bank
