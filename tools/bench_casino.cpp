// Casino page timings (not run by ctest): one roulette round display with the wheel drawn on a
// 400 x 400 canvas while the ball spins (budget 2 ms), and `show` of a casino page whose key is
// unchanged (budget 50 us); the live table drawn with six seats of two hands on a 1000 x 700
// board (budget 5 ms) and its refresh with nothing new to draw (budget 0.2 ms). It needs a display for Tk: xvfb-run -a tools/bench_casino
#include <benchmark/benchmark.h>

#include "casino/casino_online.h"
#include "support/fake_host.h"

namespace {

using namespace wendral;
using core::Json;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

struct Setup {
  Setup() {
    interp().call({"wm", "geometry", ".", "900x700"});
    host.screen = tk::Canvas::create(interp(), ".phone" + std::to_string(++count),
                                     {"-width", 900, "-height", 700});
    tk::pack(host.screen);
    host.saved_state = Json::object();
    app.set_identity(api::PlayerIdentity{"123", "76561198000000001", {}, {}, {}});
    host.available = false;  // nothing is read or sent
  }
  ~Setup() { host.screen.destroy(); }
  static inline int count = 0;
  wendral::testing::FakeHostBase host{interp()};
  casino::OnlineCasinoApp app{host};
};

void RouletteUpdate(benchmark::State& state) {
  Setup setup;
  casino::OnlineCasinoApp& app = setup.app;
  app.roulette().state = {{"table_id", "roulette-1"}, {"round_id", "r1"}, {"phase", "spinning"},
                          {"you", true}, {"history", {1, 2, 3}}};
  app.roulette().open();
  app.show(setup.host.screen, 900, 700);
  const tk::Canvas wheel = *app.roulette().widgets()->wheel;
  wheel.configure({"-width", 400, "-height", 400});
  interp().update();
  for (auto _ : state) app.roulette().update();
}
BENCHMARK(RouletteUpdate)->Unit(benchmark::kMicrosecond);

void ShowUnchanged(benchmark::State& state) {
  Setup setup;
  casino::OnlineCasinoApp& app = setup.app;
  app.open_page("account");
  app.show(setup.host.screen, 360, 700);
  interp().update();
  for (auto _ : state) app.show(setup.host.screen, 360, 700);
}
BENCHMARK(ShowUnchanged)->Unit(benchmark::kMicrosecond);

// The live table: six seats of two hands each, with results, on a 1000 x 700 board.
Json busy_table(int current) {
  Json seats = Json::array();
  Json results = Json::array();
  for (int number = 1; number <= 6; ++number) {
    const std::string a = "h" + std::to_string(number) + "a";
    const std::string b = "h" + std::to_string(number) + "b";
    seats.push_back({{"seat", number},
                     {"name", "Player with a long name " + std::to_string(number)},
                     {"chips", 12000},
                     {"hands", {{{"hand_id", a}, {"cards", {"8H", "3S", "KD"}}},
                                {{"hand_id", b}, {"cards", {"8D", "AC"}}}}}});
    results.push_back({{"hand_id", a}, {"result", "Win"}, {"profit", 250}});
  }
  return {{"table_id", "blackjack-1"}, {"name", "Table 1"},
          {"dealer", {{"cards", {"AS", "9D", "7C"}}}},
          {"seats", seats}, {"results", results}, {"current_seat", current},
          {"you", {{"seat", 3}, {"allowed_actions", Json::array()}}}};
}

struct TableSetup : Setup {
  TableSetup() {
    app.load_blackjack_table(busy_table(1));
    app.open_page("table");
    app.show(host.screen, 1000, 1000);
    const tk::Canvas board = *app.board();
    interp().call({"pack", "forget", board.path()});
    interp().call({"place", board.path(), "-x", 0, "-y", 0, "-width", 1000, "-height", 700});
    interp().update();
  }
};

// One full painting: the turn moves every time, so the draw key always changes.
void DrawTable(benchmark::State& state) {
  TableSetup setup;
  int current = 1;
  for (auto _ : state) {
    setup.app.load_blackjack_table(busy_table(current = current % 6 + 1));
    setup.app.draw_table();
  }
}
BENCHMARK(DrawTable)->Unit(benchmark::kMicrosecond);

void UpdateTableUnchanged(benchmark::State& state) {
  TableSetup setup;
  setup.app.update_table();
  for (auto _ : state) setup.app.update_table();
}
BENCHMARK(UpdateTableUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
