// The host's races entry: built in every edition but held off while racing is switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/zorazar.h"
#include "core/os_calls.h"
#include "core/release_features.h"
#include "platform/scoped_environment.h"
#include "races/races_app.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

class RacesWiringTest : public testing::TkTest {
 protected:
  void SetUp() override {
    environment.set(core::os::HOME_VARIABLE, (dir.path() / "home").string());
    cv::imwrite((dir.path() / "map.png").string(), cv::Mat(200, 200, CV_8UC3, {60, 90, 40}));
    std::ofstream(dir.path() / "config.json") << R"({"map_image": "map.png",
      "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                      "left": 0, "right": 1000000, "top": 1000000, "bottom": 0},
      "live_feed": {"server": "server1"}})";
    ZorazarOptions options;
    options.auto_connect = false;
    options.animate_transitions = false;
    options.program_dir = dir.path();
    options.window_path = ".host";
    options.clock = &clock;
    options.display_probe = [](long) { return std::optional<Displays>(); };
    host = std::make_unique<Zorazar>(interp, std::move(options));
  }
  void TearDown() override {
    save_screen();
    host.reset();
    testing::TkTest::TearDown();
  }

  test_support::TempDir dir{"races-wiring"};
  platform::testing::ScopedEnvironment environment;
  core::FakeClock clock;
  std::unique_ptr<Zorazar> host;
};

TEST_F(RacesWiringTest, TheRacesAppIsBuiltButNeverAvailable) {
  static_assert(!core::release_features::RACING_ENABLED);
  auto* races = dynamic_cast<races::RacesApp*>(host->apps().app_for("races"));
  ASSERT_NE(races, nullptr);
  api::PlayerIdentity account;
  account.discord_id = "1";
  account.steam_id = "76561197960265729";
  races->set_identity(account);
  EXPECT_FALSE(races->available());
  EXPECT_FALSE(races->refresh());
  EXPECT_FALSE(host->open_phone_app("races"));
  EXPECT_FALSE(races->poll());
  races->draw_overlay();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / ".gvl-wendral" / "phones" /
                                       account.steam_id / "races.sqlite3"));
}

}  // namespace
}  // namespace wendral::app
