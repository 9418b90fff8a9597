#include "app/zorazar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <source_location>
#include <thread>

#include "app/app_config.h"
#include "app/host_diagnostics.h"
#include "app/window_state.h"
#include "core/diagnostic_fields.h"
#include "core/errors.h"
#include "core/release_features.h"
#include "map/coordinates.h"
#include "platform/os_error.h"
#include "rides/rovik_app.h"
#include "support/recording_app.h"
#if defined(__linux__)
#include "core/worker.h"
#include "support/held_file.h"
#endif
#include "app/host_fixture.h"
#include "app/phone_apps.h"
#include "casino/casino_app.h"
#include "casino/casino_online.h"

namespace wendral::app {
namespace {

using core::Json;

const std::filesystem::path& test_map() {
  static const std::filesystem::path path = [] {
    const auto file = std::filesystem::temp_directory_path() / "wendral-host-test-map.png";
    if (!std::filesystem::exists(file)) {
      cv::Mat image(3000, 4000, CV_8UC3);
      for (int row = 0; row < image.rows; ++row) {
        image.row(row).setTo(cv::Scalar(row % 256, 90, 40));
      }
      // Written aside and renamed: test programs side by side never read half a file.
      const auto part =
          std::filesystem::temp_directory_path() /
          ("wendral-host-test-map-" + std::to_string(std::random_device{}()) + ".png");
      cv::imwrite(part.string(), image);
      std::filesystem::rename(part, file);
    }
    return file;
  }();
  return path;
}

class HostTest : public HostFixture {
 protected:
  // On the 4000 x 3000 test map, the world of 1,000,000 units wide: at the default 200 units per
  // pixel the follow camera's scale is 1.25.
  static inline const Json& TEST_CONFIG = MAP_CONFIG;

  void SetUp() override {
    HostFixture::SetUp();
    std::filesystem::copy_file(test_map(), dir / "map.png");
    write("config.json", TEST_CONFIG.dump());
  }

  std::shared_ptr<platform::FakeWindowStyles> styles =
      std::make_shared<platform::FakeWindowStyles>();
  bool register_phone_apps = true;

  Zorazar& start(bool auto_connect = false,
                 overlay::HotkeyManager::BackendFactory hotkey_backend = {}) {
    ZorazarOptions options = host_options();
    options.auto_connect = auto_connect;
    // Global shortcuts only where a test drives them: the X server's keys are shared.
    options.enable_hotkeys = static_cast<bool>(hotkey_backend);
    options.hotkey_backend_factory = std::move(hotkey_backend);
    options.window_styles = styles;
    options.clock = &clock;
    options.register_phone_apps = register_phone_apps;
    host = std::make_unique<Zorazar>(interp, std::move(options));
    // The phone opens on the launcher; these tests look at the map page.
    host->set_phone_app("maps");
    interp.update();
    return *host;
  }

  // The host with its map loaded and the window at `size`.
  Zorazar& start_with_map(const Rect& window = {0, 0, 280, 500}) {
    Zorazar& z = start();
    z.place_window(window);
    interp.update();
    EXPECT_TRUE(wait_for([&] { return z.source_image() != nullptr; }));
    interp.update();
    return z;
  }

  // A host of the live services that tracks the displays (its layout names a reference screen)
  // through `probe`, and where given, `changes` of the desktop.
  void start_tracking(DisplayProbe probe, std::function<std::uint64_t()> changes = {}) {
    write("config.json", [] {
      Json config = TEST_CONFIG;
      config["default_layout"] = Json::parse(R"({
        "reference_screen": {"width": 1920, "height": 1080},
        "minimap": {"x": 1640, "y": 520, "width": 240, "height": 483}})");
      return config.dump();
    }());
    ZorazarOptions options;
    options.program_dir = dir;
    options.window_path = ".host";
    options.clock = &clock;
    options.enable_tray = false;
    options.enable_hotkeys = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    options.display_probe = std::move(probe);
    options.desktop_changes = std::move(changes);
    host = std::make_unique<Zorazar>(interp, std::move(options));
    interp.update();
  }

  // World position of a canvas point in the current (unrotated) view.
  map::WorldPoint world_at(const Zorazar& z, double x, double y) const {
    const double w = z.source_image()->cols;
    const double h = z.source_image()->rows;
    const double u = (x - z.offset().first) / (w * z.scale());
    const double v = (y - z.offset().second) / (h * z.scale());
    return map::uv_world(u, v, map::MapCalibration::from_json(TEST_CONFIG["calibration"]));
  }

  // Player records from JSON fields, as the live loop would hand them over.
  static void give_players(Zorazar& z, const Json& records, const std::string& tracked) {
    api::PlayerMap players;
    for (auto it = records.begin(); it != records.end(); ++it) {
      api::PlayerRecord record;
      record.x = it->value("x", 0.0);
      record.y = it->value("y", 0.0);
      record.yaw = it->value("yaw", 0.0);
      record.phone_on = it->value("phone_on", false);
      record.mounted = it->value("mounted", false);
      record.vehicle_kind = it->value("vehicle_kind", "car");
      record.is_squadmate = it->value("is_squadmate", false);
      record.name = it->value("name", "");
      if (it->contains("position_current")) {
        record.position_current = (*it)["position_current"].get<bool>();
      }
      players.insert_or_replace(it.key(), record);
    }
    z.set_players(std::move(players));
    z.set_tracked_id(tracked);
  }

  // A tracked player whose phone is on: the phone shows the account's map.
  static void give_signed_in_player(Zorazar& z) {
    give_players(z, Json{{"1", {{"x", 9600.0}, {"y", 9600.0}, {"phone_on", true}}}}, "1");
  }

  // The phone screen's size inside the frame, as Tk reports it.
  double cw(const Zorazar& z) const {
    return tk::winfo(interp, "width", z.canvas().path()).to_int();
  }
  double ch(const Zorazar& z) const {
    return tk::winfo(interp, "height", z.canvas().path()).to_int();
  }

