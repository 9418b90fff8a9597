// One step of dragging the phone, wired as the host wires it: the pointer moves by 40 pixels,
// the drag measures the virtual desktop (the system's monitors) and places the window with
// `place_window`. Budget: 0.2 ms median. It needs a display: xvfb-run -a tools/bench_phone_drag
#include <benchmark/benchmark.h>

#include "overlay/overlay_controls.h"
#include "phone/phone_drag.h"
#include "phone/phone_shell.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

tk::Event pointer(int x, int y, int x_root, int y_root) {
  tk::Event event;
  event.x = x;
  event.y = y;
  event.x_root = x_root;
  event.y_root = y_root;
  return event;
}

void drag_step(benchmark::State& state) {
  tk::Interp interp;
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
  if (drag.start(pointer(20, 10, 120, 60)) != tk::Flow::stop) {
    state.SkipWithError("the press did not start a drag");
    return;
  }
  int step = 0;
  for (auto _ : state) {
    ++step;
    drag.motion(pointer(20, 10, 120 + (step % 2 == 0 ? 40 : 80), 60 + (step % 2 == 0 ? 20 : 40)));
  }
  drag.finish();
  benchmark::DoNotOptimize(commits);
}
BENCHMARK(drag_step)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The step's desktop query alone.
void desktop_query(benchmark::State& state) {
  tk::Interp interp;
  for (auto _ : state) benchmark::DoNotOptimize(overlay::virtual_desktop(&interp));
}
BENCHMARK(desktop_query)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
