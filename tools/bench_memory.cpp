// Resident memory of what the program loads, step by step, on the stand-in assets: the map and
// its layers as the map view installs them, the composite its first render builds, then the road
// and the water networks as the GPS builds them, each with one route. Each step reports the
// resident size after it (steady_MiB) and the peak while it ran (peak_MiB), both for the whole
// process; the last step's figures are the program's map memory with everything loaded.
//
// Not run by ctest: tools/bench_memory (the steps must run in order, once, in one process).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/map_loader.h"
#include "app/map_picture.h"
#include "core/json_text.h"
#include "map/coordinates.h"
#include "map/road_router.h"
#include "map/water_router.h"
#include "process_memory.h"

namespace {

using namespace wendral;

const std::filesystem::path ASSETS = WENDRAL_ASSETS_DIR;
// The shipped calibration and rotation (src/app/config.json).
const map::MapCalibration SHIPPED{"x", "y", 619200, -904800, 619200, -904800};
constexpr double ROTATION = 180;

using wendral::tools::memory_mib;

// What the steps have loaded so far; they run in registration order.
struct Loaded {
  app::MapLoadResult map;
  cv::Mat composite;
  std::unique_ptr<map::RoadNetwork> roads;
  std::unique_ptr<map::WaterNetwork> water;
};

Loaded& loaded() {
  static Loaded instance;
  return instance;
}

map::RoutePoint world(double u, double v) {
  const auto point = map::uv_world(u, v, SHIPPED);
  return {point.x, point.y};
}

template <class Step>
void measure(benchmark::State& state, Step step) {
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    step();
    malloc_trim(0);
  }
  state.counters["peak_MiB"] = memory_mib("VmHWM:");
  state.counters["steady_MiB"] = memory_mib("VmRSS:");
}

void BM_0_Start(benchmark::State& state) {
  measure(state, [] {});
}

void BM_1_MapAndLayers(benchmark::State& state) {
  measure(state, [] {
    const core::Json layers{{"roads", (ASSETS / "maps" / "roads.png").string()},
                            {"grid", (ASSETS / "maps" / "grid.png").string()}};
    loaded().map = app::load_map_images(ASSETS / "maps" / "map.png", layers, ROTATION, 1);
  });
}

void BM_2_Composite(benchmark::State& state) {
  measure(state, [] {
    const Loaded& done = loaded();
    if (done.map.image)
      loaded().composite = app::build_composite(*done.map.image, done.map.layers, true, true);
  });
}

void BM_3_RoadNetwork(benchmark::State& state) {
  measure(state, [] {
    auto& network = loaded().roads;
    network = map::RoadNetwork::from_image(ASSETS / "maps" / "roads.png", SHIPPED, ROTATION);
    network->route(world(0.3, 0.3), world(0.7, 0.7));
  });
}

void BM_4_WaterNetwork(benchmark::State& state) {
  measure(state, [] {
    map::WaterBuildOptions options;
    options.rotation = ROTATION;
    auto& network = loaded().water;
    network = map::WaterNetwork::from_image(ASSETS / "maps" / "map.png", SHIPPED, options,
                                            ASSETS / "maps" / "roads.png",
                                            ASSETS / "maps" / "water_mask.png");
    network->route(world(0.02, 0.02), world(0.98, 0.98));
  });
}

BENCHMARK(BM_0_Start)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_1_MapAndLayers)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_2_Composite)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_3_RoadNetwork)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_4_WaterNetwork)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
