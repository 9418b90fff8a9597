// The steering assists, the browser and the radio inside a real host (offline): the steering
// switch follows the edition, the browser page opens the unfolded phone, and the radio strip
// opens the radio on its controls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "app/zorazar.h"
#include "apps/browser_app.h"
#include "apps/garnavel_fm_app.h"
#include "core/release_features.h"
#include "platform/window_styles.h"
#include "support/test_paths.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

using core::Json;

class SteeringWiringTest : public testing::TkTest {
 protected:
  void SetUp() override {
    dir = test_support::per_test_path("wendral-steering-wiring");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    cv::imwrite((dir / "map.png").string(), cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(60, 90, 40)));
    std::ofstream(dir / "config.json") << R"({
      "map_image": "map.png", "map_rotation_degrees": 0,
      "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                      "left": 0, "right": 1000000, "top": 750000, "bottom": 0},
      "browser": {"links": [{"name": "Rules", "url": "https://example.com/rules"}]}})";
    std::ofstream(dir / "window_state.json")
        << R"({"show_usage_guide": false, "radio_station": "night"})";
    ZorazarOptions options;
    options.auto_connect = false;
    options.enable_hotkeys = false;
    options.enable_phone_boot = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    options.animate_transitions = false;
    options.program_dir = dir;
    options.window_path = ".host";
    options.display_probe = [](platform::WindowHandle) { return std::optional<Displays>(); };
    host = std::make_unique<Zorazar>(interp, std::move(options));
    host->place_window({0, 0, 280, 500});
    // A tracked player whose phone is on: the phone shows its pages.
    api::PlayerRecord me;
    me.x = 9600;
    me.y = 9600;
    me.phone_on = true;
    api::PlayerMap players;
    players.insert_or_replace("1", me);
    host->set_players(std::move(players));
    host->set_tracked_id("1");
    interp.update();
  }
  void TearDown() override {
    save_screen();
    host.reset();
    testing::TkTest::TearDown();
    test_support::remove_test_folder(dir);
  }

  std::filesystem::path dir;
  std::unique_ptr<Zorazar> host;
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
  EXPECT_TRUE(radio->failure_shown());  // no page engine in this build
  save_screen("radio");
  // The browser needs the unfolded phone: opening it starts the unfold.
  ASSERT_TRUE(host->open_phone_app("browser"));
  EXPECT_EQ(host->phone_app(), "browser");
  EXPECT_TRUE(host->full_mode() || host->map_opening());
}

}  // namespace
}  // namespace wendral::app
