// Shop timings (not a test): fetch_image of a 4000 x 2000 JPEG over loopback HTTPS (target: 120 ms
// median or less), composing one product slot (480 x 320 source with alpha into 300 x 145; 2 ms)
// and parse_packs of 2,000 items (20 ms).
#include <benchmark/benchmark.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "api/http_test_route.h"
#include "core/build_hosts.h"
#include "shop/brumzo_app.h"
#include "shop/shop_client.h"
#include "shop/shop_images.h"
#include "support/https_server.h"

namespace {

using namespace wendral;

void FetchImage(benchmark::State& state) {
  cv::Mat image(2000, 4000, CV_8UC3);
  // Plain noise compresses badly and a flat colour too well; blurring the noise (sigma 3, kernel
  // size derived from it) leaves a picture with smooth detail. Decoded, it is 4000 x 2000 x 3 =
  // 24,000,000 bytes.
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::GaussianBlur(image, image, {0, 0}, 3);
  std::vector<std::uint8_t> bytes;
  cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
  test_support::HttpsServer server;
  server.reply("GET", "/bot_images/big.jpg",
               test_support::HttpReply::text(std::string(bytes.begin(), bytes.end())));
  const auto route = server.route(core::build_hosts::PANEL_HOST);
  // The URL keeps the panel's host name while the connection goes to the local server. The route
  // must be in place before the first fetch.
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  const std::string url =
      "https://" + std::string(core::build_hosts::PANEL_HOST) + "/bot_images/big.jpg";
  // Shows the encoded size beside the time, since the transfer depends on it and the pixel count
  // does not reveal it.
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (auto _ : state) {
    const shop::Thumbnail thumb = shop::fetch_image(url);
    if (!thumb) state.SkipWithError("no picture");
    benchmark::DoNotOptimize(thumb);
  }
  // Runs while the server still exists, so no route is left pointing at a closed port when the
  // function is called again for the next repetition.
  api::test_route::clear_loopback_routes();
}
// Prints the mean, median and deviation of the five repetitions instead of each one; the target is
// a median.
BENCHMARK(FetchImage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void ComposeSlot(benchmark::State& state) {
  cv::Mat source(320, 480, CV_8UC4, cv::Scalar(30, 110, 200, 255));
  // The top quarter is fully transparent and the rest opaque, so both extremes of alpha occur. The
  // shapes differ too: 300 / 480 = 0.625 across, but 145 / 320 = 0.453 down.
  source(cv::Rect(0, 0, 480, 80)).setTo(cv::Scalar(0, 0, 0, 0));
  for (auto _ : state) benchmark::DoNotOptimize(shop::compose_slot(source, {300, 145}));
}
BENCHMARK(ComposeSlot)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Items share 17 categories (item 17 is back in Category 0) but have their own ids, from 1. Price
// and packLimitTime are strings while packLimit is a number, so the parser meets both forms. The
// payload is already a Json value, so reading text is not timed.
void ParsePacks(benchmark::State& state) {
  core::Json items = core::Json::array();
  for (int i = 0; i < 2000; ++i) {
    items.push_back({{"enabled", true},
                     {"categoryName", "Category " + std::to_string(i % 17)},
                     {"packID", i + 1},
                     {"name", "Pack number " + std::to_string(i)},
                     {"price", std::to_string(i) + ".50"},
                     {"description", "A pack with a few things in it, delivered in game."},
                     {"imageURL", "https://" + std::string(core::build_hosts::PANEL_HOST) +
                                      "/bot_images/" + std::to_string(i) + ".png"},
                     {"packLimit", 2},
                     {"packLimitTime", "1.5"}});
  }
  const core::Json payload = {{"packData", items}};
  for (auto _ : state) benchmark::DoNotOptimize(shop::parse_packs(payload));
}
BENCHMARK(ParsePacks)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
