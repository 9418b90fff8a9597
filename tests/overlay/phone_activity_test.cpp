/*
 * Checks how the app activities a fake host reports become what the phone shows.
 * foreground_request() picks one app name and title from the page in front and the activity map,
 * while PhoneActivity turns the same host state, together with the clock, into a cover and a
 * banner. The tests change the host or the fake clock, call sync(), and then read the cover and
 * banner. PhoneActivity remembers things between syncs, such as a dismissed failure, so the order
 * of the syncs is part of each scenario.
 */
#include "overlay/phone_activity.h"

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

constexpr double WINTER_RESTART = 1768467900;  // 04:05 New York time

// An empty kind still counts as busy: the table expects a general wording for it, such as "Loading
// information…" for tracking. The other flags keep their defaults, so a test sets only those it is
// about.
host::AppActivity busy(std::string kind, const void* actor) {
  host::AppActivity activity;
  activity.actor = actor;
  activity.busy = true;
  activity.busy_kind = std::move(kind);
  return activity;
}

class PhoneActivityTest : public testing::TkTest {
 protected:
  PhoneActivityTest() : host(interp) {}
  // The starting state is quiet: a live connection text, a position 1 second old, and a wall clock
  // one hour before the restart, far outside the five-minute warning. A cover or banner therefore
  // comes from what the test itself changes.
  void SetUp() override {
    host.screen = tk::Canvas::create(interp, ".screen", {"-width", 300, "-height", 600});
    show(host.screen);
    host.tracked = "76561198000000001";
    host.connection = "Connected to live player stream";
    host.age = 1.0;
    clock.set_wall(WINTER_RESTART - 3600);
  }
  // Joins both parts of the request so that one comparison covers the app name and the wording;
  // nullopt means that nothing is to be shown.
  std::optional<std::string> title() const {
    const auto request = foreground_request(host);
    if (!request) return std::nullopt;
    return request->app_name + " / " + request->title;
  }

  testing::FakeHostBase host;
  core::FakeClock clock;
  // Only the address is used, as a non-null actor for the activities; the number is never read.
  int app = 0;
};