  static std::size_t canvas_items(const Zorazar& z, const char* tag) {
    return z.canvas().find_withtag(tag).size();
  }
  // `ticks` periodic refreshes a second apart with nothing new: each leaves the canvas's items,
  // their ids and their stacking, as they were.
  void expect_quiet_refreshes(Zorazar& z, int ticks) {
    const std::vector<tk::ItemId> items = z.canvas().find_withtag("all");
    for (int tick = 0; tick < ticks; ++tick) {
      clock.advance(1);
      z.poll();
      interp.update();
      EXPECT_EQ(z.canvas().find_withtag("all"), items) << tick;
    }
  }
  // Whether a text item tagged `tag` reads `text`.
  static bool tagged_text_shows(const Zorazar& z, const char* tag, std::string_view text) {
    for (const tk::ItemId& item : z.canvas().find_withtag(tag)) {
      if (z.canvas().type(item) == "text" &&
          z.canvas().itemcget(item, "-text").to_string() == text) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(HostTest, DamagedSavedSettingsNormaliseAndTheSavedPlacementIsUsed) {
  write("window_state.json", R"({"x": 100, "y": 50, "width": 300, "height": 620,
    "always_on_top": null, "opacity": 0.02, "phone_text_size": 103, "debug_signal": 1,
    "show_key_tips": 0, "distance_unit": "MI", "hotkeys": {"fold": "F5"}})");
  Zorazar& z = start();
  EXPECT_TRUE(z.settings().topmost);
  EXPECT_DOUBLE_EQ(z.settings().opacity, 0.1);
  EXPECT_EQ(z.settings().phone_text_size, 105);
  EXPECT_FALSE(z.settings().debug_signal);
  EXPECT_TRUE(z.settings().show_key_tips);
  EXPECT_EQ(z.settings().distance_unit, "km");
  EXPECT_EQ(z.fold_hotkey(), "F5");
  EXPECT_EQ(z.mini_rectangle(), (Rect{100, 50, 300, 604}));
  EXPECT_EQ(z.connection_status(), "Offline preview");
  EXPECT_EQ(z.current_rectangle(), z.mini_rectangle());
}

TEST_F(HostTest, SavedFoldShortcutTakingQuitsDefaultStillStarts) {
  write("window_state.json", R"({"fold_hotkey": "Ctrl+Alt+Q"})");
  Zorazar& z = start();
  EXPECT_EQ(z.fold_hotkey(), "F8");
  EXPECT_EQ(z.hotkey_bindings()["quit"], "Ctrl+Alt+Q");
  EXPECT_TRUE(z.set_hotkey("fold", "F5"));
  EXPECT_EQ(read_window_state(dir / "window_state.json")["hotkeys"]["quit"], "Ctrl+Alt+Q");
}

TEST_F(HostTest, WithoutSavedPlacementOrDefaultsThePhoneSitsAtTheFixedDefault) {
  write("window_state.json", "[1, 2]");
  Zorazar& z = start();
  const int screen_width = static_cast<int>(tk::winfo(interp, "screenwidth", ".").to_int());
  const int screen_height = static_cast<int>(tk::winfo(interp, "screenheight", ".").to_int());
  EXPECT_EQ(z.mini_rectangle().x, std::max(0, screen_width - 324));
  EXPECT_EQ(z.mini_rectangle().y, std::max(0, screen_height - 704));
  EXPECT_EQ(z.mini_rectangle().width, 300);
  EXPECT_EQ(z.mini_rectangle().height, 604);  // locked to the folded proportions
}

TEST_F(HostTest, MissingConfigurationStopsStartUp) {
  std::filesystem::remove(dir / "config.json");
  EXPECT_THROW(start(), ConfigFileError);
}

// One failing step ends its tick and reaches the callback-error hook; the loop still re-arms.
TEST_F(HostTest, PollLoopReArmsWhenAStepThrows) {
  std::vector<std::string> faults;
  DiagnosticsObserver observer([&](const std::string& name, const std::string& message) {
    if (name.starts_with("error.")) faults.push_back(name + ": " + message);
  });
  install_callback_error_hook(interp);
  Zorazar& z = start();
  int ticks = 0;
  z.add_poll_step([&] {
    ++ticks;
    throw std::runtime_error("step failed");
  });
  ASSERT_TRUE(wait_for([&] { return ticks >= 3; }));
  ASSERT_FALSE(faults.empty());
  EXPECT_EQ(faults.front(), "error.tk_callback: step failed");
}

// A tick run ahead of the loop's timer takes that timer's place: however many run early, one
// loop stays armed, so the event loop never falls behind ticks of its own making.
TEST_F(HostTest, TicksRunAheadOfTheLoopLeaveOneLoopArmed) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  z.poll();
  interp.update();
  z.poll();
  const std::size_t armed = interp.pending_timers();
  for (int tick = 0; tick < 5; ++tick) {
    z.poll();
    EXPECT_EQ(interp.pending_timers(), armed) << tick;
  }
}

TEST_F(HostTest, CloseRunsOnceSavesOnceAndDestroysTheWindow) {
  std::vector<std::string> events;
  DiagnosticsObserver observer(
      [&](const std::string& name, const std::string&) { events.push_back(name); });
  Zorazar& z = start();
  z.set_opacity(0.5);  // a pending delayed save is folded into the last one
  z.close();
  z.close();
  EXPECT_TRUE(z.closed());
  EXPECT_EQ(z.window_state_saves(), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "app.closing"), 1);
  EXPECT_FALSE(tk::window_exists(interp, ".host"));
  EXPECT_EQ(interp.pending_timers(), 0U);
  const Json saved = read_window_state(dir / "window_state.json");
  EXPECT_EQ(saved["opacity"], 0.5);
  EXPECT_FALSE(std::filesystem::exists(dir / "window_state.json.tmp"));
}

// One part failing to stop must not keep the window open or skip the last save.
// Each record names the host code that made it as its source, not the door to the recorder.
TEST_F(HostTest, CloseGoesOnPastAFailingStep) {
  std::vector<std::string> faults;
  std::vector<Json> sources;
  DiagnosticsObserver observer(
      [&](const std::string& name, const std::string& message) {
        if (name.starts_with("error.")) faults.push_back(name + ": " + message);
      },
      [&](const std::string& name, const std::source_location& source) {
        // The host's timers may record the phone's state meanwhile; only the close is followed.
        if (name != "app.closing" && !name.starts_with("error.")) return;
        const Json record = core::diagnostics::record_metadata(
            name, Json::object(), core::diagnostics::calling_chain(source));
        sources.push_back({{"event", name},
                           {"module", record.value("module", "")},
                           {"function", record.value("function", "")}});
      });
  Zorazar& z = start();
  int later = 0;
  z.add_shutdown_step([] { throw std::runtime_error("part would not stop"); });
  z.add_shutdown_step([&] { ++later; });
  z.close();
  EXPECT_EQ(later, 1);
  EXPECT_EQ(z.window_state_saves(), 1);
  EXPECT_FALSE(tk::window_exists(interp, ".host"));
  EXPECT_EQ(faults, std::vector<std::string>{"error.shutdown: part would not stop"});
  EXPECT_EQ(
      sources.at(0),
      (Json{{"event", "app.closing"}, {"module", "zorazar_shutdown"}, {"function", "lambda"}}));
  EXPECT_EQ(sources.at(1), (Json{{"event", "error.shutdown"},
                                 {"module", "zorazar_shutdown"},
                                 {"function", "shutdown_step"}}));
}

TEST_F(HostTest, HoveringThePhoneShowsTheClickShortcut) {
  Zorazar& z = start();
  z.place_window({100, 100, 300, 604});
  interp.update();
  const tk::Canvas frame(interp, ".host.phone_frame");
  const long long left = tk::winfo(interp, "rootx", z.root().path()).to_int();
  const long long top = tk::winfo(interp, "rooty", z.root().path()).to_int();
  styles->pointer = platform::ScreenPoint{left + 50, top + 200};
  z.sync_phone_input();
  interp.update();
  EXPECT_FALSE(frame.find_withtag("phone_input_hint").empty());
  EXPECT_TRUE(z.pass_through());
  styles->pointer = platform::ScreenPoint{1000, 1000};
  z.sync_phone_input();
  EXPECT_TRUE(frame.find_withtag("phone_input_hint").empty());
  z.set_folded_click_through(false);
  EXPECT_FALSE(z.pass_through());
}

// The ride app asks the host whether clicks pass through to the game before it opens its page
// for an alert; while they do, its alerts are notices on the map.
TEST_F(HostTest, RideAlertsAsNoticesWhileClicksPassThrough) {
  Zorazar& z = start();
  EXPECT_TRUE(z.wants_pass_through());
  z.show_notice("Rovik \u00b7 Ride request \u00b7 Open Rovik to answer");
  z.render();
  save_screen("ride_request");
  z.show_notice("Rovik \u00b7 Your driver has arrived");
  z.render();
  save_screen("driver_arrived");
  z.set_folded_click_through(false);
  EXPECT_FALSE(z.wants_pass_through());
  z.set_folded_click_through(true);
  z.set_full_mode_for_test(true);
  EXPECT_FALSE(z.wants_pass_through()) << "the unfolded phone takes clicks";
}

TEST_F(HostTest, OpacityBurstSavesOnce) {
  Zorazar& z = start();
  for (double alpha : {0.9, 0.8, 0.7}) z.set_opacity(alpha);
  z.set_opacity("no number");
  EXPECT_DOUBLE_EQ(z.settings().opacity, 0.7);
  ASSERT_TRUE(wait_for([&] { return z.window_state_saves() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  interp.update();
  EXPECT_EQ(z.window_state_saves(), 1);
}

TEST_F(HostTest, NoticeLastsSixSeconds) {
  Zorazar& z = start();
  z.show_notice("first");
  z.show_notice("second");
  EXPECT_EQ(z.hud_values().notice, "second");
  clock.advance(5.9);
  EXPECT_EQ(z.hud_values().notice, "second");
  clock.advance(0.1);
  EXPECT_EQ(z.hud_values().notice, std::nullopt);
}

// The test's display runs no tray: the phone names the quit shortcut in its notice instead.
TEST_F(HostTest, WithoutATrayThePhoneNamesTheQuitShortcut) {
  if (!interp.is_x11()) GTEST_SKIP() << "Windows' shell (wine's too) always hosts the icon";
  ZorazarOptions options = host_options();
  options.auto_connect = false;
  options.enable_tray = true;
  options.enable_hotkeys = false;
  options.window_styles = styles;
  options.clock = &clock;
  host = std::make_unique<Zorazar>(interp, std::move(options));
  EXPECT_TRUE(
      wait_for([&] { return host->notice() == "Tray icon unavailable - Ctrl+Alt+Q to quit"; }));
}

TEST_F(HostTest, FollowCameraNumbers) {
  Zorazar& z = start_with_map();
  const Json centre = {{"x", 500000.0}, {"y", 375000.0}, {"yaw", 0}, {"phone_on", true}};
  give_players(z, Json{{"1", centre}}, "1");
  z.render();
  EXPECT_DOUBLE_EQ(z.scale(), 1.25);
  // The player's map point (2000, 1500) at 1.25 lands on the canvas centre: on a 280 x 500
  // screen the offset is (-2360, -1625).
  EXPECT_DOUBLE_EQ(z.offset().first, cw(z) / 2 - 2500);
  EXPECT_DOUBLE_EQ(z.offset().second, ch(z) / 2 - 1875);

  // At the left edge the left half of the canvas shows the background.
  give_players(z, Json{{"1", {{"x", 0.0}, {"y", 375000.0}, {"yaw", 0}, {"phone_on", true}}}}, "1");
  z.render();
  EXPECT_DOUBLE_EQ(z.offset().first, cw(z) / 2);

  // A stale position keeps the last centre.
  give_players(z,
               Json{{"1",
                     {{"x", 900000.0},
                      {"y", 1.0},
                      {"yaw", 0},
                      {"phone_on", true},
                      {"position_current", false}}}},
               "1");
  z.render();
  EXPECT_DOUBLE_EQ(z.offset().first, cw(z) / 2);
}

TEST_F(HostTest, RenderRebuildsOnlyWhatItsKeysSay) {
  Zorazar& z = start_with_map();
  give_players(z, Json{{"1", {{"x", 9600.0}, {"y", 9600.0}, {"yaw", 0}, {"phone_on", true}}}}, "1");
  z.render();
  const int composites = z.composite_builds();
  const int viewports = z.viewport_builds();
  EXPECT_EQ(composites, 1);
  z.render();
  EXPECT_EQ(z.viewport_builds(), viewports);  // same key: no resample
  give_players(z, Json{{"1", {{"x", 1000.0}, {"y", 1000.0}, {"yaw", 0}, {"phone_on", true}}}}, "1");
  z.render();
  EXPECT_EQ(z.viewport_builds(), viewports + 1);  // the camera moved
  EXPECT_EQ(z.composite_builds(), composites);
  EXPECT_EQ(canvas_items(z, "map"), 1U);
}

TEST_F(HostTest, ScheduledRendersCoalesce) {
  Zorazar& z = start_with_map();
  z.render();
  const int viewports = z.viewport_builds();
  give_players(z, Json{{"1", {{"x", 2000.0}, {"y", 2000.0}, {"yaw", 0}, {"phone_on", true}}}}, "1");
  for (int i = 0; i < 5; ++i) z.schedule_render();
  ASSERT_TRUE(wait_for([&] { return z.viewport_builds() > viewports; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  interp.update();
  EXPECT_EQ(z.viewport_builds(), viewports + 1);
}

TEST_F(HostTest, SquadmateLabelsSitBesideTheirMarkers) {
  Zorazar& z = start_with_map({0, 0, 300, 500});
  const Json me = {{"x", 500000.0}, {"y", 375000.0}, {"yaw", 0}, {"phone_on", true}};
  give_players(z, Json{{"1", me}}, "1");
  z.render();
  struct Case {
    double x;
    double label_x;
    const char* anchor;
  };
  // On a screen 300 wide: x = 5 labels at 26 ("nw"), 296 at 274 and 150 at 136 ("ne").
  const double width = cw(z);
  for (const Case c : {Case{5, 26, "nw"}, Case{width - 4, width - 26, "ne"},
                       Case{width / 2, width / 2 - 14, "ne"}}) {
    const map::WorldPoint at = world_at(z, c.x, 100);
    Json players = Json::object();
    players["1"] = me;
    players["2"] = {{"x", at.x},
                    {"y", at.y},
                    {"yaw", 0},
                    {"is_squadmate", true},
                    {"name", "  Ada   Lovelace "}};
    give_players(z, players, "1");
    z.render();
    const tk::Canvas canvas = z.canvas();
    std::vector<tk::ItemId> labels;
    for (tk::ItemId id : canvas.find_withtag("player")) {
      if (canvas.type(id) == "text") labels.push_back(id);
    }
    ASSERT_EQ(labels.size(), 2U);
    const tk::Coords shadow = canvas.coords(labels[0]);
    const tk::Coords label = canvas.coords(labels[1]);
    EXPECT_NEAR(label[0], c.label_x, 1e-6) << c.x;
    EXPECT_NEAR(shadow[0], c.label_x + 1, 1e-6);
    EXPECT_NEAR(label[1], 101, 1e-6);
    EXPECT_NEAR(shadow[1], 102, 1e-6);
    EXPECT_EQ(canvas.itemcget(labels[1], "-anchor").to_string(), c.anchor);
    EXPECT_EQ(canvas.itemcget(labels[1], "-text").to_string(), "Ada Lovelace");
    EXPECT_EQ(canvas.itemcget(labels[1], "-fill").to_string(), "#b0f9d5");
  }
  EXPECT_EQ(z.canvas().find_withtag("marker_local").size(), 1U);
}

TEST_F(HostTest, MarkersBeyondSixteenPixelsAreSkipped) {
  Zorazar& z = start_with_map({0, 0, 300, 500});
  const Json me = {{"x", 500000.0}, {"y", 375000.0}, {"yaw", 0}, {"phone_on", true}};
  for (const auto& [x, drawn] : {std::pair{-16.0, true}, std::pair{-17.0, false}}) {
    give_players(z, Json{{"1", me}}, "1");
    z.render();
    const map::WorldPoint at = world_at(z, x, 100);
    Json players = {{"1", me}};
    players["2"] = {
        {"x", at.x}, {"y", at.y}, {"yaw", 0}, {"mounted", true}, {"vehicle_kind", "spaceship"}};
    give_players(z, players, "1");
    z.render();
    EXPECT_EQ(z.canvas().find_withtag("marker_squad").size(), drawn ? 1U : 0U) << x;
    if (drawn) {
      EXPECT_EQ(z.canvas().find_withtag("marker_car").size(), 1U);
    }
  }
}

// Pages open only when they exist, are switched on and the phone shows the account.
TEST_F(HostTest, PageRoutingRefusesWhatCannotShow) {
  std::vector<std::string> events;
  DiagnosticsObserver observer([&](const std::string& name, const std::string& message) {
    if (name == "ui.opened" || name == "phone.gated") events.push_back(name + ": " + message);
  });
  Zorazar& z = start_with_map({0, 0, 600, 620});
  // No tracked player: the gate takes the screen, recorded once per state.
  EXPECT_TRUE(z.gated());
  EXPECT_EQ(events, std::vector<std::string>{R"(phone.gated: {"state":"waiting"})"});
  const auto gate_texts = [&] {
    std::string texts;
    for (const tk::ItemId& item : z.canvas().find_withtag("phone_gate")) {
      if (z.canvas().type(item) == "text") {
        texts += z.canvas().itemcget(item, "-text").to_string() + "|";
      }
    }
    return texts;
  };
  // The gate card: its title, the body naming the server, and the connection status under it.
  EXPECT_NE(gate_texts().find("|Waiting for your player|Log into SCUM on Server 1"),
            std::string::npos);
  EXPECT_NE(gate_texts().find("|Offline preview|"), std::string::npos);
  z.show_notice("Could not save map placement");
  EXPECT_NE(gate_texts().find("|Could not save map placement|"), std::string::npos);
  events.clear();
  for (const char* name : {"sos", "races", "admin", "wallet", "bank", "maps"}) {
    EXPECT_FALSE(z.open_phone_app(name)) << name;
  }
  EXPECT_TRUE(z.gated());
  EXPECT_TRUE(events.empty());

  give_signed_in_player(z);
  EXPECT_TRUE(z.open_phone_app("maps"));
  EXPECT_FALSE(z.gated());
  EXPECT_EQ(events.back(), R"(ui.opened: {"app":"maps"})");

  // Back with the map's menu open only closes the menu. (Windows posts a menu in a modal loop
  // of its own, until the user picks or dismisses: no test reaches it while it is open.)
  if (interp.is_x11()) {
    z.set_full_mode_for_test(true);
    z.render();
    tk::Event click;
    click.x = 300;
    click.y = 310;
    z.map_context_menu(click);
    ASSERT_TRUE(z.map_context());
    EXPECT_EQ(z.phone_back(), tk::Flow::stop);
    EXPECT_FALSE(z.map_context());
    EXPECT_EQ(z.phone_app(), "maps");
  }
  // The observer override holds only in the staff edition, and is saved either way.
  const int saves = z.window_state_saves();
  z.set_admin_access_override(true);
  EXPECT_EQ(z.settings().admin_access_override, core::release_features::STAFF_ENABLED);
  EXPECT_EQ(z.window_state_saves(), saves + 1);
}

// The bank page opens from its tile, its busy state reaches the busy cover through the host,
// and the other apps' bank operations reach it (idle in this offline build: no worker starts).
TEST_F(HostTest, BankPageOpensAndAnswersTheCrossAppOperations) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  give_signed_in_player(z);
  ASSERT_TRUE(z.open_phone_app("bank"));
  EXPECT_EQ(z.phone_app(), "bank");
  const auto activity = z.app_activity("bank");
  ASSERT_TRUE(activity.has_value());
  EXPECT_FALSE(activity->busy);
  EXPECT_NE(activity->actor, nullptr);
  EXPECT_FALSE(z.select_bank_section("history"));  // the offline preview reads nothing
  z.show_bank_error("The fare must be confirmed as settled before you can tip.");
  EXPECT_FALSE(z.open_bank_payment_receipt(1));
  EXPECT_TRUE(z.app_activity("sos").has_value());
  // The tracking page is an app of the table too; offline, its vehicle tracker opens no stream.
  EXPECT_TRUE(z.app_activity("tracking").has_value());
  const auto races = z.app_activity("races");
  ASSERT_TRUE(races.has_value());
  EXPECT_FALSE(races->busy);
  EXPECT_FALSE(z.app_activity("garnavel_fm").has_value());
  ASSERT_TRUE(z.open_phone_app("tracking"));
  EXPECT_EQ(z.phone_app(), "tracking");
  ASSERT_NE(z.vehicle_tracking(), nullptr);
  EXPECT_FALSE(z.vehicle_tracking()->running());
}

// The phone apps reach the phone through the host's table: a page opens only when an app draws
// it, every app is hidden before one is shown, Back asks the open app first, every app is polled
// on every tick and a poll that asks for it renders, and shutdown closes every app in order even
// past one that fails.
TEST_F(HostTest, AppsAreRoutedPolledAndClosedThroughTheTable) {
  std::vector<std::string> faults;
  DiagnosticsObserver observer([&](const std::string& name, const std::string& message) {
    if (name.starts_with("error.")) faults.push_back(name + ": " + message);
  });
  register_phone_apps = false;
  Zorazar& z = start_with_map({0, 0, 600, 620});
  std::vector<std::string> calls;
  const auto app = [&](const char* name) {
    return std::make_unique<testing::RecordingApp>(name, calls);
  };
  testing::RecordingApp& rovik = z.apps().add({"rovik"}, app("rovik"));
  testing::RecordingApp& bank = z.apps().add({"bank"}, app("bank"));
  z.apps().add({"contacts"}, app("contacts"));
  give_signed_in_player(z);
  // Pages without an app, or outside the page names, are refused and reach no app.
  for (const char* name : {"wallet", "tracking", "casino_lobby"}) {
    EXPECT_FALSE(z.open_phone_app(name)) << name;
  }
  EXPECT_TRUE(calls.empty());

  ASSERT_TRUE(z.open_phone_app("bank"));
  const std::string size =
      std::to_string(static_cast<int>(cw(z))) + "x" + std::to_string(static_cast<int>(ch(z)));
  EXPECT_EQ(calls, (std::vector<std::string>{"rovik.hide", "bank.hide", "contacts.hide",
                                             "bank.open bank", "bank.show " + size}));
  EXPECT_EQ(z.phone_app(), "bank");

  // Back: the bank steps back inside itself; once it does not, the host goes home.
  calls.clear();
  bank.handles_back = true;
  EXPECT_EQ(z.phone_back(), tk::Flow::stop);
  EXPECT_EQ(calls, std::vector<std::string>{"bank.back"});
  EXPECT_EQ(z.phone_app(), "bank");
  calls.clear();
  bank.handles_back = false;
  z.phone_back();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"bank.back", "rovik.hide", "bank.hide", "contacts.hide"}));

  // Every tick polls every app in table order; an app's change renders the open page.
  ASSERT_TRUE(z.open_phone_app("contacts"));
  calls.clear();
  ASSERT_TRUE(wait_for([&] { return calls.size() >= 6; }));
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3),
            (std::vector<std::string>{"rovik.poll", "bank.poll", "contacts.poll"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "contacts.show " + size), 0);
  rovik.changes = true;
  ASSERT_TRUE(wait_for(
      [&] { return std::count(calls.begin(), calls.end(), "contacts.show " + size) > 0; }));
  rovik.changes = false;

  calls.clear();
  bank.close_fails = true;
  z.close();
  EXPECT_EQ(calls, (std::vector<std::string>{"rovik.close", "bank.close", "contacts.close"}));
  EXPECT_EQ(faults, std::vector<std::string>{"error.shutdown: bank would not close"});
  EXPECT_FALSE(tk::window_exists(interp, ".host"));
}

// The loop's diagnostics: the page, gate and power once per change, a heartbeat at most every 30 s
// reporting the gap between the last two ticks.
TEST_F(HostTest, PollLoopRecordsStateChangesAndHeartbeats) {
  std::vector<std::string> events;
  DiagnosticsObserver observer([&](const std::string& name, const std::string& message) {
    if (name == "ui.heartbeat" || name == "phone.state") events.push_back(name + ": " + message);
  });
  start();
  ASSERT_TRUE(wait_for([&] { return events.size() >= 2; }));
  for (int i = 0; i < 5; ++i) {  // further ticks with nothing changed
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(phone.state: {"app":"maps","powered":false,"success":false})",
                        R"(ui.heartbeat: {"app":"maps","players":0,"elapsed_ms":0.0})"}));
  clock.advance(30);
  ASSERT_TRUE(wait_for([&] { return events.size() == 3; }));
  EXPECT_EQ(events.back(), R"(ui.heartbeat: {"app":"maps","players":0,"elapsed_ms":30000.0})");
}

