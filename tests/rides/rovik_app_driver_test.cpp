// The ride app's driver side and ride guidance on a real Tk canvas with a fake host and a real GPS
// controller, in the offline preview: the driver card (switches, seats, the dispatch card), the
// incoming offer card (countdown, distances, fare, layouts) and the GPS lead to the pickup, the
// driver and the destination. The dispatcher gets its phone inputs straight from the test.
#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgproc.hpp>

#include "bank/bank_history.h"
#include "core/clock.h"
#include "gps/gps_controller.h"
#include "rides/rovik_app.h"
#include "rides/rovik_page.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::rides {
namespace {

using core::Json;

const std::string RIDER_HANDLE(32, 'a');

// A 1024 x 1024 map of 100 world units per pixel, shifted 200 pixels down.
const Json CALIBRATION{{"horizontal_axis", "x"}, {"vertical_axis", "y"}, {"left", 0},
                       {"right", 102400},        {"top", -20000},        {"bottom", 82400}};

// The map the offer card cuts its mini map from: a grass map with a few roads.
class MapImagery final : public map::TaxiMapHost {
 public:
  MapImagery() {
    auto picture = std::make_shared<cv::Mat>(1024, 1024, CV_8UC3, cv::Scalar(74, 104, 70));
    cv::line(*picture, {0, 200}, {1023, 200}, cv::Scalar(222, 196, 92), 6);
    cv::line(*picture, {300, 0}, {300, 1023}, cv::Scalar(222, 196, 92), 6);
    // With 100 units per pixel and y = 0 at row 200, this road joins the offered ride's pickup
    // (10000, 0), pixel (100, 200), to its target (90000, 40000), pixel (900, 600).
    cv::line(*picture, {100, 200}, {900, 600}, cv::Scalar(200, 200, 200), 4);
    image = std::move(picture);
  }
  map::SharedImage source_image() const override { return image; }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return 1; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }
  map::SharedImage image;
  core::Json configuration{{"calibration", CALIBRATION}};
};

api::PlayerIdentity account() {
  api::PlayerIdentity identity;
  identity.discord_id = "d-driver";
  identity.steam_id = "76561197960265729";
  return identity;
}

class RovikDriverTest : public testing::TkTest {
 protected:
  // The saved seat count has to be set before the app is created, as the app starts with those 3
  // seats. One fake clock serves the ledger, the GPS controller and the app, so ages and
  // countdowns change only where a test advances it.
  RovikDriverTest() {
    host.screen = tk::Canvas::create(interp, ".screen", {"-highlightthickness", 0, "-bd", 0});
    tk::pack(host.screen);
    host.ledger = bank_store;
    host.page = "rovik";
    host.saved_state["rovik_passenger_capacity"] = 3;
    host.configuration = {{"gps", Json::object()}, {"calibration", CALIBRATION}};
    host.taxi_maps = &maps;
    gps::GpsOptions gps_options;
    gps_options.fetch_zones = [](const Json&) { return std::vector<api::Destination>{}; };
    gps_options.clock = &clock;
    gps.emplace(host, std::move(gps_options));
    host.gps_controller = &*gps;
    // No road network is built here: the offer's road answers come from the tests.
    gps->state_for_test().network_loading = true;
    RovikAppOptions options;
    options.enabled = false;
    options.clock = &clock;
    app.emplace(host, std::move(options));
  }
  // The app goes first, while the controller it uses still exists. The host's plain pointer is
  // cleared before the controller is destroyed with the other members.
  ~RovikDriverTest() override {
    app.reset();
    host.gps_controller = nullptr;
  }

