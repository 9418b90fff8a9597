// The support tools inside a real host (offline): the updater is built and closed with the host,
// the settings model carries the support repairs controller and the updater view.
#include <gtest/gtest.h>

#include "app/host_fixture.h"
#include "support/support_repair_ui.h"

namespace wendral::app {
namespace {

class SupportWiringTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    start_without_desktop(MAP_CONFIG, R"({"show_usage_guide": false})");
    interp.update();
  }
};

TEST_F(SupportWiringTest, UpdaterAndRepairsLiveWithTheHost) {
  ASSERT_NE(host->updater(), nullptr);
  EXPECT_EQ(host->updater()->state(), "idle");
  ASSERT_NE(host->overlay_settings(), nullptr);
  auto* repairs =
      dynamic_cast<support::SupportRepairs*>(&host->overlay_settings()->support_repairs());
  ASSERT_NE(repairs, nullptr);
  // Offline: no messaging account, so the ticks start no check.
  for (int i = 0; i < 3; ++i) host->poll();
  EXPECT_FALSE(repairs->busy());
  host->close();
  EXPECT_TRUE(host->updater()->closed());
  EXPECT_FALSE(host->updater()->check(true));
}

}  // namespace
}  // namespace wendral::app