// The gate's periodic refresh: a tick with nothing new leaves the canvas as it is, and a change
// that only time brings (the notice's end) still reaches the card.
TEST_F(HostTest, GateRefreshLeavesAnUnchangedCardAloneAndFollowsTheNoticesEnd) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  ASSERT_TRUE(z.gated());
  z.show_notice("Could not save map placement");
  ASSERT_TRUE(tagged_text_shows(z, "phone_gate", "Could not save map placement"));
  expect_quiet_refreshes(z, 4);
  clock.advance(2.5);  // past the notice's 6 s
  z.poll();
  EXPECT_FALSE(tagged_text_shows(z, "phone_gate", "Could not save map placement"));
  EXPECT_TRUE(tagged_text_shows(z, "phone_gate", "Waiting for your player"));
  EXPECT_TRUE(z.gated());
  expect_quiet_refreshes(z, 2);
  // The card taken off the canvas meanwhile: the next refresh draws it again.
  z.canvas().delete_items("phone_gate");
  clock.advance(1);
  z.poll();
  EXPECT_TRUE(tagged_text_shows(z, "phone_gate", "Waiting for your player"));
}

// The HUD's periodic refresh on the map: a tick with nothing new leaves the canvas as it is;
// something drawn over the map is put under the cards again, and the notice's end reaches them.
TEST_F(HostTest, MapHudRefreshLeavesUnchangedCardsAloneAndFollowsWhatChanged) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  give_signed_in_player(z);
  ASSERT_TRUE(z.open_phone_app("maps"));
  ASSERT_FALSE(z.gated());
  z.show_notice("Route saved");
  ASSERT_TRUE(tagged_text_shows(z, "hud", "Route saved"));
  clock.advance(1);
  z.poll();
  interp.update();
  expect_quiet_refreshes(z, 3);
  const tk::ItemId over =
      z.canvas().create_item(tk::ItemKind::rectangle, {0, 0, 600, 620}, {"-tags", "map"});
  clock.advance(0.5);
  z.poll();
  const std::vector<tk::ItemId> stacked = z.canvas().find_withtag("all");
  const auto at = [&](tk::ItemId id) { return std::find(stacked.begin(), stacked.end(), id); };
  EXPECT_LT(at(over), at(z.canvas().find_withtag("hud").front()));
  clock.advance(2);  // past the notice's 6 s
  z.poll();
  EXPECT_FALSE(tagged_text_shows(z, "hud", "Route saved"));
}