  // Both at() and offer() work through the dispatcher and need the linked account's address, so
  // tests call this before them.
  Dispatch& linked() {
    app->set_identity(account());
    return *app->engine();
  }
  // The phone's inputs as a connected, powered phone at (x, y) would give them.
  void at(double x, double y, bool connected = true) {
    // The position is stamped with the fake clock. After clock.advance() a test calls this again,
    // or the position would be older by the whole step.
    app->engine()->environment(connected, true, OwnFix{x, y, 0, clock.wall_seconds()}, "Dana");
  }
  void size(int width, int height) {
    test_page::draw_page(interp, host.screen, *app, width, height);
  }
  std::string text(std::string_view name) const {
    return test_page::widget_option(*app, name);
  }
  std::string state(std::string_view name) const {
    return test_page::widget_option(*app, name, "-state");
  }
  std::string button_state(std::string_view label) const {
    return test_page::button_option(*app, label);
  }
  void press(std::string_view label) {
    ASSERT_TRUE(test_page::press_button(interp, *app, label)) << label;
  }
  // The first widget under `root` whose text is `text`, or none.
  std::optional<std::string> find_text(const std::string& root, std::string_view wanted) const {
    for (const std::string& path : interp.call({"winfo", "children", root}).to_string_list()) {
      const std::string kind = interp.call({"winfo", "class", path}).to_string();
      // Only these two classes are asked for their text, because a Canvas or a Frame has no -text
      // option and Tk would raise an error.
      if ((kind == "Label" || kind == "Button") &&
          interp.call({path, "cget", "-text"}).to_string() == wanted) {
        return path;
      }
      if (auto found = find_text(path, wanted)) return found;
    }
    return std::nullopt;
  }
  // Clicks the driver card's switch: 0 rides, 1 cargo.
  void click_switch(std::size_t index) {
    // The switches are collected in the order Tk lists children, which is stacking order and so
    // creation order unless a widget is raised. The index relies on this. The size check below
    // stops the helper when the driver card is not on show, before the list is read past its end.
    std::vector<std::string> found;
    const std::function<void(const std::string&)> walk = [&](const std::string& root) {
      for (const std::string& path : interp.call({"winfo", "children", root}).to_string_list()) {
        if (interp.call({"winfo", "class", path}).to_string() == "Canvas" &&
            path.substr(path.rfind('.') + 1).starts_with("switch")) {
          found.push_back(path);
        }
        walk(path);
      }
    };
    walk(host.screen.path());
    ASSERT_GT(found.size(), index);
    interp.call({"event", "generate", found[index], "<Button-1>", "-x", 5, "-y", 5});
    interp.update();
  }
  // Scrolls the page's body to its end, as the wheel would.
  void scroll_to_end(const std::string& root) {
    for (const std::string& path : interp.call({"winfo", "children", root}).to_string_list()) {
      if (path.ends_with(".scroller")) {
        interp.call({path, "yview", "moveto", 1});
        interp.update();
        // This ends only the current level. The callers above go on with their remaining children,
        // so a second scroller elsewhere would be scrolled too.
        return;
      }
      scroll_to_end(path);
    }
  }
  // The grid (row, column) of the card that holds the text.
  std::pair<int, int> card_cell(std::string_view wanted) const {
    // The label's direct parent is taken as the card, so this works only for text placed right
    // inside a gridded card. Missing text gives (-1, -1), which matches no real cell.
    const auto found = find_text(host.screen.path(), wanted);
    if (!found) return {-1, -1};
    const std::string card = interp.call({"winfo", "parent", *found}).to_string();
    const tk::Obj info = interp.call({"grid", "info", card});
    return {static_cast<int>(interp.call({"dict", "get", info, "-row"}).to_int()),
            static_cast<int>(interp.call({"dict", "get", info, "-column"}).to_int())};
  }

  // A ride offered to this phone as its driver.
  Json offer(Json extra = Json::object()) const {
    // By default this phone is the driver, as the ride carries its own address. The passenger
    // count is left out, which the card reads as 1. The total is not the sum of its parts (100 +
    // 78 = 178); the card shows it as given, 1,250 coins. Keys in extra replace these defaults.
    Json ride{{"id", std::string(32, '1')},
              {"offer", std::string(32, '2')},
              {"state", "offered"},
              {"rider", RIDER_HANDLE},
              {"driver", app->engine()->address()},
              {"rider_name", "Ada Lovelace"},
              {"destination", "Harbour Market"},
              {"pickup", {10000, 0}},
              {"target", {90000, 40000}},
              {"distance_m", 1250.0},
              {"offroad_m", 0.0},
              {"expires", clock.wall_seconds() + 19.2},
              {"cargo", false},
              {"fare", {{"base", 100}, {"mileage", 78}, {"cargo", 0}, {"tip", 0}, {"total", 1250}}},
              {"payment_required", false}};
    ride.update(extra);
    return ride;
  }

