// The support tools inside a real host (offline): the updater is built and closed with the host,
// the settings model carries the support repairs controller and the updater view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "app/zorazar.h"
#include "platform/window_styles.h"
#include "support/support_repair_ui.h"
#include "support/test_paths.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

class SupportWiringTest : public testing::TkTest {
 protected:
  void SetUp() override {
    dir = test_support::per_test_path("wendral-support-wiring");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    cv::imwrite((dir / "map.png").string(), cv::Mat(1500, 2000, CV_8UC3, cv::Scalar(60, 90, 40)));
    std::ofstream(dir / "config.json") << R"({
      "map_image": "map.png", "map_rotation_degrees": 0,
      "calibration": {"horizontal_axis": "x", "vertical_axis": "y",
                      "left": 0, "right": 1000000, "top": 750000, "bottom": 0}})";
    std::ofstream(dir / "window_state.json") << R"({"show_usage_guide": false})";
    ZorazarOptions options;
    options.auto_connect = false;
    options.enable_hotkeys = false;
    options.enable_phone_boot = false;
    options.window_styles = std::make_shared<platform::FakeWindowStyles>();
    options.animate_transitions = false;
    options.program_dir = dir;
    options.window_path = ".host";
    options.display_probe = [](platform::WindowHandle) { return std::optional<Displays>(); };
    host = std::make_unique<Zorazar>(interp, std::move(options));
    interp.update();
  }
  void TearDown() override {
    save_screen();
    host.reset();
    testing::TkTest::TearDown();
    test_support::remove_test_folder(dir);
  }

  std::filesystem::path dir;
  std::unique_ptr<Zorazar> host;
};

TEST_F(SupportWiringTest, UpdaterAndRepairsLiveWithTheHost) {
  ASSERT_NE(host->updater(), nullptr);
  EXPECT_EQ(host->updater()->state(), "idle");
  ASSERT_NE(host->overlay_settings(), nullptr);
  auto* repairs =
      dynamic_cast<support::SupportRepairs*>(&host->overlay_settings()->support_repairs());
  ASSERT_NE(repairs, nullptr);
  // Offline: no messaging account, so the ticks start no check.
  for (int i = 0; i < 3; ++i) host->poll();
  EXPECT_FALSE(repairs->busy());
  host->close();
  EXPECT_TRUE(host->updater()->closed());
  EXPECT_FALSE(host->updater()->check(true));
}

}  // namespace
}  // namespace wendral::app
