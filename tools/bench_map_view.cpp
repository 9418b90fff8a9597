// Benchmarks of the map view on the generated map: one viewport render (the bilinear resample
// plus the Tk photo update) at the folded and unfolded screen sizes, and one map load from the
// PNG files to the installed images (base map, layers and the composite the first render builds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <span>

#include "app/map_loader.h"
#include "app/map_picture.h"
#include "core/json_text.h"
#include "map/viewport_render.h"
#include "tk/interp.h"
#include "tk/photo.h"

namespace {

using namespace wendral;

const std::filesystem::path ASSETS = WENDRAL_ASSETS_DIR;

core::Json layer_paths() {
  return core::Json{{"roads", (ASSETS / "maps" / "roads.png").string()},
                    {"grid", (ASSETS / "maps" / "grid.png").string()}};
}

const cv::Mat& composite() {
  static const cv::Mat image = [] {
    const app::MapLoadResult result =
        app::load_map_images(ASSETS / "maps" / "map.png", layer_paths(), 180, 1);
    if (!result.image) throw std::runtime_error(result.error);
    return app::build_composite(*result.image, result.layers, true, true);
  }();
  return image;
}

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

// A follow-camera view at 200 world units per pixel, panned a little on every iteration so that
// no two renders share a key.
void render(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const cv::Mat& image = composite();
  tk::Photo photo(interp(), width, height);
  cv::Mat viewport;
  double step = 0;
  for (auto _ : state) {
    const map::Viewport view{width, height, -1800.0 + step, -1700.0 + step * 0.5, 1.25, 0.3};
    map::render_viewport(image, view, app::OUTSIDE_MAP_RGB, viewport);
    photo.put(tk::PixelFormat::rgb,
              std::span<const std::uint8_t>(viewport.data, viewport.total() * viewport.elemSize()),
              width, height, static_cast<int>(viewport.step));
    step += 1.0;
    benchmark::DoNotOptimize(viewport.data);
  }
}
BENCHMARK(render)
    ->Name("viewport_render/folded")
    ->Args({280, 520})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);
BENCHMARK(render)
    ->Name("viewport_render/unfolded")
    ->Args({570, 550})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5);

void map_load(benchmark::State& state) {
  for (auto _ : state) {
    app::MapLoadResult result =
        app::load_map_images(ASSETS / "maps" / "map.png", layer_paths(), 180, 1);
    cv::Mat installed = app::build_composite(*result.image, result.layers, true, true);
    benchmark::DoNotOptimize(installed.data);
  }
}
BENCHMARK(map_load)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
