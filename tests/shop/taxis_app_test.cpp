/*
 * Drives the two taxi apps through a fake host, a scripted server and a real Tk canvas, and checks
 * what they report as well as what they draw. The usual path is to set an identity, show the page,
 * wait with settle until the catalog has arrived, then show again before checking the screen. From
 * there a destination is selected and booked, and the reply becomes a receipt. The fixture's host
 * page, options and server are shared by the app objects of a test, so the page is set before an
 * app is shown and a reply is scripted before the booking that will receive it.
 */
#include "shop/taxis_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "phone/phone_text_size.h"
#include "shop/premier_access.h"
#include "shop/premium_taxi_app.h"
#include "shop/purchase_history.h"
#include "support/fake_host.h"
#include "support/tk_environment.h"
#include "taxi_app_fixture.h"

namespace wendral::shop {
namespace {

TEST_F(TaxisAppTest, BrowseConfirmAndAnUnresolvedReceipt) {
  const tk::Canvas screen = phone(430, 760);
  host_.page = "taxis";
  TaxisApp app(host_, options_);
  app.show(screen, 430, 760);
  EXPECT_EQ(app.status_text(), "Waiting for your linked account");
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  // The scripted catalog holds four entries; without the hidden Secret_Cove and the premium
  // Summit_Lodge, Bunker and Old_Town remain.
  EXPECT_EQ(app.status_text(), "Where to?  \u00b7  2 destinations")
      << "hidden and premium left out";
  save_screen("browse");

  // Index 1 is Old_Town, which the request body checked further down confirms.
  ASSERT_TRUE(app.select(app.visible_catalog().at(1)));
  app.show(screen, 430, 760);
  EXPECT_EQ(app.page(), "confirm");
  EXPECT_EQ(app.status_text(), "Confirm your fare");
  save_screen("confirm");

  // A server error leaves it unknown whether the fare was taken, so the outcome expected below is
  // a pending receipt rather than a plain failure.
  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"Busy"})", 500));
  ASSERT_TRUE(app.book());
  EXPECT_EQ(app.status_text(), "Booking your taxi\u2026");
  EXPECT_TRUE(app.back()) << "Back during a booking goes home";
  EXPECT_EQ(host_.opened.back(), "home");
  // Going back moved the fake host to its home page. The page is put back by hand, as if the
  // player had reopened the app, while the booking is still running.
  host_.page = "taxis";
  ASSERT_TRUE(settle(app, [&] { return app.receipt().has_value(); }));
  app.show(screen, 430, 760);
  EXPECT_EQ(app.page(), "receipt");
  EXPECT_EQ(app.receipt()->title, "Booking not confirmed");
  EXPECT_TRUE(app.receipt()->pending);
  const auto requests = server_.requests();
  EXPECT_EQ(requests.back().body, R"({"locationName": "Old_Town"})");
  save_screen("pending_receipt");

  // After a restart the unresolved booking comes back in place of a new confirmation.
  TaxisApp restarted(host_, options_);
  // The new app is built on the same options, so it finds what the first one stored. The receipt
  // is there as soon as the identity is known, without a show or a wait. Its title is worded
  // differently from the first, so the transaction key is what proves that both describe the same
  // booking.
  restarted.set_identity(testing::account());
  EXPECT_EQ(restarted.page(), "receipt");
  EXPECT_EQ(restarted.receipt()->title, "Purchase not confirmed");
  EXPECT_EQ(restarted.receipt()->transaction_key, app.receipt()->transaction_key);
}

// A catalog refresh asked for by support reloads at once on the catalog page; elsewhere the
// catalog loads again the next time the app shows.
TEST_F(TaxisAppTest, CatalogReloadLoadsAtOnceOnBrowseElseOnTheNextShow) {
  const tk::Canvas screen = phone(430, 760);
  host_.page = "taxis";
  TaxisApp app(host_, options_);
  app.set_identity(testing::account());
  // Counts every GET whatever its path, so the totals below hold only while the catalog is the one
  // thing fetched that way.
  const auto catalog_reads = [&] {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.method == "GET" ? 1 : 0;
    return count;
  };
  app.show(screen, 430, 760);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty() && catalog_reads() == 1; }));
  app.reload_catalog();
  // The server can have counted the second request before the app has taken in the reply, so the
  // status text is awaited as well.
  ASSERT_TRUE(settle(
      app, [&] { return app.status_text().find("Where to?") == 0 && catalog_reads() == 2; }));

  ASSERT_TRUE(app.select(app.visible_catalog().at(0)));
  app.reload_catalog();
  EXPECT_FALSE(app.busy().has_value()) << "not reloaded on the confirmation page";
  ASSERT_TRUE(app.back());
  // Going back does not have to start the load itself; this show picks up the reload that was
  // asked for on the confirmation page, which brings the count from 2 to 3.
  app.show(screen, 430, 760);
  EXPECT_TRUE(settle(app, [&] { return catalog_reads() == 3 && !app.busy(); }));
  app.show(screen, 430, 760);
  EXPECT_FALSE(app.busy().has_value()) << "one reload, not one per show";
  EXPECT_EQ(catalog_reads(), 3U);
}

