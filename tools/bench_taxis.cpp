// Benchmark of the taxi apps (not a test): TaxiDiscoveries::load while the account's file is
// unchanged, which must be answered from the cache (target: 20 us or less), and one redraw of the
// Premier atlas as the app makes it: a 1000 x 700 viewport of the 4096 x 4096 composite, the photo
// update and 200 pins (target: 2 ms median or less). The atlas needs a display for Tk:
// xvfb-run -a tools/bench_taxis
#include <benchmark/benchmark.h>

#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "map/viewport_render.h"
#include "shop/taxi_discoveries.h"
#include "tk/interp.h"
#include "tk/photo.h"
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

void AtlasRedraw(benchmark::State& state) {
  static tk::Interp interp;
  const int width = 1000;
  const int height = 700;
  tk::Canvas canvas = tk::Canvas::create(interp, ".atlas", {"-width", width, "-height", height});
  tk::pack(canvas);
  interp.update();
  cv::Mat composite(4096, 4096, CV_8UC3);
  cv::randu(composite, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(composite, composite, {0, 0}, 2);
  cv::Mat pixels;
  tk::Photo photo(interp, width, height);
  const tk::ItemId base = canvas.create_item(tk::ItemKind::image, {0, 0},
                                             {"-anchor", "nw", "-image", photo.name()});
  (void)base;
  cv::RNG random(7);
  std::vector<cv::Point2d> pins;
  for (int i = 0; i < 200; ++i) pins.emplace_back(random.uniform(0.0, 1000.0), random.uniform(0.0, 700.0));
  double offset = 0;
  for (auto _ : state) {
    // Each redraw pans a little, as a drag does.
    offset = offset > 100 ? 0 : offset + 1;
    map::render_viewport(composite, {width, height, 1200 + offset, 1500, 0.9, 0.0},
                         cv::Scalar(0x09, 0x0c, 0x10), pixels);
    photo.put(tk::PixelFormat::rgb,
              {pixels.data, pixels.step * static_cast<std::size_t>(pixels.rows)}, width, height,
              static_cast<int>(pixels.step));
    canvas.delete_items("premium_destination");
    for (std::size_t i = 0; i < pins.size(); ++i) {
      const double x = pins[i].x - offset;
      const double y = pins[i].y;
      const std::vector<std::string> tags{"premium_destination", "premium_pin_" + std::to_string(i)};
      canvas.create_item(tk::ItemKind::oval, {x - 8, y - 8, x + 8, y + 8},
                         {"-fill", "#101317", "-outline", "", "-tags", tags});
      canvas.create_item(tk::ItemKind::oval, {x - 6, y - 6, x + 6, y + 6},
                         {"-fill", i % 3 ? "#e5eceb" : "#ffd329", "-outline", "#101317", "-width",
                          2, "-tags", tags});
    }
  }
  canvas.destroy();
}
BENCHMARK(AtlasRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
