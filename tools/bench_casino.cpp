// Casino page timings (not run by ctest): one roulette round display with the wheel drawn on a
// 400 x 400 canvas while the ball spins (budget 2 ms), and `show` of a casino page whose key is
// unchanged (budget 50 us). It needs a display for Tk: xvfb-run -a tools/bench_casino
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

}  // namespace

BENCHMARK_MAIN();
