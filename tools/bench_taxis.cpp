// Benchmark of the taxi apps (not a test): TaxiDiscoveries::load while the account's file is
// unchanged, which must be answered from the cache (target: 20 us or less), and one redraw of the
// Premier atlas while a drag pans it (PremiumTaxiApp itself): a 1000 x ~650 viewport of the
// 4096 x 4096 composite, the photo update and 200 pins (target: 2 ms median or less). For
// comparison, a redraw after a wheel step, which resamples the whole viewport. The atlas needs a
// display for Tk: xvfb-run -a tools/bench_taxis
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <thread>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "shop/premier_access.h"
#include "shop/premium_taxi_app.h"
#include "shop/taxi_discoveries.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

void CachedDiscoveriesLoad(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / "wendral-bench-discoveries";
  std::filesystem::create_directories(dir);
  shop::TaxiDiscoveries store(dir / "taxi-discoveries.sqlite3");
  api::PlayerIdentity identity;
  identity.discord_id = "111";
  identity.steam_id = "76561197960265729";
  for (int i = 0; i < 50; ++i) store.discover(identity, "Destination_" + std::to_string(i));
  store.load(identity);
  for (auto _ : state) benchmark::DoNotOptimize(store.load(identity));
  std::filesystem::remove_all(dir);
}
BENCHMARK(CachedDiscoveriesLoad)->Unit(benchmark::kMicrosecond);

// The composite the atlas shows: 4096 x 4096 over 400,000 world units.
class BenchMaps final : public map::TaxiMapHost {
 public:
  BenchMaps() {
    cv::Mat image(4096, 4096, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::GaussianBlur(image, image, {0, 0}, 2);
    base = std::make_shared<const cv::Mat>(image);
  }
  map::SharedImage source_image() const override { return base; }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return 1; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }

  map::SharedImage base;
  core::Json configuration = core::Json::parse(
      R"({"calibration": {"horizontal_axis": "x", "vertical_axis": "y", "left": 0, "right": 400000,
                          "top": 0, "bottom": 400000}})");
};

// One interpreter for every benchmark: Tk does not take well to a second one.
tk::Interp& bench_interp() {
  static tk::Interp interp;
  return interp;
}

// Runs `redraws` on the unfolded atlas of PremiumTaxiApp with 200 destinations, a catalog served
// by the tests' HTTPS server.
template <typename Redraws>
void on_atlas(benchmark::State& state, Redraws redraws) {
  tk::Interp& interp = bench_interp();
  test_support::HttpsServer server;
  std::string items;
  cv::RNG random(7);
  for (int i = 0; i < 200; ++i) {
    if (!items.empty()) items += ",";
    items += R"({"enabled":true,"discordRoles":")" +
             std::string(i % 3 ? "Member" : "Member, Premium Taxi") +
             R"(","locationName":"Place_)" + std::to_string(i) +
             R"(","locationPrice":100,"locationPoints":")" +
             std::to_string(random.uniform(100000, 200000)) + " " +
             std::to_string(random.uniform(100000, 180000)) + R"( 0"})";
  }
  server.reply("GET", "/api/v2/wendral/taxis",
               test_support::HttpReply::json(R"({"taxiData":[)" + items + "]}"));
  const auto route = server.route(core::build_hosts::API_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "wendral-bench-atlas";
  std::filesystem::create_directories(dir);
  {
    BenchMaps maps;
    wendral::testing::FakeHostBase host(interp);
    host.taxi_maps = &maps;
    host.page = "premium_taxi";
    host.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("gvl_bench_token");
    };
    tk::Toplevel window = tk::Toplevel::create(interp, ".atlas");
    window.set_geometry("1000x760+0+0");
    tk::Canvas screen = tk::Canvas::create(interp, ".atlas.screen",
                                           {"-width", 1000, "-height", 760, "-bg", "black",
                                            "-highlightthickness", 0});
    tk::pack(screen, {"-fill", "both", "-expand", 1});
    interp.update();
    host.screen = screen;
    shop::PremiumTaxiApp app(host, {.enabled = true, .discoveries_path = dir / "d.sqlite3"});
    api::PlayerIdentity premier;
    premier.discord_id = "111";
    premier.steam_id = "76561197960265729";
    premier.role_ids = {std::string(shop::PREMIER_ROLE_IDS[0])};
    app.set_identity(premier);
    app.show(screen, 1000, 760);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (app.catalog().empty() && std::chrono::steady_clock::now() < until) {
      app.poll();
      interp.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (app.catalog().size() != 200 || !app.open_map()) {
      state.SkipWithError("no atlas");
    } else {
      app.show(screen, 1000, 760);
      interp.update();
      redraws(app);
      state.counters["pins"] = static_cast<double>(app.map_points().size());
    }
    app.close();
    window.destroy();
  }
  api::test_route::clear_loopback_routes();
  std::filesystem::remove_all(dir);
}
// The app's own atlas redraw while a drag pans it: the map picture, the photo update and the
// 200 pins.
void AtlasRedraw(benchmark::State& state) {
  on_atlas(state, [&](shop::PremiumTaxiApp& app) {
    app.map_press(500, 350);
    app.map_motion(520, 350);  // past the drag threshold
    double x = 520;
    double step = 3;
    for (auto _ : state) {
      x += step;
      if (x > 700 || x < 300) step = -step;
      app.map_motion(x, 350);
    }
    app.map_release(x, 350);
  });
}
BENCHMARK(AtlasRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A redraw after one wheel step in or out about the pointer: a new scale, so the whole viewport
// is resampled and every pin drawn again.
void AtlasZoomRedraw(benchmark::State& state) {
  on_atlas(state, [&](shop::PremiumTaxiApp& app) {
    double delta = 120;
    for (auto _ : state) {
      app.map_zoom(500, 350, delta);
      delta = -delta;
    }
  });
}
BENCHMARK(AtlasZoomRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