TEST_F(TaxisAppTest, TypingAHiddenKeyUnlocksItAndResultsOfAnEarlierAccountAreDropped) {
  const tk::Canvas screen = phone(430, 700);
  host_.page = "taxis";
  TaxisApp app(host_, options_);
  app.set_identity(testing::account());
  app.show(screen, 430, 700);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  // The doubled space and the mixed case still match the key Secret_Cove. The two public
  // destinations plus the unlocked one make 3.
  app.set_search("secret  COVE");
  EXPECT_EQ(app.visible_catalog().size(), 3u);
  save_screen("typed_key");
  // A second store opened on the same file shows that the unlock was written to disk under this
  // account, not just kept in the app.
  TaxiDiscoveries store(dir_ / "taxi-discoveries.sqlite3");
  EXPECT_EQ(store.load(testing::account()), (std::set<std::string>{"Secret_Cove"}));
  app.set_search("");
  EXPECT_EQ(app.visible_catalog().size(), 3u) << "stays unlocked";
  EXPECT_FALSE(find_text(interp, screen.path(), "Secret Cove").empty());
  save_screen("unlocked");

  app.set_identity(testing::account("76561197960265730", "222"));
  EXPECT_TRUE(app.catalog().empty());
  // Either this call starts a load or one is already running; in both cases a request for the
  // second account is under way when the identity changes back.
  ASSERT_TRUE(app.refresh() || app.busy().has_value());
  app.set_identity(testing::account());
  interp.update();
  // The test expects nothing to happen, so there is no condition to settle on. The fixed pause
  // gives the outdated reply time to arrive, and the poll after it gives the app the chance to
  // take it in wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  app.poll();
  EXPECT_TRUE(app.catalog().empty()) << "the earlier account's result is dropped";
  // The account change hid the page; shown again, it lists nothing of that result.
  app.show(screen, 430, 700);
  EXPECT_FALSE(find_text(interp, screen.path(), "Your destinations will appear here.").empty());
  EXPECT_TRUE(find_text(interp, screen.path(), "Bunker").empty());
  save_screen();
}

// The taxis pages at the smallest and largest text size, scaled by the host's pass.
TEST_F(TaxisAppTest, PagesAtEachTextSize) {
  const tk::Canvas screen = phone(430, 760);
  host_.page = "taxis";
  TaxisApp app(host_, options_);
  app.set_identity(testing::account());
  app.show(screen, 430, 760);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  for (const int size : {85, 125}) {
    SCOPED_TRACE(size);
    phone::PhoneTextSize text(interp, size);
    // Leaves the confirmation page on which the previous size ended. On the first pass the app is
    // still browsing, and the result is not asserted.
    app.back();
    app.show(screen, 430, 760);
    // The pass works on items already on the canvas, so it has to follow each show.
    text.apply({screen});
    interp.update();
    EXPECT_EQ(app.status_text(), "Where to?  \u00b7  2 destinations");
    save_screen("browse_" + std::to_string(size));
    ASSERT_TRUE(app.select(app.visible_catalog().at(1)));
    app.show(screen, 430, 760);
    text.apply({screen});
    interp.update();
    save_screen("confirm_" + std::to_string(size));
  }
}

