// The hosts the app tests build: a real Zorazar in a program folder of the test's own, the host
// signed in over the loopback community server, and that host on its home grid.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_test_route.h"
#include "app/zorazar.h"
#include "core/build_hosts.h"
#include "core/os_calls.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "platform/scoped_environment.h"
#include "platform/window_styles.h"
#include "support/eventually.h"
#include "support/https_server.h"
#include "support/snapshot_entries.h"
#include "support/test_paths.h"
#include "support/tk_environment.h"

namespace wendral::app {

// A host in a folder of the test's own; its screen is saved before it is taken down.
class HostFixture : public testing::TkTest {
 protected:
  // A map of a world 1,000,000 units wide and 750,000 high, north up.
  static inline const core::Json MAP_CONFIG = core::Json::parse(R"({
  "map_image": "map.png",
  "map_rotation_degrees": 0,
  "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                  "left": 0, "right": 1000000, "top": 750000, "bottom": 0}
})");

  void SetUp() override {
    dir = test_support::per_test_path("wendral-host");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }

  void TearDown() override {
    save_last_screen();  // before the host takes its phone down
    host.reset();
    testing::TkTest::TearDown();
    test_support::remove_test_folder(dir);
  }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  // A plain map picture of `width` x `height` pixels.
  void write_map(int width, int height) const {
    cv::imwrite((dir / "map.png").string(),
                cv::Mat(height, width, CV_8UC3, cv::Scalar(60, 90, 40)));
  }
  // The user's folders (the phone's stores, the game's screenshots) under the test's folder.
  void use_own_home() { environment.set(core::os::HOME_VARIABLE, (dir / "home").string()); }

  // What every host of these tests shares: no animations, a window of its own and no display to
  // fit, unless the test tracks the desktop's (`track_the_desktop`).
  ZorazarOptions host_options() const {
    ZorazarOptions options;
    options.animate_transitions = false;
    options.program_dir = dir;
    options.window_path = ".host";
    if (!track_the_desktop) {
      options.display_probe = [](platform::WindowHandle) { return std::optional<Displays>(); };
    }
    return options;
  }
  // A host that stays offline, on the test's clock.
  ZorazarOptions offline_options() const {
    ZorazarOptions options = host_options();
    options.auto_connect = false;
    options.clock = &clock;
    return options;
  }

  // An offline host on the system's clock that leaves the desktop alone (no global shortcuts, the
  // window's styles faked) and starts at the first page, on a 2000 x 1500 map.
  void start_without_desktop(const core::Json& config, const std::string& window_state) {
    write_map(2000, 1500);
    write("config.json", config.dump());
    write("window_state.json", window_state);
    ZorazarOptions options = host_options();
    options.auto_connect = false;
    options.enable_hotkeys = false;
    options.enable_phone_boot = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    host = std::make_unique<Zorazar>(interp, std::move(options));
  }

  // Runs the event loop until `done` holds or ten seconds pass.
  template <class Pred>
  bool wait_for(Pred done) {
    return test_support::eventually([&] {
      if (done()) return true;
      interp.update();
      return false;
    });
  }

  // One player, tracked, at (x, y) with the phone on: the phone shows its pages.
  void track_player(const std::string& id, double x, double y) {
    api::PlayerRecord player;
    player.x = x;
    player.y = y;
    player.phone_on = true;
    api::PlayerMap players;
    players.insert_or_replace(id, player);
    host->set_players(std::move(players));
    host->set_tracked_id(id);
  }

  std::filesystem::path dir;
  // The host probes the desktop's monitors and the game's window, as the program does.
  bool track_the_desktop = false;
  platform::testing::ScopedEnvironment environment;
  core::FakeClock clock;
  std::unique_ptr<Zorazar> host;
};

