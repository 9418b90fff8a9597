/*
 * Checks the store of discovered destinations: how names are normalised, when a load reads the
 * file again, and how failures surface. Two objects on one file act as separate writers, and the
 * count of reads tells a cached answer from a fresh one.
 */
#include "shop/taxi_discoveries.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "shop_fixture.h"
#include "store/store_error.h"
#include "support/temp_dir.h"

namespace wendral::shop {
namespace {

using testing::account;

TEST(TaxiDiscoveries, Normalized) {
  EXPECT_EQ(normalized("  Old_Town\t hill "), "old town hill");
  EXPECT_EQ(normalized("old  town HILL"), normalized("old_town_hill"));
  // Case folding turns ß into ss, which plain lowercasing would not.
  EXPECT_EQ(normalized("Straße"), "strasse");
}

TEST(TaxiDiscoveries, CachesUntilTheFileChangesAndSeesOtherWriters) {
  test_support::TempDir dir("wendral-discoveries");
  const auto file = dir / "nested" / "taxi-discoveries.sqlite3";
  TaxiDiscoveries mine(file);
  TaxiDiscoveries other(file);
  const api::PlayerIdentity a = account();
  const api::PlayerIdentity b = account("76561197960265730", "222");

  EXPECT_TRUE(mine.load(std::nullopt).empty());
  EXPECT_TRUE(mine.load(a).empty());
  EXPECT_FALSE(std::filesystem::exists(file)) << "loading creates nothing";

  other.discover(a, "Secret_Cove");
  other.discover(a, "Secret_Cove");
  other.discover(b, "Bunker");
  EXPECT_EQ(mine.load(a), (std::set<std::string>{"Secret_Cove"}));
  // The loaded set is changed here to show that the cache does not see it.
  std::set<std::string> changed = mine.load(a);
  changed.insert("mine");
  EXPECT_EQ(mine.load(a), (std::set<std::string>{"Secret_Cove"}));
  EXPECT_EQ(mine.reads(), 1) << "unchanged file: no second read";

  EXPECT_EQ(mine.load(b), (std::set<std::string>{"Bunker"})) << "each account its own rows";
  mine.load(a);
  // Reads 2 and 3 come from loading b and then a again: one entry is kept, so b's rows replaced
  // a's. The load before the file existed was not counted.
  EXPECT_EQ(mine.reads(), 3) << "one cache entry";

  mine.discover(a, "Lagoon");
  EXPECT_EQ(mine.load(a), (std::set<std::string>{"Lagoon", "Secret_Cove"}));
}

TEST(TaxiDiscoveries, FailuresPassThrough) {
  test_support::TempDir dir("wendral-discoveries");
  const auto file = dir / "taxi-discoveries.sqlite3";
  test_support::write_text_file(file, "this is no database, just text padded out to a page");
  TaxiDiscoveries broken(file);
  EXPECT_THROW(broken.load(account()), store::StoreError);
  EXPECT_THROW(broken.discover(account(), "x"), store::StoreError);
  TaxiDiscoveries by_account;
  EXPECT_THROW(by_account.load(account("123")), core::ValueError);
}

}  // namespace
}  // namespace wendral::shop
