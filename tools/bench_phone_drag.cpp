// One step of dragging the phone, wired as the host wires it: the pointer moves 40 pixels across
// and 20 down (or back), the drag measures the virtual desktop (the system's monitors) and places
// the window with `place_window`. Budget: 0.2 ms median. It needs a display: xvfb-run -a
// tools/bench_phone_drag
#include <benchmark/benchmark.h>

#include "overlay/overlay_controls.h"
#include "phone/phone_drag.h"
#include "phone/phone_shell.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

// One interpreter for the whole run: Tk does not take well to a second one.
tk::Interp& shared_interp() {
  static tk::Interp instance;
  return instance;
}

void drag_step(benchmark::State& state) {
  tk::Interp& interp = shared_interp();
  tk::Toplevel root = tk::Toplevel::root(interp);
  root.set_override_redirect(true);
  overlay::place_window(interp, root.path(), platform::Rect{100, 50, 300, 620});
  phone::PhoneShell shell(interp, root);
  interp.update();
  int commits = 0;
  phone::PhoneWindowDrag drag(
      interp, root, shell, [&commits](const platform::Rect&) { ++commits; },
      [&interp, &root](const platform::Rect& rect) {
        overlay::place_window(interp, root.path(), rect);
      },
      [&interp] { return overlay::virtual_desktop(&interp); });
  // Pressed on the strip above the screen at (120, 60) on the screen.
  tk::Event pointer;
  pointer.x = 20;
  pointer.y = 10;
  pointer.x_root = 120;
  pointer.y_root = 60;
  if (drag.start(pointer) != tk::Flow::stop) {
    state.SkipWithError("the press did not start a drag");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    ++step;
    const int offset = step % 2 == 0 ? 40 : 80;
    pointer.x_root = 120 + offset;
    pointer.y_root = 60 + offset / 2;
    drag.motion(pointer);
  }
  drag.finish();
  benchmark::DoNotOptimize(commits);
}
BENCHMARK(drag_step)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The step's desktop query alone.
void desktop_query(benchmark::State& state) {
  tk::Interp& interp = shared_interp();
  for (auto _ : state) benchmark::DoNotOptimize(overlay::virtual_desktop(&interp));
}
BENCHMARK(desktop_query)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
