// Road and water graphs pooled to the default 2048 raster: build times, peak memory of each build
// and cross-map route times, on a synthetic 8192 x 8192 map and, when they have been painted, on
// the program's stand-in assets. Each route's label ends with the digest of its exact points, so
// a faster search can be checked to return the very same routes.
//
// The map is drawn row by row into temporary PNG files: a sea along the west coast, a river that
// meanders across the map under bridge decks, a road grid with a diagonal highway and railways.

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "map/map_test_util.h"
#include "map/road_router.h"
#include "map/water_router.h"
#include "process_memory.h"

namespace {

using wendral::map::MapCalibration;
using wendral::map::RoadNetwork;
using wendral::map::RoutePoint;
using wendral::map::WaterNetwork;

constexpr int SIZE = 8192;
constexpr double EXTENT = 1219200;  // world units across the map, four sectors
const MapCalibration CALIBRATION{"x", "y", 0, EXTENT, 0, EXTENT};

bool is_island(int x, int y) { return std::hypot(x - 1300, y - 4096) < 600; }
bool is_sea(int x, int y) { return x < 2600 + 300 * std::sin(y / 700.0) && !is_island(x, y); }
bool is_river(int x, int y) {
  return x >= 2000 && std::abs(y - (4096 + 1500 * std::sin(x / 1100.0))) < 80;
}
bool is_road(int x, int y) { return !is_sea(x, y) && (x % 512 < 12 || y % 512 < 12); }
bool is_highway(int x, int y) { return !is_sea(x, y) && std::abs(x - y) < 8; }
bool is_railway(int x, int y) { return !is_sea(x, y) && (x + 2 * y) % 2048 < 6; }

void write_png(const std::filesystem::path& path,
               const std::function<void(int, std::vector<png_byte>&)>& draw_row) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("cannot encode " + path.string());
  png_init_io(png, file);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, SIZE, SIZE, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(SIZE) * 4);
  for (int y = 0; y < SIZE; ++y) {
    draw_row(y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void put(std::vector<png_byte>& row, int x, int r, int g, int b, int a) {
  png_byte* p = &row[static_cast<std::size_t>(x) * 4];
  p[0] = static_cast<png_byte>(r);
  p[1] = static_cast<png_byte>(g);
  p[2] = static_cast<png_byte>(b);
  p[3] = static_cast<png_byte>(a);
}

struct SyntheticMap {
  std::filesystem::path folder;
  std::filesystem::path roads;
  std::filesystem::path map;

  SyntheticMap()
      // A folder per process, so that runs side by side do not read each other's half-written
      // images.
      : folder(std::filesystem::temp_directory_path() /
               ("wendral_routing_benchmark-" + std::to_string(::getpid()))),
        roads(folder / "roads.png"),
        map(folder / "map.png") {
    std::filesystem::create_directories(folder);
    write_png(roads, [](int y, std::vector<png_byte>& row) {
      for (int x = 0; x < SIZE; ++x) {
        if (is_railway(x, y))
          put(row, x, 200, 40, 40, 255);
        else if (is_road(x, y))
          put(row, x, 230, 200, 60, 255);
        else if (is_highway(x, y))
          put(row, x, 180, 180, 180, 255);
        else
          put(row, x, 0, 0, 0, 0);
      }
    });
    write_png(map, [](int y, std::vector<png_byte>& row) {
      for (int x = 0; x < SIZE; ++x) {
        const bool water = is_sea(x, y) || is_river(x, y);
        const bool deck = is_river(x, y) && (is_road(x, y) || is_highway(x, y) || is_railway(x, y));
        if (deck)
          put(row, x, 200, 200, 200, 255);
        else if (water)
          put(row, x, 20, 60, 140, 255);
        else
          put(row, x, 60, 120, 50, 255);
      }
    });
  }
  ~SyntheticMap() { std::filesystem::remove_all(folder); }
};

const SyntheticMap& synthetic_map() {
  static const SyntheticMap map;
  return map;
}

// World position of a source pixel of the layer as displayed after the default half turn.
RoutePoint world_of(double x, double y) {
  return {(1 - (x + 0.5) / SIZE) * EXTENT, (1 - (y + 0.5) / SIZE) * EXTENT};
}

std::string describe(const wendral::map::RoadRoute& route, int nodes) {
  return std::to_string(static_cast<long>(route.distance_m)) + " m, " +
         std::to_string(route.points.size()) + " points, gaps " +
         std::to_string(static_cast<long>(route.start_gap_m)) + "/" +
         std::to_string(static_cast<long>(route.end_gap_m)) + " m, " + std::to_string(nodes) +
         " nodes, digest " + wendral::map::test::route_digest(route).substr(0, 16);
}

// On a shared machine the quickest repetition is the steadiest figure; the median stays beside it.
double least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double timed_ms(const std::function<void()>& work) {
  const auto begin = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
      .count();
}

using wendral::tools::memory_mib;

// The peak a build adds to what the process already holds (other benchmarks keep their graphs).
class BuildMemory {
 public:
  void start() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
    baseline_ = memory_mib("VmRSS:");
  }
  void stop() { peak_ = std::max(peak_, memory_mib("VmHWM:") - baseline_); }
  double peak() const { return peak_; }

 private:
  double baseline_ = 0;
  double peak_ = 0;
};

// Builds a network with `build` once per iteration and reports the largest peak of one build.
template <class Build>
void measure_builds(benchmark::State& state, Build build) {
  BuildMemory memory;
  for (auto _ : state) {
    memory.start();
    auto network = build();
    benchmark::DoNotOptimize(network);
    memory.stop();
  }
  state.counters["peak_MiB"] = memory.peak();
}

void BM_RoadBuild(benchmark::State& state) {
  const auto& files = synthetic_map();
  measure_builds(state, [&] { return RoadNetwork::from_image(files.roads, CALIBRATION); });
}
BENCHMARK(BM_RoadBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WaterBuild(benchmark::State& state) {
  const auto& files = synthetic_map();
  measure_builds(state,
                 [&] { return WaterNetwork::from_image(files.map, CALIBRATION, {}, files.roads); });
}
BENCHMARK(BM_WaterBuild)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RoadRoute(benchmark::State& state) {
  static const auto network = RoadNetwork::from_image(synthetic_map().roads, CALIBRATION);
  const RoutePoint start = world_of(3100, 100);
  const RoutePoint target = world_of(8100, 8100);
  network->route(start, target);  // builds the component's index once
  wendral::map::RoadRoute route;
  for (auto _ : state) {
    route = network->route(start, target);
    benchmark::DoNotOptimize(route);
  }
  state.SetLabel(describe(route, network->node_count()));
}
BENCHMARK(BM_RoadRoute)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ReportAggregatesOnly(true);

const WaterNetwork& water_network() {
  static const auto network =
      WaterNetwork::from_image(synthetic_map().map, CALIBRATION, {}, synthetic_map().roads);
  return *network;
}

void water_route(benchmark::State& state, RoutePoint start, RoutePoint target) {
  const WaterNetwork& network = water_network();
  // The first route on a component also builds the component's index; later ones reuse it.
  static double first_route_on_graph_ms = timed_ms([&] { network.route(start, target); });
  state.counters["first_route_on_graph_ms"] = first_route_on_graph_ms;
  wendral::map::RoadRoute route;
  for (auto _ : state) {
    route = network.route(start, target);
    benchmark::DoNotOptimize(route);
  }
  state.SetLabel(describe(route, network.node_count()));
}

// North to south along the west coast, around an island.
void BM_WaterRouteAlongCoast(benchmark::State& state) {
  water_route(state, world_of(1000, 200), world_of(1000, 8000));
}
BENCHMARK(BM_WaterRouteAlongCoast)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ReportAggregatesOnly(true);

// From the north-west sea up the meandering river to its eastern end: the straight-line estimate
// points into the coast, so the search must expand most of the sea first.
void BM_WaterRouteUpRiver(benchmark::State& state) {
  water_route(state, world_of(1000, 300), world_of(8000, 4096 + 1500 * std::sin(8000 / 1100.0)));
}
BENCHMARK(BM_WaterRouteUpRiver)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->ReportAggregatesOnly(true);

// The program's stand-in assets with the large roads layer (cmake --build . -t large_assets), with
// the shipped calibration and rotation: the 8192 x 8192 roads layer and the 4096 x 4096 map,
// water mask and roads layer.
const std::filesystem::path STAND_IN = WENDRAL_BENCH_ASSETS_DIR;
const wendral::map::MapCalibration SHIPPED{"x", "y", 619200, -904800, 619200, -904800};

RoutePoint shipped_world(double u, double v) {
  const auto point = wendral::map::uv_world(u, v, SHIPPED);
  return {point.x, point.y};
}

void stand_in_road_build(benchmark::State& state) {
  BuildMemory memory;
  for (auto _ : state) {
    memory.start();
    auto network = RoadNetwork::from_image(STAND_IN / "bench" / "roads_8192.png", SHIPPED);
    benchmark::DoNotOptimize(network);
    memory.stop();
  }
  state.counters["peak_MiB"] = memory.peak();
}

std::unique_ptr<WaterNetwork> stand_in_water() {
  return WaterNetwork::from_image(STAND_IN / "maps" / "map.png", SHIPPED, {},
                                  STAND_IN / "maps" / "roads.png",
                                  STAND_IN / "maps" / "water_mask.png");
}

void stand_in_water_build(benchmark::State& state) {
  BuildMemory memory;
  for (auto _ : state) {
    memory.start();
    auto network = stand_in_water();
    benchmark::DoNotOptimize(network);
    memory.stop();
  }
  state.counters["peak_MiB"] = memory.peak();
}

// The two nodes of the largest road component that lie farthest towards opposite corners.
std::pair<RoutePoint, RoutePoint> opposite_road_ends(const RoadNetwork& network) {
  std::map<std::int32_t, int> sizes;
  for (std::int32_t id = 0; id < network.node_count(); ++id) ++sizes[network.node_label(id)];
  const auto largest =
      std::max_element(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  std::int32_t first = 0;
  std::int32_t last = 0;
  int low = std::numeric_limits<int>::max();
  int high = std::numeric_limits<int>::min();
  for (std::int32_t id = 0; id < network.node_count(); ++id) {
    if (network.node_label(id) != largest) continue;
    const int diagonal = network.cell(id)[0] + network.cell(id)[1];
    if (diagonal < low) low = diagonal, first = id;
    if (diagonal > high) high = diagonal, last = id;
  }
  return {network.position(first), network.position(last)};
}

void stand_in_road_route(benchmark::State& state) {
  static const auto network =
      RoadNetwork::from_image(STAND_IN / "bench" / "roads_8192.png", SHIPPED);
  const auto [start, target] = opposite_road_ends(*network);
  network->route(start, target);
  wendral::map::RoadRoute route;
  for (auto _ : state) {
    route = network->route(start, target);
    benchmark::DoNotOptimize(route);
  }
  state.SetLabel(describe(route, network->node_count()));
}

void stand_in_water_route(benchmark::State& state) {
  static const auto network = stand_in_water();
  const RoutePoint start = shipped_world(0.02, 0.02);
  const RoutePoint target = shipped_world(0.98, 0.98);
  try {
    const auto first = std::chrono::steady_clock::now();
    network->route(start, target);  // builds the component's index once
    state.counters["first_route_on_graph_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  wendral::map::RoadRoute route;
  for (auto _ : state) {
    route = network->route(start, target);
    benchmark::DoNotOptimize(route);
  }
  state.SetLabel(describe(route, network->node_count()));
}

void register_stand_in_benchmarks() {
  if (!std::filesystem::exists(STAND_IN / "bench" / "roads_8192.png")) return;
  benchmark::RegisterBenchmark("BM_StandInRoadBuild", stand_in_road_build)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_StandInWaterBuild", stand_in_water_build)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("BM_StandInRoadRoute", stand_in_road_route)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ComputeStatistics("min", least)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("BM_StandInWaterRoute", stand_in_water_route)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ComputeStatistics("min", least)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  register_stand_in_benchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
