// Bank page timings (not run by ctest): the history reload over 50 transfers, 100 feature
// requests, 50 trip receipts and 200 ride payments on a real banking store (budget 5 ms median), and one squad permission evaluation
// (budget 5 us). It needs a display for Tk: xvfb-run -a tools/bench_bank
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bank/bank_app.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_receipts.h"
#include "store/transaction.h"
#include "support/fake_host.h"

namespace {

using namespace wendral;
using core::Json;

// The interpreter is created on the first call and then shared by both benchmarks, so every fake
// host of this process works on the same one.
tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

// The same identity labels the inserted rows and is given to the apps, so the history that is read
// belongs to the account that was filled.
const api::PlayerIdentity& player() {
  static const api::PlayerIdentity identity{"123", "76561198000000001", {}, {}, {}};
  return identity;
}

// A banking store with 50 settled transfers, 100 settled feature requests, 50 trip receipts and
// 200 settled ride payments of the player.
void fill(bank::BankLedger& ledger) {
  store::Connection db = ledger.db(player());
  // These three reads are made for their side effect and their results are dropped. They must come
  // before the inserts below, which name the tables directly and would fail if one did not exist.
  bank::FeatureLedger(ledger).records(player());  // creates the feature tables
  bank::PaymentLedger(ledger).records(player());  // and the ride payment tables
  bank::RideReceipts(ledger).records(player());   // and the trip receipts
  // The 300 inserts (50 + 200 + 50) share one commit; without the transaction SQLite would commit
  // each of them separately.
  store::Transaction transaction(db);
  for (int i = 0; i < 50; ++i) {
    // The fare adds up: 100 base + 0 cargo + 5 mileage + 0 tip = 105. Times rise by one second per
    // row, so the last trip (i = 49) is stamped 1700000049.
    db.execute(
        "INSERT INTO rovik_receipts (ride_id, account_discord_id, account_steam_id, role, "
        "outcome, peer_name, destination, fare, reason, created_at, updated_at) VALUES "
        "(?, ?, ?, 'rider', 'completed', 'Vex', 'Harbour', ?, '', ?, ?)",
        {"trip-" + std::to_string(i), player().discord_id, player().steam_id,
         R"({"base": 100, "cargo": 0, "mileage": 5, "tip": 0, "total": 105})",
         1'700'000'000.0 + i, 1'700'000'000.0 + i});
  }
  for (int i = 0; i < 200; ++i) {
    // Here the player is the driver, so the steam id is bound twice: once as the account, once as
    // the driver. The "paid-" prefix keeps these ride ids apart from the "trip-" ones, so no
    // payment shares a ride with a receipt.
    db.execute(
        "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, rovik_id, state, created_at, updated_at) "
        "VALUES (?, ?, ?, 'driver', '76561198000000009', ?, 105, ?, 'settled', ?, ?)",
        {"paid-" + std::to_string(i), player().discord_id, player().steam_id, player().steam_id,
         "rv_" + std::to_string(i), 1'700'000'000.0 + i, 1'700'000'000.0 + i});
  }
  for (int i = 0; i < 50; ++i) {
    db.execute(
        "INSERT INTO bank_transactions (account_discord_id, account_steam_id, endpoint, "
        "operation, idempotency_key, request_body, created_at, updated_at, local_state) VALUES "
        "(?, ?, '/transfer', 'transfer', ?, ?, ?, ?, 'completed')",
        {player().discord_id, player().steam_id, "key-000000000000-" + std::to_string(i),
         R"({"amount": )" + std::to_string(100 + i) + R"(, "recipient_account_number": "4417"})",
         1'700'000'000.0 + i, 1'700'000'000.0 + i});
  }
  transaction.commit();
  for (int i = 0; i < 100; ++i) {
    // The row that prepare returns supplies the id by which the next statement marks that
    // operation completed. The last argument differs per call, "s0" to "s99".
    const store::Row row =
        bank::FeatureLedger(ledger).prepare(player(), "sos_accept", Json::object(),
                                            "s" + std::to_string(i));
    db.execute("UPDATE wendral_operations SET state = 'completed' WHERE id = ?",
               {row.get<std::string>("id")});
  }
}

// The library may call this function several times while it settles the iteration count. Each call
// fills its own store and removes the folder at the end, so the next one starts without the
// earlier rows.
void HistoryReload(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-bank-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    // The inner scope destroys the app, the host and the ledger, in that order, before the folder
    // with the database is deleted.
    auto ledger = std::make_shared<bank::BankLedger>(folder / "banking.sqlite3");
    fill(*ledger);
    testing::FakeHostBase host(interp());
    host.ledger = ledger;
    bank::BankApp app(host);
    app.set_identity(player());
    for (auto _ : state) {
      // One iteration covers both calls, so the reported time is their sum; filling the store and
      // building the app stay outside it.
      benchmark::DoNotOptimize(app.history());
      benchmark::DoNotOptimize(app.activity_entries());
    }
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(HistoryReload)->Unit(benchmark::kMillisecond);

void SquadAccessState(benchmark::State& state) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-squad-" + std::to_string(::getpid()));
  auto ledger = std::make_shared<bank::BankLedger>(folder / "banking.sqlite3");
  testing::FakeHostBase host(interp());
  host.ledger = ledger;
  host.page = "bank";
  host.tracked = player().steam_id;
  // The squad id is 5 in the record, in its navigation and in the balance event below, so all
  // three describe the same squad. The record is stored under the steam id that the host tracks.
  api::PlayerRecord record;
  record.squad_readable = true;
  record.squad_id = "5";
  record.squad_rank = 4;
  record.squad_navigation = api::SquadNavigation::squad("5");
  host.player_map.insert_or_replace(player().steam_id, record);
  core::FakeClock clock;
  // Both stamps come from the fake clock that the app also reads. Nothing advances it here, so the
  // snapshot does not age however long the loop runs. The clock is declared before the app, which
  // holds a pointer to it, and so outlives it.
  host.snapshot_server_time = clock.wall_seconds();
  host.snapshot_time = clock.monotonic_seconds();
  bank::BankApp app(host, bank::BankAppOptions{.clock = &clock});
  app.set_identity(player());
  // The balance is handed over directly as an event, so no request has to supply it. The
  // generation is read after the identity is set, so the event carries the app's current one.
  app.squad().consume("squad_background",
                      bank::BankEvent{app.generation(), "squad_background",
                                      bank::SquadBalance{5, 100, 3, true, ""}, ""});
  for (auto _ : state) benchmark::DoNotOptimize(app.squad().access_state());
  std::filesystem::remove_all(folder);
}
BENCHMARK(SquadAccessState)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
