// The host's wiring of the GPS and the Waypoints page: the page in the app table, the map menu's
// pin, the overlay in the render, the HUD values, the unit setter and the zone overlay.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "app/zorazar.h"
#include "core/os_calls.h"
#include "map/waypoints.h"
#include "platform/scoped_environment.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

using core::Json;

// A 2000 x 2000 map of a world 1,000,000 units wide.
const Json CONFIG = Json::parse(R"({
  "map_image": "map.png",
  "map_rotation_degrees": 0,
  "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                  "left": 0, "right": 1000000, "top": 1000000, "bottom": 0},
  "live_feed": {"server": "server1"}
})");

class GpsWiringTest : public testing::TkTest {
 protected:
  void SetUp() override {
    environment.set(core::os::HOME_VARIABLE, (dir.path() / "home").string());
    cv::imwrite((dir.path() / "map.png").string(), cv::Mat(2000, 2000, CV_8UC3, {60, 90, 40}));
    std::ofstream(dir.path() / "config.json") << CONFIG.dump();
    ZorazarOptions options;
    options.auto_connect = false;
    options.animate_transitions = false;
    options.program_dir = dir.path();
    options.window_path = ".host";
    options.clock = &clock;
    options.display_probe = [](long) { return std::optional<Displays>(); };
    host = std::make_unique<Zorazar>(interp, std::move(options));
    host->place_window(Rect{0, 0, 600, 620});
    ASSERT_TRUE(wait_for([&] { return host->source_image() != nullptr; }));
    api::PlayerRecord player;
    player.x = 500000;
    player.y = 500000;
    player.phone_on = true;
    api::PlayerMap players;
    players.insert_or_replace("76561197960265729", player);
    host->set_players(players);
    host->set_tracked_id("76561197960265729");
    account.discord_id = "1";
    account.steam_id = "76561197960265729";
    host->gps()->set_identity(account);
    ASSERT_TRUE(host->open_phone_app("maps"));  // the phone starts on the launcher
  }
  void TearDown() override {
    save_screen();
    host.reset();
    testing::TkTest::TearDown();
  }
  template <class Pred>
  bool wait_for(Pred done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  test_support::TempDir dir{"gps-wiring"};
  platform::testing::ScopedEnvironment environment;
  core::FakeClock clock;
  api::PlayerIdentity account;
  std::unique_ptr<Zorazar> host;
};

TEST_F(GpsWiringTest, WaypointsPageOpensTogglesAndReloads) {
  Zorazar& z = *host;
  ASSERT_NE(z.navigation_screen(), nullptr);
  EXPECT_EQ(z.navigation_screen()->visible(), false);
  // Saved behind the GPS's back: opening the page reloads.
  map::WaypointStore().save(account, "Harbour", 400000, 400000);
  EXPECT_TRUE(z.gps()->state().destinations.empty());
  EXPECT_EQ(z.open_navigation(true), true);
  EXPECT_EQ(z.phone_app(), "navigation");
  EXPECT_EQ(z.gps()->state().destinations.size(), 1u);
  EXPECT_TRUE(z.navigation_screen()->visible());
  EXPECT_EQ(z.navigation_screen()->labels(), std::vector<std::string>{"Harbour"});
  // The GPS key again returns to the map; Back on the list too.
  EXPECT_EQ(z.open_navigation(true), true);
  EXPECT_EQ(z.phone_app(), "maps");
  EXPECT_FALSE(z.navigation_screen()->visible());
  z.open_navigation(false);
  z.phone_back();
  EXPECT_EQ(z.phone_app(), "maps");
  // The GPS popup never opens on this host: the key's action is the page.
  EXPECT_EQ(z.gps()->toggle_popup(), tk::Flow::stop);
  EXPECT_EQ(z.phone_app(), "navigation");
  EXPECT_FALSE(z.gps()->popup().has_value());
}

TEST_F(GpsWiringTest, MapPinOverlayHudAndUnits) {
  Zorazar& z = *host;
  z.set_full_mode_for_test(true);
  z.render();
  EXPECT_TRUE(z.navigate_to_point(map::WorldPoint{520000, 500000}));
  const gps::DestinationPtr pin = z.gps()->state().destination;
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->id, "map-waypoint");
  z.render();
  EXPECT_FALSE(z.canvas().find_withtag("gps").empty());
  // The overlay lies over the map and under the player markers.
  const std::vector<tk::ItemId> order = z.canvas().find_withtag("all");
  const auto first = [&](const char* tag) {
    const std::vector<tk::ItemId> tagged = z.canvas().find_withtag(tag);
    return std::find(order.begin(), order.end(), tagged.front()) - order.begin();
  };
  EXPECT_LT(first("map"), first("gps"));
  EXPECT_LT(first("gps"), first("player"));
  const overlay::HudValues hud = z.hud_values();
  EXPECT_EQ(hud.gps_destination, pin->label);
  EXPECT_EQ(hud.gps_message, z.gps()->message().get());
  EXPECT_NE(hud.gps_message.find(" km "), std::string::npos) << hud.gps_message;
  z.set_display_units("mi", std::nullopt);
  EXPECT_NE(z.gps()->message().get().find(" mi "), std::string::npos) << z.gps()->message().get();
  // "Save waypoint..." opens the editor at the point.
  EXPECT_TRUE(z.save_map_point(map::WorldPoint{510000, 490000}));
  EXPECT_EQ(z.phone_app(), "navigation");
  EXPECT_EQ(z.navigation_screen()->page(), "edit");
}

TEST_F(GpsWiringTest, NewZonesRepaintTheMap) {
  Zorazar& z = *host;
  z.render();
  const int builds = z.viewport_builds();
  api::Destination zone;
  zone.id = "z";
  zone.label = "Zone";
  zone.x = 500000;
  zone.y = 500000;
  zone.region = "Safe";
  zone.shape_type = "CIRCLE";
  zone.radius = 20000;
  z.gps()->events()->push({gps::EventKind::zones, 0, std::vector<api::Destination>{zone}});
  ASSERT_TRUE(wait_for([&] { return z.viewport_builds() > builds; }));
  EXPECT_EQ(z.gps()->state().zones_revision, 1u);
}

}  // namespace
}  // namespace wendral::app
