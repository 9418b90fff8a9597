// Redrawing one text item (delete, then create anew) with a font from font_value, which stays
// allocated, against the same kind of description Tk must resolve again each time. It needs a
// display: xvfb-run -a tools/bench_tk_fonts
#include <benchmark/benchmark.h>

#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

void redraw(benchmark::State& state, const tk::Obj& font) {
  tk::Canvas canvas = tk::Canvas::create(interp(), ".fonts");
  for (auto _ : state) {
    canvas.delete_items("badge");
    canvas.create_item(tk::ItemKind::text, {10.0, 10.0},
                       {"-text", "12", "-font", font, "-tags", "badge"});
  }
  tk::destroy(interp(), ".fonts");
}

void redraw_with_held_font(benchmark::State& state) {
  redraw(state, tk::font_value(interp(), {.family = "Segoe UI", .size = -13, .bold = true}));
}
BENCHMARK(redraw_with_held_font)->Unit(benchmark::kMicrosecond);

// The same family by a description font_value never handed out.
void redraw_resolving_the_font(benchmark::State& state) {
  const std::string family = tk::resolve_font_family(interp(), "Segoe UI");
  redraw(state, tk::Obj::from_string("{" + family + "} -14 bold"));
}
BENCHMARK(redraw_resolving_the_font)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
