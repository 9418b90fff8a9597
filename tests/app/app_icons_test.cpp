/*
 * Tries to set a window's icon from a missing file, a corrupt one and a valid one, expecting a
 * plain false for a refusal. The valid icon is assembled in memory, so the test needs no image
 * asset.
 */
#include "app/app_icons.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "support/test_paths.h"
#include "support/tk_environment.h"

namespace wendral::app {
namespace {

// An .ico file holding one 32 x 32 PNG image.
std::vector<unsigned char> png_icon() {
  std::vector<unsigned char> png;
  cv::imencode(".png", cv::Mat(32, 32, CV_8UC4, cv::Scalar(40, 180, 240, 255)), png);
  // The 6-byte icon header (type 1, one image), then the first 8 bytes of its directory entry: 32
  // x 32, one plane, 32 bits per pixel.
  std::vector<unsigned char> ico{0, 0, 1, 0, 1, 0, 32, 32, 0, 0, 1, 0, 32, 0};
  const auto put32 = [&ico](std::uint32_t value) {
    // Low byte first, as the format requires: 300 is written as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i) ico.push_back(static_cast<unsigned char>(value >> (8 * i)));
  };
  put32(static_cast<std::uint32_t>(png.size()));
  // Where the image data starts: the 14 bytes above plus two 4-byte numbers, the size and this
  // offset.
  put32(22);
  ico.insert(ico.end(), png.begin(), png.end());
  return ico;
}

class AppIconTest : public testing::TkTest {
 protected:
  void SetUp() override {
    dir = test_support::per_test_path("wendral-icon-test");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    // The override hides the base's teardown, so it has to be called explicitly.
    testing::TkTest::TearDown();
  }
  std::filesystem::path dir;
};

TEST_F(AppIconTest, MissingOrCorruptIconsAreRefusedQuietly) {
  const tk::Toplevel window = tk::Toplevel::create(interp, ".iconed");
  EXPECT_FALSE(set_app_icon(window, dir / "none.ico"));
  std::ofstream(dir / "bad.ico", std::ios::binary) << "not an icon";
  // Off X11, Tk has the system read the icon file, and wine's reader takes any file.
  if (interp.is_x11()) {
    EXPECT_FALSE(set_app_icon(window, dir / "bad.ico"));
  }
  const std::vector<unsigned char> ico = png_icon();
  std::ofstream(dir / "icon.ico", std::ios::binary)
      .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  EXPECT_TRUE(set_app_icon(window, dir / "icon.ico"));
  EXPECT_EQ(icon_path("/opt/w"), std::filesystem::path("/opt/w/assets/icon.ico"));
}

}  // namespace
}  // namespace wendral::app
