// Opening the radio player's page in the real engine, from the call that makes the page to its
// first frame on screen (budget: 1.5 s median), then closing it. Each repetition starts a fresh
// helper process, as every page does. It needs a display: xvfb-run -a tools/bench_web_page
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "apps/garnavel_fm_app.h"
#include "host/web_pages.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

void radio_page_to_first_frame(benchmark::State& state) {
  tk::Interp& tcl = interp();
  tcl.call({"wm", "geometry", ".", "420x720+0+0"});
  const tk::Widget frame = tk::create_widget(tcl, tk::WidgetKind::frame, ".radio",
                                             {"-width", 420, "-height", 720, "-bg", "#0b1420"});
  tk::pack(frame);
  tcl.update();
  std::string folder = (std::filesystem::temp_directory_path() / "bench-web-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  platform::WebEngineSettings engine;
  engine.helper = WENDRAL_WEB_HELPER;
  const platform::WebPageFactory pages = host::web_page_factory(tcl, engine);
  // The longest the Tk thread was held by a call into the engine (making and closing the page).
  double longest_call_ms = 0;
  const auto held = [&longest_call_ms](std::chrono::steady_clock::time_point since) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    longest_call_ms = std::max(longest_call_ms, ms);
  };
  for (auto _ : state) {
    bool drawn = false;
    bool failed = false;
    platform::WebPageOptions options;
    options.frame = frame.path();
    options.html = std::string(apps::PLAYER_HTML);
    options.profile_directory = std::filesystem::path(folder) / "garnavel_fm";
    options.allow_navigation = [](std::string_view target) { return target == "about:blank"; };
    options.default_context_menus = false;
    options.init_script = apps::player_init_script("garnavel_fm", true);
    options.events.first_drawn = [&drawn] { drawn = true; };
    options.events.creation_failed = [&failed](const std::string&) { failed = true; };
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<platform::WebPage> page = pages(std::move(options));
    held(start);
    while (!drawn && !failed) {
      tcl.update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    const auto closing = std::chrono::steady_clock::now();
    page->destroy();
    held(closing);
    if (failed) state.SkipWithError("the page failed");
  }
  state.counters["longest_call_ms"] = longest_call_ms;
  tk::destroy(tcl, frame.path());
  std::filesystem::remove_all(folder);
}
BENCHMARK(radio_page_to_first_frame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