TEST_F(HostTest, ContextMenuOffersThePointActions) {
  if (!interp.is_x11()) {
    GTEST_SKIP() << "Windows posts a menu in a modal loop of its own until the user dismisses it";
  }
  Zorazar& z = start_with_map({0, 0, 600, 620});
  give_signed_in_player(z);
  z.set_full_mode_for_test(true);
  z.render();
  tk::Event click;
  click.x = 300;
  click.y = 310;
  EXPECT_EQ(z.map_context_menu(click), tk::Flow::stop);
  ASSERT_TRUE(z.map_context());
  const tk::Widget menu = *z.map_context();
  EXPECT_EQ(menu.call({"index", "end"}).to_int(), 4);
  const std::vector<std::string> labels{"Set GPS here", "Save waypoint...", "Clear GPS",
                                        "Rovik to here", "Share location\u2026"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(menu.call({"entrycget", i, "-label"}).to_string(), labels[i]);
  }
  EXPECT_EQ(menu.call({"entrycget", 2, "-state"}).to_string(), "disabled");

  // A second right click replaces the menu; Rovik chooses the point and opens the ride page.
  EXPECT_EQ(z.map_context_menu(click), tk::Flow::stop);
  EXPECT_FALSE(menu.exists());
  EXPECT_TRUE(z.request_ride_to_point({1, 1}));
  EXPECT_FALSE(z.map_context());
  EXPECT_EQ(z.phone_app(), "rovik");
  ASSERT_TRUE(z.open_phone_app("maps"));

  // Beside the map: a notice and no menu.
  tk::Event outside;
  outside.x = 2;
  outside.y = 2;
  EXPECT_EQ(z.map_context_menu(outside), tk::Flow::stop);
  EXPECT_FALSE(z.map_context());
  EXPECT_EQ(z.notice(), "Choose a point on the island map");
  EXPECT_EQ(z.map_world_point(-1, 310), std::nullopt);
  // The image's right edge itself is on the map.
  EXPECT_TRUE(z.map_world_point(cw(z), ch(z) / 2));
  // Folded, nothing opens.
  z.set_full_mode_for_test(false);
  EXPECT_EQ(z.map_context_menu(click), tk::Flow::stop);
  EXPECT_FALSE(z.map_context());
  EXPECT_FALSE(z.request_ride_to_point({1, 1}));
}