// A discoveries file that cannot be read keeps every hidden destination locked and says so; the
// public ones stay bookable.
TEST_F(TaxisAppTest, BrokenDiscoveriesFileLeavesThePublicDestinations) {
  const tk::Canvas screen = phone(430, 700);
  {
    // The inner scope closes the stream, so the bytes are in the file before the app opens it. A
    // run of x characters lacks the header of an SQLite database.
    std::ofstream broken(dir_ / "broken.sqlite3", std::ios::binary);
    broken << std::string(4096, 'x');
  }
  TaxisAppOptions options = options_;
  options.discoveries_path = dir_ / "broken.sqlite3";
  host_.page = "taxis";
  TaxisApp app(host_, options);
  app.set_identity(testing::account());
  app.show(screen, 430, 700);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  // The same words unlock Secret_Cove when the store can be read; here the list stays at the two
  // public keys.
  app.set_search("secret cove");
  std::vector<std::string> keys;
  for (const Taxi& taxi : app.visible_catalog(true)) keys.push_back(taxi.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Bunker", "Old_Town"}));
  EXPECT_EQ(app.error(), DISCOVERIES_UNREADABLE);
  EXPECT_EQ(app.status_text(), DISCOVERIES_UNREADABLE);
  ASSERT_TRUE(app.select(app.visible_catalog().front()));
  EXPECT_EQ(app.page(), "confirm");
}

TEST_F(TaxisAppTest, PremierNeedsItsRoleAndShowsGoldCardsAtEachTextSize) {
  host_.page = "premium_taxi";
  PremiumTaxiApp app(host_, options_);
  const tk::Canvas screen = phone(600, 820);
  app.set_identity(testing::account());
  EXPECT_FALSE(app.authorized());
  EXPECT_EQ(host_.page, "home") << "an account without access is sent home";
  // The refusal moved the host to its home page. With the page put back, the show below can be
  // refused only for the missing access.
  host_.page = "premium_taxi";
  EXPECT_FALSE(app.show(screen, 600, 820));
  EXPECT_TRUE(screen.find_withtag("phone_premium_taxi").empty());

  api::PlayerIdentity premier = testing::account();
  // The account stays the same and only its roles differ, so this also covers an identity change
  // that the account's ids alone would not reveal.
  premier.role_ids = {std::string(PREMIER_ROLE_IDS[0])};
  app.set_identity(premier);
  EXPECT_TRUE(app.authorized()) << "a change of roles counts as a new identity";
  for (const int size : {100, 85, 125}) {
    SCOPED_TRACE(size);
    // The size goes both into the host's settings and into the pass below, and the two must agree.
    host_.host_settings.phone_text_size = size;
    app.show(screen, 600, 820);
    ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
    // The first show may have drawn the page before the catalog arrived; this one draws the cards
    // that the text pass then scales.
    app.show(screen, 600, 820);
    // The host's text-size pass over the phone canvas, as every render runs it.
    phone::PhoneTextSize text(interp, size);
    text.apply({screen});
    interp.update();
    // All four entries count here, the hidden Secret_Cove included, although no key was typed.
    EXPECT_EQ(app.status_text(), "4 destinations / Member + Premium");
    save_screen("browse_" + std::to_string(size));
  }
  host_.host_settings.phone_text_size = 100;
  app.set_category("premium");
  EXPECT_EQ(app.category(), "premium");
  // The index refers to the whole catalog, not to the chosen category; entry 3 is Summit_Lodge.
  ASSERT_TRUE(app.select(app.catalog().at(3))) << app.catalog().at(3).key;
  app.show(screen, 600, 820);
  EXPECT_EQ(app.status_text(), "Review your destination and fare");
  save_screen("confirm");
  // The status text carries bold marks, which the receipt's message is expected to drop.
  server_.reply("POST", "/api/v2/wendral/buytaxi",
                ServerReply::json(R"({"success":true,"status":"Welcome to **Summit Lodge**"})"));
  ASSERT_TRUE(app.book());
  ASSERT_TRUE(settle(app, [&] { return app.receipt().has_value(); }));
  app.show(screen, 600, 820);
  EXPECT_EQ(app.receipt()->title, "Request accepted");
  EXPECT_EQ(app.receipt()->message, "Welcome to Summit Lodge");
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "browse");
}

