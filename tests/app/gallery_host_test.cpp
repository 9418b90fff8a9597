// The gallery in a real host: its launcher tile opens the page "gallery", which lists and shows
// the screenshots under the home folder, and Back leaves it for the home grid.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/host_fixture.h"
#include "apps/gallery_app.h"

namespace wendral::app {
namespace {

class GalleryHostTest : public LauncherHostFixture {
 protected:
  void SetUp() override {
    LauncherHostFixture::SetUp();
    // The gallery lists the game's folder under the home folder: a home of the test's own.
    use_own_home();
    const std::filesystem::path shots = apps::screenshot_directory();
    std::filesystem::create_directories(shots);
    cv::Mat shot(1080, 1920, CV_8UC3, cv::Scalar(150, 110, 60));
    cv::circle(shot, {960, 540}, 320, cv::Scalar(230, 230, 230), cv::FILLED);
    cv::imwrite((shots / "screenshot_1.jpg").string(), shot);
  }

  // Every widget under the gallery's frame, depth first.
  std::vector<std::string> gallery_widgets() {
    std::vector<std::string> found;
    for (tk::ItemId item : items(apps::GALLERY_TAG)) {
      std::vector<std::string> stack{canvas().itemcget(item, "-window").to_string()};
      while (!stack.empty()) {
        const std::string path = stack.back();
        stack.pop_back();
        found.push_back(path);
        for (const std::string& child : tk::winfo(interp, "children", path).to_string_list()) {
          stack.push_back(child);
        }
      }
    }
    return found;
  }
  bool shows_gallery_text(std::string_view text) {
    for (const std::string& path : gallery_widgets()) {
      if (tk::winfo(interp, "class", path).to_string() == "Label" &&
          tk::Widget(interp, path).cget("-text").to_string() == text) {
        return true;
      }
    }
    return false;
  }
  // A card picture showing a decoded thumbnail (a placeholder is drawn too, so look at a pixel).
  bool shows_picture() {
    for (const std::string& path : gallery_widgets()) {
      if (tk::winfo(interp, "class", path).to_string() != "Label") continue;
      const std::string image = tk::Widget(interp, path).cget("-image").to_string();
      if (image.empty()) continue;
      const long long width = interp.call({"image", "width", image}).to_int();
      const long long height = interp.call({"image", "height", image}).to_int();
      const auto pixel = interp.call({image, "get", width / 2, height / 2}).to_string_list();
      if (pixel.size() == 3 && pixel[0] == "230") return true;  // the circle's middle
    }
    return false;
  }
};

TEST_F(GalleryHostTest, TheTileOpensTheGalleryAndBackLeavesIt) {
  Zorazar& z = start_signed_in();
  ASSERT_EQ(z.phone_app(), "home");
  click_tile("gallery");
  EXPECT_EQ(z.phone_app(), "gallery");
  EXPECT_TRUE(items("launch_maps").empty());  // the grid gave way
  ASSERT_EQ(items(apps::GALLERY_TAG).size(), 1U);
  EXPECT_EQ(canvas().type(items(apps::GALLERY_TAG).front()), "window");
  // The host's tick applies the scan and the thumbnail.
  ASSERT_TRUE(wait_for([&] { return shows_gallery_text("SCUM Screenshots \u00b7 1 photos"); }));
  ASSERT_TRUE(wait_for([&] { return shows_picture(); }));
  screen("host_gallery_folded");

  z.phone_back();  // the grid: back to the home page
  interp.update();
  EXPECT_EQ(z.phone_app(), "home");
  EXPECT_TRUE(items(apps::GALLERY_TAG).empty());
}

}  // namespace
}  // namespace wendral::app
