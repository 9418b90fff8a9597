/*
 * Checks the phone's start animation, first as a pure function of the elapsed seconds and then
 * drawn on a real canvas. A fake clock decides how far the animation is, while Tk's own timer
 * decides when the next frame runs, so a test advances the clock first and then lets ticks run.
 * Logos load in real time, independent of both, and brand texts stand in until they are there.
 */
#include "overlay/phone_boot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "support/temp_dir.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

// The two stages take 1.3 seconds each. The fade is full after 0.195 seconds, which is 15% of a
// stage, and is back at 0 when the next stage begins. From 2.6 seconds on the frame stays at its
// end values.
TEST(BootFrameTest, Timeline) {
  EXPECT_EQ(boot_frame(0), (BootFrame{0, 0.0, 0.0}));
  EXPECT_NEAR(boot_frame(0.195).fade, 1.0, 1e-9);
  EXPECT_EQ(boot_frame(0.7).fade, 1.0);
  EXPECT_EQ(boot_frame(1.3).stage, 1);
  EXPECT_NEAR(boot_frame(1.3).fade, 0.0, 1e-9);
  EXPECT_EQ(boot_frame(2.6), (BootFrame{1, 0.0, 1.0}));
  EXPECT_EQ(boot_frame(9.0), (BootFrame{1, 0.0, 1.0}));
}

class PhoneBootTest : public testing::TkTest {
 protected:
  void SetUp() override {
    canvas = tk::Canvas::create(interp, ".boot", {"-width", 272, "-height", 560});
    show(canvas);
  }
  // A second call destroys the boot made before it, so a reference from an earlier call must not
  // be used afterwards. The frame callback draws through the optional, as the owner of the canvas
  // would.
  PhoneBoot& make(BootOptions options = {}) {
    options.clock = &clock;
    boot.emplace(interp, canvas, [this] { ++frames; boot->draw(272, 560); },
                 [this] { ++finished; }, std::move(options));
    return *boot;
  }
  // Tk's "after" with only a time blocks for 60 ms; the update then runs the timers that have come
  // due meanwhile.
  void run_ticks(int count) {
    for (int i = 0; i < count; ++i) {
      interp.call({"after", 60});
      interp.update();
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const tk::ItemId id : canvas.find_withtag("phone_boot")) {
      if (canvas.type(id) == "text") out.push_back(canvas.itemcget(id, "-text").to_string());
    }
    return out;
  }

  tk::Canvas canvas{interp, ".boot"};
  core::FakeClock clock;
  std::optional<PhoneBoot> boot;
  int frames = 0;
  int finished = 0;
};

TEST_F(PhoneBootTest, RunsOnceAndFinishesOnce) {
  PhoneBoot& b = make();
  EXPECT_TRUE(b.start());
  EXPECT_FALSE(b.start());
  b.draw(272, 560);
  // No logos: the brand text, then the second one from the middle on.
  auto shown = texts();
  EXPECT_EQ(shown[0], "GARNAVEL");
  EXPECT_EQ(shown.back(), "Starting. \u00b7 v1.5.2");
  save_screen("brand");
  clock.advance(1.4);
  run_ticks(1);
  shown = texts();
  EXPECT_EQ(shown[0], "Tolvreth");
  EXPECT_EQ(shown[2], "Powered by Tolvreth");
  EXPECT_EQ(shown.back(), "Starting.. \u00b7 v1.5.2");  // progress 0.54: 1 + 4 % 3 dots
  save_screen("powered_by");
  // The clock is now at 2.7 seconds, past the end at 2.6. Two ticks run, so a second finish would
  // be counted.
  clock.advance(1.3);
  run_ticks(2);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(b.active());
  EXPECT_TRUE(canvas.find_withtag("phone_boot").empty());
  // Cancel is silent; a closed boot never starts again.
  EXPECT_TRUE(b.start());
  b.cancel();
  run_ticks(2);
  EXPECT_EQ(finished, 1);
  b.close();
  EXPECT_FALSE(b.start());
  PhoneBoot& off = make({.branding_dir = std::nullopt, .enabled = false});
  EXPECT_FALSE(off.start());
}

TEST_F(PhoneBootTest, DrawsTheLogosAndReusesPhotos) {
  test_support::TempDir folder("wendral-boot");
  cv::imwrite((folder / "gvl.png").string(), cv::Mat(900, 600, CV_8UC4, cv::Scalar(40, 130, 250, 255)));
  cv::imwrite((folder / "tolvreth.png").string(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(200, 200, 200)));
  PhoneBoot& b = make({.branding_dir = folder.path()});
  ASSERT_TRUE(b.start());
  // Waits up to about 2 seconds of real time. The fake clock stands still meanwhile, so the
  // animation remains at 0 seconds however long the loading takes.
  for (int i = 0; i < 200 && b.logos() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.draw(272, 560);
  }
  ASSERT_EQ(b.logos(), 2U);
  b.draw(272, 560);
  EXPECT_EQ(canvas.find_withtag("phone_boot").size(), 6U);  // black, logo, 3 texts, track
  EXPECT_EQ(canvas.type(canvas.find_withtag("phone_boot")[1]), "image");
  const std::size_t made = b.photos_made();
  b.draw(272, 560);
  EXPECT_EQ(b.photos_made(), made);  // the same opacity step keeps its photo
  // At 0.1 seconds the fade is about 0.1 / 0.195 = 0.51, another opacity step, which needs one new
  // photo.
  clock.advance(0.1);
  b.draw(272, 560);
  EXPECT_EQ(b.photos_made(), made + 1);
  // At full opacity the logo shows in its own colour (at 0 s it is still black), fitted into
  // the 169-px box with its aspect kept.
  clock.advance(0.4);
  b.draw(272, 560);
  // Tk lists items from the lowest up, so index 0 is the black background and index 1 the logo.
  const tk::ItemId logo = canvas.find_withtag("phone_boot")[1];
  const std::string photo = canvas.itemcget(logo, "-image").to_string();
  EXPECT_EQ(interp.call({"image", "height", photo}).to_int(), 169);
  // 600 x 900 fitted to a height of 169 gives 600 * 169 / 900 = 112.7, rounded to 113.
  EXPECT_EQ(interp.call({"image", "width", photo}).to_int(), 113);
  // Reads the middle pixel. Tk answers in red, green, blue order, the reverse of the 40, 130, 250
  // given to OpenCV.
  EXPECT_EQ(interp.call({photo, "get", 56, 84}).to_string(), "250 130 40");
  save_screen("logos");
  // A small canvas shows only the black screen.
  b.draw(79, 560);
  EXPECT_EQ(canvas.find_withtag("phone_boot").size(), 1U);
}

}  // namespace
}  // namespace wendral::overlay
