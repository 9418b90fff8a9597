/*
 * Font families asked for by their Windows names are resolved to installed ones, and the result
 * must show up alike in font values, in named fonts and in text items. The last test checks that a
 * font stays allocated between redraws.
 */
#include "tk/fonts.h"

#include <gtest/gtest.h>

#include <tk.h>

#include <algorithm>

#include "core/unicode_text.h"
#include "tk/widgets.h"
#include "support/tk_environment.h"

namespace wendral::tk {
namespace {

class FontsTest : public testing::TkTest {
 protected:
  // Both names are case-folded, because Tk may list a family in a different case from the one
  // asked for.
  bool installed(const std::string& family) {
    const std::vector<std::string> families = font_families(interp);
    return std::any_of(families.begin(), families.end(), [&](const std::string& known) {
      return core::case_fold(known) == core::case_fold(family);
    });
  }
};

TEST_F(FontsTest, WindowsFamiliesResolveToInstalledOnes) {
  for (const char* family : {"Segoe UI", "Consolas", "Georgia", "segoe ui"}) {
    EXPECT_TRUE(installed(resolve_font_family(interp, family))) << family;
  }
  // Anything else goes to Tk as it is.
  EXPECT_EQ(resolve_font_family(interp, "No Such Family 7"), "No Such Family 7");
  EXPECT_EQ(resolve_font_family(interp, ""), "");
}

TEST_F(FontsTest, FontValuesAndNamedFontsCarryTheResolvedFamily) {
  const std::string sans = resolve_font_family(interp, "Segoe UI");
  // Tk reads a negative size as pixels and a positive one as points, so the sign must survive. The
  // style word is added only when it is set.
  EXPECT_EQ(font_value(interp, {.family = "Segoe UI", .size = -11}).to_string_list(),
            (std::vector<std::string>{sans, "-11"}));
  EXPECT_EQ(font_value(interp, {.family = "Segoe UI", .size = 10, .bold = true}).to_string_list(),
            (std::vector<std::string>{sans, "10", "bold"}));

  font_create(interp, "fonts_test_mono", {"-size", 9, "-family", "Consolas"});
  EXPECT_TRUE(
      installed(interp.call({"font", "configure", "fonts_test_mono", "-family"}).to_string()));
  // Changing the family later has to resolve it just as creation does.
  font_configure(interp, "fonts_test_mono", {"-family", "Georgia"});
  EXPECT_EQ(interp.call({"font", "configure", "fonts_test_mono", "-family"}).to_string(),
            resolve_font_family(interp, "Georgia"));
  interp.call({"font", "delete", "fonts_test_mono"});
}

// Redrawn text deletes its items and creates them anew; the font must survive its last item, or
// every redraw resolves it through fontconfig again.
TEST_F(FontsTest, FontValuesOutliveTheirLastItem) {
  const Obj description = font_value(interp, {.family = "Segoe UI", .size = -13, .bold = true});
  const Canvas canvas = Canvas::create(interp, ".fonts_test_canvas");
  for (int redraw = 0; redraw < 2; ++redraw) {
    canvas.call({"create", "text", 10, 10, "-text", "7", "-font", description, "-tags", "badge"});
    canvas.call({"delete", "badge"});
  }
  // A new object has no font cached in it, so the lookup goes by text. Tk_GetFontFromObj finds
  // only fonts that are already allocated and never creates one.
  const Obj same_text = Obj::from_string(description.to_string());
  EXPECT_NE(Tk_GetFontFromObj(Tk_MainWindow(interp.raw()), same_text.get()), nullptr);
}

}  // namespace
}  // namespace wendral::tk
