// The message store's snapshot, the read behind every messaging view, one conversation open:
// - contacts: 10,000 messages with 200 peers (all saved contacts), half of them unread; its
//   median should stay within 10 ms;
// - flood: what minutes of a flood leave, 16 peers (no contacts) with every message unread,
//   300,000 (30 s at 10,000 a second) and 1,500,000 (150 s). The view is rebuilt once per burst
//   and a slow one puts the next off to nine times as long, so its cost must not grow with the
//   unread rows: its median should stay within 10 ms there too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include "core/uuid.h"
#include "messaging/phone_history.h"
#include "store/transaction.h"

namespace {

using namespace wendral;

constexpr const char* OWN = "0000000001";

std::string peer_number(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "%010d", 1000 + i);
  return text;
}

struct Shape {
  int peers;
  int per_peer;
  bool contacts;
  bool replies;  // every other message outgoing (sent, read), else all received and unread
};

class FilledStore {
 public:
  explicit FilledStore(const Shape& shape)
      : dir_(std::filesystem::temp_directory_path() / ("wendral-bench-" + core::random_hex(8))),
        store_(dir_ / "messages.sqlite3", OWN) {
    store::Connection db = store_.open();
    store::Transaction tx(db);
    int serial = 0;
    for (int p = 0; p < shape.peers; ++p) {
      const std::string peer = peer_number(p);
      if (shape.contacts) {
        db.execute("INSERT INTO contacts VALUES (?,?)", {peer, "Contact " + std::to_string(p)});
      }
    }
    // Interleaved as a flood arrives: one message of each peer in turn.
    for (int m = 0; m < shape.per_peer; ++m) {
      for (int p = 0; p < shape.peers; ++p, ++serial) {
        const std::string peer = peer_number(p);
        char time[40];
        std::snprintf(time, sizeof time, "2026-01-%02dT%02d:%02d:%02d.%03dZ", 1 + serial / 8640000,
                      serial / 360000 % 24, serial / 6000 % 60, serial / 100 % 60,
                      serial % 100 * 10);
        const bool outgoing = shape.replies && m % 2 == 0;
        db.execute(
            "INSERT INTO messages (id,sender,recipient,time,message,peer,outgoing,unread,state) "
            "VALUES (?,?,?,?,?,?,?,?,?)",
            {core::random_hex(32), outgoing ? OWN : peer, outgoing ? peer : OWN, std::string(time),
             "message text " + std::to_string(serial), peer, outgoing ? 1 : 0, outgoing ? 0 : 1,
             outgoing ? "sent" : "received"});
      }
    }
    tx.commit();
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~FilledStore() {
    store_.close();
    std::filesystem::remove_all(dir_);
  }
  messaging::MessageStore& store() { return store_; }

 private:
  std::filesystem::path dir_;
  messaging::MessageStore store_;
};

// One store per shape, kept for the repetitions.
messaging::MessageStore& filled_store(const Shape& shape) {
  static std::map<std::tuple<int, int, bool, bool>, std::unique_ptr<FilledStore>> stores;
  auto& slot = stores[{shape.peers, shape.per_peer, shape.contacts, shape.replies}];
  if (!slot) {
    stores.clear();  // one large file at a time
    slot = std::make_unique<FilledStore>(shape);
  }
  return slot->store();
}

void snapshot_with_open_conversation(benchmark::State& state, const Shape& shape) {
  messaging::MessageStore& store = filled_store(shape);
  const std::optional<std::string> peer = peer_number(shape.peers / 2);
  for (auto _ : state) {
    const auto snapshot = store.snapshot(peer, 200, 200);
    benchmark::DoNotOptimize(snapshot.unread);
  }
  state.counters["rows"] = static_cast<double>(shape.peers) * shape.per_peer;
}

void contacts(benchmark::State& state) {
  snapshot_with_open_conversation(state, {200, 50, true, true});
}
BENCHMARK(contacts)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void flood(benchmark::State& state) {
  snapshot_with_open_conversation(state, {16, static_cast<int>(state.range(0)) / 16, false, false});
}
BENCHMARK(flood)
    ->ArgName("rows")
    ->Arg(300000)
    ->Arg(1500000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
