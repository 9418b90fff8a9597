// The whole live road against a loopback community server: the stored token resolves the account,
// the initial snapshot and the streamed ones move the markers, the status bar's signal follows the
// snapshot's age, and refusals end with the server's own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/host_fixture.h"
#include "support/page_probe.h"
#include "support/recording_app.h"

namespace wendral::app {
namespace {

using core::Json;
using test_support::HttpReply;

class LiveSessionTest : public LiveHostFixture {
 protected:
  static inline const std::string MATE = "76561198000000002";

  // One player entry of a snapshot, named as the map labels it.
  static Json entry(const std::string& user_id, double x, double y) {
    return test_support::player_entry(user_id, x, y, user_id == ME ? "Ansel" : "Brin");
  }

  void SetUp() override {
    LiveHostFixture::SetUp();
    write_map(2000, 1500);
    write("config.json", CONFIG.dump());
    // The start-up guide's acknowledgement is not what these tests are about.
    write("window_state.json", R"({"show_usage_guide": false})");
  }

  // `phone_apps`: whether the phone's own apps (rides, bank...) run beside the map.
  Zorazar& start(bool phone_apps = true) {
    ZorazarOptions options = live_options();
    options.register_phone_apps = phone_apps;
    // Squadmates of the snapshot show only while messaging is offline (live, they come from it).
    options.enable_messaging = false;
    options.enable_phone_boot = false;
    options.clock = &clock;
    options.enable_hotkeys = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    host = std::make_unique<Zorazar>(interp, std::move(options));
    // The phone opens on the launcher; this test follows the player on the map page.
    host->set_phone_app("maps");
    host->place_window({0, 0, 300, 620});
    interp.update();
    return *host;
  }

  std::string snapshot(double my_x, double my_y, double mate_x, double mate_y) const {
    return Json{{"timestampUnix", clock.wall_seconds()},
                {"players", Json::array({entry(ME, my_x, my_y), entry(MATE, mate_x, mate_y)})}}
        .dump();
  }

  // Where each player marker stands on the phone screen, by its kind ("local" or "squad").
  std::map<std::string, std::pair<double, double>> markers() const {
    std::map<std::string, std::pair<double, double>> positions;
    const tk::Canvas& canvas = host->canvas();
    for (const tk::ItemId& item : canvas.find_withtag("player")) {
      if (canvas.type(item) != "image") continue;
      const auto tags = canvas.gettags(item);
      const bool local = std::find(tags.begin(), tags.end(), "marker_local") != tags.end();
      const auto coords = canvas.coords(item);
      positions[local ? "local" : "squad"] = {coords.at(0), coords.at(1)};
    }
    return positions;
  }

  // Lit bars of the status bar's signal.
  int lit_bars() const {
    const tk::Canvas& frame = host->phone_shell()->frame_canvas();
    int lit = 0;
    for (const tk::ItemId& item : frame.find_withtag("phone_signal")) {
      if (frame.type(item) == "rectangle" &&
          frame.itemcget(item, "-fill").to_string() == "#e7edf2") {
        ++lit;
      }
    }
    return lit;
  }

  // Runs the loop until the host shows the players of a snapshot with the tracked player at x.
  bool wait_for_tracked_x(double x) {
    return wait_for([&] {
      const api::PlayerRecord* me = host->players().find(ME);
      return me != nullptr && me->x == x && host->players().size() == 2 && markers().size() == 2;
    });
  }

