// The host's wiring of the GPS and the Waypoints page: the page in the app table, the map menu's
// pin, the overlay in the render, the HUD values, the unit setter and the zone overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/host_fixture.h"
#include "map/waypoints.h"

namespace wendral::app {
namespace {

class GpsWiringTest : public TrackedHostFixture {
 protected:
  void SetUp() override {
    TrackedHostFixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(start(offline_options()));
    ASSERT_TRUE(host->open_phone_app("maps"));  // the phone starts on the launcher
  }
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