  // Members are destroyed in reverse order. The clock and the map therefore outlive the ledger,
  // host, controller and app that were given pointers to them.
  core::FakeClock clock;
  MapImagery maps;
  test_support::TempDir dir{"rovik-driver"};
  // Shared with the host, as the program's is.
  std::shared_ptr<bank::BankLedger> bank_store =
      std::make_shared<bank::BankLedger>(dir / "profile" / "banking.sqlite3",
                                         bank::LedgerOptions{&clock});
  bank::BankLedger& bank = *bank_store;
  testing::FakeHostBase host{interp};
  std::optional<gps::GPSController> gps;
  std::optional<RovikApp> app;
};

// ---- The driver card ----------------------------------------------------------------------

TEST_F(RovikDriverTest, SeatSelectorStopsAtItsBoundsAndSavesEveryChange) {
  size(420, 720);
  app->set_mode("drive");
  EXPECT_EQ(button_state("\u2212"), "normal") << "3 seats: both buttons enabled";
  EXPECT_EQ(button_state("+"), "normal");
  press("+");
  press("+");
  EXPECT_EQ(app->passenger_capacity(), 5);
  EXPECT_EQ(button_state("+"), "disabled");
  EXPECT_EQ(button_state("\u2212"), "normal");
  EXPECT_EQ(host.saves, 2);
  // Beyond the bound nothing changes and nothing is saved (a disabled button is pressed anyway).
  app->button_named("+")->configure({"-state", "normal"});
  press("+");
  EXPECT_EQ(app->passenger_capacity(), 5);
  EXPECT_EQ(host.saves, 2);
  // Four steps down from 5 reach 1, the lower bound. Each change saves once, so the count goes
  // from 2 to 6.
  for (int i = 0; i < 4; ++i) press("\u2212");
  EXPECT_EQ(app->passenger_capacity(), 1);
  EXPECT_EQ(button_state("\u2212"), "disabled");
  EXPECT_EQ(button_state("+"), "normal");
  EXPECT_EQ(host.saves, 6);
  // Before the account is linked the change is refused, yet kept and saved.
  EXPECT_EQ(app->error(), "Wait for your linked account first.");
}

TEST_F(RovikDriverTest, AvailabilityRefusalsLeaveTheDispatcherAsItWas) {
  // Before the account: refused, both switches end off.
  app->set_driving(true);
  EXPECT_EQ(app->error(), "Wait for your linked account first.");
  EXPECT_FALSE(app->driving());
  EXPECT_EQ(host.chrome_raises, 1) << "the driver mark follows every change";

  Dispatch& engine = linked();
  size(700, 720);
  app->set_driving(true);  // no fresh location yet
  EXPECT_EQ(app->error(), "Connect your powered phone and wait for a fresh location first.");
  EXPECT_FALSE(app->driving());
  EXPECT_FALSE(engine.available());

  // Cargo while availability is off reaches the dispatcher and keeps it off.
  at(0, 0);
  click_switch(1);
  EXPECT_EQ(app->error(), "");
  EXPECT_TRUE(engine.cargo_capacity());
  EXPECT_FALSE(engine.available());
  EXPECT_EQ(engine.message(), "Driver availability off");

  app->set_driving(true);
  EXPECT_TRUE(engine.available());
  EXPECT_TRUE(app->driving());
  EXPECT_EQ(engine.passenger_capacity(), 3);

  // Driving a ride of 3: fewer seats are refused, the dispatcher keeps seats and availability,
  // and the refreshed switch shows its state again.
  engine.set_ride(offer({{"state", "assigned"}, {"passengers", 3}}));
  // From here the app and the dispatcher differ: the app takes and saves the wish for 2 seats,
  // while the dispatcher keeps 3 for the ride. The single save counted below is this one; the
  // switches used before saved nothing.
  app->set_passenger_capacity(2);
  EXPECT_EQ(app->error(), "Finish this ride before reducing your passenger capacity.");
  EXPECT_EQ(engine.passenger_capacity(), 3);
  EXPECT_TRUE(engine.available());
  EXPECT_TRUE(app->driving());
  EXPECT_EQ(app->passenger_capacity(), 2) << "the selector keeps the wish";
  EXPECT_EQ(host.saves, 1);
  // A count above the upper bound of 5 throws, unlike a refusal by the dispatcher, which only sets
  // the error text. The earlier wish of 2 stays.
  EXPECT_THROW(app->set_passenger_capacity(6), core::ValueError);
  EXPECT_EQ(app->passenger_capacity(), 2);
}

