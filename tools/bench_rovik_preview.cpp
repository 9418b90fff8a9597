// Benchmark of the ride offer preview (not a test): one drawing of the offer map at the two-column
// size, 540 x 240, from a 4096 x 4096 composite with both road legs, the pins and the driver's dot
// (target: 5 ms median or less, Tk's own repaint included), and one call with nothing changed,
// which the memo answers without touching the canvas. Needs a display for Tk:
// xvfb-run -a tools/bench_rovik_preview
#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <optional>

#include "rides/rovik_preview.h"
#include "support/fake_host.h"
#include "tk/interp.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

const core::Json CALIBRATION{{"horizontal_axis", "x"}, {"vertical_axis", "y"},
                             {"left", 0},              {"right", 409600},
                             {"top", 0},               {"bottom", 409600}};

tk::Interp& interp() {
  static tk::Interp instance;
  return instance;
}

class Maps final : public map::TaxiMapHost {
 public:
  Maps() {
    auto picture = std::make_shared<cv::Mat>(4096, 4096, CV_8UC3, cv::Scalar(74, 104, 70));
    for (int i = 0; i < 4096; i += 256) {
      cv::line(*picture, {0, i}, {4095, i}, cv::Scalar(222, 196, 92), 3);
      cv::line(*picture, {i, 0}, {i, 4095}, cv::Scalar(222, 196, 92), 3);
    }
    image = std::move(picture);
  }
  map::SharedImage source_image() const override { return image; }
  map::SharedLayer map_layer(std::string_view) const override { return nullptr; }
  int map_generation() const override { return 1; }
  bool roads_shown() const override { return false; }
  bool grid_shown() const override { return false; }
  const core::Json& config() const override { return configuration; }
  map::SharedImage image;
  core::Json configuration{{"calibration", CALIBRATION}};
};

core::Json offer(const char* offer_id) {
  return {{"id", "ride"},        {"offer", offer_id},  {"state", "offered"},
          {"pickup", {150000, 152000}}, {"target", {182000, 171000}}};
}

// Road legs of a few dozen points each, as a simplified city route has.
rides::OfferRoads roads() {
  rides::OfferRoads legs;
  legs.approach_m = 420.5;
  for (int i = 0; i <= 30; ++i) legs.approach.push_back({140000.0 + 330 * i, 140000.0 + 390 * i});
  for (int i = 0; i <= 60; ++i) legs.trip.push_back({150400.0 + 520 * i, 152300.0 + 310 * i});
  return legs;
}

struct Scene {
  Scene() : host(interp()) {
    host.configuration = {{"gps", core::Json::object()}, {"calibration", CALIBRATION}};
    host.taxi_maps = &maps;
    window = tk::Toplevel::create(interp(), interp().unique_name(".bench_offer"));
    window->set_geometry("540x250+0+0");
    preview.emplace(host);
    preview->mount(*window, 240);
    interp().update();
  }
  ~Scene() {
    preview.reset();
    window->destroy();
  }
  // Makes the next drawing a full one: a new offer, then its road answer.
  void next_offer(int serial) {
    const core::Json ride = offer(serial % 2 == 0 ? "a" : "b");
    preview->select(ride, std::pair{140000.0, 140000.0});
    preview->events()->push({preview->generation(), roads()});
    preview->poll(ride);
  }

  Maps maps;
  testing::FakeHostBase host;
  std::optional<tk::Toplevel> window;
  std::optional<rides::OfferPreview> preview;
};

void OfferPreviewDraw540x240(benchmark::State& state) {
  Scene scene;
  int serial = 0;
  for (auto _ : state) {
    scene.next_offer(++serial);
    scene.preview->draw();
    interp().update_idletasks();  // Tk paints the canvas
  }
}
BENCHMARK(OfferPreviewDraw540x240)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The drawing alone, without Tk's repaint that follows it on the next idle pass.
void OfferPreviewDrawOnly540x240(benchmark::State& state) {
  Scene scene;
  int serial = 0;
  for (auto _ : state) {
    scene.next_offer(++serial);
    scene.preview->draw();
  }
  interp().update_idletasks();
}
BENCHMARK(OfferPreviewDrawOnly540x240)->Unit(benchmark::kMillisecond)->Repetitions(5);

void OfferPreviewDrawUnchanged(benchmark::State& state) {
  Scene scene;
  scene.next_offer(0);
  scene.preview->draw();
  interp().update_idletasks();
  for (auto _ : state) scene.preview->draw();
}
BENCHMARK(OfferPreviewDrawUnchanged)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
