// Benchmarks of the steering assistance: the boat autopilot's target search with a 60 m look-ahead
// along a winding route on a generated 2,000 x 2,000 water mask (the costly part of one poll;
// should stay under 0.5 ms), and one watchdog pass of a key output worker (under 5 us).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "map/water_router.h"
#include "steering/boat_input.h"
#include "steering/boat_steering.h"

namespace {

using namespace wendral;

// A lake with islands, one cell per metre, 100 world units per metre.
const map::WaterNetwork& network() {
  static const auto built = [] {
    cv::Mat1b mask(2000, 2000, std::uint8_t{1});
    for (int i = 0; i < 40; ++i) {
      cv::circle(mask, {(i * 373) % 2000, (i * 617) % 2000}, 25, cv::Scalar(0), cv::FILLED);
    }
    return std::make_unique<map::WaterNetwork>(
        mask, map::MapCalibration{"x", "y", 0, 200000, 0, 200000}, 100);
  }();
  return *built;
}

void BM_TargetSearch(benchmark::State& state) {
  const map::WaterNetwork& water = network();
  std::vector<map::RoutePoint> route;
  for (int i = 0; i < 80; ++i) {
    route.push_back({100000.0 + i * 1000.0, 100000.0 + 3000.0 * std::sin(i * 0.4)});
  }
  const steering::WaterCheck is_water = [&](steering::Point from, steering::Point to) {
    const double a[] = {from.x, from.y};
    const double b[] = {to.x, to.y};
    return water.segment_is_water(a, b);
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        steering::clear_target({100000, 100500}, route, 60, 100, is_water));
  }
}
BENCHMARK(BM_TargetSearch)->Unit(benchmark::kMicrosecond);

// A backend that answers at once: the pass itself is measured.
class QuietBackend final : public platform::SteeringBackend {
 public:
  void install(KeyListener) override {}
  void pump() override {}
  platform::WindowHandle foreground() override { return 7; }
  bool is_game(platform::WindowHandle) override { return true; }
  bool steering_down() override { return false; }
  void send(int, bool, platform::WindowHandle) override {}
  void close() override {}
};

void BM_WorkerTick(benchmark::State& state) {
  double now = 0;
  steering::SteeringInputOptions options;
  options.backend_factory = [] { return std::make_unique<QuietBackend>(); };
  options.clock = [&now] { return now; };
  steering::SteeringInput worker(std::move(options));
  const int session = *worker.arm(7);
  worker.submit(session, steering::KEY_D);
  for (auto _ : state) worker.tick();
  worker.close();
}
BENCHMARK(BM_WorkerTick);

}  // namespace

BENCHMARK_MAIN();
