// Benchmarks of the gallery (not run by ctest): the thumbnail decode of a 1920 x 1080 JPEG (aim:
// under 15 ms) and an unchanged show of a grid of 64 cards (aim: under 0.3 ms). It needs a display
// for Tk: xvfb-run -a tools/bench_gallery
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "apps/gallery_app.h"
#include "support/fake_host.h"
#include "tk/widgets.h"

namespace {

using namespace wendral;

void thumbnail_decode(benchmark::State& state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "wendral-bench-gallery.jpg";
  cv::Mat shot(1080, 1920, CV_8UC3);
  cv::randu(shot, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(shot, shot, {0, 0}, 3);  // photo-like detail, not pure noise
  cv::imwrite(file.string(), shot);
  const apps::Photo photo{file, 0, std::filesystem::file_size(file)};
  for (auto _ : state) benchmark::DoNotOptimize(apps::load_photo(photo));
  std::filesystem::remove(file);
}
BENCHMARK(thumbnail_decode)->Unit(benchmark::kMillisecond);

void unchanged_show(benchmark::State& state) {
  static tk::Interp interp;
  testing::FakeHostBase host(interp);
  host.page = "gallery";
  const tk::Canvas phone = tk::Canvas::create(interp, ".bench", {"-width", 400, "-height", 700});
  tk::pack(phone);
  host.screen = phone;
  std::vector<apps::Photo> photos;
  for (int i = 64; i > 0; --i) photos.push_back({"shot_" + std::to_string(i) + ".png", i, 1});
  apps::GalleryApp gallery(
      host, std::filesystem::path("bench"),
      {[photos](const std::filesystem::path&) { return photos; },
       [](const apps::Photo&, bool) {
         return std::optional<cv::Mat>(cv::Mat(180, 320, CV_8UC3, cv::Scalar(80, 120, 60)));
       }});
  for (int i = 0; i < 5; ++i) gallery.more();
  gallery.show(phone, 400, 700);
  // Until the scan and every thumbnail are in and drawn.
  while (gallery.thumbnail_count() < 64 || gallery.slots().size() < 64) {
    if (gallery.poll()) gallery.show(phone, 400, 700);
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  gallery.poll();
  for (auto _ : state) gallery.show(phone, 400, 700);
  gallery.close();
  phone.destroy();
}
BENCHMARK(unchanged_show)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
