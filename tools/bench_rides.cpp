// The ride engine's frame (not run by ctest): 128 presence packets through receive and one tick,
// with 2,048 drivers in the table and 1,024 remembered offers. Budget: 2 ms median.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json_text.h"
#include "rides/rovik.h"
#include "rides/rovik_dispatch.h"

namespace {

using namespace wendral;
using core::Json;

// The engine's clock, its own fix and the packets all use this one instant. Nothing ages while the
// loop runs, and an offer that expires at NOW + 20 stays 20 seconds ahead however long the run
// takes.
constexpr double NOW = 1'800'000'000.0;

// Gives 32 lowercase hex digits, which with the terminator exactly fill the 33-byte buffer. The +
// 1 keeps handle(0) from being all zeros; handle(10'000) ends in 2711.
std::string handle(int n) {
  char buffer[33];
  std::snprintf(buffer, sizeof buffer, "%032x", n + 1);
  return buffer;
}

// The number varies the content: driver 7 is at (700, -350), with cargo false and a capacity of 1
// + 7 % 5 = 3.
std::string presence(int n) {
  return core::to_json_text(Json{{"version", 1},
                                 {"address", handle(n)},
                                 {"name", "Driver " + std::to_string(n)},
                                 {"x", 100.0 * n},
                                 {"y", -50.0 * n},
                                 {"cargo", n % 2 == 0},
                                 {"passenger_capacity", 1 + n % 5},
                                 {"time", NOW},
                                 {"payment_protocol", 2},
                                 {"cargo_protocol", 1}},
                            core::COMPACT_JSON);
}

void frame(benchmark::State& state) {
  const std::string own = std::string(31, 'f') + "e";
  rides::DispatchOptions options;
  options.clock = [] { return NOW; };
  rides::Dispatch engine(own, [](std::string_view, std::string_view, bool) { return true; },
                         Json(), options);
  engine.environment(true, true, rides::OwnFix{0, 0, 0, NOW}, "Bench");
  engine.set_available(true, true, Json(5));
  const std::string root(rides::ROOT);
  // 1,024 declined offers, each remembered.
  for (int n = 0; n < 1024; ++n) {
    // Drivers take numbers 0 to 2047, so these three bases, with 1,024 numbers each, keep riders,
    // rides, offers and drivers from sharing a handle.
    const std::string rider = handle(10'000 + n);
    const std::string id = handle(20'000 + n);
    const std::string offer = handle(30'000 + n);
    const Json ride{{"id", id}, {"offer", offer}, {"rider", rider}, {"driver", own},
                    {"rider_name", "R"}, {"destination", "D"}, {"pickup", {{"x", 0}, {"y", 0}}},
                    {"target", {{"x", 1}, {"y", 1}}}, {"distance_m", 10}, {"offroad_m", 0},
                    {"expires", NOW + 20}, {"cargo", false},
                    {"fare", {{"base", 100}, {"mileage", 1}, {"cargo", 0}, {"tip", 0}, {"total", 101}}}};
    // The envelope repeats the ride's rider, driver, id and offer, and the topic below ends in the
    // same recipient and sender. Change them together.
    const Json packet{{"version", 1}, {"kind", "offer"}, {"sender", rider}, {"recipient", own},
                      {"time", NOW}, {"id", id}, {"offer", offer}, {"ride", ride}};
    engine.receive(root + "/inbox/" + own + "/" + rider,
                   core::to_json_text(packet, core::COMPACT_JSON), false);
    engine.decline();
  }
  // Built ahead of the loop, so that writing the JSON is not timed.
  std::vector<std::pair<std::string, std::string>> packets;
  for (int n = 0; n < 2048; ++n) packets.emplace_back(root + "/drivers/" + handle(n), presence(n));
  for (const auto& [topic, payload] : packets) engine.receive(topic, payload, true);
  // The offer looked up is the first one declined, the one a memory that keeps only the latest
  // would have lost. Without this check, smaller tables would pass for a faster engine.
  if (engine.drivers().size() != 2048 || !engine.seen(handle(30'000))) {
    state.SkipWithError("setup did not fill the tables");
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    for (int i = 0; i < 128; ++i) {
      const auto& [topic, payload] = packets[next];
      // The position carries over between frames: 2,048 / 128 = 16 frames go round the packets
      // once, and each packet updates a driver already in the table.
      next = (next + 1) % packets.size();
      benchmark::DoNotOptimize(engine.receive(topic, payload, true));
    }
    engine.tick();
  }
}
BENCHMARK(frame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
