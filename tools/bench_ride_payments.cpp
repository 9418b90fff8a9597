// Ride payment timings (not run by ctest): one steady frame of the payment coordinator's poll on
// a real banking store with 10 driver reservations waiting for their final action and 100
// finished payments (budget 3 ms median); the frame of the once-a-second look at the store,
// which finds no commit and so reads nothing more; and the re-read itself (journal and the
// sessions of the waiting rows), which runs only after a commit or a lapsed lease.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bank/rovik_payment_flow.h"
#include "store/transaction.h"

namespace {

using namespace wendral;
using core::Json;

const api::PlayerIdentity& player() {
  static const api::PlayerIdentity identity{"123", "76561198000000001", {}, {}, {}};
  return identity;
}

// An online driver phone on a trip of its own; the ride rules keep the wire fields.
class DrivingPhone : public bank::RideLink {
 public:
  std::string topic_root() const override { return "gvl/phone/v1/rovik"; }
  Json check_ride(const Json& value) const override { return value; }
  Json wire_ride(const Json& ride) const override { return ride; }
  bool transport_enabled() const override { return true; }
  bool transport_online() const override { return true; }
  std::int64_t transport_generation() const override { return 1; }
  bool send_payment(std::string_view, std::string_view, std::string_view) override { return true; }
  bool has_engine() const override { return true; }
  bool engine_ready() const override { return true; }
  std::string engine_address() const override { return bank::address(Json(player().steam_id)); }
  bool payment_required() const override { return true; }
  double engine_clock() const override { return 1'700'000'000.0; }
  std::optional<Json> ride() const override { return current; }
  void set_ride(const Json& ride) override { current = ride; }
  bool resume_trip(const Json&) override { return false; }
  void fare_final(std::string_view) override {}
  std::string validate_payment(const Json&, const Json&) const override { return ""; }
  void reservation_ready(const Json&) override {}
  void cancel(std::string_view) override {}
  void changed(std::string_view) override {}
  Json live_feed() const override { return Json::object(); }
  api::CredentialReader credential_reader() const override { return nullptr; }
  void set_error(std::string_view) override {}

  std::optional<Json> current = Json{{"id", "live"}, {"state", "on_trip"}, {"trip_started", true}};
};

void fill(bank::BankLedger& ledger) {
  bank::PaymentLedger(ledger).records(player());  // creates the tables
  store::Connection db = ledger.db(player());
  store::Transaction transaction(db);
  for (int i = 0; i < 110; ++i) {
    const bool waiting = i >= 100;
    const std::string ride = "ride-" + std::to_string(i);
    db.execute(
        "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, rovik_id, state, created_at, updated_at) "
        "VALUES (?, ?, ?, 'driver', '76561198000000009', ?, 105, ?, ?, ?, ?)",
        {ride, player().discord_id, player().steam_id, player().steam_id,
         "rv_" + std::to_string(i), waiting ? "reported_reserved" : "settled",
         1'700'000'000.0 + i, 1'700'000'000.0 + i});
    // The waiting rides are still on their trips: no refund is due.
    if (waiting)
      db.execute(
          "INSERT INTO rovik_sessions (ride_id, account_discord_id, account_steam_id, snapshot, "
          "updated_at, rider) VALUES (?, ?, ?, ?, ?, ?)",
          {ride, player().discord_id, player().steam_id,
           R"({"id": ")" + ride + R"(", "state": "on_trip", "trip_started": true})",
           1'700'000'000.0 + i, bank::address(core::Json("76561198000000009"))});
  }
  transaction.commit();
}

struct Setup {
  explicit Setup(const std::string& name)
      : folder(std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()))),
        ledger(folder / "banking.sqlite3", bank::LedgerOptions{&clock}) {
    fill(ledger);
  }
  ~Setup() { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  core::FakeClock clock;
  bank::BankLedger ledger;
};

void SteadyPoll(benchmark::State& state) {
  Setup setup("bench-ride-poll-");
  DrivingPhone phone;
  bank::RidePayments payments(
      phone, bank::RidePaymentsOptions{std::make_shared<bank::PaymentLedger>(setup.ledger),
                                       &setup.clock, bank::PaymentGateway{}});
  payments.start(player());
  payments.poll();  // the first frame saves the live ride's session
  for (auto _ : state) benchmark::DoNotOptimize(payments.poll());
}
BENCHMARK(SteadyPoll)->Unit(benchmark::kMillisecond);

// The frame a second apart from the last: a look at the store's data version.
void RereadingPoll(benchmark::State& state) {
  Setup setup("bench-ride-reread-");
  DrivingPhone phone;
  bank::RidePayments payments(
      phone, bank::RidePaymentsOptions{std::make_shared<bank::PaymentLedger>(setup.ledger),
                                       &setup.clock, bank::PaymentGateway{}});
  payments.start(player());
  payments.poll();
  for (auto _ : state) {
    setup.clock.advance(1.0);
    benchmark::DoNotOptimize(payments.poll());
  }
}
BENCHMARK(RereadingPoll)->Unit(benchmark::kMillisecond);

void Reload(benchmark::State& state) {
  Setup setup("bench-ride-reload-");
  DrivingPhone phone;
  bank::RidePayments payments(
      phone, bank::RidePaymentsOptions{std::make_shared<bank::PaymentLedger>(setup.ledger),
                                       &setup.clock, bank::PaymentGateway{}});
  payments.start(player());
  for (auto _ : state) payments.reload();
}
BENCHMARK(Reload)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