  void expect_markers_where_the_players_are() {
    const auto positions = markers();
    for (const auto& [kind, id] :
         {std::pair<std::string, std::string>{"local", ME}, {"squad", MATE}}) {
      const api::PlayerRecord* record = host->players().find(id);
      ASSERT_NE(record, nullptr) << id;
      const auto [x, y] = host->world_pixel(record->x, record->y);
      ASSERT_TRUE(positions.contains(kind)) << kind;
      EXPECT_NEAR(positions.at(kind).first, x, 0.5) << kind;
      EXPECT_NEAR(positions.at(kind).second, y, 0.5) << kind;
    }
  }
};

TEST_F(LiveSessionTest, StoredTokenFollowsThePlayerLiveUntilTheServerRefuses) {
  server.reply("GET", ACCOUNT_PATH, HttpReply::json(ACCOUNT));
  server.reply("GET", INITIAL_PATH, HttpReply::json(snapshot(500000, 400000, 505000, 402000)));
  const auto stream =
      server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
  Zorazar& z = start();

  // Before the account is known, the phone shows nothing of it.
  EXPECT_FALSE(z.map_available());
  ASSERT_TRUE(wait_for([&] { return z.tracked_id() == ME; }));
  EXPECT_EQ(server.requests().at(0).header("x-api-key"), TOKEN);
  EXPECT_EQ(z.admin_squad_reference(), (SquadReference{ME, "12"}));

  // The initial snapshot: the map follows the player, the squadmate is beside them.
  ASSERT_TRUE(wait_for([&] { return z.source_image() != nullptr; }));
  ASSERT_TRUE(wait_for_tracked_x(500000));
  EXPECT_TRUE(z.map_available());
  expect_markers_where_the_players_are();
  const auto first = markers();
  const auto first_offset = z.offset();
  EXPECT_EQ(z.status().rfind("Following Ansel \u00b7 ", 0), 0u) << z.status();

  // Streamed snapshots move both.
  ASSERT_TRUE(wait_for([&] { return z.connection_status() == "Connected to live player stream"; }));
  stream->push("event: player_snapshot\ndata: " + snapshot(501000, 401000, 500000, 398000) +
               "\n\n");
  ASSERT_TRUE(wait_for_tracked_x(501000));
  expect_markers_where_the_players_are();
  const auto second = markers();
  EXPECT_NE(first.at("squad"), second.at("squad"));
  EXPECT_NE(z.offset(), first_offset);  // the map moved under the followed player

  // The signal follows the snapshot's age: fresh, then silent once it is 12 s old.
  ASSERT_TRUE(wait_for([&] { return lit_bars() == 4; }));
  // The own position as the phone shares it: one observed time per reading.
  const std::optional<OwnPosition> own = z.current_phone_position();
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, (OwnPosition{501000, 401000, 0, clock.wall_seconds()}));
  clock.advance(0.05);
  EXPECT_EQ(z.current_phone_position(), own);
  clock.advance(12.95);
  EXPECT_EQ(z.current_phone_position(), std::nullopt);
  ASSERT_TRUE(wait_for([&] { return lit_bars() == 0; }));
  EXPECT_NE(z.status().find("Snapshot age 13.0s"), std::string::npos) << z.status();
  stream->push("event: player_snapshot\ndata: " + snapshot(502000, 402000, 500000, 398000) +
               "\n\n");
  ASSERT_TRUE(wait_for([&] { return lit_bars() == 4; }));

  // The server revokes the token: the stream ends and its refusal is the status.
  server.reply("GET", STREAM_PATH, HttpReply::json(R"({"error": "Token revoked"})", 401));
  stream->abort();
  ASSERT_TRUE(wait_for([&] { return z.connection_status() == "Token revoked"; }))
      << z.connection_status() << " after " << server.requests().size() << " requests";
  ASSERT_TRUE(wait_for([&] { return !z.snapshot_client()->running(); }));
  clock.advance(0.3);  // the next status refresh
  EXPECT_TRUE(wait_for([&] { return lit_bars() == 0; }));
}

TEST_F(LiveSessionTest, RefusedTokenAsksToSignIn) {
  server.reply("GET", ACCOUNT_PATH, HttpReply::json(R"({"error": "Unknown key"})", 401));
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return z.identity_error().has_value(); }));
  EXPECT_EQ(z.connection_status(), "Sign in required.");
  EXPECT_EQ(z.identity_error(), "Unknown key");
  EXPECT_FALSE(z.tracked_id());
  EXPECT_EQ(z.snapshot_client(), nullptr);
  // The sign-in form covers the phone screen.
  ASSERT_NE(z.token_login(), nullptr);
  EXPECT_EQ(z.token_login()->view(), SignInView::form);
  EXPECT_EQ(z.token_login()->status(), "Unknown key");
}

