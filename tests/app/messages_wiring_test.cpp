// The host's wiring of the messages app: one app for the "messages" and "contacts" pages with the
// launcher's page reset, the unread badge's inbox, the map's and the Waypoints' share, the shared
// locations a message carries, and a new messaging service and a fresh app for another account.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/host_fixture.h"
#include "gps/gps_controller.h"
#include "gps/gps_screen.h"
#include "messaging/messages_app.h"
#include "messaging/phone_history.h"
#include "messaging/phone_messages.h"

namespace wendral::app {
namespace {

using core::Json;

class MessagesWiringTest : public TrackedHostFixture {
 protected:
  void SetUp() override {
    TrackedHostFixture::SetUp();
    ZorazarOptions options = offline_options();
    options.enable_messaging = true;
    options.enable_phone_boot = false;
    start(std::move(options));
  }
  messaging::MessagesApp& app() { return *host->phone_app_handles().messages; }
};

TEST_F(MessagesWiringTest, OneAppServesBothPagesWithTheLaunchersReset) {
  Zorazar& z = *host;
  ASSERT_NE(z.phone_app_handles().messages, nullptr);
  ASSERT_TRUE(z.open_phone_app("messages"));
  EXPECT_TRUE(app().visible());
  EXPECT_EQ(app().page(), "inbox");
  app().navigate("thread", "4000001111");
  EXPECT_EQ(z.phone_app(), "messages");
  ASSERT_TRUE(z.open_phone_app("contacts"));  // a page of the other app goes to its root
  EXPECT_EQ(app().page(), "contacts");
  EXPECT_EQ(app().peer(), std::nullopt);
  app().navigate("details", "4000001111");
  ASSERT_TRUE(z.open_phone_app("messages"));
  EXPECT_EQ(app().page(), "inbox");
  // Navigating to a page of the other app switches the launcher app and keeps the page.
  app().navigate("details", "4000001111");
  EXPECT_EQ(z.phone_app(), "contacts");
  EXPECT_EQ(app().page(), "details");
  EXPECT_EQ(z.phone_back(), tk::Flow::stop);  // the app's back: no return conversation
  EXPECT_EQ(app().page(), "contacts");
  // The unread badge's inbox.
  app().navigate("contact", "4000001111");
  EXPECT_TRUE(z.open_message_inbox());
  EXPECT_EQ(z.phone_app(), "messages");
  EXPECT_EQ(app().page(), "inbox");
  ASSERT_TRUE(z.open_phone_app("home"));
  EXPECT_FALSE(app().visible());
}

TEST_F(MessagesWiringTest, MapAndWaypointSharesOpenTheSharePage) {
  Zorazar& z = *host;
  EXPECT_EQ(z.begin_map_share(1200.5, -300.0, "Camp", "tent"), true);
  EXPECT_EQ(z.phone_app(), "contacts");
  EXPECT_EQ(app().page(), "share");
  EXPECT_EQ(app().pending_pin(), (std::pair{1200.5, -300.0}));
  EXPECT_EQ(z.begin_map_share(2e7, 0.0, "", "dot"), false);
  // The map's menu shares only from the unfolded map page.
  ASSERT_TRUE(z.open_phone_app("maps"));
  EXPECT_FALSE(z.share_map_point(map::WorldPoint{520000, 500000}));
  z.set_full_mode_for_test(true);
  z.render();
  EXPECT_TRUE(z.share_map_point(map::WorldPoint{520000, 500000}));
  EXPECT_EQ(app().page(), "share");
  EXPECT_EQ(app().pending_pin(), (std::pair{520000.0, 500000.0}));
}

TEST_F(MessagesWiringTest, SharedLocationsRouteAndSave) {
  Zorazar& z = *host;
  EXPECT_FALSE(z.route_shared_location(Json{{"location_x", "north"}}));
  EXPECT_FALSE(z.route_shared_location(Json::array({1, 2})));
  EXPECT_TRUE(z.route_shared_location(Json{{"location_x", 520000.5}, {"location_y", 500000}}));
  EXPECT_EQ(z.phone_app(), "maps");
  ASSERT_NE(z.gps()->state().destination, nullptr);
  EXPECT_EQ(z.gps()->state().destination->id, "map-waypoint");

  struct Case {
    Json message;
    std::string name;
  };
  for (const Case& c : {Case{"Shared waypoint:   Camp    one ", "Camp one"},
                        Case{"Shared location \u00b7 B4", "Shared location"},
                        Case{"Shared waypoint: " + std::string(61, 'x'), "Shared location"},
                        Case{Json(5), "Shared location"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(z.save_shared_location(Json{{"location_x", 10.0},
                                            {"location_y", 20.0},
                                            {"message", c.message},
                                            {"location_icon", "tent"}}));
    EXPECT_EQ(z.phone_app(), "navigation");
    EXPECT_EQ(z.navigation_screen()->page(), "edit");
    EXPECT_EQ(z.navigation_screen()->name().get(), c.name);
    EXPECT_EQ(z.navigation_screen()->icon().get(), "tent");
  }
  EXPECT_FALSE(z.save_shared_location(Json{{"location_x", 1e8}, {"location_y", 0}}));
}

TEST_F(MessagesWiringTest, AnotherAccountGetsANewServiceAndAFreshApp) {
  Zorazar& z = *host;
  z.put_identity_event({z.identity_generation(), account, std::nullopt});
  z.poll_identity();
  messaging::MessagingService* first = z.messaging();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->identity(), account);
  ASSERT_TRUE(z.open_phone_app("messages"));
  app().navigate("thread", "4000001111");
  // The same account again keeps the service and the page.
  z.put_identity_event({z.identity_generation(), account, std::nullopt});
  z.poll_identity();
  EXPECT_EQ(z.messaging(), first);
  EXPECT_EQ(app().page(), "thread");

  api::PlayerIdentity other;
  other.discord_id = "2";
  other.steam_id = "76561197960265730";
  api::PlayerRecord player;
  player.phone_on = true;
  api::PlayerMap players = z.players();
  players.insert_or_replace(other.steam_id, player);
  z.set_players(players);  // the other account's phone is on too
  z.put_identity_event({z.identity_generation(), other, std::nullopt});
  z.poll_identity();
  ASSERT_NE(z.messaging(), nullptr);
  EXPECT_EQ(z.messaging()->identity(), other);
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_EQ(app().page(), "inbox");
  EXPECT_EQ(app().peer(), std::nullopt);
  EXPECT_FALSE(app().visible());
}

TEST_F(MessagesWiringTest, TheHomeTileCarriesTheUnreadCount) {
  Zorazar& z = *host;
  {
    messaging::MessageStore store(api::history_path(STEAM), "0000000001");
    store.save(messaging::new_message("4000001111", "0000000001", "hi"));
  }
  z.put_identity_event({z.identity_generation(), account, std::nullopt});
  z.poll_identity();
  ASSERT_TRUE(wait_for([&] { return z.messaging()->view().unread == 1; }));
  ASSERT_TRUE(z.open_phone_app("home"));
  bool badge = false;
  for (const tk::ItemId item : z.canvas().find_withtag("all")) {
    if (z.canvas().type(item) == "text" && z.canvas().itemcget(item, "-text").to_string() == "1")
      badge = true;
  }
  EXPECT_TRUE(badge);
}

}  // namespace
}  // namespace wendral::app
