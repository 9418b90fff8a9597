// The gallery in a real host: its launcher tile opens the page "gallery", which lists and shows
// the screenshots under the home folder, and Back leaves it for the home grid.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "api/http_test_route.h"
#include "app/zorazar.h"
#include "apps/gallery_app.h"
#include "core/build_hosts.h"
#include "core/os_calls.h"
#include "core/release_features.h"
#include "core/token_prefixes.h"
#include "support/environment.h"
#include "support/https_server.h"
#include "support/snapshot_entries.h"
#include "support/test_paths.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

using core::Json;
using test_support::HttpReply;

constexpr const char* ACCOUNT_PATH = "/api/v2/wendral/get_data";
constexpr const char* INITIAL_PATH = "/api/v2/wendral/players/server1";
constexpr const char* STREAM_PATH = "/api/v2/wendral/players/server1/stream";
const std::string ME = "76561198000000001";
const std::string TOKEN =
    std::string(core::release_features::STAFF_ENABLED ? core::token_prefixes::STAFF_TOKEN_PREFIX
                                                      : core::token_prefixes::PLAYER_TOKEN_PREFIX) +
    "gallery_token";
const std::string ACCOUNT = R"({"isActive": true, "discord_id": "123", "role_ids": [7],
    "Player": {"IsLinked": true, "SteamID": 76561198000000001, "SquadID": "12"}})";

const Json CONFIG = Json::parse(R"({
  "map_image": "map.png",
  "map_rotation_degrees": 0,
  "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                  "left": 0, "right": 1000000, "top": 750000, "bottom": 0},
  "live_feed": {"server": "server1", "keyring_service": "Pandrix", "keyring_username": "token"},
  "weather": {"wind_direction_clockwise": true},
  "default_layout": {"reference_screen": {"width": 1920, "height": 1080},
                     "minimap": {"x": 1640, "y": 520, "width": 240, "height": 483},
                     "full_map": {"x": 1160, "y": 150, "width": 700, "height": 723}}
})");