TEST_F(RovikDriverTest, DriverCardNarrowAndWide) {
  size(420, 720);
  app->set_mode("drive");
  EXPECT_EQ(text("driver"), "0 nearby online drivers\nLink your account to use Rovik.");
  linked();
  // Going to the other mode and back draws the driver card anew, now with the account linked.
  app->set_mode("ride");
  app->set_mode("drive");
  // The rate is 100 per mile, and 100 / 1.609344 = 62.14 per km. The mile form is checked below,
  // once the unit has changed.
  EXPECT_EQ(text("driver"),
            "0 nearby online drivers\nSeats: 3 passengers + driver\n"
            "Base 100 per passenger \u00b7 62.14/km\n"
            "Cargo +200 coins \u00b7 driver reviews your load");
  EXPECT_EQ(card_cell("Driver availability"), (std::pair{0, 0}));
  EXPECT_FALSE(find_text(host.screen.path(), "How dispatch works"));
  save_screen("narrow");

  host.host_settings.distance_unit = "mi";
  size(700, 720);
  // The wide page sets the two cards side by side in row 1. The narrow page had the availability
  // card in row 0 and no dispatch card at all.
  EXPECT_EQ(card_cell("Driver availability"), (std::pair{1, 0}));
  EXPECT_EQ(card_cell("How dispatch works"), (std::pair{1, 1}));
  EXPECT_TRUE(find_text(host.screen.path(),
                        "Nearest driver with enough seats first.\n20 seconds to answer.\n"
                        "Up to 5 passengers + driver.\nCargo details shown before accepting."));
  EXPECT_NE(text("driver").find("Base 100 per passenger \u00b7 100.00/mi"), std::string::npos);
  scroll_to_end(host.screen.path());
}

// ---- The incoming offer card --------------------------------------------------------------