TEST_F(HostTest, FoldToggleUnfoldsToTheFullMapRectangleAndBack) {
  write("config.json", [] {
    Json config = TEST_CONFIG;
    config["default_layout"] = Json::parse(R"({"reference_screen": {"width": 1920, "height": 1080},
      "minimap": {"x": 1640, "y": 520, "width": 240, "height": 483},
      "full_map": {"x": 1160, "y": 150, "width": 700, "height": 723}})");
    return config.dump();
  }());
  Zorazar& z = start();
  ASSERT_TRUE(z.full_map_rectangle());
  const Rect folded = z.mini_rectangle();
  z.handle_hotkey("fold");
  EXPECT_TRUE(z.map_opening());
  ASSERT_TRUE(wait_for([&] { return z.full_mode(); }));
  // The X server confirms the move a moment later.
  EXPECT_TRUE(wait_for([&] { return z.current_rectangle() == *z.full_map_rectangle(); }));
  z.handle_hotkey("fold");
  EXPECT_FALSE(z.full_mode());
  EXPECT_TRUE(wait_for([&] { return z.current_rectangle() == folded; }));
  EXPECT_EQ(z.window_state_saves(), 1);
  // The fold saved the folded rectangle at the top level, the unfolded one under its own key.
  const Json saved = read_window_state(dir / "window_state.json");
  EXPECT_EQ(saved["x"], folded.x);
  EXPECT_EQ(saved["width"], folded.width);
  EXPECT_EQ(saved["full_map_rectangle"]["x"], z.full_map_rectangle()->x);

  // Twice before the open step ran: the phone stays folded.
  z.toggle_game_map();
  z.toggle_game_map();
  interp.update();
  EXPECT_FALSE(z.full_mode());
  EXPECT_FALSE(z.map_opening());
}

TEST_F(HostTest, ShortcutChangeRebindsTheWindowAndIsSaved) {
  Zorazar& z = start();
  EXPECT_TRUE(z.set_hotkey("fold", "f5"));
  EXPECT_EQ(z.fold_hotkey(), "F5");
  EXPECT_EQ(z.notice(), "F5: Fold / unfold");
  EXPECT_EQ(read_window_state(dir / "window_state.json")["hotkeys"]["fold"], "F5");
  EXPECT_FALSE(z.set_hotkey("fold", "F6"));
  EXPECT_EQ(interp.call({"bind", ".host", "<KeyPress-F5>"}).to_string().empty(), false);
  EXPECT_TRUE(interp.call({"bind", ".host", "<KeyPress-F8>"}).to_string().empty());
  // Settings makes the folded phone clickable; a page whose app is not built is not opened.
  z.handle_hotkey("settings");
  EXPECT_TRUE(z.phone_interaction());
  EXPECT_EQ(z.phone_app(), "maps");
  z.handle_hotkey("topmost");
  EXPECT_FALSE(z.settings().topmost);
  EXPECT_EQ(z.notice(), "Always on top off");
}

// A shortcut thread whose presses the test makes; another program holds F9.
struct ScriptedShortcuts final : platform::HotkeyBackend {
  struct Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::optional<platform::HotkeyMessage>> messages;
    void push(std::optional<platform::HotkeyMessage> message) {
      {
        std::lock_guard lock(mutex);
        messages.push_back(message);
      }
      changed.notify_all();
    }
  };
  explicit ScriptedShortcuts(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
  std::uint64_t prepare() override { return 7; }
  void register_hotkey(int, unsigned, unsigned key) override {
    if (key == 120) throw platform::SystemCallError(1409, "Hot key is already registered.");
  }
  void unregister_hotkey(int) override {}
  std::optional<platform::HotkeyMessage> next_message() override {
    std::unique_lock lock(queue->mutex);
    queue->changed.wait(lock, [this] { return !queue->messages.empty(); });
    auto message = queue->messages.front();
    queue->messages.pop_front();
    return message;
  }
  void post_rebind(std::uint64_t) override {
    queue->push(platform::HotkeyMessage{overlay::WM_REBIND_FOLD, 0, 0});
  }
  void stop(std::uint64_t) override { queue->push(std::nullopt); }
  std::shared_ptr<Queue> queue;
};

TEST_F(HostTest, GlobalShortcutsRunOncePerPressAndChangesArriveThroughTheThread) {
  auto queue = std::make_shared<ScriptedShortcuts::Queue>();
  Zorazar& z = start(false, [queue] { return std::make_unique<ScriptedShortcuts>(queue); });
  ASSERT_NE(z.hotkeys(), nullptr);
  EXPECT_TRUE(z.hotkeys()->is_registered("settings"));
  EXPECT_FALSE(z.hotkeys()->is_registered("topmost"));
  // The refused key is told once; it still works on the focused window.
  EXPECT_TRUE(wait_for([&] { return z.notice().has_value(); }));
  EXPECT_EQ(z.notice(),
            "F9 unavailable globally: [Error 1409] Hot key is already registered. \u00b7 Focus "
            "map to use key");
  z.local_hotkey("topmost");
  EXPECT_FALSE(z.settings().topmost);
  // A focused press of a global shortcut waits for the thread's copy of the press.
  z.local_hotkey("interact");
  EXPECT_FALSE(z.phone_interaction());
  queue->push(platform::HotkeyMessage{overlay::WM_HOTKEY, 20, 121 << 16});
  EXPECT_TRUE(wait_for([&] { return z.phone_interaction(); }));
  // A change goes through the thread and is applied by the poll.
  EXPECT_TRUE(z.set_hotkey("fold", "f5"));
  EXPECT_TRUE(wait_for([&] { return z.fold_hotkey() == "F5"; }));
  EXPECT_EQ(read_window_state(dir / "window_state.json")["hotkeys"]["fold"], "F5");
  EXPECT_FALSE(interp.call({"bind", ".host", "<F5>"}).to_string().empty());
  EXPECT_TRUE(z.set_hotkey("back", "F2"));  // focused only: applied at once
  EXPECT_EQ(z.hotkey_bindings()["back"], "F2");
  EXPECT_FALSE(z.set_hotkey("gps", "F2"));
  z.close();
  EXPECT_TRUE(z.hotkeys()->registered().empty());
}

TEST_F(HostTest, FoldWithoutAFullMapAreaOpensThePickerAndThePickUnfolds) {
  Zorazar& z = start();
  ASSERT_FALSE(z.full_map_rectangle());
  z.handle_hotkey("fold");
  ASSERT_TRUE(wait_for([&] { return z.placement_picker() != nullptr; }));
  EXPECT_TRUE(z.placement_active());
  EXPECT_FALSE(z.pass_through());
  overlay::PlacementPicker& picker = *z.placement_picker();
  tk::Event corner;
  corner.x_root = 200;
  corner.y_root = 100;
  picker.click(corner);
  corner.x_root = 900;
  corner.y_root = 800;
  picker.click(corner);
  EXPECT_EQ(z.placement_picker(), nullptr);
  ASSERT_TRUE(z.full_map_rectangle());
  EXPECT_EQ(*z.full_map_rectangle(), (Rect{200, 100, 677, 700}));
  EXPECT_TRUE(z.full_mode());
  EXPECT_EQ(z.notice(), "Full-map area saved \u00b7 F8 toggles phone");
  save_screen("full_map");
  z.handle_hotkey("fold");
  EXPECT_FALSE(z.full_mode());
  // The folded placement's picker ends with a cancel: nothing changes.
  const Rect folded = z.mini_rectangle();
  z.start_placement();
  ASSERT_NE(z.placement_picker(), nullptr);
  z.placement_picker()->close();
  EXPECT_EQ(z.placement_picker(), nullptr);
  EXPECT_FALSE(z.placement_active());
  EXPECT_EQ(z.mini_rectangle(), folded);
}

