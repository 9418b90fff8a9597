// Benchmarks of the phone window's per-tick work: a text-size pass over a scaled phone that needs
// no change (200 widgets and 1,000 canvas texts; budget 5 ms), the steady pass-through apply
// (budget 20 us) and the folded phone's hover check right after Tk sent a redraw. It needs a
// display: xvfb-run -a tools/bench_phone_window
#include <benchmark/benchmark.h>

#include <chrono>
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

// The hover check of a poll tick that follows Tk's redraw of a full map page (the map picture,
// 200 half-transparent markers, 2,000 lines and texts): how long the Tk thread waits for the
// pointer. Argument 0 asks the X server itself, as the check
// did before (`winfo pointerxy`, which waits until the server has drawn all Tk sent); 1 is the
// check as it is, reading the styles' pointer thread. Only the check is timed.
void hover_check_after_redraw(benchmark::State& state) {
  tk::Interp& tcl = interp();
  tk::Toplevel root = tk::Toplevel::root(tcl);
  root.set_geometry("300x620+0+0");
  tk::Canvas canvas = tk::Canvas::create(tcl, ".hover", {"-width", 300, "-height", 620});
  tcl.call({"pack", canvas.path(), "-fill", "both", "-expand", 1});
  tcl.call({"image", "create", "photo", "hover_map", "-width", 300, "-height", 620});
  tcl.call({"image", "create", "photo", "hover_marker", "-width", 24, "-height", 24});
  tcl.call({"hover_marker", "put", "#ff8800", "-to", 4, 4, 20, 20});
  canvas.create_item(tk::ItemKind::image, {0.0, 0.0}, {"-image", "hover_map", "-anchor", "nw"});
  for (int i = 0; i < 200; ++i) {
    canvas.create_item(tk::ItemKind::image, {12.0 + i % 12 * 24, 12.0 + i / 12 * 36},
                       {"-image", "hover_marker"});
  }
  for (int i = 0; i < 1000; ++i) {
    canvas.create_item(tk::ItemKind::line, {0.0, i * 0.6, 300.0, 620.0 - i * 0.6},
                       {"-width", 5, "-fill", "#38bdf8"});
    canvas.create_item(tk::ItemKind::text, {150.0, i * 0.6},
                       {"-text", "Player", "-font", "Helvetica 9 bold"});
  }
  tcl.update();
  platform::LinuxWindowStyles styles;
  phone::PhoneInput input(tcl, root, styles);
  input.apply(true);
  const bool from_tk = state.range(0) == 0;
  int step = 0;
  for (auto _ : state) {
    // Every item moves, so the whole canvas is drawn again.
    const double shift = ++step % 2 == 0 ? 1.0 : -1.0;
    canvas.call({"move", "all", shift, 0});
    tcl.call({"hover_map", "put", step % 2 == 0 ? "#203040" : "#304050", "-to", 0, 0, 300, 620});
    tcl.call({"update", "idletasks"});
    const auto start = std::chrono::steady_clock::now();
    if (from_tk) {
      benchmark::DoNotOptimize(tk::winfo(tcl, "pointerxy", root.path()).to_string());
    } else {
      benchmark::DoNotOptimize(input.hovering());
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  tk::destroy(tcl, canvas.path());
  tcl.call({"image", "delete", "hover_map", "hover_marker"});
  tcl.update();
}
BENCHMARK(hover_check_after_redraw)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(400)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