TEST_F(RovikDriverTest, OfferCountdownAndAcceptState) {
  Dispatch& engine = linked();
  // The countdown rounds up and stops at zero: 19.2 s shows as 20s, 7 as 7s and -1 as 0s.
  // Accepting needs time left, enough seats and a ready phone, and each disabled case breaks just
  // one of these. Declining stays possible in all five.
  const struct {
    const char* name;
    double expires_in;
    Json passengers;  // null: absent
    int seats;
    bool ready;
    const char* timer;
    const char* accept;
  } cases[] = {
      {"19.2 s ahead", 19.2, nullptr, 3, true, "20s \u00b7 1 passenger", "normal"},
      {"expired", -1, nullptr, 3, true, "0s \u00b7 1 passenger", "disabled"},
      {"more passengers than seats", 7, 3, 2, true, "7s \u00b7 3 passengers", "disabled"},
      {"seats enough", 7, 3, 3, true, "7s \u00b7 3 passengers", "normal"},
      {"phone not ready", 19.2, 2, 5, false, "20s \u00b7 2 passengers", "disabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine.set_passenger_capacity(c.seats);
    at(0, 0, c.ready);
    Json extra{{"expires", clock.wall_seconds() + c.expires_in}};
    if (!c.passengers.is_null()) extra["passengers"] = c.passengers;
    engine.set_ride(offer(extra));
    size(700, 720);
    EXPECT_EQ(text("offer_timer"), c.timer);
    EXPECT_EQ(state("offer_accept"), c.accept);
    EXPECT_EQ(state("offer_decline"), "normal");
  }
}

TEST_F(RovikDriverTest, OfferDistancesFollowTheRoadEstimate) {
  Dispatch& engine = linked();
  size(700, 720);
  OfferPreview& preview = app->preview_for_test();
  const auto distances = [&] {
    return std::vector<std::string>{text("to_pickup"), text("trip"), text("total")};
  };
  const auto deliver = [&](std::optional<OfferRoads> roads) {
    // Plays the road worker. The answer carries the preview's current generation, so it counts for
    // the offer on show. An outer nullopt means that roads are unavailable, while an OfferRoads
    // without a distance means that there is no road distance to the pickup; the two lead to
    // different results below.
    preview.events()->push({preview.generation(), std::move(roads)});
    preview.poll(engine.ride());
    size(700, 720);
  };
  const std::string dash = "\u2014";

  // Without a driver position: no pickup distance, also after the road answer.
  engine.set_ride(offer());
  size(700, 720);
  EXPECT_EQ(distances(), (std::vector<std::string>{dash, "1.25 km", dash}));
  EXPECT_EQ(text("offer_route_note"), "Direct pickup / quoted trip");
  deliver(OfferRoads{std::nullopt, {}, {{10000, 0}, {90000, 40000}}});
  EXPECT_EQ(distances(), (std::vector<std::string>{dash, "1.25 km", dash}));

  // With one: the straight line first, then the road, which later positions never move.
  at(10000, 30000);
  // The preview keeps the first position it had for an offer, so each later part uses a new offer
  // id to start over.
  engine.set_ride(offer({{"offer", std::string(32, '3')}}));
  size(700, 720);
  // From (10000, 30000) to the pickup is 30000 units, or 300 m: 0.30 + 1.25 = 1.55 km.
  EXPECT_EQ(distances(), (std::vector<std::string>{"0.30 km", "1.25 km", "1.55 km"}));
  EXPECT_EQ(text("offer_route_note"), "Direct pickup / quoted trip");
  at(10000, 90000);
  size(700, 720);
  EXPECT_EQ(text("to_pickup"), "0.30 km") << "the first position stays for the offer";
  // The road's 420 m replace the straight 300 m: 0.42 + 1.25 = 1.67 km. The driver's move to y =
  // 90000 plays no part.
  deliver(OfferRoads{420.0, {{10000, 30000}, {10000, 0}}, {}});
  EXPECT_EQ(distances(), (std::vector<std::string>{"0.42 km", "1.25 km", "1.67 km"}));
  EXPECT_EQ(text("offer_route_note"), "Road distances");

  // No road route to the pickup: no distance to show.
  engine.set_ride(offer({{"offer", std::string(32, '4')}}));
  size(700, 720);
  // The driver's position is known here, yet the missing road distance blanks the pickup and the
  // total instead of falling back to the straight line.
  deliver(OfferRoads{std::nullopt, {}, {}});
  EXPECT_EQ(distances(), (std::vector<std::string>{dash, "1.25 km", dash}));

  // Roads unavailable: the straight line stays.
  engine.set_ride(offer({{"offer", std::string(32, '5')}}));
  size(700, 720);
  // From (10000, 90000) to the pickup is 900 m, so 0.90 + 1.25 = 2.15 km.
  deliver(std::nullopt);
  EXPECT_EQ(distances(), (std::vector<std::string>{"0.90 km", "1.25 km", "2.15 km"}));
  EXPECT_EQ(text("offer_route_note"), "Direct pickup / quoted trip");
}

TEST_F(RovikDriverTest, OfferFareCargoAndLayouts) {
  Dispatch& engine = linked();
  at(30000, -20000);
  engine.set_ride(offer());
  size(420, 720);
  EXPECT_EQ(text("offer_name"), "Ada Lovelace");
  EXPECT_EQ(text("offer_fare"), "1,250 coins");
  EXPECT_FALSE(find_text(host.screen.path(), "Cargo: Cargo space requested"));
  // Narrow: the compact card with a 90-pixel map and the buttons in the bar below the body.
  ASSERT_TRUE(app->widget("offer_actions"));
  const std::string bar = app->widget("offer_actions")->path();
  // Searching backwards from position 0 is a prefix test: the accept button's path must lie inside
  // the bar, not in the body.
  EXPECT_EQ(app->widget("offer_accept")->path().rfind(bar + ".", 0), 0u);
  EXPECT_EQ(app->preview().canvas()->cget("-height").to_int(), 90);
  EXPECT_FALSE(find_text(host.screen.path(), "OFFER DETAILS"));
  EXPECT_TRUE(find_text(host.screen.path(), "To Harbour Market"));
  save_screen("narrow");

  engine.set_ride(offer({{"cargo", true}, {"offer", std::string(32, '3')}}));
  size(700, 720);
  EXPECT_EQ(text("offer_fare"), "1,250 coins / cargo");
  EXPECT_TRUE(find_text(host.screen.path(), "Cargo: Cargo space requested"));
  EXPECT_FALSE(app->widget("offer_actions"));
  EXPECT_EQ(app->preview().canvas()->cget("-height").to_int(), 240);
  EXPECT_EQ(card_cell("To Harbour Market"), (std::pair{0, 1})) << "the details card";
  EXPECT_EQ(card_cell("P Pickup / D Drop-off / Blue: you"), (std::pair{0, 0}));
  save_screen("wide");

  // Decline ends the offer; the rebuilt page no longer shows the card.
  press("Decline");
  EXPECT_EQ(engine.ride()["state"], "declined");
  EXPECT_FALSE(app->widget("offer_accept"));
}

TEST_F(RovikDriverTest, AnOfferToAnotherDriverIsNoOfferCard) {
  Dispatch& engine = linked();
  // The side the phone shows follows from the ride's driver. With another address there, this
  // phone is taken for the rider.
  engine.set_ride(offer({{"driver", std::string(32, 'b')}}));
  size(420, 720);
  EXPECT_FALSE(app->widget("offer_accept"));
  EXPECT_TRUE(app->button_named("Cancel request")) << "the rider's trip screen";
}

// A failed road build is tried again by the next fare calculation, never while one runs.
TEST_F(RovikDriverTest, CalculateRetriesAFailedRoadBuild) {
  linked();
  at(0, 0);
  // The fixture marks a build as running, which would hold back a retry, so the flag is cleared
  // before the failure is set. The calculation then drops the error and starts a build, and the
  // quote stays pending meanwhile.
  gps->state_for_test().network_loading = false;
  gps->state_for_test().network_error = "Could not build roads. Check the configured Roads image.";
  app->choose_destination(5000, 5000, "Harbour");
  app->calculate();
  EXPECT_TRUE(app->pending_quote());
  EXPECT_FALSE(gps->state().network_error);
  EXPECT_TRUE(gps->state().network_loading) << "a new build started";
}

// ---- Ride guidance ------------------------------------------------------------------------

class RovikNavigationTest : public RovikDriverTest {
 protected:
  // A ride of this phone in `ride_state`, its pickup at (10000, 0), the target at (90000, 40000)
  // and the other party last seen at (50000, 0) `seen_ago` seconds ago.
  void ride(const std::string& ride_state, double seen_ago = 0,
            std::string id = std::string(32, '1')) {
    // The age counts back from the fake clock. The default id keeps repeated calls on one ride,
    // and another id makes a new ride.
    app->engine()->set_ride(offer({{"id", std::move(id)},
                                   {"state", ride_state},
                                   {"peer_position", {50000, 0}},
                                   {"last_peer", clock.wall_seconds() - seen_ago}}));
  }
  // The ride is copied, changed and set back whole. Its last_peer is renewed with the position, so
  // the report counts as live; a test that needs a stale report has to edit the ride itself.
  void driver_moves(double x, double y) {
    Json ride = app->engine()->ride();
    ride["peer_position"] = {x, y};
    ride["last_peer"] = clock.wall_seconds();
    app->engine()->set_ride(ride);
  }
  void state_becomes(const std::string& ride_state) {
    Json ride = app->engine()->ride();
    ride["state"] = ride_state;
    app->engine()->set_ride(ride);
  }
  // Comparing the returned pointers tells whether the GPS got a new destination object, even where
  // the coordinates would be equal.
  gps::DestinationPtr shown() const { return gps->state().destination; }
};

TEST_F(RovikNavigationTest, TrackingTheDriverNeedsAFreshPosition) {
  linked();
  at(0, 0);
  size(420, 720);
  const struct {
    const char* name;
    double seen_ago;
    bool opens;
  } cases[] = {{"13 s after the driver's last message", 13, false}, {"12 s after it", 12, true}};
  // A report 12 s old still counts as live and one 13 s old does not. The stale case has to run
  // first: after the other one a destination would remain, and the check that none is shown would
  // fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.opened.clear();
    ride("assigned", c.seen_ago);
    app->navigate("driver");
    if (c.opens) {
      EXPECT_EQ(host.opened, std::vector<std::string>{"maps"});
      ASSERT_TRUE(shown());
      EXPECT_EQ(shown()->label, "Rovik driver");
      EXPECT_EQ(shown()->x, 50000);
      EXPECT_EQ(app->navigation(), (std::pair{std::string(32, '1'), std::string("driver")}));
    } else {
      EXPECT_TRUE(host.opened.empty());
      EXPECT_EQ(text("error"), "Waiting for your driver\u2019s live location");
      EXPECT_FALSE(app->navigation());
      EXPECT_FALSE(shown());
    }
  }
  // Every kind of one ride shares the GPS destination's ID.
  for (const char* kind : {"pickup", "driver", "target"}) {
    app->navigate(kind);
    ASSERT_TRUE(shown());
    EXPECT_EQ(shown()->id, "rovik-" + std::string(32, '1')) << kind;
    EXPECT_EQ(gps->state().waypoint, shown()) << "listed in the GPS chooser";
  }
  EXPECT_EQ(shown()->label, "Rovik destination");
  EXPECT_EQ(shown()->x, 90000);
  // Outside an assigned or running ride nothing happens and nothing shows.
  for (const char* state : {"offered", "completed"}) {
    // An offered ride has not begun and a completed one is over, so navigate() must neither open
    // the map nor leave a message.
    ride(state);
    host.opened.clear();
    app->action([] {});
    app->navigate("pickup");
    EXPECT_TRUE(host.opened.empty()) << state;
    EXPECT_EQ(app->error(), "") << state;
  }
}