// What is on screen while each placement picker is open and after it ends: the unfolded
// rectangle is picked with the phone out of the way, the folded one with the phone in view; the
// settings (their own window before sign-in, the phone's page after it) and the GPS popup go
// down for every pick and every fold or unfold (a frame that falls due during a pick leaves them
// down), and the settings come back after a pick they asked for.
TEST_F(HostTest, PlacementFlowsShowThePhoneOnlyWhereTheFlowSays) {
  for (const bool page : {false, true}) {
    SCOPED_TRACE(page ? "the settings page" : "the settings window");
    if (host) {
      host.reset();
      tk::destroy(interp, ".host");
      std::filesystem::remove(dir / "window_state.json");
    }
    Zorazar& z = start_with_map({100, 100, 280, 500});
    if (page) give_signed_in_player(z);
    settings::OverlaySettings& settings = *z.overlay_settings();
    const auto shown = [&](const std::string& path) {
      interp.update();
      return tk::window_exists(interp, path) && tk::winfo(interp, "viewable", path).to_int() == 1;
    };
    const auto picker_shown = [&] {
      return z.placement_picker() != nullptr && shown(z.placement_picker()->window_path());
    };
    // As the window manager is asked to show it (Tk learns of the mapping itself later).
    const auto gps_shown = [&] {
      return z.gps()->popup() && z.gps()->popup()->exists() &&
             interp.call({"wm", "state", z.gps()->popup()->path()}).to_string() != "withdrawn";
    };
    // The settings as this world shows them: the page's panel lies on the phone's screen.
    const auto settings_shown = [&] {
      interp.update();
      return page ? settings.inline_window().has_value() && canvas_items(z, "phone_settings") == 1
                  : settings.popup_shown();
    };
    // The settings, then the GPS popup (the settings' key takes the GPS popup down).
    const auto open_beside = [&] {
      if (!settings_shown()) z.handle_hotkey("settings");
      ASSERT_TRUE(settings_shown());
      z.gps()->show_popup();
      ASSERT_TRUE(gps_shown());
    };
    // A fold or an unfold takes the popups down; the page stays the phone's page in either form.
    const auto popups_hidden = [&] { return !settings.popup_shown() && !gps_shown(); };
    const auto beside_hidden = [&] { return popups_hidden() && !settings_shown(); };
    const auto click = [&](int x, int y) {
      tk::Event corner;
      corner.x_root = x;
      corner.y_root = y;
      z.placement_picker()->click(corner);
    };
    const auto escape = [&] {
      interp.call({"event", "generate", z.placement_picker()->window_path(), "<KeyPress>",
                   "-keysym", "Escape"});
      interp.update();
    };
    const auto settles_at = [&](const Rect& rectangle) {
      return wait_for([&] { return z.current_rectangle() == rectangle; });
    };
    const Rect folded = z.current_rectangle();

    // The first unfold, without an unfolded rectangle: only the picker is on screen.
    ASSERT_NO_FATAL_FAILURE(open_beside());
    z.handle_hotkey("fold");
    ASSERT_TRUE(wait_for([&] { return z.placement_picker() != nullptr; }));
    EXPECT_TRUE(picker_shown());
    EXPECT_FALSE(shown(".host"));
    z.render();
    EXPECT_TRUE(beside_hidden());
    save_screen(page ? "first_unfold_page" : "first_unfold");
    escape();
    EXPECT_EQ(z.placement_picker(), nullptr);
    EXPECT_TRUE(shown(".host"));
    EXPECT_FALSE(z.full_mode());
    EXPECT_TRUE(settles_at(folded));

    // "Unfolded layout" while folded: the phone is away during the pick and comes back folded,
    // the settings with it.
    ASSERT_NO_FATAL_FAILURE(open_beside());
    z.start_full_map_placement();
    ASSERT_TRUE(picker_shown());
    EXPECT_FALSE(shown(".host"));
    z.render();
    EXPECT_TRUE(beside_hidden());
    save_screen(page ? "unfolded_layout_page" : "unfolded_layout");
    click(300, 200);
    click(1000, 900);
    EXPECT_TRUE(shown(".host"));
    EXPECT_FALSE(z.full_mode());
    EXPECT_TRUE(settles_at(folded));
    EXPECT_TRUE(settings_shown());
    EXPECT_FALSE(gps_shown());
    ASSERT_TRUE(z.full_map_rectangle());
    const Rect unfolded = *z.full_map_rectangle();

    // The same while unfolded, cancelled: the phone comes back unfolded where it was.
    z.gps()->show_popup();
    z.handle_hotkey("fold");
    EXPECT_TRUE(popups_hidden());
    ASSERT_TRUE(wait_for([&] { return z.full_mode() && !z.map_animating(); }));
    EXPECT_TRUE(settles_at(unfolded));
    ASSERT_NO_FATAL_FAILURE(open_beside());
    z.start_full_map_placement();
    ASSERT_TRUE(picker_shown());
    EXPECT_FALSE(shown(".host"));
    z.render();
    EXPECT_TRUE(beside_hidden());
    escape();
    EXPECT_TRUE(shown(".host"));
    EXPECT_TRUE(z.full_mode());
    EXPECT_TRUE(settles_at(unfolded));

    // "Folded layout" while unfolded folds at once; the phone stays in view under the picker.
    ASSERT_NO_FATAL_FAILURE(open_beside());
    z.start_placement();
    ASSERT_TRUE(picker_shown());
    EXPECT_FALSE(z.full_mode());
    EXPECT_TRUE(shown(".host"));
    z.render();
    EXPECT_TRUE(beside_hidden());
    save_screen(page ? "folded_layout_page" : "folded_layout");
    click(600, 150);
    click(600, 150);
    EXPECT_TRUE(shown(".host"));
    EXPECT_TRUE(settles_at(Rect{600, 150, 228, 459}));
    EXPECT_TRUE(settings_shown());

    // Folding takes the settings and the GPS popup down as unfolding does.
    z.handle_hotkey("fold");
    ASSERT_TRUE(wait_for([&] { return z.full_mode(); }));
    ASSERT_NO_FATAL_FAILURE(open_beside());
    z.handle_hotkey("fold");
    EXPECT_FALSE(z.full_mode());
    EXPECT_TRUE(popups_hidden());
  }
}

TEST_F(HostTest, EveryTickAppliesPassThroughAndTheTextSize) {
  Zorazar& z = start();
  interp.update();
  // Off X11 the phone names its content window; the fake window system, told of no parent,
  // answers that window as its own top-level (the phone input tests cover Tk's wrapper).
  const auto window = std::stoull(
      interp.call({interp.is_x11() ? "wm" : "winfo", interp.is_x11() ? "frame" : "id", ".host"})
          .to_string(),
      nullptr, 0);
  ASSERT_TRUE(wait_for(
      [&] { return (styles->styles[window] & platform::window_style::TRANSPARENT) != 0; }));
  z.handle_hotkey("interact");
  EXPECT_EQ(styles->styles[window] & platform::window_style::TRANSPARENT, 0);
  const tk::ItemId label = z.canvas().create_item(tk::ItemKind::text, {10, 10},
                                                  {"-text", "Squad", "-font", "Helvetica 12"});
  z.set_phone_text_size(125);
  const std::string copy = z.canvas().itemcget(label, "-font").to_string();
  EXPECT_EQ(interp.call({"font", "configure", copy, "-size"}).to_int(), 15);
  EXPECT_EQ(read_window_state(dir / "window_state.json")["phone_text_size"], 125);
  // Text drawn later is scaled by a later tick's pass.
  const tk::ItemId later = z.canvas().create_item(tk::ItemKind::text, {10, 30},
                                                  {"-text", "Bank", "-font", "Helvetica 12"});
  EXPECT_TRUE(wait_for([&] { return z.canvas().itemcget(later, "-font").to_string() == copy; }));
}

