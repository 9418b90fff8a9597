// Redrawing one text item (delete, then create anew) with a font from font_value, which stays
// allocated, against the same kind of description Tk must resolve again each time; and redrawing
// the unread badge's items with the colours create_item keeps allocated, against Tk's own
// handling, which frees them with the last item and allocates them again; and measuring a label
// with and without the remembered widths. It needs a display:
// xvfb-run -a tools/bench_tk_fonts
#include <benchmark/benchmark.h>

#include <string>

#include <tk.h>
#if !defined(_WIN32)
#include <X11/Xlib.h>
#endif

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

// The badge as the phone's status row draws it on every new message: a plate, a mark and the
// count, deleted and created anew, then shown (Tk's idle redisplay). Argument 1 creates them with
// create_item, which keeps their colours; 0 hands the commands to Tk as they are (the colours
// differ, so none of them is already kept).
void redraw_badge_colours(benchmark::State& state) {
  tk::Interp& tcl = interp();
  const bool held = state.range(0) != 0;
  const char* plate = held ? "#1e2a36" : "#1e2a37";
  const char* mark = held ? "#46c8f3" : "#46c8f4";
  const char* count = held ? "#f4c56a" : "#f4c56b";
  tk::Canvas canvas = tk::Canvas::create(tcl, ".colours", {"-width", 200, "-height", 40});
  tcl.call({"pack", canvas.path()});
  const tk::Obj font = tk::font_value(tcl, {.family = "Segoe UI", .size = 10, .bold = true});
  const auto create = [&](tk::ItemKind kind, const tk::Coords& coords, const tk::Args& options) {
    if (held) {
      canvas.create_item(kind, coords, options);
    } else {
      canvas.call(tk::concat(
          {"create", kind == tk::ItemKind::text ? "text" : "rectangle", coords}, options));
    }
  };
  int unread = 0;
  for (auto _ : state) {
    canvas.delete_items("badge");
    create(tk::ItemKind::rectangle, {10, 10, 50, 28},
           {"-fill", plate, "-outline", "", "-tags", "badge"});
    create(tk::ItemKind::rectangle, {13, 14, 27, 24},
           {"-fill", mark, "-outline", "", "-tags", "badge"});
    create(tk::ItemKind::text, {31, 19},
           {"-anchor", "w", "-text", std::to_string(++unread % 100), "-fill", count, "-font", font,
            "-tags", "badge"});
    tcl.call({"update", "idletasks"});
  }
  tk::destroy(tcl, canvas.path());
}
BENCHMARK(redraw_badge_colours)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#if !defined(_WIN32)
// Measuring a label while the server has not answered the last requests, as after a redisplay:
// Tk's `font measure` (argument 0), which syncs with the server on every tenth measurement, against
// font_measure (1), which remembers the width.
void measure_label_after_drawing(benchmark::State& state) {
  tk::Interp& tcl = interp();
  const bool remembered = state.range(0) != 0;
  const tk::Obj font = tk::font_value(tcl, {.family = "Segoe UI", .size = 9, .bold = true});
  Display* display = Tk_Display(Tk_MainWindow(tcl.raw()));
  for (auto _ : state) {
    XNoOp(display);  // a request with no reply
    XFlush(display);
    benchmark::DoNotOptimize(remembered
                                 ? tk::font_measure(tcl, font, "Squadmate 12")
                                 : tcl.call({"font", "measure", font, "Squadmate 12"}).to_int());
  }
}
BENCHMARK(measure_label_after_drawing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