// An offline host on the test's clock, with a home of the test's own, on a 2000 x 2000 map of a
// world 1,000,000 units square, whose player STEAM, tracked with the phone on, is signed in to the
// GPS.
class TrackedHostFixture : public HostFixture {
 protected:
  static inline const std::string STEAM = "76561197960265729";
  static inline const core::Json CONFIG = core::Json::parse(R"({
  "map_image": "map.png",
  "map_rotation_degrees": 0,
  "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                  "left": 0, "right": 1000000, "top": 1000000, "bottom": 0},
  "live_feed": {"server": "server1"}
})");

  void SetUp() override {
    HostFixture::SetUp();
    use_own_home();
    write_map(2000, 2000);
    write("config.json", CONFIG.dump());
  }

  // Builds the host at 600 x 620, waits for its map and signs STEAM in.
  void start(ZorazarOptions options) {
    host = std::make_unique<Zorazar>(interp, std::move(options));
    host->place_window(Rect{0, 0, 600, 620});
    ASSERT_TRUE(wait_for([&] { return host->source_image() != nullptr; }));
    track_player(STEAM, 500000, 500000);
    account.discord_id = "1";
    account.steam_id = STEAM;
    host->gps()->set_identity(account);
  }

  api::PlayerIdentity account;
};

// A host that signs in with a stored token over the loopback community server: the token
// resolves ME's account, linked, in squad 12.
class LiveHostFixture : public HostFixture {
 protected:
  static constexpr const char* ACCOUNT_PATH = "/api/v2/wendral/get_data";
  static constexpr const char* INITIAL_PATH = "/api/v2/wendral/players/server1";
  static constexpr const char* STREAM_PATH = "/api/v2/wendral/players/server1/stream";
  static inline const std::string ME = "76561198000000001";
  // A token of the kind this edition accepts.
  static inline const std::string TOKEN =
      std::string(core::release_features::STAFF_ENABLED
                      ? core::token_prefixes::STAFF_TOKEN_PREFIX
                      : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
      "live_token";
  static inline const std::string ACCOUNT =
      R"({"isActive": true, "discord_id": "123", "role_ids": [7],
    "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})";
  // The map's players from server1, with the stored token.
  static inline const core::Json CONFIG = [] {
    core::Json config = MAP_CONFIG;
    config["live_feed"] = core::Json::parse(
        R"({"server": "server1", "keyring_service": "Pandrix", "keyring_username": "token"})");
    return config;
  }();

  void SetUp() override {
    HostFixture::SetUp();
    route_to_server(core::build_hosts::API_HOST);
    store->write({"Pandrix", "token", TOKEN, ""});
  }

  void TearDown() override {
    HostFixture::TearDown();
    api::test_route::clear_loopback_routes();
  }

  // Requests for `name` go to the loopback server.
  void route_to_server(std::string_view name) const {
    const auto route = server.route(name);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }

  // The host signs in at start with the stored token.
  ZorazarOptions live_options() const {
    ZorazarOptions options = host_options();
    options.auto_connect = true;
    options.enable_tray = false;
    options.credential_store = store;
    return options;
  }

  test_support::HttpsServer server;
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
};

// A host whose saved token is refused, so that the sign-in form stays up until the user signs
// in; without messaging, the boot animation or global shortcuts, and with the window's styles
// faked.
class SignedOutHostFixture : public LiveHostFixture {
 protected:
  void SetUp() override {
    LiveHostFixture::SetUp();
    write_map(2000, 1500);
    write("config.json", CONFIG.dump());
    write("window_state.json", R"({"show_usage_guide": false})");
    server.reply("GET", ACCOUNT_PATH,
                 test_support::HttpReply::json(R"({"error": "Unknown key"})", 401));
  }

  ZorazarOptions signed_out_options() const {
    ZorazarOptions options = live_options();
    options.enable_messaging = false;
    options.enable_phone_boot = false;
    options.enable_hotkeys = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    return options;
  }
};

// The signed-in host on the phone's home grid, with the weather of the snapshots, and the grid
// read and clicked as the pointer does.
class LauncherHostFixture : public LiveHostFixture {
 protected:
  void SetUp() override {
    LiveHostFixture::SetUp();
    write_map(2000, 1500);
    core::Json config = CONFIG;
    config["weather"] = {{"wind_direction_clockwise", true}};
    config["default_layout"] = core::Json::parse(R"({
      "reference_screen": {"width": 1920, "height": 1080},
      "minimap": {"x": 1640, "y": 520, "width": 240, "height": 483},
      "full_map": {"x": 1160, "y": 150, "width": 700, "height": 723}})");
    write("config.json", config.dump());
    // The start-up guide would hold the screen before the launcher.
    write("window_state.json", R"({"show_usage_guide": false})");
  }