TEST_F(TaxisAppTest, AtlasPinsPickDragAndSelect) {
  host_.page = "premium_taxi";
  PremiumTaxiApp app(host_, options_);
  api::PlayerIdentity premier = testing::account();
  premier.role_ids = {std::string(PREMIER_ROLE_IDS[2])};
  app.set_identity(premier);
  const tk::Canvas screen = phone(1000, 820);
  app.show(screen, 1000, 820);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  ASSERT_TRUE(app.open_map());
  EXPECT_TRUE(host_.unfolded) << "the atlas unfolds the phone";
  app.show(screen, 1000, 820);
  interp.update();
  ASSERT_EQ(app.map_points().size(), 3u) << "Secret Cove has no position";
  EXPECT_FALSE(screen.find_withtag("phone_premium_taxi").empty());

  // A click picks within 14 pixels, not beyond.
  const auto point = [&](std::string_view key) {
    // The match is returned by value, so a caller keeps the position as it was even after the map
    // moves. A failed lookup does not stop the test, hence the fallback to the first point.
    for (const auto& p : app.map_points()) {
      if (p.taxi.key == key) return p;
    }
    ADD_FAILURE() << key;
    return app.map_points().front();
  };
  const auto lodge = point("Summit_Lodge");
  // The miss comes first, while nothing is selected, so an empty selection proves that 14.1 pixels
  // is too far. The next click shows that exactly 14 still counts.
  app.map_press(lodge.x + 14.1, lodge.y);
  app.map_release(lodge.x + 14.1, lodge.y);
  EXPECT_FALSE(app.map_selected().has_value());
  app.map_press(lodge.x + 14, lodge.y);
  app.map_release(lodge.x + 14, lodge.y);
  ASSERT_TRUE(app.map_selected().has_value());
  EXPECT_EQ(app.map_selected()->key, "Summit_Lodge");
  interp.update();
  save_screen("atlas");

  // A movement of 4 pixels still clicks; 5 drags the map by the whole distance.
  const auto town = point("Old_Town");
  app.map_press(town.x, town.y);
  // The distance is the sum of both axes: 3 + 1 = 4 stays a click, while 3 + 2 = 5 below is a
  // drag. Measured in a straight line, both would be under 4.
  app.map_motion(town.x + 3, town.y + 1);
  app.map_release(town.x + 3, town.y + 1);
  EXPECT_EQ(app.map_selected()->key, "Old_Town");
  const map::Point2 before = app.camera().offset;
  app.map_press(10, 10);
  app.map_motion(13, 12);
  app.map_release(13, 12);
  // The offset moves by the full 3 and 2 pixels; the part spent on reaching the threshold is not
  // lost. A drag also leaves the selection alone.
  EXPECT_DOUBLE_EQ(app.camera().offset.x, before.x + 3);
  EXPECT_DOUBLE_EQ(app.camera().offset.y, before.y + 2);
  EXPECT_EQ(app.map_selected()->key, "Old_Town");

  ASSERT_TRUE(app.select_map());
  EXPECT_EQ(app.page(), "confirm");
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "map") << "back returns to the atlas";
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "browse");
}

