#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/screen_files.h"
#include "support/tk_environment.h"
#include "tk/widgets.h"

namespace wendral::tk {
namespace {

class ScreensTest : public testing::TkTest {
 protected:
  // A 60 x 40 canvas of `background` alone in the window ".shown", borderless: a framed window
  // on Windows is never narrower than its title bar.
  Canvas shown_canvas(const char* background) {
    Toplevel::create(interp, ".shown").set_override_redirect(true);
    const Canvas canvas = Canvas::create(
        interp, ".shown.canvas",
        {"-width", 60, "-height", 40, "-background", background, "-highlightthickness", 0});
    pack(canvas);
    return canvas;
  }
};

TEST_F(ScreensTest, AShownWindowIsSavedAsSeenAndAWithdrawnOneSavesNothing) {
  const Canvas canvas = shown_canvas("#ff8000");
  canvas.create_item(ItemKind::rectangle, {0, 0, 30, 40}, {"-fill", "#0040ff", "-width", 0});
  interp.update();

  const std::filesystem::path shown =
      test_support::screens_dir() /
      "ScreensTest.AShownWindowIsSavedAsSeenAndAWithdrawnOneSavesNothing.shown.png";
  save_screen("shown");
  ASSERT_TRUE(std::filesystem::exists(shown));
  const Obj image = interp.call({"image", "create", "photo", "-file", shown.string()});
  EXPECT_EQ(interp.call({"image", "width", image}).to_int(), 60);
  EXPECT_EQ(interp.call({"image", "height", image}).to_int(), 40);
  EXPECT_EQ(interp.call({image, "get", 10, 20}).to_string(), "0 64 255");
  EXPECT_EQ(interp.call({image, "get", 50, 20}).to_string(), "255 128 0");
  interp.call({"image", "delete", image});

  Toplevel(interp, ".shown").withdraw();
  interp.update();
  const std::filesystem::path withdrawn =
      test_support::screens_dir() /
      "ScreensTest.AShownWindowIsSavedAsSeenAndAWithdrawnOneSavesNothing.withdrawn.png";
  save_screen("withdrawn");
  EXPECT_FALSE(std::filesystem::exists(withdrawn));
}

// The screen a test ends with is kept only when it shows something: by then the test's page has
// often gone with the objects of its body, leaving one colour. A screen the test asks for is kept.
TEST_F(ScreensTest, TheLastScreenIsKeptOnlyWhenItIsMoreThanOneColour) {
  const Canvas canvas = shown_canvas("#101317");
  interp.update();
  const std::filesystem::path folder = test_support::screens_dir();
  const std::filesystem::path last =
      folder / "ScreensTest.TheLastScreenIsKeptOnlyWhenItIsMoreThanOneColour.png";
  std::filesystem::create_directories(folder);
  std::ofstream(last) << "an earlier run's";

  save_last_screen();
  EXPECT_FALSE(std::filesystem::exists(last)) << "one colour, and the earlier file is gone";
  const std::filesystem::path asked =
      folder / "ScreensTest.TheLastScreenIsKeptOnlyWhenItIsMoreThanOneColour.asked.png";
  save_screen("asked");
  EXPECT_TRUE(std::filesystem::exists(asked));
  std::filesystem::remove(asked);  // nothing to look at

  canvas.create_item(ItemKind::text, {30, 20}, {"-text", "x", "-fill", "#f4eee2"});
  save_last_screen();
  EXPECT_TRUE(std::filesystem::exists(last));
}

// A window shown again just now is drawn before its picture is taken, though the test ran no full
// update: the server lost what it showed, and a label draws itself again only when told so.
TEST_F(ScreensTest, AWindowShownAgainJustNowIsSavedDrawn) {
#if defined(_WIN32)
  // Windows has no round trip to wait on: the paint of a window shown again just now comes a
  // moment later (under wine once the X server has mapped it), and a picture taken at once may
  // not show it yet. A test that saves such a window there runs a full update first.
  GTEST_SKIP() << "exposures are awaited through the X server's round trip";
#endif
  const Obj block = interp.call({"image", "create", "photo", "-width", 20, "-height", 20});
  interp.call({block, "put", "#0040ff", "-to", 0, 0, 20, 20});
  const Toplevel window = Toplevel::create(interp, ".shown", {"-background", "#ff8000"});
  window.set_override_redirect(true);
  interp.call({"label", ".shown.label", "-image", block, "-borderwidth", 0,
               "-highlightthickness", 0});
  interp.call({"pack", ".shown.label", "-padx", 10, "-pady", 10});
  interp.update();
  window.withdraw();
  interp.update();
  interp.call({"wm", "deiconify", ".shown"});
  interp.update_idletasks();

  save_screen("shown_again");
  const std::filesystem::path shown_again =
      test_support::screens_dir() / "ScreensTest.AWindowShownAgainJustNowIsSavedDrawn.shown_again.png";
  ASSERT_TRUE(std::filesystem::exists(shown_again));
  const Obj image = interp.call({"image", "create", "photo", "-file", shown_again.string()});
  const auto width = interp.call({"image", "width", image}).to_int();
  const auto height = interp.call({"image", "height", image}).to_int();
  EXPECT_EQ(interp.call({image, "get", width / 2, height / 2}).to_string(), "0 64 255");
  EXPECT_EQ(interp.call({image, "get", 2, 2}).to_string(), "255 128 0");
  interp.call({"image", "delete", image, block});
}

}  // namespace
}  // namespace wendral::tk