  // A snapshot of the player with the phone on (or without a phone), in `air` degrees with a
  // light rain.
  std::string snapshot(double air, bool phone = true) const {
    core::Json weather{
        {"controllerFound", true},  {"worldMatched", true},         {"identityStable", true},
        {"ambiguous", false},       {"baseAirTemperatureRaw", air}, {"waterTemperatureRaw", 12.5},
        {"rainIntensityRaw", 0.25}, {"snowIntensityRaw", 0},        {"windIntensityRaw", 0.4},
        {"fogDensityRaw", 0.05},    {"relativeHumidityRaw", 0.8},   {"windDirectionRaw", 90}};
    core::Json me = test_support::player_entry(ME, 500000, 400000, "Ansel");
    if (!phone) me["inventoryItems"] = core::Json::array();
    return core::Json{{"timestampUnix", clock.wall_seconds()},
                      {"players", core::Json::array({me})},
                      {"weather", weather}}
        .dump();
  }

  // The server answers the sign-in and the first snapshot, its stream open; the options of a host
  // on the test's clock that starts at the first page. `animate`: folding and unfolding move the
  // window on the test's clock, so a test can look at the phone mid-way.
  ZorazarOptions signed_in_options(bool animate) {
    server.reply("GET", ACCOUNT_PATH, test_support::HttpReply::json(ACCOUNT));
    server.reply("GET", INITIAL_PATH, test_support::HttpReply::json(snapshot(21.3)));
    stream = server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
    ZorazarOptions options = live_options();
    options.animate_transitions = animate;
    options.clock = &clock;
    // The boot screen plays on its own clock.
    options.enable_phone_boot = false;
    return options;
  }

  // Signs in and waits until the phone shows its first page.
  Zorazar& start_signed_in(bool animate = false) {
    host = std::make_unique<Zorazar>(interp, signed_in_options(animate));
    interp.update();
    EXPECT_TRUE(wait_for([&] { return host->map_available() && host->source_image() != nullptr; }));
    EXPECT_TRUE(wait_for([&] { return !items("launch_maps").empty(); }));
    return *host;
  }

  tk::Canvas canvas() const { return host->canvas(); }
  std::vector<tk::ItemId> items(std::string_view tag) const { return canvas().find_withtag(tag); }
  bool shows_text(std::string_view text) const {
    for (tk::ItemId item : items("phone_apps")) {
      if (canvas().type(item) == "text" && canvas().itemcget(item, "-text").to_string() == text) {
        return true;
      }
    }
    return false;
  }
  // A click in the middle of a tile, as the pointer makes it.
  void click_tile(std::string_view key) {
    const std::optional<tk::BBox> box = canvas().bbox("launch_" + std::string(key));
    ASSERT_TRUE(box.has_value()) << key;
    const double top = canvas().call({"canvasy", 0}).to_double();
    const int x = (box->x1 + box->x2) / 2;
    const int y = static_cast<int>((box->y1 + box->y2) / 2 - top);
    tk::event_generate(canvas(), "<Motion>", {"-x", x, "-y", y});
    tk::event_generate(canvas(), "<ButtonPress-1>", {"-x", x, "-y", y, "-button", 1});
    tk::event_generate(canvas(), "<ButtonRelease-1>", {"-x", x, "-y", y, "-button", 1});
    interp.update();
  }
  // One notch: X11's wheel is buttons 4 and 5 (4 turns away from the user, 5 toward); elsewhere
  // it is <MouseWheel>, 120 a notch.
  void wheel(bool away) {
    if (interp.is_x11()) {
      tk::event_generate(canvas(), away ? "<ButtonPress-4>" : "<ButtonPress-5>",
                         {"-x", 20, "-y", 200});
    } else {
      tk::event_generate(canvas(), "<MouseWheel>", {"-delta", away ? 120 : -120});
    }
    interp.update();
  }
  double view_top() const { return canvas().call({"canvasy", 0}).to_double(); }
  void screen(std::string_view name) { save_screen(name); }

  std::shared_ptr<test_support::HttpStream> stream;
};

}  // namespace wendral::app
