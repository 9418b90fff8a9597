// The message store's snapshot, the read behind every messaging view: 10,000 messages with 200
// peers (all saved contacts), one conversation open. The view is rebuilt after every batch of
// events, so its median should stay within 10 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "core/uuid.h"
#include "messaging/phone_history.h"
#include "store/transaction.h"

namespace {

using namespace wendral;

constexpr int PEERS = 200;
constexpr int PER_PEER = 50;
constexpr const char* OWN = "0000000001";

std::string peer_number(int i) {
  char text[11];
  std::snprintf(text, sizeof text, "%010d", 1000 + i);
  return text;
}

messaging::MessageStore& filled_store() {
  static const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("wendral-bench-" + core::random_hex(8));
  static const struct Cleanup {
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup;
  static messaging::MessageStore store = [] {
    messaging::MessageStore s(dir / "messages.sqlite3", OWN);
    store::Connection db = s.open();
    store::Transaction tx(db);
    int serial = 0;
    for (int p = 0; p < PEERS; ++p) {
      const std::string peer = peer_number(p);
      db.execute("INSERT INTO contacts VALUES (?,?)", {peer, "Contact " + std::to_string(p)});
      for (int m = 0; m < PER_PEER; ++m, ++serial) {
        char time[32];
        std::snprintf(time, sizeof time, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + serial / 86400,
                      serial / 3600 % 24, serial / 60 % 60, serial % 60);
        const bool outgoing = m % 2 == 0;
        db.execute(
            "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state) "
            "VALUES (?,?,?,?,?,?,?,?,?)",
            {core::random_hex(32), outgoing ? OWN : peer, outgoing ? peer : OWN,
             std::string(time), "message text " + std::to_string(serial), peer, outgoing ? 1 : 0,
             outgoing ? 0 : 1, outgoing ? "sent" : "received"});
      }
    }
    tx.commit();
    return s;
  }();
  return store;
}

void snapshot_with_open_conversation(benchmark::State& state) {
  messaging::MessageStore& store = filled_store();
  const std::optional<std::string> peer = peer_number(PEERS / 2);
  for (auto _ : state) {
    const auto snapshot = store.snapshot(peer, 200, 200);
    benchmark::DoNotOptimize(snapshot.unread);
  }
}
BENCHMARK(snapshot_with_open_conversation)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