TEST_F(PhoneActivityTest, ForegroundRequestTable) {
  const struct {
    std::string page;
    std::string source;
    host::AppActivity activity;
    std::optional<std::string> expected;
  } cases[] = {
      {"bank", "bank", busy("transfer", &app), "Coffra / Sending your transfer\u2026"},
      {"bank", "bank", busy("squad_background", &app), std::nullopt},
      {"bank", "bank", busy("feature_operation", &app), "Coffra / Working on your request\u2026"},
      {"home", "taxis", busy("book", &app), std::nullopt},
      {"taxis", "taxis", busy("book", &app), "Taxi / Booking your taxi\u2026"},
      {"tracking", "tracking", busy("", &app), "Vehicle tracking / Loading information\u2026"},
      {"casino", "casino", busy("", &app), "Casino / Working on your request\u2026"},
  };
  // The host outlives a row, so the map is emptied first and each row has exactly one source
  // reporting. The home row shows that a busy app is ignored while another page is in front: the
  // same taxi booking has a title only on the taxis page.
  for (const auto& c : cases) {
    host.activities.clear();
    host.page = c.page;
    host.activities[c.source] = c.activity;
    EXPECT_EQ(title(), c.expected) << c.page << " " << c.activity.busy_kind;
  }
  // Feature panels: background refreshes show nothing, operations their own wording.
  host.page = "tracking";
  host.activities["tracking"] = busy("", &app);
  // The same empty kind gave "Loading information…" in the table; the request kind alone changes
  // the wording here.
  host.activities["tracking"].request_kind = "operation";
  EXPECT_EQ(title(), "Vehicle tracking / Sending your request\u2026");
  // The request kind is still "operation", so this shows that the background flag wins over it.
  host.activities["tracking"].request_background = true;
  EXPECT_EQ(title(), std::nullopt);

  // The ride app: balance check before the quote before a fare action.
  host.page = "rovik";
  // The flags are added one after another and none is cleared, so each expectation proves a
  // precedence: the quote hides the payment, and the balance check hides both. Clearing a flag in
  // between would lose that proof.
  host::AppActivity rovik;
  rovik.payment_busy = "(7, 'settle')";
  host.activities = {{"rovik", rovik}};
  EXPECT_EQ(title(), "Rovik / Updating ride payment\u2026");
  host.activities["rovik"].pending_quote = 3;
  EXPECT_EQ(title(), "Rovik / Calculating your route\u2026");
  host.activities["rovik"].balance_pending = "(3, 'd', 's')";
  EXPECT_EQ(title(), "Rovik / Checking your balance\u2026");

  // The casino: recovery wording first, the first account load, spins and seats without a cover.
  host.page = "casino";
  // The activity is busy, yet active slots keep it without a title. The recovery flags set next
  // bring a title although slots_active stays true, so recovery is decided before the slots rule.
  host::AppActivity casino = busy("", &app);
  casino.slots_active = true;
  host.activities = {{"casino", casino}};
  EXPECT_EQ(title(), std::nullopt);
  host.activities["casino"].recovering = true;
  host.activities["casino"].reconnecting = true;
  EXPECT_EQ(title(), "Casino / Reconnecting to casino\u2026");
  // With reconnecting off, the saved route chooses the words: an account route speaks of a
  // transfer, a slots route of a game.
  host.activities["casino"].reconnecting = false;
  host.activities["casino"].first_saved_route = "account/deposit";
  EXPECT_EQ(title(), "Casino / Confirming casino transfer\u2026");
  host.activities["casino"].first_saved_route = "slots/spin";
  EXPECT_EQ(title(), "Casino / Recovering your game\u2026");
  // A fresh activity drops the recovery flags. It is not marked busy: reading while the account is
  // not loaded is enough for a title.
  host::AppActivity loading;
  loading.reading = true;
  loading.account_loaded = false;
  host.activities = {{"casino", loading}};
  EXPECT_EQ(title(), "Casino / Loading your casino account\u2026");

  // The supplies purchase shows on any page, even while the map is unavailable.
  host::AppActivity supplies = busy("", &app);
  // The page of the activity selects the wording here, not host.page, which is set to maps.
  supplies.active = true;
  supplies.page = "loading";
  host.activities = {{"phone_supplies", supplies}};
  host.available = false;
  host.page = "maps";
  EXPECT_EQ(title(), "Phone shop / Loading price\u2026");
  host.activities.clear();
  host.activities["bank"] = busy("transfer", &app);
  host.page = "bank";
  EXPECT_EQ(title(), std::nullopt);  // the phone is unavailable
  // From here one blocking flag is set at a time, and the one before is put back, so each missing
  // title has a single cause. The bank transfer stays in the map throughout and would have a title
  // otherwise.
  host.available = true;
  host.booting = true;
  EXPECT_EQ(title(), std::nullopt);
  host.booting = false;
  host.closed_flag = true;
  EXPECT_EQ(title(), std::nullopt);
}

