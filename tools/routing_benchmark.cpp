// Road and water graphs of a synthetic 8192 x 8192 map pooled to the default 2048 raster: build
// times, peak memory of each build and cross-map route times.
//
// The map is drawn row by row into temporary PNG files: a sea along the west coast, a river that
// meanders across the map under bridge decks, a road grid with a diagonal highway and railways.

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "map/road_router.h"
#include "map/water_router.h"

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
      : folder(std::filesystem::temp_directory_path() / "wendral_routing_benchmark"),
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
         " nodes";
}

// Peak resident memory since the last reset, in MiB.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_RoadBuild(benchmark::State& state) {
  const auto& files = synthetic_map();
  double peak = 0;
  for (auto _ : state) {
    reset_peak_memory();
    auto network = RoadNetwork::from_image(files.roads, CALIBRATION);
    benchmark::DoNotOptimize(network);
    peak = std::max(peak, peak_memory_mib());
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_RoadBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WaterBuild(benchmark::State& state) {
  const auto& files = synthetic_map();
  double peak = 0;
  for (auto _ : state) {
    reset_peak_memory();
    auto network = WaterNetwork::from_image(files.map, CALIBRATION, {}, files.roads);
    benchmark::DoNotOptimize(network);
    peak = std::max(peak, peak_memory_mib());
  }
  state.counters["peak_MiB"] = peak;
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
BENCHMARK(BM_RoadRoute)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

const WaterNetwork& water_network() {
  static const auto network =
      WaterNetwork::from_image(synthetic_map().map, CALIBRATION, {}, synthetic_map().roads);
  return *network;
}

void water_route(benchmark::State& state, RoutePoint start, RoutePoint target) {
  const WaterNetwork& network = water_network();
  network.route(start, target);  // builds the component's index once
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
    ->ReportAggregatesOnly(true);

// From the north-west sea up the meandering river to its eastern end: the straight-line estimate
// points into the coast, so the search must expand most of the sea first.
void BM_WaterRouteUpRiver(benchmark::State& state) {
  water_route(state, world_of(1000, 300), world_of(8000, 4096 + 1500 * std::sin(8000 / 1100.0)));
}
BENCHMARK(BM_WaterRouteUpRiver)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
