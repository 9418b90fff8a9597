/*
 * Checks the card that names the shortcut for using the phone, as PhoneShell lays it out over the
 * map viewport. The card is a canvas of its own, placed in the frame canvas as a tagged item:
 * window() finds that item and card() reads the shapes inside. Text widths come from fake_measure,
 * so expected sizes can be worked out by hand. After a resize, interp.update() has to run before
 * the result is read.
 */
#include <gtest/gtest.h>

#include <optional>

#include "phone/phone_shell.h"
#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

// Half the font's pixel size per character: fits the card's logic without real font metrics.
int fake_measure(const tk::Obj& font, std::string_view text) {
  // Tk gives pixel sizes as negative numbers, hence the sign. "F10" at 22 pixels measures 3 * 22 /
  // 2 = 33.
  const long long pixels = -font.to_list()[1].to_int();
  return static_cast<int>(static_cast<long long>(text.size()) * pixels / 2);
}

class InputHintTest : public testing::TkTest {
 protected:
  InputHintTest() {
    root.set_geometry("300x620");
    shell.emplace(interp, root, PhoneShellOptions{.measure = fake_measure});
    interp.update();
  }
  std::vector<tk::ItemId> window() const {
    return shell->frame_canvas().find_withtag("phone_input_hint");
  }
  // Dereferences without a check, so a hint must have been set first.
  tk::Canvas card() const { return *shell->input_hint_canvas(); }
  std::vector<tk::ItemId> card_items() const { return card().find_withtag("all"); }

  tk::Toplevel root = tk::Toplevel::root(interp);
  std::optional<PhoneShell> shell;
};

TEST_F(InputHintTest, CardIsCentredInTheMapViewport) {
  shell->set_input_hint("F10");
  const std::vector<tk::ItemId> placed = window();
  ASSERT_EQ(placed.size(), 1U);
  const tk::Canvas& frame = shell->frame_canvas();
  EXPECT_EQ(frame.coords(placed[0]), (tk::Coords{150, 319}));
  EXPECT_EQ(frame.itemcget(placed[0], "-width").to_int(), 262);
  EXPECT_EQ(frame.itemcget(placed[0], "-height").to_int(), 112);
  EXPECT_EQ(frame.itemcget(placed[0], "-anchor").to_string(), "center");

  const std::vector<tk::ItemId> items = card_items();
  ASSERT_EQ(items.size(), 5U);  // body, key cap, heading, shortcut, footer
  const tk::Coords cap = card().coords(items[1]);
  // Heights are fractions of the card's 112 pixels: the cap runs from 0.29 to 0.71, the heading
  // sits at 0.14 and the footer at 0.85.
  EXPECT_NEAR(cap[1], 32.48, 1e-9);  // top edge of the cap
  EXPECT_NEAR(cap[11], 79.52, 1e-9);
  EXPECT_NEAR(cap[4] - cap[16], 3 * 11 + 28, 1e-9);  // measured width plus 28
  EXPECT_NEAR(card().coords(items[2])[1], 15.68, 1e-9);
  EXPECT_EQ(card().itemcget(items[2], "-text").to_string(), "PRESS");
  EXPECT_EQ(card().coords(items[3]), (tk::Coords{131, 56}));
  EXPECT_EQ(card().itemcget(items[3], "-text").to_string(), "F10");
  EXPECT_EQ(card().itemcget(items[3], "-font").to_list()[1].to_int(), -22);
  EXPECT_NEAR(card().coords(items[4])[1], 95.2, 1e-9);
  EXPECT_EQ(card().itemcget(items[4], "-text").to_string(), "to use phone");

  shell->set_radio(true, "Song");  // the viewport loses the strip's band
  // The card moves up 16 pixels without another set_input_hint() call.
  EXPECT_EQ(frame.coords(window()[0]), (tk::Coords{150, 303}));
}

TEST_F(InputHintTest, LongShortcutsShrinkToFourteenPixelsThenWrap) {
  // 30 characters need 240 pixels at size 16 but 225 at size 15, which fits the 226 available.
  shell->set_input_hint(std::string(30, 'K'));  // fits at 15 px
  EXPECT_EQ(card().itemcget(card_items()[3], "-font").to_list()[1].to_int(), -15);
  // 40 characters still need 280 pixels at the smallest size, so the text wraps at 226 and the cap
  // stops at 238 wide.
  shell->set_input_hint(std::string(40, 'K'));
  const std::vector<tk::ItemId> items = card_items();
  EXPECT_EQ(card().itemcget(items[3], "-font").to_list()[1].to_int(), -14);
  EXPECT_EQ(card().itemcget(items[3], "-width").to_int(), 226);
  const tk::Coords cap = card().coords(items[1]);
  EXPECT_NEAR(cap[4] - cap[16], 262 - 24, 1e-9);
}

TEST_F(InputHintTest, RepeatedHintsOnlyRaiseAndNoneRemovesTheCard) {
  shell->set_input_hint("F10");
  const std::vector<tk::ItemId> placed = window();
  const std::vector<tk::ItemId> items = card_items();
  shell->set_input_hint("F10");
  // Canvas item ids are not reused, so equal ids show that nothing was deleted and drawn again.
  EXPECT_EQ(window(), placed);
  EXPECT_EQ(card_items(), items);

  const std::string path = card().path();
  shell->set_input_hint(std::nullopt);
  EXPECT_TRUE(window().empty());
  shell->set_input_hint("");
  EXPECT_TRUE(window().empty());
  shell->set_input_hint("Ctrl+Alt+I");
  EXPECT_EQ(card().path(), path);  // the card canvas is reused
  EXPECT_EQ(window().size(), 1U);
}

TEST_F(InputHintTest, LowViewportsAndSmallWindowsShowNoCard) {
  shell->set_input_hint("F10");
  // Viewport heights 90 and 79: window height minus header 29 and footer 21.
  root.set_geometry("300x140");
  interp.update();
  ASSERT_EQ(shell->viewport_size(300, 140).height, 90);
  EXPECT_EQ(card().cget("-height").to_int(), 82);
  root.set_geometry("300x129");
  interp.update();
  EXPECT_TRUE(window().empty());
  // The height is back to 620, so only the width can keep the card away.
  root.set_geometry("179x620");
  interp.update();
  EXPECT_TRUE(window().empty());
}

}  // namespace
}  // namespace wendral::phone