TEST_F(TaxisAppTest, AtlasPinsFollowAPanAndOnlyThoseNearTheCanvasAreDrawn) {
  host_.page = "premium_taxi";
  PremiumTaxiApp app(host_, options_);
  api::PlayerIdentity premier = testing::account();
  premier.role_ids = {std::string(PREMIER_ROLE_IDS[0])};
  app.set_identity(premier);
  const tk::Canvas screen = phone(1000, 820);
  app.show(screen, 1000, 820);
  ASSERT_TRUE(settle(app, [&] { return !app.catalog().empty(); }));
  ASSERT_TRUE(app.open_map());
  app.show(screen, 1000, 820);
  interp.update();
  ASSERT_TRUE(app.map_canvas().has_value());
  const tk::Canvas& atlas = *app.map_canvas();
  // Catalog order: Bunker 0, Old Town 1, Secret Cove 2 (no position), Summit Lodge 3.
  const auto point = [&](std::string_view key) {
    for (const auto& p : app.map_points()) {
      if (p.taxi.key == key) return p;
    }
    ADD_FAILURE() << key;
    return app.map_points().front();
  };
  const auto pin = [&](int index) {
    return atlas.find_withtag("premium_pin_" + std::to_string(index));
  };
  // Past the drag threshold first, so that small pans move the map too.
  const auto drag = [&](double dx, double dy) {
    // The step to 510 passes the threshold, and the next motion sets the final distance from the
    // press. A drag by 1 therefore moves the map by 1 in all, not by 11, where a lone 1-pixel
    // motion would have been a click.
    app.map_press(500, 300);
    app.map_motion(510, 300);
    app.map_motion(500 + dx, 300 + dy);
    app.map_release(500 + dx, 300 + dy);
  };

  // Gold for premium, pearl for the rest; the selected pin is larger and named above.
  app.map_press(point("Summit_Lodge").x, point("Summit_Lodge").y);
  app.map_release(point("Summit_Lodge").x, point("Summit_Lodge").y);
  // One expected look per pin. A radius of 9 also stands for the selected pin, which has a third
  // item for its name.
  struct Look {
    const char* key;
    int index;
    std::string colour;
    double radius;
  };
  for (const Look& look :
       {Look{"Summit_Lodge", 3, "#d9bf81", 9}, Look{"Old_Town", 1, "#e5eceb", 6}}) {
    SCOPED_TRACE(look.key);
    const auto at = point(look.key);
    const std::vector<tk::ItemId> items = pin(look.index);
    ASSERT_EQ(items.size(), look.radius == 9 ? 3u : 2u);
    const double r = look.radius;
    EXPECT_EQ(atlas.coords(items[0]), (tk::Coords{at.x - r, at.y - r, at.x + r, at.y + r}));
    EXPECT_EQ(atlas.itemcget(items[0], "-fill").to_string(), "#101317");
    EXPECT_EQ(atlas.itemcget(items[0], "-outline").to_string(), look.colour);
    EXPECT_EQ(atlas.itemcget(items[0], "-width").to_double(), 2);
    EXPECT_EQ(atlas.coords(items[1]), (tk::Coords{at.x - 2, at.y - 2, at.x + 2, at.y + 2}));
    EXPECT_EQ(atlas.itemcget(items[1], "-fill").to_string(), look.colour);
    EXPECT_EQ(atlas.itemcget(items[1], "-outline").to_string(), "");
    if (items.size() == 3) {
      EXPECT_EQ(atlas.type(items[2]), "text");
      // The ring's top edge is 9 above the centre, so the name, anchored at its bottom, ends 8
      // pixels higher.
      EXPECT_EQ(atlas.coords(items[2]), (tk::Coords{at.x, at.y - 17}));
      EXPECT_EQ(atlas.itemcget(items[2], "-text").to_string(), "Summit Lodge");
      EXPECT_EQ(atlas.itemcget(items[2], "-anchor").to_string(), "s");
      EXPECT_EQ(atlas.itemcget(items[2], "-fill").to_string(), "#d9bf81");
    }
  }

  // A pan moves every pin with the map; one whose centre lies 20 pixels or more beyond the left
  // edge is left out, one nearer than that is drawn again, beneath the later pins.
  const double town_x = point("Old_Town").x;
  // The distance is worked out from the pin's present position: at x = 400 the drag would be
  // -420.5, which ends at -20.5 wherever the pin began.
  drag(-20.5 - town_x, 0);
  ASSERT_NEAR(point("Old_Town").x, -20.5, 1e-9);
  EXPECT_TRUE(pin(1).empty());
  EXPECT_EQ(app.map_points().size(), 3u) << "a pin off the canvas still counts for the pick";
  drag(1, 0);
  ASSERT_NEAR(point("Old_Town").x, -19.5, 1e-9);
  EXPECT_EQ(pin(1).size(), 2u);
  std::vector<int> order;
  // Tk returns matching items from the lowest to the highest. A pin drawn again would land on top
  // unless it is moved down, and its index would then break the ascending order.
  for (const tk::ItemId item : atlas.find_withtag("premium_destination")) {
    for (const std::string& tag : atlas.gettags(item)) {
      // The prefix is 12 characters long, so the rest of premium_pin_3 is the 3.
      if (tag.starts_with("premium_pin_")) order.push_back(std::stoi(tag.substr(12)));
    }
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "pins stack in catalog order";
  for (const auto& at : app.map_points()) {
    // Any key other than the first two maps to 3, which holds because Secret_Cove has no map
    // point.
    const std::vector<tk::ItemId> items = pin(at.taxi.key == "Bunker"     ? 0
                                              : at.taxi.key == "Old_Town" ? 1
                                                                          : 3);
    ASSERT_FALSE(items.empty()) << at.taxi.key;
    // Item 1 is the centre dot; the middle of its box must match the point used for picking, or
    // clicks would miss the drawn pin.
    const tk::Coords dot = atlas.coords(items[1]);
    EXPECT_DOUBLE_EQ((dot[0] + dot[2]) / 2, at.x) << at.taxi.key;
    EXPECT_DOUBLE_EQ((dot[1] + dot[3]) / 2, at.y) << at.taxi.key;
  }
  save_screen("panned");

  // Drawn afresh, the pins stand where the pans left them, and the far one stays out.
  drag(-1, 0);
  // A copy, because the app's own points are worked out again when the page is redrawn. The drag
  // before it put Old Town back at -20.5, out of the drawn range.
  const std::vector<PremiumTaxiApp::MapPoint> panned = app.map_points();
  app.hide();
  app.show(screen, 1000, 820);
  interp.update();
  ASSERT_EQ(app.map_points().size(), panned.size());
  for (std::size_t i = 0; i < panned.size(); ++i) {
    EXPECT_NEAR(app.map_points()[i].x, panned[i].x, 1e-9);
    EXPECT_NEAR(app.map_points()[i].y, panned[i].y, 1e-9);
  }
  // The canvas is asked for again rather than read through the earlier reference, which was taken
  // before the page was hidden.
  EXPECT_TRUE(app.map_canvas()->find_withtag("premium_pin_1").empty());
  // Ring, dot and name: the selection outlasts hiding and showing the page.
  EXPECT_EQ(app.map_canvas()->find_withtag("premium_pin_3").size(), 3u);
}

}  // namespace
}  // namespace wendral::shop
