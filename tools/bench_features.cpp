// Feature operation timings (not run by ctest): one "sos" page of 1,000 records validated and
// merged (budget 50 ms), observe_sos per record on a real banking store (10 ms), and the
// tracking catalog of 1,000 owned and 1,000 shared vehicles (20 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bank/feature_ledger.h"
#include "bank/wendral_features.h"
#include "bank/wendral_records.h"

namespace {

using wendral::core::Json;

// The record depends only on the index, so equal indexes give equal records. The revision cycles
// through 0 to 6: index 9 gives "sos-9" with revision 2.
Json sos_record(int index) {
  return Json{{"id", "sos-" + std::to_string(index)},
              {"message", "Out of fuel on the north road, bring a can please"},
              {"reward", 2500},
              {"server_name", "server1"},
              {"payment", Json{{"state", "reserved"}}},
              {"state", "open"},
              {"revision", index % 7},
              {"viewer_role", "observer"},
              {"allowed_actions", Json::array({"accept"})},
              {"requester_name", "Player " + std::to_string(index)}};
}

void SosPageValidatedAndMerged(benchmark::State& state) {
  Json page = Json{{"requests", Json::array()}, {"next_cursor", nullptr}};
  // All 1,000 ids differ, so the merge meets no duplicate within the page.
  for (int i = 0; i < 1000; ++i) page["requests"].push_back(sos_record(i));
  for (auto _ : state) {
    const Json checked = wendral::bank::validate_read("sos", page);
    // A fresh collection per iteration makes each merge start empty; one kept across iterations
    // would meet the same 1,000 ids again from the second on.
    wendral::bank::SosPages pages;
    pages.add(checked["requests"]);
    benchmark::DoNotOptimize(pages.requests());
  }
}
BENCHMARK(SosPageValidatedAndMerged)->Unit(benchmark::kMillisecond);

void ObserveSosPerRecord(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-features-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // This scope ends the ledger and the journal built on it before the folder is removed.
    wendral::bank::BankLedger bank(folder / "banking.sqlite3");
    const wendral::bank::FeatureLedger journal(bank);
    const wendral::api::PlayerIdentity player{"123", "76561198000000001", {}, {}, {}};
    // A request seen for the first time is written (one commit); one seen again is only read.
    const bool first_sightings = state.range(0) != 0;
    // Ids restart at "sos-0" on each call of this function, and still count as new because the
    // earlier call deleted its store.
    int index = 0;
    for (auto _ : state) {
      // With argument 1 each iteration sends the next id; with 0 it repeats "sos-1", so only the
      // first iteration meets an unseen request. Building the record is part of the measured time
      // in both cases.
      benchmark::DoNotOptimize(
          journal.observe_sos(player, sos_record(first_sightings ? index++ : 1)));
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(ObserveSosPerRecord)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void TrackingCatalog(benchmark::State& state) {
  Json data = Json{{"price", 10000},
                   {"period_seconds", 604800},
                   {"fee_exempt", false},
                   {"vehicles", Json::array()},
                   {"shared_with_me", Json::array()}};
  for (int i = 0; i < 1000; ++i) {
    // Even indexes are available for tracking, odd ones are not: i = 3 gives vehicle 100003,
    // unavailable, with subscription 503.
    const Json vehicle = Json{{"vehicle_id", 100000 + i},
                              {"tracking_available", i % 2 == 0},
                              {"tracking", Json{{"active", true}}},
                              {"subscription", Json{{"id", 500 + i}, {"auto_renew", true}}}};
    // The same vehicle goes into both lists, so every id from 100000 to 100999 is both owned and
    // shared.
    data["vehicles"].push_back(vehicle);
    data["shared_with_me"].push_back(vehicle);
  }
  for (auto _ : state) benchmark::DoNotOptimize(wendral::bank::tracking_catalog(data, "server1"));
}
BENCHMARK(TrackingCatalog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