TEST_F(PhoneActivityTest, AttentionOnlyAfterWaitingOnThePage) {
  PhoneActivity activity(host, clock);
  host.page = "bank";
  host.activities["bank"] = busy("transfer", &app);
  activity.sync();
  EXPECT_EQ(activity.cover().text_of("heading"), "Sending your transfer\u2026");
  EXPECT_EQ(activity.cover().text_of("leave"), "Home");
  // The actor stays the same as in the running transfer; what changes between the two syncs is
  // that busy ends and an error is there.
  host::AppActivity failed;
  failed.actor = &app;
  failed.error = "Transfer failed.";
  host.activities["bank"] = failed;
  activity.sync();
  EXPECT_EQ(activity.cover().text_of("heading"), "Request needs attention");
  EXPECT_EQ(activity.cover().text_of("leave"), "View details");
  save_screen("attention");
  // The host goes on reporting the failed transfer, so the hidden cover after the next sync shows
  // that a dismissed failure does not come back by itself.
  activity.dismiss();
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());

  // Leaving the page while it runs: no attention afterwards.
  host.activities["bank"] = busy("transfer", &app);
  activity.sync();
  host.page = "home";
  // This sync runs while the transfer is still busy and the home page is in front, which is the
  // moment the leaving can be noticed. The later failure on the bank page then brings no cover.
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());
  host.activities["bank"] = failed;
  host.page = "bank";
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());

  // A saved log export is no failure; a failed upload is.
  host.page = "settings";
  host::AppActivity logs;
  logs.log_busy = true;
  logs.log_action = "export";
  host.activities["settings"] = logs;
  activity.sync();
  EXPECT_EQ(activity.cover().text_of("heading"), "Preparing your log file\u2026");
  logs.log_busy = false;
  logs.log_status = "Saved /tmp/logs.zip. Use Open logs folder to find the file and share it with "
                    "the developer.";
  // The map holds its own copy of the activity, so each change to the local one has to be stored
  // again before the sync. Here busy has ended with a status that begins with "Saved", which
  // closes the cover instead of asking for attention.
  host.activities["settings"] = logs;
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());
  logs.log_busy = true;
  logs.log_action = "send";
  host.activities["settings"] = logs;
  activity.sync();
  logs.log_busy = false;
  logs.log_status = "Could not prepare or send logs. Save logs locally and contact support.";
  host.activities["settings"] = logs;
  activity.sync();
  EXPECT_EQ(activity.cover().text_of("app"), "SETTINGS");
  EXPECT_EQ(activity.cover().text_of("heading"), "Request needs attention");
  activity.close();
}

// With nothing saved the casino only reconnects: its cover says so and checks no request.
TEST_F(PhoneActivityTest, CasinoRecoveryCoverWithNothingSavedSaysItIsReconnecting) {
  const std::string checking =
      "Your saved request is being checked with its original request ID. No replacement bet or "
      "payment will be created. Autospin is stopped.";
  const std::string reconnecting =
      "The casino is reconnecting. No saved request is waiting to be checked.";
  // Heading and detail follow different rules. Reconnecting decides the heading even with a saved
  // route, as in the second row, while the detail depends only on whether a route is saved. So
  // "slots/spin" keeps the checking text under both of its headings.
  const struct {
    bool reconnecting;
    std::optional<std::string> first_saved_route;
    std::string heading;
    std::string detail;
  } cases[] = {
      {true, std::nullopt, "Reconnecting to casino\u2026", reconnecting},
      {true, "slots/spin", "Reconnecting to casino\u2026", checking},
      {false, "account/deposit", "Confirming casino transfer\u2026", checking},
      {false, "slots/spin", "Recovering your game\u2026", checking},
  };
  // One object goes through the four rows without being closed, so the texts of a cover that is
  // already showing have to follow each new state.
  PhoneActivity activity(host, clock);
  host.page = "casino";
  for (const auto& c : cases) {
    host::AppActivity casino;
    casino.actor = &app;
    casino.recovering = true;
    casino.reconnecting = c.reconnecting;
    casino.first_saved_route = c.first_saved_route;
    host.activities = {{"casino", casino}};
    activity.sync();
    const std::string route = c.first_saved_route.value_or("nothing saved");
    EXPECT_EQ(activity.cover().text_of("heading"), c.heading) << route;
    EXPECT_EQ(activity.cover().text_of("detail"), c.detail) << route;
    EXPECT_EQ(activity.cover().text_of("hint"), "Returns to your game after recovery.") << route;
    if (!c.first_saved_route) save_screen("casino_reconnecting");
  }
  activity.close();
}

