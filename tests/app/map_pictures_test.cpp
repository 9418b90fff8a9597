// The pictures the user sees of the stand-in map, pinned by digests of their pixels: the map
// view's composite for every pair of layer switches and a viewport resampled from it, and the
// taxi pictures' composites and a preview. A change to how the map and its layers are held must
// leave every one of them as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "app/map_loader.h"
#include "app/map_picture.h"
#include "app/taxi_map_source.h"
#include "core/sha256.h"
#include "map/premium_taxi_maps.h"
#include "map/viewport_render.h"

#ifdef WENDRAL_ASSETS_DIR

namespace wendral::app {
namespace {

const std::filesystem::path MAPS = std::filesystem::path(WENDRAL_ASSETS_DIR) / "maps";

std::string digest(const cv::Mat& image) {
  const cv::Mat pixels = image.isContinuous() ? image : image.clone();
  return core::sha256_hex(std::string_view(reinterpret_cast<const char*>(pixels.data),
                                           pixels.total() * pixels.elemSize()));
}

// The shipped map as the map view installs it (half turn, both layers), loaded once.
const MapLoadResult& shipped_map() {
  static const MapLoadResult result = [] {
    core::Json layers = core::Json::object();
    layers["roads"] = (MAPS / "roads.png").string();
    layers["grid"] = (MAPS / "grid.png").string();
    return load_map_images(MAPS / "map.png", layers, 180, 1);
  }();
  return result;
}

struct SwitchCase {
  bool roads;
  bool grid;
  std::string_view sha256;
};

constexpr SwitchCase MAP_VIEW_COMPOSITES[] = {
    {true, true, "78f2d277494ddf084e84062021e6737beb3cae33b67a9a1de1795a399a326475"},
    {true, false, "65a8e06d2d8422dd4158944544497cdf242382b1c30003c565a697029a5dff99"},
    {false, true, "59d266ad43750a8a99a0f3950feb8c677a278e8a089a9664aa4000b4991bebb6"},
    {false, false, "4d6669290f18f645d7b3dffa031d0c44a9c713c139729bbc6f9e0ea69b0e7271"},
};

constexpr SwitchCase TAXI_COMPOSITES[] = {
    {true, true, "0a572bb8bd6d6139b38bd0f860f8657da3581747c0752367a762ba8fb8f74b34"},
    {true, false, "5c608116e3ae23acfbfba4ecce643207e6d25a986980e75fc792bde10414afbf"},
    {false, true, "9bb14680df0a5b0bd2cc106fa6c6536620476c57a7265b7d3328549057068838"},
    {false, false, "4d6669290f18f645d7b3dffa031d0c44a9c713c139729bbc6f9e0ea69b0e7271"},
};

TEST(MapPictures, MapViewCompositeAndViewportKeepTheirPixels) {
  const MapLoadResult& map = shipped_map();
  ASSERT_TRUE(map.image) << map.error;
  ASSERT_EQ(map.layers.size(), 2U) << map.error;
  for (const SwitchCase& c : MAP_VIEW_COMPOSITES) {
    EXPECT_EQ(digest(build_composite(*map.image, map.layers, c.roads, c.grid)), c.sha256)
        << c.roads << c.grid;
  }
  // A turned, zoomed view reaching beyond the map's edge.
  const cv::Mat composite = build_composite(*map.image, map.layers, true, true);
  cv::Mat viewport;
  map::render_viewport(composite, {420, 760, -3100.5, -1200.25, 0.8125, 0.4}, OUTSIDE_MAP_RGB,
                       viewport);
  EXPECT_EQ(digest(viewport), "9e6ae2acedf72cb656bd04a40a31a84be5533e05dd4479ff3028d1928fc15485");
}

TEST(MapPictures, TaxiCompositesAndPreviewKeepTheirPixels) {
  const MapLoadResult& map = shipped_map();
  ASSERT_TRUE(map.image) << map.error;
  bool roads = true;
  bool grid = true;
  const core::Json config = core::Json::parse(
      R"({"calibration": {"horizontal_axis": "x", "vertical_axis": "y", "left": 619200,
                          "right": -904800, "top": 619200, "bottom": -904800}})");
  const TaxiMapSource host(TaxiMapReaders{
      .source_image = [&] { return map.image; },
      .layers = [&]() -> const MapLayers& { return map.layers; },
      .generation = [] { return std::uint64_t{1}; },
      .roads = [&] { return roads; },
      .grid = [&] { return grid; },
      .config = [&]() -> const core::Json& { return config; },
  });
  map::TaxiMapImages images(host);
  for (const SwitchCase& c : TAXI_COMPOSITES) {
    roads = c.roads;
    grid = c.grid;
    const map::SharedImage composite = images.source();
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(digest(*composite), c.sha256) << c.roads << c.grid;
  }
  roads = grid = true;
  const map::SharedImage preview = images.thumbnail({-120000.0, 35000.0}, 161, 97);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(digest(*preview), "8286209244ee43acb71ca8413fd16045afe9c9a2838f71517701156bc262382b");
}

}  // namespace
}  // namespace wendral::app

#endif  // WENDRAL_ASSETS_DIR