TEST_F(RovikNavigationTest, TheDriverTargetMovesOnlyFarEnoughAndAtMostEveryFiveSeconds) {
  linked();
  at(0, 0);
  ride("assigned");
  app->navigate("driver");
  const auto first = shown();
  // More than five seconds pass first, so that distance alone decides the next two steps.
  clock.advance(6);
  at(0, 0);
  driver_moves(52000, 0);  // 20 m
  app->navigation_tick();
  EXPECT_EQ(shown(), first);
  // The distance counts from the target on show, not from the last report: 53000 - 50000 = 3000
  // units, or 30 m, although the driver moved only 10 m since 52000. The smallest step lies above
  // 20 m and at most at 30 m.
  driver_moves(53000, 0);  // 30 m
  app->navigation_tick();
  ASSERT_NE(shown(), first);
  EXPECT_EQ(shown()->x, 53000);
  const auto second = shown();
  clock.advance(2);
  at(0, 0);
  // This is 30 m from the target at 53000, far enough, but only 2 s after it was set. Three
  // seconds later the same position is taken, so exactly 5 s is enough.
  driver_moves(56000, 0);
  app->navigation_tick();
  EXPECT_EQ(shown(), second) << "2 s after the last move";
  clock.advance(3);
  at(0, 0);
  driver_moves(56000, 0);
  app->navigation_tick();
  EXPECT_EQ(shown()->x, 56000);
  // A stale position keeps the target and the guidance.
  const auto third = shown();
  clock.advance(13);
  at(0, 0);
  // Edited here without driver_moves() to keep the old last_peer. The position jumps to 70000, but
  // the report is 13 s old, so it is ignored without ending the guidance.
  Json stale = app->engine()->ride();
  stale["peer_position"] = {70000, 0};
  app->engine()->set_ride(stale);
  app->navigation_tick();
  EXPECT_EQ(shown(), third);
  EXPECT_TRUE(app->navigation());
}

