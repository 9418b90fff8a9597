/*
 * Checks that the feature switches agree with the build profile at compile time, and that an
 * inactive admin object refuses each operation at run time, even when constructed with true.
 */
#include "core/wendral_edition.h"

#include <gtest/gtest.h>

#include "core/inactive_admin.h"
#include "core/release_features.h"

namespace wendral::core {
namespace {

TEST(Edition, TheSwitchesFollowTheBuildProfile) {
  static_assert(release_features::STEERING_ASSIST_ENABLED == wendral_edition::STAFF_ENABLED);
  static_assert(!release_features::RACING_ENABLED);
  static_assert(release_features::CASINO_ENABLED);
  EXPECT_EQ(wendral_edition::UPDATE_SUFFIX, wendral_edition::STAFF_ENABLED ? "-admin" : "");
}

TEST(InactiveAdmin, EveryOperationDoesNothingInAnyOrder) {
  struct Host {
  } host;
  InactiveAdmin admin(host, true);
  EXPECT_FALSE(admin.enabled);
  EXPECT_FALSE(admin.visible);
  // The second round shows that close and stop leave no state behind that would change a later
  // answer.
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(admin.close());
    EXPECT_FALSE(admin.show(nullptr, 400, 800));
    EXPECT_FALSE(admin.poll());
    EXPECT_FALSE(admin.back());
    EXPECT_FALSE(admin.hide());
    EXPECT_FALSE(admin.stop(1, "x"));
  }
}

}  // namespace
}  // namespace wendral::core
