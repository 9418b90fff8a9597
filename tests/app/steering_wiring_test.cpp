// The steering assists, the browser and the radio inside a real host (offline): the steering
// switch follows the edition, the browser page opens the unfolded phone, and the radio strip
// opens the radio on its controls.
#include <gtest/gtest.h>

#include "app/host_fixture.h"
#include "apps/browser_app.h"
#include "apps/garnavel_fm_app.h"
#include "core/release_features.h"

namespace wendral::app {
namespace {

class SteeringWiringTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    core::Json config = MAP_CONFIG;
    config["browser"] =
        core::Json::parse(R"({"links": [{"name": "Rules", "url": "https://example.com/rules"}]})");
    start_without_desktop(config, R"({"show_usage_guide": false, "radio_station": "night"})");
    host->place_window({0, 0, 280, 500});
    track_player("1", 9600, 9600);
    interp.update();
  }
};

TEST_F(SteeringWiringTest, TheSwitchFollowsTheEditionAndAnOfflineHostNeverArms) {
  host->set_phone_app("maps");
  // An offline host builds both assists switched off: every start is refused.
  EXPECT_FALSE(host->toggle_boat_steering());
  EXPECT_FALSE(host->steering_active());
  EXPECT_EQ(host->hud_values().steering_status, "");
  if (core::release_features::STEERING_ASSIST_ENABLED) {
    EXPECT_EQ(host->hud_values().notice, "Steering assist is unavailable");
  }
  host->handle_hotkey("boat_steering");
  EXPECT_FALSE(host->steering_active());
}

TEST_F(SteeringWiringTest, BrowserAndRadioPagesOpen) {
  ASSERT_TRUE(host->open_phone_app("garnavel_fm"));
  interp.update();
  apps::GarnavelFmApp* radio = host->phone_app_handles().radio;
  ASSERT_NE(radio, nullptr);
  EXPECT_EQ(radio->station_code(), "night");
  EXPECT_TRUE(radio->failure_shown());  // no wendral-web lies beside the test program
  save_screen("radio");
  // The browser needs the unfolded phone: opening it starts the unfold.
  ASSERT_TRUE(host->open_phone_app("browser"));
  EXPECT_EQ(host->phone_app(), "browser");
  EXPECT_TRUE(host->full_mode() || host->map_opening());
}

}  // namespace
}  // namespace wendral::app