TEST_F(HostTest, DisplayChangeRefitsTheAutomaticPhone) {
  // Shared with the probe threads, which may still run when the test ends.
  const auto probes = std::make_shared<std::atomic<int>>(0);
  const Displays wide{{{0, 0, 2560, 1440}}, {0, 0, 2560, 1440}, 0};
  start_tracking([probes, wide](platform::WindowHandle) -> std::optional<Displays> {
    const int probe = ++*probes;
    if (probe == 1) return Displays{{{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}, 0};
    if (probe == 2) throw std::runtime_error("probe died");
    return wide;
  });
  const Rect before = host->mini_rectangle();
  // The dying probe must not stop tracking: the next one is taken two seconds later. A probe
  // counts itself before its worker hands the answer over, so the host may still wait for the
  // last one when the clock moves on: it is polled as its own loop polls it until it starts the
  // next.
  for (int round = 0; round < 2; ++round) {
    clock.advance(2.0);
    ASSERT_TRUE(wait_for([&] {
      host->poll_displays();
      return *probes >= round + 2;
    })) << "probes asked: "
        << *probes;
  }
  // The worker hands the last answer over after the probe returns: a later poll takes it.
  EXPECT_TRUE(wait_for([&] {
    host->poll_displays();
    return host->displays() == wide;
  }));
  EXPECT_NE(host->mini_rectangle(), before);
  EXPECT_EQ(host->mini_rectangle().height, 644);
}

// Where the desktop's changes are reported, a probe starts only after one, still at most every
// two seconds: an unchanged desktop is asked nothing.
TEST_F(HostTest, DisplaysAreProbedOnlyAfterTheDesktopChanged) {
  // Shared with the probe threads, which may still run when the test ends.
  const auto probes = std::make_shared<std::atomic<int>>(0);
  const auto changes = std::make_shared<std::atomic<std::uint64_t>>(0);
  start_tracking(
      [probes](platform::WindowHandle) -> std::optional<Displays> {
        ++*probes;
        return Displays{{{0, 0, 1920, 1080}}, {0, 0, 1920, 1080}, 0};
      },
      [changes] { return changes->load(); });
  ASSERT_EQ(*probes, 1);  // the construction's snapshot
  // The host's probe has handed its answer over and the host has taken it.
  const auto answered = [&](int count) {
    return wait_for([&] {
      host->poll_displays();
      return *probes == count && !host->display_probe_running();
    });
  };
  for (int second = 0; second < 10; ++second) {
    clock.advance(1.0);
    host->poll_displays();
  }
  EXPECT_EQ(*probes, 1);
  ++*changes;
  host->poll_displays();
  EXPECT_TRUE(answered(2));
  // Another change within two seconds of that probe waits for them to pass.
  ++*changes;
  clock.advance(1.0);
  host->poll_displays();
  EXPECT_EQ(*probes, 2);
  clock.advance(1.0);
  EXPECT_TRUE(answered(3));
  clock.advance(5.0);
  host->poll_displays();
  EXPECT_EQ(*probes, 3);
}

TEST_F(HostTest, MapLoadStatusTextsAndOnlyTheNewestLoadInstalls) {
  write("config.json", [] {
    Json config = TEST_CONFIG;
    config["map_rotation_degrees"] = 45;
    return config.dump();
  }());
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return z.status().starts_with("Map error: "); }));
  EXPECT_EQ(z.status(), "Map error: 45");
  EXPECT_EQ(z.source_image(), nullptr);

  write("config.json", [] {
    Json config = TEST_CONFIG;
    config["layers"] = {{"roads", "missing.png"}};
    return config.dump();
  }());
  host.reset();
  tk::destroy(interp, ".host");
  Zorazar& second = start();
  ASSERT_TRUE(wait_for([&] { return second.source_image() != nullptr; }));
  interp.update();
  EXPECT_TRUE(second.status().starts_with("Layer warning: roads: ")) << second.status();
  // Two loads: only the second one's result is installed.
  const auto first_image = second.source_image();
  second.load_map(dir / "missing-map.png");
  second.load_map(dir / "map.png");
  EXPECT_EQ(second.status(), "Loading map\u2026");
  ASSERT_TRUE(wait_for([&] { return second.source_image() != first_image; }));
  EXPECT_EQ(second.map_generation(), 3U);
}

#if defined(__linux__)
// Quitting while the map loads: the load works on its own copies and shares only the host's
// mailbox, so the host closes and goes while the load waits on the map file; the load then ends
// into the mailbox nobody reads, and the next host loads the same map.
TEST_F(HostTest, QuittingMidMapLoadLeavesTheMapToTheNextHost) {
  std::optional<test_support::HeldFile> held(std::in_place, dir / "map.png");
  Zorazar& first = start();
  ASSERT_TRUE(wait_for([&] { return held->opener_waiting(); }));
  EXPECT_EQ(first.status(), "Loading map\u2026");
  first.close();
  host.reset();
  held.reset();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the load ended";

  Zorazar& next = start();
  ASSERT_TRUE(wait_for([&] { return next.source_image() != nullptr; })) << next.status();
  EXPECT_EQ(next.source_image()->size(), cv::Size(4000, 3000));
}
#endif

TEST_F(HostTest, MissingMapShowsTheNotice) {
  std::filesystem::remove(dir / "map.png");
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return z.notice().has_value(); }));
  EXPECT_EQ(z.notice(), "Map asset missing \u00b7 Check assets/maps");
  EXPECT_EQ(z.map_generation(), 0U);
}

// A transition that cannot start must not leave the phone marked as moving.
TEST_F(HostTest, FailedTransitionResetsTheAnimationFlag) {
  ZorazarOptions options;
  options.auto_connect = false;
  options.program_dir = dir;
  options.window_path = ".host";
  options.clock = &clock;
  options.enable_hotkeys = false;
  options.window_styles = std::make_shared<platform::FakeWindowStyles>();
  host = std::make_unique<Zorazar>(interp, std::move(options));
  EXPECT_THROW(host->change_phone_layout({0, 0, 300, 600}, {0, 0, 0, 600}), core::ValueError);
  EXPECT_FALSE(host->map_animating());
}

TEST_F(HostTest, WheelZoomsTheFullMapAndOrientationIsSaved) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  give_signed_in_player(z);
  z.set_full_mode_for_test(true);
  z.render();
  const double fitted = z.full_camera().scale;
  tk::Event wheel;
  wheel.x = 300;
  wheel.y = 310;
  wheel.delta = 120;
  EXPECT_EQ(z.zoom_map(wheel), tk::Flow::stop);
  EXPECT_DOUBLE_EQ(z.full_camera().scale, fitted * 1.2);
  wheel.delta = 60;
  z.zoom_map(wheel);
  EXPECT_NEAR(z.full_camera().scale, fitted * 1.2 * std::sqrt(1.2), 1e-12);
  // Folded, the wheel does nothing.
  z.set_full_mode_for_test(false);
  EXPECT_EQ(z.zoom_map(wheel), tk::Flow::proceed);

  z.toggle_map_orientation();
  EXPECT_TRUE(z.settings().player_up);
  EXPECT_EQ(read_window_state(dir / "window_state.json")["player_up"], true);
}

TEST_F(HostTest, HeadingUpViewProjectsAndHitTestsTheSameWay) {
  Zorazar& z = start_with_map({0, 0, 300, 500});
  z.toggle_map_orientation();
  give_players(z, Json{{"1", {{"x", 400000.0}, {"y", 300000.0}, {"yaw", 30}, {"phone_on", true}}}},
               "1");
  z.render();
  EXPECT_NE(z.map_rotation(), 0.0);
  const auto [x, y] = z.world_pixel(420000, 310000);
  const auto world = z.map_world_point(x, y);
  ASSERT_TRUE(world);
  EXPECT_NEAR(world->x, 420000, 1e-6);
  EXPECT_NEAR(world->y, 310000, 1e-6);
  // The player sits at the canvas centre, the pivot of the rotation.
  const auto [px, py] = z.world_pixel(400000, 300000);
  EXPECT_NEAR(px, cw(z) / 2, 1e-9);
  EXPECT_NEAR(py, ch(z) / 2, 1e-9);
}

TEST_F(HostTest, HudValuesFromTheTrackedRecord) {
  Zorazar& z = start_with_map();
  give_players(z,
               Json{{"1",
                     {{"x", 0.0},
                      {"y", 0.0},
                      {"yaw", 0},
                      {"phone_on", true},
                      {"mounted", true},
                      {"vehicle_kind", "boat"}}}},
               "1");
  z.render();
  overlay::HudValues values = z.hud_values();
  EXPECT_EQ(values.sector, map::whatsector(0, 0));
  EXPECT_EQ(values.keypad, map::sector_keypad(0, 0).keypad);
  EXPECT_EQ(values.steering_kind, "boat");
  // Steering is offered for a boat only where it is built in.
  EXPECT_EQ(values.steering_available, core::release_features::STEERING_ASSIST_ENABLED);
  EXPECT_EQ(values.width, cw(z));
  EXPECT_NEAR(values.north_angle, -std::numbers::pi / 2, 1e-9);
  EXPECT_EQ(values.connection_text, "Offline preview");
  EXPECT_FALSE(values.connected);

  give_players(
      z,
      Json{{"1",
            {{"x", 0.0}, {"y", 0.0}, {"yaw", 0}, {"phone_on", true}, {"position_current", false}}}},
      "1");
  values = z.hud_values();
  EXPECT_EQ(values.sector, std::nullopt);
  EXPECT_EQ(values.notice, "Your live location is unavailable");
  z.show_notice("Shortcut saved");
  EXPECT_EQ(z.hud_values().notice, "Shortcut saved");
}

}  // namespace
}  // namespace wendral::app

