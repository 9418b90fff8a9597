// Benchmarks of the GPS on the Tk thread: one overlay drawing with a 600-point route and 200
// saved waypoints, one guidance evaluation with an unchanged key, one load of 1,000 saved
// waypoints, and one refresh of an unchanged 1,000-row Waypoints list. Needs a display:
// xvfb-run -a tools/bench_gps
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "gps/gps_controller.h"
#include "gps/gps_screen.h"
#include "gps/gps_test_host.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"
#include "tk/interp.h"

namespace {

using namespace wendral;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

api::PlayerIdentity account() {
  api::PlayerIdentity identity;
  identity.discord_id = "1";
  identity.steam_id = "76561197960265729";
  return identity;
}

std::shared_ptr<const api::Destination> destination(std::string label, double x, double y) {
  auto target = std::make_shared<api::Destination>();
  target->id = "zone";
  target->label = std::move(label);
  target->x = x;
  target->y = y;
  return target;
}

// A temporary HOME with `count` saved waypoints of one account.
struct SavedWaypoints {
  explicit SavedWaypoints(int count) {
    home = std::filesystem::temp_directory_path() / ("wendral-bench-gps-" + std::to_string(count));
    std::filesystem::remove_all(home);
    setenv("HOME", home.c_str(), 1);
    const map::WaypointStore store;
    for (int i = 0; i < count; ++i) {
      store.save(account(), "Waypoint " + std::to_string(i), 25.0 * (i % 20), 25.0 * (i / 20),
                 std::nullopt, map::ICONS[static_cast<std::size_t>(i) % map::ICONS.size()].first);
    }
  }
  ~SavedWaypoints() { std::filesystem::remove_all(home); }
  std::filesystem::path home;
};

// A host on a 570 x 550 map canvas whose view maps world units straight to pixels.
struct Scene {
  explicit Scene(int waypoints) : saved(waypoints), host(interp()) {
    host.screen = tk::Canvas::create(interp(), interp().unique_name(".bench"),
                                     {"-width", 570, "-height", 550});
    tk::pack(host.screen);
    interp().update();
    host.map_image = std::make_shared<cv::Mat>(1, 1, CV_8UC4);
    host.configuration = core::Json{{"gps", core::Json::object()}};
    gps.emplace(host);
    host.gps_controller = &*gps;
    gps->set_identity(account());
  }
  ~Scene() {
    host.gps_controller = nullptr;
    host.navigation = nullptr;
    screen.reset();
    gps.reset();
    host.screen.destroy();
  }
  SavedWaypoints saved;
  testing::GpsTestHost host;
  std::optional<gps::GPSController> gps;
  std::optional<gps::NavigationScreen> screen;
};

void draw(benchmark::State& state) {
  Scene scene(200);
  scene.host.page = "maps";
  scene.host.tracked = "76561197960265729";
  api::PlayerRecord player;
  player.x = 100;
  player.y = 100;
  api::PlayerMap players;
  players.insert_or_replace(*scene.host.tracked, player);
  scene.host.player_map = players;
  auto& s = scene.gps->state_for_test();
  s.destination = destination("Far", 20000, 20000);
  // A zigzag of 600 points that stays on the canvas, so every segment is drawn.
  for (int i = 0; i < 600; ++i)
    s.route_points.push_back({(i % 60) * 9.0, (i / 60) * 50.0 + (i % 2) * 5});
  s.guidance = map::RoadGuidance{1000, 70, "Turn left in 1.00 km", 0};
  s.info = map::navigation_info(100, 100, 20000, 20000);
  for (auto _ : state) scene.gps->draw();
}
BENCHMARK(draw)->Unit(benchmark::kMillisecond)->Repetitions(3);

void unchanged_guidance(benchmark::State& state) {
  Scene scene(0);
  scene.host.tracked = "76561197960265729";
  api::PlayerRecord player;
  api::PlayerMap players;
  players.insert_or_replace(*scene.host.tracked, player);
  scene.host.player_map = players;
  scene.gps->state_for_test().destination = destination("Near", 0, 1000);
  scene.gps->update_guidance();
  for (auto _ : state) benchmark::DoNotOptimize(scene.gps->update_guidance());
}
BENCHMARK(unchanged_guidance)->Unit(benchmark::kMicrosecond)->Repetitions(3);

void load(benchmark::State& state) {
  SavedWaypoints saved(1000);
  const map::WaypointStore store;
  for (auto _ : state) benchmark::DoNotOptimize(store.load(account()).size());
}
BENCHMARK(load)->Unit(benchmark::kMillisecond)->Repetitions(3);

void unchanged_refresh(benchmark::State& state) {
  Scene scene(1000);
  scene.screen.emplace(scene.host);
  scene.host.navigation = &*scene.screen;
  scene.host.open_phone_app("navigation");
  for (auto _ : state) scene.screen->refresh();
}
BENCHMARK(unchanged_refresh)->Unit(benchmark::kMillisecond)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
