// Benchmarks of the slot machine boards (not run by ctest): one painting draw of the five-reel
// cabinet and of the Dead Man's board, unfolded (1000 x 700) and folded (300 x 560), with Tk's
// redraw of the canvas included. Aim: under 4 ms each. It needs a display for Tk:
// xvfb-run -a tools/bench_slots
#include <benchmark/benchmark.h>

#include "casino/new_slots_view.h"
#include "casino/slots_test_support.h"
#include "casino/slots_view.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;
using core::Json;

// Built on first use and shared by every board and size, so each run must remove its widgets
// before the next one starts.
tk::Interp& shared_interp() {
  static tk::Interp interp;
  return interp;
}

Json settled_five_reels() {
  Json wins = Json::array({{{"line_id", "middle"}, {"symbol", "gold"}}, {{"line_id", "top"}, {"symbol", "ammo"}}});
  return casino::testing::receipt(250, 200, wins);
}

// All five rows are alike, so each column repeats one symbol, and reels is the middle row,
// grid[2]. A payout of 40 with a profit of -60 fits a stake of 100.
Json settled_cascade() {
  Json grid = Json::array();
  for (int r = 0; r < 5; ++r) grid.push_back(Json::array({"coin", "skull", "map", "anchor", "dagger", "chest"}));
  Json steps = Json::array({{{"grid", grid}, {"wins", {{{"cells", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}}}}}, {"multiplier", 2}}});
  return {{"spin_id", std::string(32, 'd')}, {"grid", grid}, {"reels", grid[2]}, {"steps", steps},
          {"wins", Json::array()}, {"payout", 40}, {"profit", -60}};
}

// Loads a settled spin into the view, builds its page at the size given by the two range
// arguments, then times repeated draws of that same state.
template <class View>
void painting_draw(benchmark::State& state, const std::string& machine, const Json& rules,
                   const Json& result) {
  tk::Interp& interp = shared_interp();
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  casino::testing::FakeSlotsOwner owner(interp);
  owner.machine = machine;
  owner.page_width = width;
  owner.page_height = height;
  View view(owner);
  view.load({{"rules", rules}, {"last_spin", result}});
  interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
  const tk::Widget page = tk::create_widget(interp, tk::WidgetKind::frame, ".bench");
  tk::pack(page, {"-fill", "both", "-expand", 1});
  view.build(page);
  // Lets Tk lay out and show the page first, so that this work does not fall into the first timed
  // draw.
  interp.update();
  for (auto _ : state) {
    // Nothing changes between iterations, so the keys left by the previous draw are cleared to
    // make each one paint again.
    view.draw_key.reset();
    // Only the special view's instantiation compiles this access, so SlotsView needs no such
    // member.
    if constexpr (std::is_same_v<View, casino::SpecialSlotsView>) view.special_key.reset();
    view.draw();
    // Runs the repaint Tk has queued for idle time, which would otherwise fall outside the
    // measurement.
    interp.update_idletasks();
  }
  // The view lets go of the page while its widgets still exist. Destroying the page then frees the
  // name .bench, which Tk would refuse to create twice.
  view.detach();
  page.destroy();
  interp.update();
}

void five_reel_cabinet(benchmark::State& state) {
  painting_draw<casino::SlotsView>(state, "loot", casino::testing::five_reel_rules(), settled_five_reels());
}
BENCHMARK(five_reel_cabinet)->Args({1000, 700})->Args({300, 560})->Unit(benchmark::kMillisecond);

void deadmans_board(benchmark::State& state) {
  // Six reels and five rows match the grid in settled_cascade; change both together.
  const Json rules = {{"machine_id", "deadmans"}, {"version", 3}, {"reel_count", 6}, {"rows", 5}};
  painting_draw<casino::SpecialSlotsView>(state, "deadmans", rules, settled_cascade());
}
BENCHMARK(deadmans_board)->Args({1000, 700})->Args({300, 560})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
