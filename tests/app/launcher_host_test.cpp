// The launcher in a real host signed in over the loopback community server with the phone on:
// the home grid is the first page, its tiles open pages, Back steps between them, the wheel
// scrolls the grid, and the weather page follows the snapshots and the temperature unit.
#include <gtest/gtest.h>

#include "shop/taxis_app.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_fixture.h"

namespace wendral::app {
namespace {

using test_support::HttpReply;

class LauncherHostTest : public LauncherHostFixture {
 protected:
  // The text of the one item tagged `tag`, or "" when there is not exactly one.
  std::string text_of(std::string_view tag) const {
    const std::vector<tk::ItemId> found = items(tag);
    return found.size() == 1 ? canvas().itemcget(found[0], "-text").to_string() : "";
  }
  // Scrolls the home grid until the tile is on the screen, then clicks it.
  void scroll_to_and_click(std::string_view key) {
    for (int notch = 0; notch < 20; ++notch) {
      const std::optional<tk::BBox> box = canvas().bbox("launch_" + std::string(key));
      ASSERT_TRUE(box.has_value()) << key;
      const double shown = tk::winfo(interp, "height", canvas().path()).to_double();
      if (box->y2 <= view_top() + shown) break;
      wheel(false);
    }
    click_tile(key);
  }
};

TEST_F(LauncherHostTest, HomeFirstThenTilesAndBack) {
  Zorazar& z = start_signed_in();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_TRUE(shows_text("Garnavel Pro Fold"));
  EXPECT_TRUE(items("launch_premium_taxi").empty());  // Premier waits for its app
  EXPECT_EQ(z.launcher().home_size()->width, 218);    // the default folded screen
  screen("host_home_folded");

  click_tile("weather");
  EXPECT_EQ(z.phone_app(), "weather");
  EXPECT_TRUE(items("launch_maps").empty());  // opening a page cleared the grid
  EXPECT_TRUE(shows_text("70.3\u00b0F"));
  EXPECT_TRUE(shows_text("Rain"));
  screen("host_weather");

  z.phone_back();  // weather -> home
  interp.update();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_FALSE(items("launch_maps").empty());
  z.phone_back();  // home -> map
  interp.update();
  EXPECT_EQ(z.phone_app(), "maps");
  EXPECT_TRUE(items("phone_apps").empty());
  z.phone_back();  // map -> home
  interp.update();
  EXPECT_EQ(z.phone_app(), "home");

  click_tile("maps");
  EXPECT_EQ(z.phone_app(), "maps");
  EXPECT_TRUE(items("phone_apps").empty());
}

TEST_F(LauncherHostTest, WheelScrollsTheGridUnderThePinnedHeader) {
  Zorazar& z = start_signed_in();
  ASSERT_EQ(z.phone_app(), "home");
  const auto size = z.launcher().home_size();
  ASSERT_TRUE(size.has_value());
  ASSERT_GT(size->total - size->height, 72) << "the folded grid must be taller than the screen";
  const tk::Coords maps_tile = canvas().coords(items("launch_maps").front());

  wheel(false);  // a notch toward the user: three increments down the grid
  EXPECT_EQ(view_top(), 72);
  EXPECT_EQ(canvas().coords(items("launch_maps").front()), maps_tile);  // the view moved
  const tk::Coords header = canvas().coords(items("home_header").front());
  EXPECT_EQ(header.at(1), 72);
  // The frame's corner masks follow the scrolled view and stay on top.
  const std::vector<tk::ItemId> all = items("all");
  const std::vector<tk::ItemId> chrome = items(phone::CHROME_TAG);
  ASSERT_FALSE(chrome.empty());
  EXPECT_EQ(all.back(), chrome.back());
  EXPECT_LE(canvas().bbox(phone::CHROME_TAG)->y1, 72);
  screen("host_home_scrolled");
  wheel(true);
  EXPECT_EQ(view_top(), 0);

  // On the folded map the wheel does nothing, and the launcher left the canvas unscrolled.
  z.phone_back();
  interp.update();
  ASSERT_EQ(z.phone_app(), "maps");
  wheel(false);
  EXPECT_EQ(view_top(), 0);
  EXPECT_EQ(z.phone_app(), "maps");
}

TEST_F(LauncherHostTest, WeatherFollowsSnapshotsAndTheTemperatureUnit) {
  Zorazar& z = start_signed_in();
  ASSERT_TRUE(z.open_phone_app("weather"));
  interp.update();
  EXPECT_TRUE(shows_text("70.3\u00b0F"));
  EXPECT_TRUE(shows_text("21.3\u00b0C"));
  EXPECT_TRUE(shows_text("Updated 0s ago"));
  EXPECT_TRUE(shows_text("W \u00b7 90\u00b0"));  // clockwise, from the configuration

  // A change of unit rebuilds the page in Celsius first.
  z.set_display_units(std::nullopt, "C");
  interp.update();
  EXPECT_EQ(z.settings().temperature_unit, "C");
  EXPECT_TRUE(shows_text("21.3\u00b0C"));
  EXPECT_TRUE(shows_text("70.3\u00b0F"));
  // The large value, drawn before the line below it, is the Celsius one.
  bool celsius_first = false;
  for (tk::ItemId item : items("phone_apps")) {
    if (canvas().type(item) != "text") continue;
    const std::string text = canvas().itemcget(item, "-text").to_string();
    if (text == "21.3\u00b0C" || text == "70.3\u00b0F") {
      celsius_first = text == "21.3\u00b0C";
      break;
    }
  }
  EXPECT_TRUE(celsius_first);

  // Each new snapshot redraws the open page.
  clock.advance(3);
  stream->push("event: player_snapshot\ndata: " + snapshot(25) + "\n\n");
  ASSERT_TRUE(wait_for([&] { return shows_text("25.0\u00b0C"); }));
  EXPECT_TRUE(shows_text("77.0\u00b0F"));
  screen("host_weather_celsius");
}

TEST_F(LauncherHostTest, UnfoldedHomeHasFiveColumns) {
  Zorazar& z = start_signed_in();
  z.toggle_game_map();
  ASSERT_TRUE(wait_for([&] { return z.full_mode() && !z.map_animating(); }));
  z.render();
  interp.update();
  ASSERT_EQ(z.phone_app(), "home");
  const auto size = z.launcher().home_size();
  ASSERT_TRUE(size.has_value());
  ASSERT_GE(size->width, 636);
  // The first five tiles share a row of 100-pixel tiles.
  double top = -1;
  int in_row = 0;
  for (std::string_view key : phone::APPS) {
    if (key == "premium_taxi") continue;
    const tk::Coords tile = canvas().coords(items("launch_" + std::string(key)).front());
    if (top < 0) top = tile.at(1);
    if (tile.at(1) == top) ++in_row;
  }
  EXPECT_EQ(in_row, 5);
  screen("host_home_unfolded");
}

// The browser and the admin page need the unfolded phone. Their tiles unfold it; while the unfold
// is under way the launcher's prompt says so, once it is done the browser takes the screen, and
// folded again the prompt says how to unfold. The admin page is the staff edition's alone, and its
// app is not part of this build, so its prompt stays.
TEST_F(LauncherHostTest, BrowserAndAdminPromptsWhileFoldedAndUnfolding) {
  Zorazar& z = start_signed_in(true);
  scroll_to_and_click("browser");
  ASSERT_EQ(z.phone_app(), "browser");
  ASSERT_TRUE(wait_for([&] { return z.full_mode(); }));
  ASSERT_TRUE(z.map_animating());  // held at its first frame: the test's clock stands still
  z.render();
  interp.update();
  EXPECT_EQ(text_of("browser_folded_prompt"), "Opening the unfolded display");
  EXPECT_TRUE(shows_text("Unfolding\u2026"));
  screen("browser_unfolding");
  clock.advance(0.3);
  ASSERT_TRUE(wait_for([&] { return !z.map_animating(); }));
  interp.update();
  EXPECT_TRUE(items("phone_apps").empty()) << "the browser took the screen";
  // Folded again on the browser page: how to unfold.
  z.toggle_game_map();
  clock.advance(0.3);
  ASSERT_TRUE(wait_for([&] { return !z.full_mode() && !z.map_animating(); }));
  z.render();
  interp.update();
  EXPECT_EQ(text_of("browser_folded_prompt"),
            "Press " + z.fold_hotkey() + "\nto unfold your phone.");
  EXPECT_TRUE(shows_text("Unfold to browse"));
  screen("browser_folded");

  z.phone_home();
  interp.update();
  if (!core::release_features::STAFF_ENABLED) {
    EXPECT_TRUE(items("launch_admin").empty());
    EXPECT_FALSE(z.open_phone_app("admin"));
    EXPECT_EQ(z.phone_app(), "home");
    return;
  }
  scroll_to_and_click("admin");
  ASSERT_EQ(z.phone_app(), "admin");
  ASSERT_TRUE(wait_for([&] { return z.full_mode(); }));
  z.render();
  interp.update();
  EXPECT_EQ(text_of("admin_folded_title"), "Opening Admin...");
  EXPECT_EQ(text_of("admin_folded_prompt"), "Opening the unfolded display");
  screen("admin_unfolding");
  z.toggle_game_map();
  clock.advance(0.3);
  ASSERT_TRUE(wait_for([&] { return !z.full_mode() && !z.map_animating(); }));
  z.render();
  interp.update();
  EXPECT_EQ(text_of("admin_folded_title"), "Admin needs the unfolded screen");
  EXPECT_EQ(text_of("admin_folded_prompt"), "Press " + z.fold_hotkey() + "\nto unfold your phone.");
  screen("admin_folded");
}

TEST_F(LauncherHostTest, TheGateClearsTheLauncherAndHomeReturns) {
  Zorazar& z = start_signed_in();
  wheel(false);
  ASSERT_EQ(view_top(), 72);
  stream->push("event: player_snapshot\ndata: " + snapshot(21.3, false) + "\n\n");
  ASSERT_TRUE(wait_for([&] { return !z.map_available(); }));
  interp.update();
  EXPECT_TRUE(items("phone_apps").empty());
  EXPECT_FALSE(items("phone_gate").empty());
  EXPECT_EQ(view_top(), 0);          // the gate's card is not scrolled
  EXPECT_EQ(z.phone_app(), "home");  // the phone returns to the launcher
  stream->push("event: player_snapshot\ndata: " + snapshot(21.3) + "\n\n");
  ASSERT_TRUE(wait_for([&] { return !items("launch_maps").empty(); }));
  EXPECT_TRUE(items("phone_gate").empty());
  EXPECT_EQ(view_top(), 72);  // at the grid's filed offset
}

TEST_F(LauncherHostTest, TaxisTileOpensItsPageAndPremierIsRefusedWithoutItsRole) {
  server.reply("GET", "/api/v2/wendral/taxis",
               HttpReply::json(R"([{"enabled":true,"discordRoles":"Member",
                                   "locationName":"Old_Town","locationPrice":120}])"));
  Zorazar& z = start_signed_in();
  EXPECT_TRUE(items("launch_premium_taxi").empty());
  EXPECT_FALSE(z.open_phone_app("premium_taxi"));
  EXPECT_EQ(z.notice(), "Premier requires an eligible account role.");
  EXPECT_EQ(z.phone_app(), "home");

  click_tile("taxis");
  EXPECT_EQ(z.phone_app(), "taxis");
  const auto* taxis = dynamic_cast<const shop::TaxisApp*>(z.apps().app_for("taxis"));
  ASSERT_NE(taxis, nullptr);
  EXPECT_TRUE(wait_for([&] { return taxis->catalog().size() == 1 && !taxis->busy(); }));
  z.render();
  interp.update();
  EXPECT_EQ(taxis->status_text(), "Where to?  \u00b7  1 destinations");
  screen("host_taxis");
  z.phone_back();
  interp.update();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_TRUE(canvas().find_withtag("phone_taxis").empty());
}

}  // namespace
}  // namespace wendral::app