class GalleryHostTest : public testing::TkTest {
 protected:
  void SetUp() override {
    dir = test_support::per_test_path("wendral-gallery-host");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    cv::imwrite((dir / "map.png").string(), cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(60, 90, 40)));
    std::ofstream(dir / "config.json") << CONFIG.dump();
    // The start-up guide would hold the screen before the launcher.
    std::ofstream(dir / "window_state.json") << R"({"show_usage_guide": false})";
    const auto route = server.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    store->write({"Pandrix", "token", TOKEN, ""});
    // The gallery lists the game's folder under the home folder: a home of the test's own.
    if (const char* home = std::getenv(core::os::HOME_VARIABLE)) saved_home = home;
    test_support::set_environment(core::os::HOME_VARIABLE, (dir / "home").string());
    const std::filesystem::path shots = apps::screenshot_directory();
    std::filesystem::create_directories(shots);
    cv::Mat shot(1080, 1920, CV_8UC3, cv::Scalar(150, 110, 60));
    cv::circle(shot, {960, 540}, 320, cv::Scalar(230, 230, 230), cv::FILLED);
    cv::imwrite((shots / "screenshot_1.jpg").string(), shot);
  }

  void TearDown() override {
    save_screen();
    host.reset();
    if (saved_home) {
      test_support::set_environment(core::os::HOME_VARIABLE, *saved_home);
    } else {
      test_support::unset_environment(core::os::HOME_VARIABLE);
    }
    api::test_route::clear_loopback_routes();
    testing::TkTest::TearDown();
    test_support::remove_test_folder(dir);
  }

  // A snapshot of the player with the phone on (or without a phone), in `air` degrees with a
  // light rain.
  std::string snapshot(double air, bool phone = true) const {
    Json weather{
        {"controllerFound", true},  {"worldMatched", true},         {"identityStable", true},
        {"ambiguous", false},       {"baseAirTemperatureRaw", air}, {"waterTemperatureRaw", 12.5},
        {"rainIntensityRaw", 0.25}, {"snowIntensityRaw", 0},        {"windIntensityRaw", 0.4},
        {"fogDensityRaw", 0.05},    {"relativeHumidityRaw", 0.8},   {"windDirectionRaw", 90}};
    Json me = test_support::player_entry(ME, 500000, 400000, "Ansel");
    if (!phone) me["inventoryItems"] = Json::array();
    return Json{{"timestampUnix", clock.wall_seconds()},
                {"players", Json::array({me})},
                {"weather", weather}}
        .dump();
  }

  // Signs in and waits until the phone shows its first page.
  Zorazar& start_signed_in() {
    server.reply("GET", ACCOUNT_PATH, HttpReply::json(ACCOUNT));
    server.reply("GET", INITIAL_PATH, HttpReply::json(snapshot(21.3)));
    stream = server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
    ZorazarOptions options;
    options.auto_connect = true;
    options.enable_tray = false;
    options.animate_transitions = false;
    options.program_dir = dir;
    options.window_path = ".host";
    options.clock = &clock;
    options.display_probe = [](long) { return std::optional<Displays>(); };
    options.credential_store = store;
    options.enable_phone_boot = false;  // the test starts at the first page
    host = std::make_unique<Zorazar>(interp, std::move(options));
    interp.update();
    EXPECT_TRUE(wait_for([&] { return host->map_available() && host->source_image() != nullptr; }));
    EXPECT_TRUE(wait_for([&] { return !items("launch_maps").empty(); }));
    return *host;
  }

  template <class Pred>
  bool wait_for(Pred done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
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
  // One notch of the wheel as X11 delivers it: button 4 turns away from the user, 5 toward.
  void wheel(bool away) {
    tk::event_generate(canvas(), away ? "<ButtonPress-4>" : "<ButtonPress-5>",
                       {"-x", 20, "-y", 200});
    interp.update();
  }
  double view_top() const { return canvas().call({"canvasy", 0}).to_double(); }
  void screen(std::string_view name) { save_screen(name); }
  // Every widget under the gallery's frame, depth first.
  std::vector<std::string> gallery_widgets() {
    std::vector<std::string> found;
    for (tk::ItemId item : items(apps::GALLERY_TAG)) {
      std::vector<std::string> stack{canvas().itemcget(item, "-window").to_string()};
      while (!stack.empty()) {
        const std::string path = stack.back();
        stack.pop_back();
        found.push_back(path);
        for (const std::string& child : tk::winfo(interp, "children", path).to_string_list()) {
          stack.push_back(child);
        }
      }
    }
    return found;
  }
  bool shows_gallery_text(std::string_view text) {
    for (const std::string& path : gallery_widgets()) {
      if (tk::winfo(interp, "class", path).to_string() == "Label" &&
          tk::Widget(interp, path).cget("-text").to_string() == text) {
        return true;
      }
    }
    return false;
  }
  // A card picture showing a decoded thumbnail (a placeholder is drawn too, so look at a pixel).
  bool shows_picture() {
    for (const std::string& path : gallery_widgets()) {
      if (tk::winfo(interp, "class", path).to_string() != "Label") continue;
      const std::string image = tk::Widget(interp, path).cget("-image").to_string();
      if (image.empty()) continue;
      const long long width = interp.call({"image", "width", image}).to_int();
      const long long height = interp.call({"image", "height", image}).to_int();
      const auto pixel = interp.call({image, "get", width / 2, height / 2}).to_string_list();
      if (pixel.size() == 3 && pixel[0] == "230") return true;  // the circle's middle
    }
    return false;
  }

  std::filesystem::path dir;
  std::optional<std::string> saved_home;
  test_support::HttpsServer server;
  std::shared_ptr<test_support::HttpStream> stream;
  core::FakeClock clock;
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<Zorazar> host;
};

TEST_F(GalleryHostTest, TheTileOpensTheGalleryAndBackLeavesIt) {
  Zorazar& z = start_signed_in();
  ASSERT_EQ(z.phone_app(), "home");
  click_tile("gallery");
  EXPECT_EQ(z.phone_app(), "gallery");
  EXPECT_TRUE(items("launch_maps").empty());  // the grid gave way
  ASSERT_EQ(items(apps::GALLERY_TAG).size(), 1U);
  EXPECT_EQ(canvas().type(items(apps::GALLERY_TAG).front()), "window");
  // The host's tick applies the scan and the thumbnail.
  ASSERT_TRUE(wait_for([&] { return shows_gallery_text("SCUM Screenshots \u00b7 1 photos"); }));
  ASSERT_TRUE(wait_for([&] { return shows_picture(); }));
  screen("host_gallery_folded");

  z.phone_back();  // the grid: back to the home page
  interp.update();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_TRUE(items(apps::GALLERY_TAG).empty());
}

}  // namespace
}  // namespace wendral::app