TEST_F(RovikNavigationTest, ArrivalReturnsToTheRidePageOnlyFromTheSettledMap) {
  linked();
  const struct {
    const char* name;
    std::string page;
    bool animating;
    bool returns;
  } cases[] = {{"on the map", "maps", false, true},
               {"another page open", "home", false, false},
               {"while folding", "maps", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    at(0, 0);
    ride("assigned");
    app->navigate("pickup");
    const auto pickup = shown();
    at(7000, 0);  // 30 m from the pickup
    // Page and animation are set after navigate(), which opens the map itself, and the list of
    // opened pages is emptied so that it holds only what the tick opens. In the two cases that do
    // not return, the guidance goes on.
    host.page = c.page;
    host.animating = c.animating;
    host.opened.clear();
    app->navigation_tick();
    EXPECT_EQ(!app->navigation(), c.returns);
    EXPECT_EQ(host.opened,
              c.returns ? std::vector<std::string>{"rovik"} : std::vector<std::string>{});
    EXPECT_EQ(shown(), pickup) << "the map keeps the pickup";
    EXPECT_EQ(app->nav_destination(), pickup);
  }
  host.animating = false;
}

TEST_F(RovikNavigationTest, GuidanceEndsWithItsRideOrPhase) {
  linked();
  // A finished phase, an ended ride or another ride takes the old destination off the GPS. When
  // the player has picked a place, the guidance ends as well but that place must stay, so the tick
  // may clear only the destination that the guidance itself set.
  const struct {
    const char* name;
    const char* kind;
    std::function<void()> change;
    bool cleared;  // the GPS lost the ride's destination
  } cases[] = {
      {"pickup done while led to the pickup", "pickup", [this] { state_becomes("on_trip"); }, true},
      {"pickup done while tracking the driver", "driver", [this] { state_becomes("on_trip"); },
       true},
      {"ride completed", "target", [this] { state_becomes("completed"); }, true},
      {"ride cancelled", "target", [this] { state_becomes("cancelled"); }, true},
      {"another ride", "target", [this] { ride("assigned", 0, std::string(32, '9')); }, true},
      {"the player chose another destination", "target", [this] { gps->set_waypoint(1000, 1000); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    at(0, 0);
    ride("assigned");
    app->navigate(c.kind);
    ASSERT_TRUE(app->navigation());
    const auto own = shown();
    c.change();
    app->navigation_tick();
    EXPECT_FALSE(app->navigation());
    EXPECT_FALSE(app->nav_destination());
    if (c.cleared) {
      EXPECT_EQ(shown(), nullptr);
    } else {
      ASSERT_NE(shown(), nullptr);
      EXPECT_NE(shown(), own);
      EXPECT_EQ(shown()->name, "Map pin");
    }
  }
  // Led to the destination, the guidance lasts through the trip.
  at(0, 0);
  ride("assigned");
  state_becomes("on_trip");
  app->navigate("target");
  // After 30 s the driver's last report is stale, but guidance to the fixed target does not depend
  // on it. The trip has begun before navigate(), so no phase ends here.
  clock.advance(30);
  at(0, 0);
  app->navigation_tick();
  EXPECT_TRUE(app->navigation());
}

TEST_F(RovikNavigationTest, AMapThatIsNotAvailableEndsTheGuidanceQuietly) {
  linked();
  at(0, 0);
  // The player's own choice is set first, so that it would show if navigate() replaced or cleared
  // it. An unavailable map raises no error, and after the next tick there is no guidance.
  gps->set_waypoint(1000, 1000);
  const auto players_choice = shown();
  host.available = false;
  ride("assigned");
  app->navigate("pickup");
  EXPECT_EQ(shown(), players_choice) << "the GPS keeps its destination";
  app->navigation_tick();
  EXPECT_FALSE(app->navigation());
  EXPECT_EQ(shown(), players_choice);
  EXPECT_EQ(app->error(), "");
}

}  // namespace
}  // namespace wendral::rides
