// Benchmark of the taxi app's per-listing cost (not a test): TaxiDiscoveries::load while the
// account's file is unchanged, which must be answered from the cache (target: 20 us or less).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "shop/taxi_discoveries.h"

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

}  // namespace

BENCHMARK_MAIN();
