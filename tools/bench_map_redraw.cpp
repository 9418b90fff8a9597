// Benchmarks of what a player snapshot costs the map page on the program's map, with a GPS route
// of 300 points on screen and a squadmate walking beside the tracked player: the full render it
// used to take, against the redraw of the player markers alone. The first argument 1 also runs
// Tk's idle redisplay of the canvas (what the X server then draws), 0 the host's own work only;
// the second is how many more players walk the island off screen (the soak run's crowd).
// quiet_tick is the CPU time of one 50 ms poll tick on that page while nothing changes, taken
// after the thread slept until the tick (0: as the program runs), after the core was kept busy
// meanwhile (1), or at once after another tick (2): the same work, with its caches as the
// machine's idle, a busy core and no wait at all leave them.
// Needs a display: xvfb-run -a tools/bench_map_redraw
#include <benchmark/benchmark.h>
#include <tcl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "api/player_records.h"
#include "app/zorazar.h"
#include "core/clock.h"
#include "map/coordinates.h"
#include "platform/window_styles.h"
#include "support/temp_dir.h"
#include "tk/interp.h"

namespace {

using namespace wendral;

constexpr int ROUTE_POINTS = 300;

// The program's own folder (config and assets), as the soak run sets it up.
std::filesystem::path program_folder(const std::filesystem::path& root) {
  const std::filesystem::path program = WENDRAL_PROGRAM_DIR;
  const std::filesystem::path folder = root / "program";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(program / "config.json", folder / "config.json");
  std::filesystem::create_directory_symlink(std::filesystem::absolute(program / "assets"),
                                            folder / "assets");
  std::ofstream(folder / "window_state.json") << R"({"show_usage_guide": false})";
  return folder;
}

api::PlayerRecord player_at(double x, double y, bool squadmate) {
  api::PlayerRecord record;
  record.x = x;
  record.y = y;
  record.phone_on = true;
  record.is_squadmate = squadmate;
  record.name = squadmate ? "Brin" : "Ansel";
  return record;
}

// The folded phone on the map page, following a player at the map's centre, with a route.
class MapPage {
 public:
  MapPage() : root_("wendral-bench-redraw") {
    app::ZorazarOptions options;
    options.auto_connect = false;
    options.enable_hotkeys = false;
    options.enable_tray = false;
    options.enable_messaging = false;
    options.enable_phone_boot = false;
    options.animate_transitions = false;
    options.program_dir = program_folder(root_.path());
    options.window_path = ".host";
    options.clock = &clock_;
    options.display_probe = [](platform::WindowHandle) {
      return std::optional<app::Displays>();
    };
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    options.tick_observer = [this](double, double cpu_seconds) { tick_cpu_ = cpu_seconds; };
    host_ = std::make_unique<app::Zorazar>(interp_, std::move(options));
    host_->set_phone_app("maps");
    host_->place_window({0, 0, 300, 604});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (host_->source_image() == nullptr) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("no map");
      interp_.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto calibration = map::MapCalibration::from_json(host_->config().at("calibration"));
    centre_ = map::uv_world(0.5, 0.5, calibration);
    set_mate(0);
    gps::GpsState& gps = host_->gps()->state_for_test();
    api::Destination target;
    target.id = "pin";
    target.label = "Pin";
    target.x = centre_.x + 20000;
    target.y = centre_.y + 30000;
    gps.destination = std::make_shared<const api::Destination>(target);
    for (int i = 0; i < ROUTE_POINTS; ++i) {
      gps.route_points.push_back({centre_.x + 60.0 * i, centre_.y + 90.0 * (i % 7)});
    }
    host_->render();
    interp_.call({"update", "idletasks"});
    if (host_->canvas().find_withtag("gps").size() < ROUTE_POINTS / 2 ||
        !host_->gps()->players_over_route()) {
      throw std::runtime_error("the route is not drawn");
    }
  }

  app::Zorazar& host() { return *host_; }
  tk::Interp& interp() { return interp_; }

