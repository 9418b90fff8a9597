// Benchmarks of the phone window's per-tick work: a text-size pass over a scaled phone that needs
// no change (200 widgets and 1,000 canvas texts; budget 5 ms) and the steady pass-through apply
// (budget 20 us). It needs a display: xvfb-run -a tools/bench_phone_window
#include <benchmark/benchmark.h>

#include <string>

#include "phone/phone_input.h"
#include "phone/phone_text_size.h"
#include "platform/window_styles.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

void text_pass_without_change(benchmark::State& state) {
  tk::Interp& tcl = interp();
  tk::Widget page = tk::create_widget(tcl, tk::WidgetKind::frame, ".page");
  for (int i = 0; i < 199; ++i) {
    tk::create_widget(tcl, tk::WidgetKind::label, ".page.l" + std::to_string(i),
                      {"-text", "Label", "-font", i % 2 ? "Helvetica 10" : "Helvetica 12 bold"});
  }
  tk::Canvas canvas = tk::Canvas::create(tcl, ".page.canvas");
  for (int i = 0; i < 1000; ++i) {
    canvas.create_item(tk::ItemKind::text, {10.0, 10.0 + i},
                       {"-text", "Text", "-font", "Helvetica 9", "-tags", "row"});
  }
  phone::PhoneTextSize text(tcl, 110);
  text.apply({page});  // the first pass makes the copies
  for (auto _ : state) text.apply({page});
  tk::destroy(tcl, ".page");
}
BENCHMARK(text_pass_without_change)->Unit(benchmark::kMillisecond);

void steady_pass_through(benchmark::State& state) {
  tk::Interp& tcl = interp();
  tk::Toplevel root = tk::Toplevel::root(tcl);
  root.set_geometry("300x620+0+0");
  tcl.update();
  platform::LinuxWindowStyles styles;
  phone::PhoneInput input(tcl, root, styles);
  input.apply(true);
  for (auto _ : state) input.apply(true);
}
BENCHMARK(steady_pass_through)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