namespace wendral::app {
namespace {

// The boot screen plays each time the phone becomes usable, the map follows it, and the gate
// cancels a running boot so the next usable phone boots again.
TEST_F(HostTest, BootScreenBetweenGateAndMap) {
  ZorazarOptions options;
  options.auto_connect = false;
  options.enable_phone_boot = true;
  options.animate_transitions = false;
  options.program_dir = dir;
  options.window_path = ".host";
  options.clock = &clock;
  options.display_probe = [](long) { return std::optional<Displays>(); };
  host = std::make_unique<Zorazar>(interp, std::move(options));
  Zorazar& z = *host;
  z.set_phone_app("maps");  // the HUD shows over the map page
  z.place_window({0, 0, 280, 500});
  ASSERT_TRUE(wait_for([&] { return z.source_image() != nullptr; }));
  give_players(z, Json{{"1", {{"x", 0.0}, {"y", 0.0}, {"phone_on", true}}}}, "1");
  z.render();
  EXPECT_TRUE(z.phone_boot_active());
  EXPECT_FALSE(z.canvas().find_withtag("phone_boot").empty());
  EXPECT_TRUE(z.canvas().find_withtag("hud").empty());
  EXPECT_TRUE(z.canvas().find_withtag("phone_gate").empty());
  // The wheel leaves the launcher alone while the boot screen holds the phone.
  z.set_phone_app("home");
  tk::Event wheel;
  wheel.delta = -120;
  EXPECT_EQ(z.zoom_map(wheel), tk::Flow::proceed);
  z.set_phone_app("maps");
  clock.advance(2.7);
  ASSERT_TRUE(wait_for([&] { return !z.phone_boot_active(); }));
  EXPECT_TRUE(z.canvas().find_withtag("phone_boot").empty());
  EXPECT_FALSE(z.canvas().find_withtag("hud").empty());

  give_players(z, Json{{"1", {{"x", 0.0}, {"y", 0.0}, {"phone_on", false}}}}, "1");
  z.render();
  EXPECT_FALSE(z.canvas().find_withtag("phone_gate").empty());
  EXPECT_TRUE(z.canvas().find_withtag("hud").empty());
  give_players(z, Json{{"1", {{"x", 0.0}, {"y", 0.0}, {"phone_on", true}}}}, "1");
  z.render();
  EXPECT_TRUE(z.phone_boot_active());  // boots again
  EXPECT_TRUE(z.canvas().find_withtag("phone_gate").empty());
}

TEST_F(HostTest, CasinoTileOpensTheOnlineCasinoWhenLiveElseThePracticeCasino) {
  Zorazar& z = start();
  EXPECT_NE(dynamic_cast<casino::CasinoApp*>(z.apps().app_for("casino")), nullptr);
  // The practice casino has no requests or recovery for the busy cover to read.
  EXPECT_FALSE(z.app_activity("casino").has_value());
  host::AppTable live;
  const PhoneAppHandles handles = add_phone_apps(z, live, true);
  auto* online = dynamic_cast<casino::OnlineCasinoApp*>(live.app_for("casino"));
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(handles.online_casino, online);
  EXPECT_EQ(online->page(), "lobby");
  EXPECT_FALSE(online->available());  // no account yet: nothing starts
  const host::AppActivity activity = online->activity();
  EXPECT_EQ(activity.actor, online);
  EXPECT_FALSE(activity.account_loaded);
  EXPECT_FALSE(activity.busy || activity.recovering || activity.reading);
  ASSERT_TRUE(activity.stop_autospin);
  activity.stop_autospin();
  live.close_all([](const std::function<void()>& step) { step(); });
}

// The shop apps report to the busy cover through the host; offline, the gate offers no supply
// and the Brumzo page opens from its tile.
TEST_F(HostTest, ShopAppsAreWiredAndOfflineTheGateOffersNoSupply) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  const auto supplies = z.app_activity("phone_supplies");
  ASSERT_TRUE(supplies.has_value());
  EXPECT_FALSE(supplies->active);
  EXPECT_FALSE(supplies->busy);
  give_players(z, Json{{"1", {{"x", 0.0}, {"y", 0.0}, {"phone_on", false}}}}, "1");
  z.render();
  ASSERT_TRUE(z.gated());
  for (const tk::ItemId& item : z.canvas().find_withtag("phone_gate")) {
    if (z.canvas().type(item) == "text") {
      const std::string text = z.canvas().itemcget(item, "-text").to_string();
      EXPECT_EQ(text.find("Get a"), std::string::npos) << text;
    }
  }
  give_signed_in_player(z);
  ASSERT_TRUE(z.open_phone_app("brumzo"));
  EXPECT_FALSE(z.canvas().find_withtag("phone_brumzo").empty());
  const auto brumzo = z.app_activity("brumzo");
  ASSERT_TRUE(brumzo.has_value());
  EXPECT_FALSE(brumzo->busy) << "the offline preview loads nothing";
  for (const char* page : {"taxis", "premium_taxi"}) {
    const auto taxis = z.app_activity(page);
    ASSERT_TRUE(taxis.has_value()) << page;
    EXPECT_NE(taxis->actor, nullptr);
    EXPECT_FALSE(taxis->busy);
  }
}

// The casino's one effects player belongs to the host: offered to the apps and closed with it.
TEST_F(HostTest, CasinoSoundIsTheHostsAndEndsWithIt) {
  Zorazar& z = start();
  host::Host& as_host = z;
  host::CasinoSound* sound = as_host.casino_sound();
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(sound->gain(), 1.0);
  sound->configure(37, false);
  EXPECT_DOUBLE_EQ(sound->gain(), 0.37);
  z.close();
  EXPECT_FALSE(sound->play([] { return host::CasinoClip(); }));
}

// The settings come as their own window while the phone cannot host the page, and as the page
// once it can; the host's shortcut outcomes reach the settings' status line and the busy cover
// reads the settings' log fields.
TEST_F(HostTest, SettingsShowAsAPopupUntilThePhoneCanHostThePage) {
  Zorazar& z = start_with_map({0, 0, 300, 600});
  settings::OverlaySettings* settings = z.overlay_settings();
  ASSERT_NE(settings, nullptr);
  z.handle_hotkey("settings");
  EXPECT_TRUE(settings->popup_shown());
  EXPECT_EQ(z.phone_app(), "maps");
  // Drawing the gate takes the pages down, not the popup that stands in for them.
  z.render();
  EXPECT_TRUE(settings->popup_shown());
  z.handle_hotkey("settings");
  EXPECT_FALSE(settings->popup_shown());
  // The end of a placement reopens the settings where they can be shown.
  z.restore_settings();
  EXPECT_TRUE(settings->popup_shown());

  EXPECT_TRUE(settings->change_hotkey("gps", "F11"));
  EXPECT_EQ(settings->variable("hotkey_status").get(), "Saved \u00b7 works while playing");
  EXPECT_EQ(z.notice(), "F11: Navigation");
  EXPECT_FALSE(z.set_hotkey("settings", "F11"));
  // While the capture dialog is open a shortcut is handed to it instead of running its action.
  settings->begin_key_capture("topmost");
  z.handle_hotkey("gps");
  EXPECT_TRUE(settings->capturing());
  EXPECT_EQ(settings->capture_label()->cget("-text").to_string(),
            "F11 is already used by Navigation. Change that shortcut first.");
  settings->cancel_key_capture();
  const std::optional<host::AppActivity> activity = z.app_activity("settings");
  ASSERT_TRUE(activity);
  EXPECT_FALSE(activity->log_busy);
  EXPECT_EQ(activity->log_action, "export");

  give_signed_in_player(z);
  z.handle_hotkey("settings");
  EXPECT_FALSE(settings->popup_shown());
  z.handle_hotkey("settings");
  EXPECT_EQ(z.phone_app(), "settings");
  z.render();
  EXPECT_EQ(z.canvas().find_withtag("phone_settings").size(), 1U);
  // Back offers itself to an open report page first.
  settings->open_report_page(*settings->inline_body(), false);
  z.phone_back();
  EXPECT_EQ(z.phone_app(), "settings");
  z.phone_back();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_TRUE(z.canvas().find_withtag("phone_settings").empty());
  z.close();
}

// The ride app is the "rovik" page: the map pin chooses its destination and opens it, the busy
// cover reads it, the saved seats come from it and shutdown closes it.
TEST_F(HostTest, RidePageIsWiredToTheHost) {
  Zorazar& z = start_with_map({0, 0, 600, 620});
  give_signed_in_player(z);
  rides::RovikApp* rovik = z.phone_app_handles().rovik;
  ASSERT_NE(rovik, nullptr);
  EXPECT_EQ(z.apps().app_for("rovik"), rovik);
  const auto activity = z.app_activity("rovik");
  ASSERT_TRUE(activity.has_value());
  EXPECT_EQ(activity->actor, rovik);
  EXPECT_FALSE(activity->balance_pending);

  z.set_full_mode_for_test(true);
  EXPECT_TRUE(z.request_ride_to_point({1200, 3400}));
  ASSERT_TRUE(rovik->selected());
  EXPECT_EQ(std::get<0>(*rovik->selected()), 1200);
  EXPECT_EQ(std::get<2>(*rovik->selected()), "Map pin");
  EXPECT_EQ(z.phone_app(), "rovik");

  rovik->set_passenger_capacity(4);
  z.save_window_state();
  EXPECT_EQ(read_window_state(dir / "window_state.json")["rovik_passenger_capacity"], 4);
  z.close();
  EXPECT_TRUE(rovik->closed());
}

}  // namespace
}  // namespace wendral::app