  // The CPU time of the poll tick that ran since the last call, if one did.
  std::optional<double> take_tick_cpu() { return std::exchange(tick_cpu_, std::nullopt); }

  // The squadmate `step` paces along; the tracked player stays where it is.
  void set_mate(int step, int crowd = 0) {
    api::PlayerMap players;
    players.insert_or_replace("1", player_at(centre_.x, centre_.y, false));
    players.insert_or_replace("2", player_at(centre_.x + 4000 + 10.0 * (step % 100),
                                             centre_.y + 2000, true));
    for (int i = 0; i < crowd; ++i) {
      players.insert_or_replace(std::to_string(1000 + i),
                                player_at(centre_.x + 60000 + 500.0 * i, centre_.y - 40000, false));
    }
    host_->set_players(std::move(players));
    host_->set_tracked_id("1");
  }

 private:
  tk::Interp interp_;
  core::FakeClock clock_;
  test_support::TempDir root_;
  std::unique_ptr<app::Zorazar> host_;
  map::WorldPoint centre_;
  std::optional<double> tick_cpu_;
};

// The page lives until main ends it: a static one would be destroyed after the main thread's
// thread-local event notifier, which its file watches still reach as they close.
std::unique_ptr<MapPage>& page_slot() {
  static std::unique_ptr<MapPage> instance;
  return instance;
}

MapPage& page() {
  std::unique_ptr<MapPage>& slot = page_slot();
  if (!slot) slot = std::make_unique<MapPage>();
  return *slot;
}

void snapshot_full_render(benchmark::State& state) {
  MapPage& map = page();
  const bool redisplay = state.range(0) != 0;
  const int crowd = static_cast<int>(state.range(1));
  int step = 0;
  for (auto _ : state) {
    map.set_mate(++step, crowd);
    map.host().render();
    if (redisplay) map.interp().call({"update", "idletasks"});
  }
}

void snapshot_marker_redraw(benchmark::State& state) {
  MapPage& map = page();
  const bool redisplay = state.range(0) != 0;
  const int crowd = static_cast<int>(state.range(1));
  map.set_mate(0, crowd);
  map.host().render();
  int step = 0;
  for (auto _ : state) {
    map.set_mate(++step, crowd);
    if (!map.host().redraw_player_markers()) {
      state.SkipWithError("the markers could not be redrawn alone");
      break;
    }
    if (redisplay) map.interp().call({"update", "idletasks"});
  }
}

void quiet_tick(benchmark::State& state) {
  using std::chrono::steady_clock;
  MapPage& map = page();
  const std::int64_t wait = state.range(0);
  map.set_mate(0);
  map.host().render();
  map.interp().call({"update"});
  // Starts right after a tick, so every measured tick is the next one, 50 ms on.
  while (!map.take_tick_cpu()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  for (auto _ : state) {
    std::optional<double> cpu;
    if (wait == 1) {
      // The core stays busy in a few registers until just before the tick is due.
      const auto busy_until = steady_clock::now() + std::chrono::milliseconds(45);
      std::uint64_t spin = 0;
      while (steady_clock::now() < busy_until) benchmark::DoNotOptimize(++spin);
      while (!(cpu = map.take_tick_cpu())) Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT);
    } else {
      while (!(cpu = map.take_tick_cpu())) Tcl_DoOneEvent(TCL_ALL_EVENTS);
      if (wait == 2) {
        map.host().poll();
        cpu = map.take_tick_cpu();
      }
    }
    if (!cpu) {
      state.SkipWithError("the tick did not run");
      break;
    }
    state.SetIterationTime(*cpu);
  }
}

}  // namespace

BENCHMARK(quiet_tick)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(snapshot_full_render)
    ->ArgsProduct({{0, 1}, {0, 198}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(snapshot_marker_redraw)
    ->ArgsProduct({{0, 1}, {0, 198}})
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  page_slot().reset();
  benchmark::Shutdown();
  return 0;
}
