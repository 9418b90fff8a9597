/*
 * Covers the phone's text scaling: reducing a setting to a valid percentage, computing font sizes,
 * and replacing fonts on live widgets, canvas items and text tags by scaled named copies. `set`
 * resizes the copies that exist, while `apply` or a scheduled pass hands copies out to surfaces or
 * puts the designed fonts back. The tests read the fonts from Tk after each step, so a copy scaled
 * from another copy shows up as a wrong size.
 */
#include "phone/phone_text_size.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "support/tk_environment.h"
#include "tk/fonts.h"

namespace wendral::phone {
namespace {

using core::Json;

// Halves go to the even multiple of 5: 87.5 / 5 = 17.5 becomes 18, so 90, and 92.5 / 5 = 18.5 also
// becomes 18. The bounds apply as well: 127.5 would round to 130 and ends at 125. Booleans do not
// count as numbers, or true would be clamped to 85 instead of giving 100.
TEST(NormalizeTextSizeTest, StepsOfFiveWithinTheBoundsElseNeutral) {
  const struct {
    Json value;
    int want;
  } cases[] = {
      {true, 100},
      {false, 100},
      {nullptr, 100},
      {"big", 100},
      {Json::array({110}), 100},
      {"110", 110},
      {" 1.1e2 ", 110},
      {std::nan(""), 100},
      {INFINITY, 100},
      {std::string(400, '9'), 100},  // beyond the double range
      {0, 85},
      {84, 85},
      {86, 85},
      {88, 90},
      {87.5, 90},
      {92.5, 90},
      {97.5, 100},
      {102.5, 100},
      {107.5, 110},
      {112.5, 110},
      {117.5, 120},
      {122.5, 120},
      {124, 125},
      {127.4, 125},
      {127.5, 125},
      {1000, 125},
      {-50, 85},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_text_size(c.value), c.want) << c.value.dump();
}

class PhoneTextSizeTest : public testing::TkTest {
 protected:
  std::string font_of(const tk::Widget& widget) const { return widget.cget("-font").to_string(); }
  std::string item_font(const tk::Canvas& canvas, tk::ItemId item) const {
    return canvas.itemcget(item, "-font").to_string();
  }
  // `font configure` accepts named fonts and raises an error for a description such as "Helvetica
  // 10", so a call here also proves that the widget holds a scaled copy.
  int size_of(const std::string& font) const {
    return static_cast<int>(interp.call({"font", "configure", font, "-size"}).to_int());
  }
};

TEST_F(PhoneTextSizeTest, SizesScaleFromTheirSourceAndKeepTheirUnit) {
  PhoneTextSize text(interp, 85);
  // In Tk a positive size is in points and a negative one in pixels, so the sign has to survive.
  // Ties go to even (10 * 0.85 = 8.5 gives 8), and the result keeps a magnitude of at least 1,
  // because size 0 would mean Tk's default size.
  const struct { int size, want; } at85[] = {{10, 8}, {9, 8}, {12, 10}, {-12, -10}, {1, 1}, {0, 1}};
  for (const auto& c : at85) EXPECT_EQ(text.scaled_size(c.size), c.want) << c.size;
  text.set(125);
  // 10 * 1.25 = 12.5 gives 12 and 14 * 1.25 = 17.5 gives 18, both the even neighbour.
  const struct { int size, want; } at125[] = {{10, 12}, {14, 18}, {9, 11}, {-12, -15}};
  for (const auto& c : at125) EXPECT_EQ(text.scaled_size(c.size), c.want) << c.size;
  text.set(100);
  EXPECT_EQ(text.scaled_size(-7), -7);
  EXPECT_EQ(text.scaled_size(0), 1);

  // The size is read from the description itself where it has one, including a family name of two
  // words in braces.
  EXPECT_EQ(text.source_size("{DejaVu Sans} 10 bold"), 10);
  EXPECT_EQ(text.source_size("Helvetica -12"), -12);
  interp.call({"font", "create", "phone_test_named", "-family", "Helvetica", "-size", 14});
  EXPECT_EQ(text.source_size("phone_test_named"), 14);
  // Neither a size in the list nor a named font: what Tk resolves for it.
  const std::string options = "-family Helvetica -weight bold";
  const int resolved = static_cast<int>(interp.call({"font", "actual", options, "-size"}).to_int());
  EXPECT_EQ(text.source_size(options), resolved);
  interp.call({"font", "delete", "phone_test_named"});
}

TEST_F(PhoneTextSizeTest, ScalingAndRestoringNeverCompoundsOrCopiesACopy) {
  tk::Widget label = tk::create_widget(interp, tk::WidgetKind::label, ".label",
                                       {"-text", "Bank", "-font", "Helvetica 10"});
  tk::Canvas canvas = tk::Canvas::create(interp, ".canvas");
  const tk::ItemId title =
      canvas.create_item(tk::ItemKind::text, {10, 10}, {"-text", "Map", "-font", "Helvetica 10"});
  // This tag and the two below contain "card" or "marker", in mixed case or inside a longer word.
  // The items share the title's font, yet a pass must leave them at it.
  const tk::ItemId card =
      canvas.create_item(tk::ItemKind::text, {10, 30},
                         {"-text", "card", "-font", "Helvetica 10", "-tags", "status_Card"});
  const tk::ItemId discard = canvas.create_item(
      tk::ItemKind::text, {10, 40}, {"-text", "x", "-font", "Helvetica 10", "-tags", "discard"});
  const tk::ItemId marker = canvas.create_item(
      tk::ItemKind::text, {10, 50}, {"-text", "x", "-font", "Helvetica 10", "-tags", "MapMarker"});
  PhoneTextSize text(interp, 100);
  // The list holds an empty entry and the label twice. The pass has to skip the first, and must
  // not scale the label's copy a second time.
  const PhoneTextSize::Surfaces surfaces{label, canvas, std::nullopt, label};

  text.set(110);
  text.apply(surfaces);
  const std::string copy = font_of(label);
  EXPECT_NE(copy, "Helvetica 10");
  EXPECT_EQ(item_font(canvas, title), copy);  // one copy per description
  EXPECT_EQ(size_of(copy), 11);
  for (const tk::ItemId skipped : {card, discard, marker}) {
    EXPECT_EQ(item_font(canvas, skipped), "Helvetica 10");
  }
  EXPECT_EQ(text.copies(), 1U);

  // 120 % is taken from the designed 10, giving 12; taken from the copy's 11 it would give 13.
  text.set(120);  // resized in place: a pass changes nothing
  EXPECT_EQ(size_of(copy), 12);
  text.apply(surfaces);
  EXPECT_EQ(font_of(label), copy);
  EXPECT_EQ(text.copies(), 1U);

  // The copy is already back at 10, so the text looks right at once, but the widgets still name
  // the copy. `restore_pending` stays true until a pass has put the descriptions back.
  text.set(100);
  EXPECT_TRUE(text.restore_pending());
  EXPECT_EQ(size_of(copy), 10);
  text.apply(surfaces);
  EXPECT_FALSE(text.restore_pending());
  EXPECT_EQ(font_of(label), "Helvetica 10");
  EXPECT_EQ(item_font(canvas, title), "Helvetica 10");
}

// A larger text size never cuts a word in two: a wrapping label (or button) whose longest word
// would pass its line at the scaled size takes the largest smaller size at which it fits, down
// to its designed size; one whose words fit, and one that does not wrap, take the scaled copy.
// At the neutral size every one is back on its description.
TEST_F(PhoneTextSizeTest, AWrappingLabelTakesTheLargestSizeAtWhichNoWordIsCut) {
  const std::string designed = "Helvetica -20 bold";
  // The line holds the longest word at the designed 20 px with 2 px to spare, so the designed size
  // fits whatever the installed font.
  const int line = tk::font_measure(interp, designed, "Transaction") + 2;
  const auto make = [&](const char* path, const char* text, int wrap) {
    return tk::create_widget(interp, tk::WidgetKind::label, path,
                             {"-text", text, "-font", designed, "-wraplength", wrap});
  };
  const tk::Widget title = make(".title", "Transaction history", line);
  const tk::Widget fits = make(".fits", "A B", line);
  // A wrap length of 0 turns wrapping off in Tk, so there is no line that the word could pass.
  const tk::Widget unwrapped = make(".unwrapped", "Transaction", 0);
  PhoneTextSize text(interp, 125);
  text.apply({title, fits, unwrapped});
  EXPECT_EQ(size_of(font_of(fits)), -25);
  EXPECT_EQ(size_of(font_of(unwrapped)), -25);
  const std::string chosen = font_of(title);
  // If no larger size fits, the label keeps its description, which `size_of` cannot read; the
  // designed size is filled in for that case.
  const int size = chosen == designed ? -20 : size_of(chosen);
  EXPECT_LE(tk::font_measure(interp, chosen, "Transaction"), line + GLYPH_SPACING);
  // Pixel sizes are negative, so the comparisons look reversed: at least the designed 20 px and
  // below the full 25 px. For the same reason `size - 1` further down is one pixel larger.
  ASSERT_LE(size, -20);
  ASSERT_GE(size, -24);
  // The next larger size would cut it.
  interp.call({"font", "create", "phone_test_larger", "-family", "Helvetica", "-size", size - 1,
               "-weight", "bold"});
  EXPECT_GT(tk::font_measure(interp, "phone_test_larger", "Transaction"), line + GLYPH_SPACING);
  interp.call({"font", "delete", "phone_test_larger"});

  text.apply({title, fits, unwrapped});  // a second pass keeps what the first chose
  EXPECT_EQ(font_of(title), chosen);
  text.set(100);
  text.apply({title, fits, unwrapped});
  for (const tk::Widget& label : {title, fits, unwrapped}) EXPECT_EQ(font_of(label), designed);
}

TEST_F(PhoneTextSizeTest, TextTagsAreScaledAndGoneWidgetsSkipped) {
  tk::Widget text_widget =
      tk::create_widget(interp, tk::WidgetKind::text, ".notes", {"-font", "Helvetica 9"});
  text_widget.call({"tag", "configure", "bold", "-font", "Helvetica 9 bold"});
  // A tag without a font takes the widget's font. It must stay empty, since a copy set here would
  // override that font.
  text_widget.call({"tag", "configure", "plain", "-foreground", "red"});
  tk::Widget gone = tk::create_widget(interp, tk::WidgetKind::frame, ".gone");
  tk::create_widget(interp, tk::WidgetKind::label, ".gone.child", {"-font", "Helvetica 9"});
  // The handle outlives its widget. Asking Tk about the destroyed path would raise an error, so
  // the pass has to leave it out.
  gone.destroy();
  PhoneTextSize text(interp, 125);
  text.apply({text_widget, gone});
  EXPECT_EQ(size_of(font_of(text_widget)), 11);
  EXPECT_EQ(size_of(text_widget.call({"tag", "cget", "bold", "-font"}).to_string()), 11);
  EXPECT_EQ(text_widget.call({"tag", "cget", "plain", "-font"}).to_string(), "");
}

TEST_F(PhoneTextSizeTest, SchedulingCoalescesAndStaysIdleAtTheNeutralSize) {
  tk::Widget label =
      tk::create_widget(interp, tk::WidgetKind::label, ".label", {"-font", "Helvetica 10"});
  PhoneTextSize text(interp, 100);
  int asked = 0;
  // The surfaces are collected by the callback when the pass runs, not when it is scheduled, so
  // `asked` counts passes.
  const auto surfaces = [&] {
    ++asked;
    return PhoneTextSize::Surfaces{label};
  };
  text.schedule(surfaces);
  interp.update();
  EXPECT_EQ(asked, 0);  // 100 % without a restore: no pass at all
  text.set(110);
  // Five requests before the event loop runs end in a single pass.
  for (int i = 0; i < 5; ++i) text.schedule(surfaces);
  interp.update();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(size_of(font_of(label)), 11);
}

}  // namespace
}  // namespace wendral::phone
