// Benchmarks of the canvas overlays of the phone screen: an unchanged HUD and gate draw (only a
// key comparison and a raise), a full HUD repaint, and one boot-screen frame with its logo. It
// needs a display for Tk: xvfb-run -a tools/bench_phone_overlays
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "overlay/overlay_hud.h"
#include "overlay/phone_boot.h"
#include "overlay/phone_gate.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

// The static is built on the first call and shared by all benchmarks here, so they draw through
// one Tk interpreter.
tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

// The lambda runs once, packing the canvas and calling `update()` so that Tk has handled the
// pending layout before a benchmark draws. It calls `interp()` while building, so the interpreter
// is complete first and is destroyed after the canvas at exit.
const tk::Canvas& canvas() {
  static const tk::Canvas screen = [] {
    tk::Canvas made = tk::Canvas::create(interp(), ".screen", {"-width", 300, "-height", 620});
    tk::pack(made);
    interp().update();
    return made;
  }();
  return screen;
}

// The last word names what the key will do, not the present state: with fold "F8" and `unfolded`
// true the text ends in "F8: fold".
std::pair<std::string, std::string> tips(const core::Json&, std::string_view fold, bool unfolded) {
  return {"F6: GPS \u00b7 F7: settings \u00b7 " + std::string(fold) + ": " +
              (unfolded ? "fold" : "unfold"),
          "Ctrl+Alt+Q: quit"};
}

core::Json shown(const core::Json&, std::string_view fold) {
  return {{"settings", "F7"}, {"fold", std::string(fold)}, {"topmost", "F9"}, {"quit", "Ctrl+Alt+Q"}};
}

// Fixed values, so repeated draws get equal input; width and height match the canvas.
overlay::HudValues hud_values() {
  overlay::HudValues values;
  values.width = 300;
  values.height = 620;
  values.sector = "B2";
  values.keypad = 7;
  values.connected = true;
  values.connection_text = "Connected to live player stream";
  values.snapshot_age = 0.4;
  values.gps_destination = "Harbour";
  values.gps_message = "Turn left in 200 m onto the coast road";
  values.steering_available = true;
  return values;
}

void BM_HudUnchanged(benchmark::State& state) {
  overlay::OverlayHUD hud(interp(), canvas(), {}, tips);
  const overlay::HudValues values = hud_values();
  // Paints once outside the timed loop, so the loop meets only unchanged values.
  hud.draw(values);
  for (auto _ : state) hud.draw(values);
  // The canvas outlives this run, so items left here would add to the cost of later benchmarks.
  canvas().delete_items("all");
}
BENCHMARK(BM_HudUnchanged)->Unit(benchmark::kMicrosecond);

void BM_HudRepaint(benchmark::State& state) {
  overlay::OverlayHUD hud(interp(), canvas(), {}, tips);
  const overlay::HudValues values = hud_values();
  for (auto _ : state) {
    // Without this the values would match the previous draw and nothing would be repainted. Its
    // own cost is part of the timing.
    hud.invalidate();
    hud.draw(values);
  }
  canvas().delete_items("all");
}
BENCHMARK(BM_HudRepaint)->Unit(benchmark::kMicrosecond);

void BM_GateUnchanged(benchmark::State& state) {
  overlay::PhoneGate gate(interp(), canvas(), [] {}, shown);
  overlay::GateValues values;
  values.width = 300;
  values.height = 620;
  values.state = "no_battery";
  values.offer = "Get a battery";
  // As with the HUD, the first paint is left untimed.
  gate.draw(values);
  for (auto _ : state) gate.draw(values);
  canvas().delete_items("all");
}
BENCHMARK(BM_GateUnchanged)->Unit(benchmark::kMicrosecond);

void BM_BootFrame(benchmark::State& state) {
  overlay::BootOptions options;
  options.branding_dir = std::filesystem::path(WENDRAL_ASSETS_DIR) / "branding";
  overlay::PhoneBoot boot(interp(), canvas(), {}, {}, options);
  boot.start();
  // Draws about every 10 ms until two logos are there, giving up after 200 rounds, roughly 2 s of
  // sleeping. The timed loop runs either way.
  for (int i = 0; i < 200 && boot.logos() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    boot.draw(300, 620);
  }
  for (auto _ : state) boot.draw(300, 620);
  // Reports how many logos there were, since a count below 2 means the wait ran out and the frame
  // times are not comparable.
  state.counters["logos"] = static_cast<double>(boot.logos());
  boot.close();
}
BENCHMARK(BM_BootFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