// A snapshot that moves only the other players redraws their markers alone, in their place in the
// stacking order: the screen is then the one a full render draws. A snapshot that moves the
// tracked player renders the whole map again.
TEST_F(LiveSessionTest, ASnapshotMovingOthersRedrawsOnlyTheirMarkers) {
  const std::string other = "76561198000000003";
  const auto players_at = [&](double my_x, double mate_x, bool with_other) {
    Json players = Json::array({entry(ME, my_x, 400000), entry(MATE, mate_x, 402000)});
    if (with_other) players.push_back(entry(other, 497000, 399000));
    return Json{{"timestampUnix", clock.wall_seconds()}, {"players", std::move(players)}}.dump();
  };
  server.reply("GET", ACCOUNT_PATH, HttpReply::json(ACCOUNT));
  server.reply("GET", INITIAL_PATH, HttpReply::json(players_at(500000, 505000, true)));
  const auto stream =
      server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
  // Without the phone's apps, whose own changes would render the whole screen at any tick.
  Zorazar& z = start(false);
  ASSERT_TRUE(wait_for([&] { return z.source_image() != nullptr && z.players().size() == 3; }));
  ASSERT_TRUE(wait_for([&] { return z.canvas().find_withtag("marker_squad").size() == 2; }));
  ASSERT_TRUE(wait_for([&] { return z.connection_status() == "Connected to live player stream"; }));
  interp.update();
  // A GPS pin (its overlay then lies under the markers) and an item drawn on the map after the
  // last render, on top: a full render puts the overlay and the markers over it.
  ASSERT_TRUE(z.gps()->set_waypoint(499000, 398000));
  interp.update();
  ASSERT_FALSE(z.canvas().find_withtag("gps").empty());
  z.canvas().create_item(tk::ItemKind::rectangle, {10, 10, 290, 500}, {"-tags", "late_item"});

  struct Step {
    double my_x;
    double mate_x;
    bool with_other;
    bool full_render;
  };
  // Waits until half a second passes with no render and no redraw: the waypoint's guidance and
  // the zone list arrive from workers, and a snapshot arriving in the same tick as one of them
  // rightly renders the whole map (a slow build, the sanitizers', shows it).
  const auto settle = [&] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int renders = z.screen_renders();
      const int redraws = z.marker_redraws();
      const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (std::chrono::steady_clock::now() < quiet_until) {
        interp.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (z.screen_renders() == renders && z.marker_redraws() == redraws) return;
    }
  };
  // The mate walks on and the third player leaves; then comes back; then the tracked player moves.
  for (const Step step : {Step{500000, 507000, false, false}, Step{500000, 509000, true, false},
                          Step{501000, 511000, true, true}}) {
    settle();
    const int renders = z.screen_renders();
    const int redraws = z.marker_redraws();
    const std::size_t count = step.with_other ? 3 : 2;
    stream->push("event: player_snapshot\ndata: " +
                 players_at(step.my_x, step.mate_x, step.with_other) + "\n\n");
    ASSERT_TRUE(wait_for([&] {
      const api::PlayerRecord* mate = z.players().find(MATE);
      return mate != nullptr && mate->x == step.mate_x && z.players().size() == count &&
             z.screen_renders() + z.marker_redraws() > renders + redraws;
    })) << step.mate_x;
    interp.update();
    EXPECT_EQ(z.screen_renders() > renders, step.full_render) << step.mate_x;
    EXPECT_EQ(z.marker_redraws() > redraws, !step.full_render) << step.mate_x;
    // Every player still on the map has one marker where they are; who left has none.
    std::vector<std::pair<double, double>> drawn;
    for (const tk::ItemId& item : z.canvas().find_withtag("player")) {
      if (z.canvas().type(item) != "image") continue;
      const tk::Coords at = z.canvas().coords(item);
      drawn.emplace_back(at.at(0), at.at(1));
    }
    ASSERT_EQ(drawn.size(), count) << step.mate_x;
    std::size_t index = 0;
    for (const auto& [user_id, record] : z.players()) {
      const auto [x, y] = z.world_pixel(record.x, record.y);
      EXPECT_NEAR(drawn.at(index).first, x, 0.5) << user_id;
      EXPECT_NEAR(drawn.at(index).second, y, 0.5) << user_id;
      ++index;
    }
    // The stacking order and every picture are those of a full render.
    const std::vector<std::string> shown = testing::display_list(z.canvas());
    z.render();
    EXPECT_EQ(shown, testing::display_list(z.canvas())) << step.mate_x;
  }
}

// A second account hand-over replaces the snapshot client: the first one is stopped before the
// next starts, so only one stream feeds the inbox.
TEST_F(LiveSessionTest, ASecondIdentityStopsTheEarlierClient) {
  server.reply("GET", ACCOUNT_PATH, HttpReply::json(ACCOUNT));
  server.reply("GET", INITIAL_PATH, HttpReply::json(snapshot(500000, 400000, 505000, 402000)));
  const auto stream =
      server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return z.snapshot_client() != nullptr; }));
  ASSERT_TRUE(wait_for([&] { return z.connection_status() == "Connected to live player stream"; }));
  const api::SnapshotClient* first = z.snapshot_client();
  std::vector<std::string> calls;
  z.apps().add({}, std::make_unique<testing::RecordingApp>("app", calls));

  api::PlayerIdentity again;
  again.discord_id = "123";
  again.steam_id = ME;
  // The hand-over is applied here, not by a tick of the event loop, so that no later tick (the
  // new client connecting) can change what is checked, however loaded the machine is.
  z.put_identity_event({z.identity_generation(), again, std::nullopt});
  z.poll_identity();
  EXPECT_NE(z.snapshot_client(), first);
  EXPECT_EQ(z.connection_status(), "Account linked \u00b7 Connecting\u2026");
  // The phone apps get the account with every hand-over.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "app.identity " + ME), calls.end());
  // A stale generation is dropped.
  const api::SnapshotClient* second = z.snapshot_client();
  z.put_identity_event({z.identity_generation() - 1, again, std::nullopt});
  z.poll_identity();
  EXPECT_EQ(z.snapshot_client(), second);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "app.identity " + ME), 1);
}

}  // namespace
}  // namespace wendral::app