TEST_F(PhoneActivityTest, RestartCoverAndSettingsBanner) {
  PhoneActivity activity(host, clock);
  int stops = 0;
  host::AppActivity casino;
  // Counts the calls, so that the test can tell one stop from a stop repeated at each sync. The
  // casino is registered although the maps page is in front, so the stop does not depend on its
  // page.
  casino.stop_autospin = [&] { ++stops; };
  host.activities["casino"] = casino;
  host.page = "maps";
  // 120 seconds before the restart gives "2 min" and only a banner; the page stays usable without
  // a cover.
  clock.set_wall(WINTER_RESTART - 120);
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());
  EXPECT_EQ(activity.banner_text(), "Server restart in 2 min \u00b7 4:05 AM ET");
  EXPECT_EQ(activity.banner_background(), "#503b18");

  clock.set_wall(WINTER_RESTART + 30);
  // The position age is still 1 second, so the connection text alone makes the connection count as
  // lost. Together with the time 30 seconds into the restart this brings the cover, and the banner
  // is empty while it shows.
  host.connection = "Connecting\u2026";
  activity.sync();
  EXPECT_EQ(activity.cover().text_of("heading"), "Servers restarting\u2026");
  EXPECT_EQ(activity.cover().text_of("leave"), "Connection settings");
  save_screen("restarting");
  EXPECT_EQ(activity.banner_text(), "");
  EXPECT_EQ(stops, 1);
  // Presses the real button through its Tk path below the cover's frame, so the button's own
  // command has to change the host's page.
  tk::Widget(interp, activity.cover().frame_path() + ".card.leave").call({"invoke"});
  EXPECT_EQ(host.page, "settings");
  activity.sync();
  EXPECT_FALSE(activity.cover().visible());
  EXPECT_EQ(activity.banner_text(),
            "Servers are restarting or reconnecting. Waiting for your live connection. Saved "
            "requests are kept.");
  // The wall clock still stands within the restart phase, so the restored message takes precedence
  // over the text for the daily restart.
  host.connection = "Connected to live player stream";
  activity.sync();
  EXPECT_EQ(activity.banner_text(), "Player connection restored. Apps are reconnecting.");
  EXPECT_EQ(activity.banner_background(), "#164939");
  save_screen("restored");
  activity.close();
}

TEST_F(PhoneActivityTest, CasinoBackOnlineWhetherOrNotTheRequestCheckReadTheCasino) {
  PhoneActivity activity(host, clock);
  host.page = "casino";
  host::AppActivity casino;
  casino.actor = &app;
  // The end time is on the monotonic clock, not the wall clock that the restart times use. It is
  // set once, so the three rows share the same 8 seconds.
  casino.recovered_until = clock.monotonic_seconds() + 8;
  const struct {
    bool busy;
    bool map;
    bool cover;
  } cases[] = {{false, true, false}, {true, true, true}, {false, false, false}};
  for (const auto& c : cases) {
    casino.busy = c.busy;
    host.activities["casino"] = casino;
    host.available = c.map;
    activity.sync();
    EXPECT_EQ(activity.cover().visible(), c.cover) << c.busy << c.map;
    EXPECT_EQ(activity.banner_text(), "Casino back online. Saved requests checked.")
        << c.busy << c.map;
  }
  // 9 seconds is past the 8 set above, so the message ends by time alone while the casino activity
  // still carries recovered_until.
  clock.advance(9);
  activity.sync();
  EXPECT_EQ(activity.banner_text(), "");
  activity.close();
}

TEST_F(PhoneActivityTest, BannerIsPlacedAgainAfterItWasForgotten) {
  PhoneActivity activity(host, clock);
  host.page = "maps";
  const auto manager = [&] {
    return tk::winfo(interp, "manager", ".screen.maintenance_banner").to_string();
  };
  // The second round is the point of the test: a banner that has been taken away once must get its
  // place back.
  for (int round = 0; round < 2; ++round) {
    clock.set_wall(WINTER_RESTART - 120);
    activity.sync();
    EXPECT_EQ(manager(), "place") << round;
    clock.set_wall(WINTER_RESTART - 3600);
    activity.sync();
    // The second sync meets a banner that is already gone. Tk names no geometry manager for such a
    // widget, hence the empty string below.
    activity.sync();
    EXPECT_EQ(manager(), "") << round;
  }
  activity.close();
}

}  // namespace
}  // namespace wendral::overlay
