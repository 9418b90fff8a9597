// Benchmarks of the race map (not tests): the base render of a 600 x 600 race map from the
// generated map (target: under 10 ms), and one host tick of the races app while its builder page
// and map are on screen with nothing changed (target: under 0.2 ms). Needs a display for Tk:
// xvfb-run -a tools/bench_races
#include <benchmark/benchmark.h>

#include <filesystem>
#include <span>

#include "app/map_loader.h"
#include "app/map_picture.h"
#include "map/map_camera.h"
#include "map/viewport_render.h"
#include "races/races_app.h"
#include "support/fake_host.h"
#include "tk/interp.h"
#include "tk/photo.h"

namespace {

using namespace wendral;

const std::filesystem::path ASSETS = WENDRAL_ASSETS_DIR;

std::shared_ptr<const cv::Mat> composite() {
  static const std::shared_ptr<const cv::Mat> image = [] {
    const core::Json layers{{"roads", (ASSETS / "maps" / "roads.png").string()},
                            {"grid", (ASSETS / "maps" / "grid.png").string()}};
    const app::MapLoadResult result =
        app::load_map_images(ASSETS / "maps" / "map.png", layers, 180, 1);
    if (!result.image) throw std::runtime_error(result.error);
    return std::make_shared<const cv::Mat>(
        app::build_composite(*result.image, result.layers, true, true));
  }();
  return image;
}

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

const core::Json CALIBRATION{{"horizontal_axis", "x"}, {"vertical_axis", "y"}, {"left", 0},
                             {"right", 400000},        {"top", 0},            {"bottom", 400000}};

// The fitted view of the whole map at 600 x 600, zoomed a notch further on every iteration so
// that no two renders share a view.
void RaceMapBaseRender(benchmark::State& state) {
  const std::shared_ptr<const cv::Mat> image = composite();
  tk::Photo photo(interp(), 600, 600);
  cv::Mat pixels;
  map::MapCamera camera;
  const map::Size2 size{double(image->cols), double(image->rows)};
  camera.resize(size, {600, 600});
  double steps = 0;
  for (auto _ : state) {
    map::render_viewport(*image, {600, 600, camera.offset.x, camera.offset.y, camera.scale, 0.0},
                         cv::Scalar(0, 0, 0), pixels);
    photo.put(tk::PixelFormat::rgb,
              std::span<const std::uint8_t>(pixels.data, pixels.total() * pixels.elemSize()), 600,
              600, static_cast<int>(pixels.step));
    steps = steps > 10 ? -10 : steps + 1;
    camera.zoom_at(300, 300, steps > 0 ? 0.1 : -0.1, size, {600, 600});
    benchmark::DoNotOptimize(pixels.data);
  }
}
BENCHMARK(RaceMapBaseRender)->Unit(benchmark::kMillisecond)->Repetitions(5);

class Maps final : public map::TaxiMapHost {
 public:
  map::SharedImage source_image() const override { return composite(); }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return 1; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }
  core::Json configuration{{"calibration", CALIBRATION}};
};

// The per-tick cost of a visible page whose map, markers and race box are unchanged.
void IdleTickWithTheMapShown(benchmark::State& state) {
  Maps maps;
  testing::FakeHostBase host(interp());
  host.configuration = core::Json{{"live_feed", {{"server", "server1"}}}, {"calibration", CALIBRATION}};
  host.map_image = composite();
  host.taxi_maps = &maps;
  host.screen = tk::Canvas::create(interp(), ".bench_races", {"-width", 600, "-height", 900});
  tk::pack(host.screen);
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-races-" + std::to_string(::getpid()));
  {
    races::RacesApp app(host, true, races::RaceHistory(folder / "races.sqlite3"));
    api::PlayerIdentity player;
    player.discord_id = "111";
    player.steam_id = "76561197960265729";
    app.set_identity(player);
    app.create();
    for (int i = 0; i < 12; ++i) app.add_point(50000 + i * 20000.0, 100000 + (i % 3) * 30000.0);
    app.show(host.screen, 600, 900);
    interp().update();
    app.poll();
    for (auto _ : state) benchmark::DoNotOptimize(app.poll());
  }
  host.screen.destroy();
  std::filesystem::remove_all(folder);
}
BENCHMARK(IdleTickWithTheMapShown)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
