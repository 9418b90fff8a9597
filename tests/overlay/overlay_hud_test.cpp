/*
 * Tests the overlay HUD in two layers: the pure text helpers, measured with a made-up fixed-width
 * font, and the HUD itself, drawn on a real Tk canvas. The canvas tests fill a set of values,
 * draw, then read back the tagged items and the repaint counter, so they see both what was painted
 * and whether painting happened at all. Draws on one HUD depend on each other: repeating the same
 * shown values paints nothing, so the expected counts hold only in the written order.
 */
#include "overlay/overlay_hud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/unicode_text.h"
#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

// Ten pixels per character, whatever the character.
double fixed(std::string_view text) { return 10.0 * core::code_point_length(text); }

// Returns the primary tips first and the quit tip second. A binding wins only when it is present
// and a string; a number or null falls back like a missing key, so an empty object gives F6, F7,
// the fold argument and Ctrl+Alt+Q.
std::pair<std::string, std::string> test_tips(const core::Json& bindings, std::string_view fold,
                                              bool unfolded) {
  const auto get = [&](const char* action, std::string_view fallback) {
    const auto it = bindings.find(action);
    return it != bindings.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  return {get("gps", "F6") + ": GPS \u00b7 " + get("settings", "F7") + ": settings \u00b7 " +
              get("fold", fold) + ": " + (unfolded ? "fold" : "unfold"),
          get("quit", "Ctrl+Alt+Q") + ": quit"};
}

// The ellipsis counts towards the width. At 35 two letters and the ellipsis take 30 and fit, while
// three letters and the ellipsis would take 40. Blanks are compacted before the text is measured,
// or the fourth case would not fit in 60.
TEST(TextFittingTest, EllipsizeCases) {
  const struct {
    std::string text;
    double width;
    std::string expected;
  } cases[] = {
      {"abc", 0, ""},
      {"abc", -5, ""},
      {"", 30, ""},
      {"  abc \n de ", 60, "abc de"},  // exact fit, compacted
      {"abcdef", 9, ""},               // not even the ellipsis fits
      {"abcdef", 10, "\u2026"},        // the ellipsis alone
      {"ab cdef", 40, "ab\u2026"},     // no blank before the ellipsis
      {"abcdef", 35, "ab\u2026"},
      {"\u00e9t\u00e9 chaud", 30, "\u00e9t\u2026"},  // cut in characters, not bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ellipsize(c.text, c.width, fixed), c.expected) << c.text << " @" << c.width;
  }
}

// The last allowed line takes all the remaining text and is then cut. With width 50 and limit 2,
// "aa bb cc dd ee" leaves "cc dd ee", 80 pixels, for the second line, which is shortened to "cc d"
// and the ellipsis. A limit of zero or less gives no lines, and so does blank text.
TEST(TextFittingTest, WrappedLinesCases) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string text;
    double width;
    int limit;
    Lines expected;
  } cases[] = {
      {"aa bb", 50, 0, {}},
      {"aa bb", 50, -1, {}},
      {"  \t ", 50, 2, {}},
      {"aa bb cc", 50, 1, {"aa b\u2026"}},
      {"aa bb", 50, 2, {"aa bb"}},
      {"aa bb cc dd ee", 50, 2, {"aa bb", "cc d\u2026"}},
      {"aa bb cc dd", 50, 2, {"aa bb", "cc dd"}},
      {"abcdefghij kl mn", 50, 2, {"abcd\u2026", "kl mn"}},  // a lone long word
      {"aa bb cc dd ee ff", 50, 3, {"aa bb", "cc dd", "ee ff"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wrapped_lines(c.text, c.width, fixed, c.limit), c.expected) << c.text;
  }
}

// Disconnected, the label comes from the wording of the text, whatever its case and spacing.
// Connected, it comes from the age alone, so the text "error" changes nothing; a missing age
// counts as LIVE, and STALE starts at exactly 10 seconds.
TEST(TextFittingTest, ConnectionStatusAndAge) {
  EXPECT_EQ(connection_status(false, std::nullopt, "Connecting\u2026"),
            (ConnectionLabel{"CONNECTING", SECONDARY}));
  EXPECT_EQ(connection_status(false, std::nullopt, "Offline preview"),
            (ConnectionLabel{"OFFLINE", WARNING}));
  EXPECT_EQ(connection_status(false, 1.0, "Stream  COULD   NOT start"),
            (ConnectionLabel{"OFFLINE", WARNING}));
  EXPECT_EQ(connection_status(true, 9.9), (ConnectionLabel{"LIVE", ACCENT}));
  EXPECT_EQ(connection_status(true, 10.0), (ConnectionLabel{"STALE", WARNING}));
  EXPECT_EQ(connection_status(true, std::nullopt, "error"), (ConnectionLabel{"LIVE", ACCENT}));

  // Ages are rounded to tenths, and a negative one is raised to 0. Numeric strings are accepted
  // with blanks around them; other words, arrays, null and infinity give no age rather than 0,
  // which would look fresh.
  EXPECT_EQ(normalized_age(core::Json(-3)), 0.0);
  EXPECT_EQ(normalized_age(core::Json(" 12.34 ")), 12.3);
  EXPECT_EQ(normalized_age(core::Json(0.25)), 0.2);  // the exact half goes to the even tenth
  EXPECT_EQ(normalized_age(core::Json("soon")), std::nullopt);
  EXPECT_EQ(normalized_age(core::Json("inf")), std::nullopt);
  EXPECT_EQ(normalized_age(core::Json::array({1})), std::nullopt);
  EXPECT_EQ(normalized_age(core::Json()), std::nullopt);
  EXPECT_EQ(normalized_age(std::numeric_limits<double>::infinity()), std::nullopt);
}

// The width picks the longest form that fits. The folded primary text has 35 characters, 350
// pixels, so at 300 it gives way to the 25-character short form, and at 120 the 12 characters of
// the bare keys fit exactly.
TEST(TextFittingTest, NotchFallsBackToShorterForms) {
  const core::Json none = core::Json::object();
  // Wide enough for everything on one line.
  EXPECT_EQ(notch_lines(none, "F8", false, test_tips, 1000, fixed),
            std::vector<std::string>{"F6: GPS \u00b7 F7: settings \u00b7 F8: unfold \u00b7 F10: "
                                     "clicks \u00b7 Ctrl+Alt+Q: quit"});
  // The shortened primary, then the keys alone, then the fold shortcut alone.
  EXPECT_EQ(notch_lines(none, "F8", false, test_tips, 300, fixed)[0],
            "F6 \u00b7 F7: set \u00b7 F8: unfold");
  EXPECT_EQ(notch_lines(none, "F8", false, test_tips, 120, fixed)[0], "F6 \u00b7 F7 \u00b7 F8");
  // The bare keys need 120, so at 40 only the fold key is left. The quit text stays whole on its
  // own line, although it measures 160.
  const auto tiny = notch_lines(none, "F8", false, test_tips, 40, fixed);
  EXPECT_EQ(tiny, (std::vector<std::string>{"F8", "Ctrl+Alt+Q: quit"}));
  // Unfolded: the wheel hint when it fits, never the clicks hint.
  const auto open = notch_lines(none, "F8", true, test_tips, 450, fixed);
  // The wheel line has 42 characters, 420 pixels, and fits in 450; at 200 there is room only for
  // the quit text with its 160.
  EXPECT_EQ(open.back(), "Wheel: zoom \u00b7 Drag: pan \u00b7 Ctrl+Alt+Q: quit");
  const auto narrow = notch_lines(none, "F8", true, test_tips, 200, fixed);
  EXPECT_EQ(narrow.back(), "Ctrl+Alt+Q: quit");
  // A rebound interact shortcut names itself.
  const auto bound =
      notch_lines(core::Json{{"interact", "F11"}}, "F8", false, test_tips, 320, fixed);
  // At 320 the 350-pixel primary text cannot share a line with this one, which has 30 characters
  // and takes 300. Without an interact binding the hint names F10, as in the first case.
  EXPECT_EQ(bound.back(), "F11: clicks \u00b7 Ctrl+Alt+Q: quit");
}

// The width and height in the values set the layout, not the canvas, so tests can draw for smaller
// screens without resizing the widget.
class OverlayHudTest : public testing::TkTest {
 protected:
  void SetUp() override {
    canvas = tk::Canvas::create(interp, ".hud", {"-width", 300, "-height", 600});
    show(canvas);
  }
  // A 1-pixel font stands in for the phone's text size so every text fits its card.
  OverlayHUD& make(HudCallbacks callbacks = {}) {
    TextScale scale;
    // Both callbacks read percent when they are called, so a test can change the text size between
    // draws. Negative Tk sizes are pixels, and the integer division gives -2 at 100 and at 125
    // alike, so a repaint after that change rests on the percentage and not on a different font.
    scale.font = [this](const tk::Obj&) {
      return tk::font_value(interp, {.family = "Segoe UI", .size = -percent / 50});
    };
    scale.percent = [this] { return percent; };
    // Emplacing destroys the previous HUD, so a reference from an earlier call is dead after this
    // one and the repaint count starts again.
    hud.emplace(interp, canvas, std::move(callbacks), test_tips, std::move(scale));
    return *hud;
  }
  HudValues base(double width = 300, double height = 600) const {
    HudValues values;
    values.width = width;
    values.height = height;
    values.connected = true;
    values.connection_text = "Connected to live player stream";
    values.sector = "B2";
    values.keypad = 7;
    return values;
  }
  // Tk lists tagged items in stacking order, lowest first. For one card's tag this gives its rows
  // in the order they were drawn, which is why tests can compare whole vectors.
  std::vector<std::string> texts(const char* tag = "hud") const {
    std::vector<std::string> out;
    for (const tk::ItemId id : canvas.find_withtag(tag)) {
      if (canvas.type(id) == "text") out.push_back(canvas.itemcget(id, "-text").to_string());
    }
    return out;
  }
  // Matches a whole text item exactly, so a text shortened with an ellipsis does not count.
  bool has_text(const std::string& text) const {
    for (const std::string& t : texts()) {
      if (t == text) return true;
    }
    return false;
  }

  tk::Canvas canvas{interp, ".hud"};
  int percent = 100;
  // Declared last so that it is destroyed first, while the canvas and the percentage its callbacks
  // read still exist.
  std::optional<OverlayHUD> hud;
};

// Item ids stand for painting here. Tk does not reuse an id within a canvas, so an equal list
// means the items were left alone, and a different one means they were created anew.
TEST_F(OverlayHudTest, UnchangedDrawCreatesNothingAndInvalidateRepaints) {
  OverlayHUD& h = make();
  HudValues values = base();
  h.draw(values);
  const auto items = canvas.find_withtag("hud");
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(has_text("B2"));
  EXPECT_TRUE(has_text("KP7"));
  // A newly created item lands on top of the HUD. The next draw has to restore the stacking order
  // without painting, so the ids and the count must stay as they were.
  canvas.create_item(tk::ItemKind::rectangle, {0, 0, 10, 10}, {"-tags", "map"});
  h.draw(values);
  EXPECT_EQ(canvas.find_withtag("hud"), items);
  EXPECT_EQ(h.repaints(), 1);
  // The HUD is raised above the map drawn after it.
  EXPECT_EQ(canvas.find_withtag("all").back(), items.back());
  h.invalidate();
  h.draw(values);
  EXPECT_EQ(h.repaints(), 2);
  EXPECT_NE(canvas.find_withtag("hud"), items);
  // Only the key changes: pinned, the text size.
  values.pinned = false;
  h.draw(values);
  EXPECT_EQ(h.repaints(), 3);
  // The values are the same as in the draw before; only the percentage from the callback differs.
  // Comparing values alone would leave the old text size on the screen.
  percent = 125;
  h.draw(values);
  EXPECT_EQ(h.repaints(), 4);
}

TEST_F(OverlayHudTest, AgeRepaintsOnlyWhenItsLabelChanges) {
  // The age moves on every tick; what it shows (LIVE, STALE at 10 s) changes far less often.
  OverlayHUD& h = make();
  HudValues values = base();
  struct Step {
    std::optional<double> age;
    bool connected;
    int repaints;
  };
  // The counts are running totals. LIVE holds up to 9.9, 10.0 turns it to STALE as repaint 2, the
  // missing age brings LIVE back as 3, and the lost connection makes 4. The last step adds
  // nothing, because the age does not matter while disconnected.
  const Step steps[] = {{1.0, true, 1},  {1.04, true, 1}, {5.5, true, 1},          {9.9, true, 1},
                        {10.0, true, 2}, {42.0, true, 2}, {std::nullopt, true, 3}, {3.0, true, 3},
                        {3.0, false, 4}, {30.0, false, 4}};
  for (const Step& step : steps) {
    values.snapshot_age = step.age;
    values.connected = step.connected;
    h.draw(values);
    EXPECT_EQ(h.repaints(), step.repaints)
        << "age " << step.age.value_or(-1) << " connected " << step.connected;
  }
  // An unchanged tick leaves the drawn items alone.
  const auto items = canvas.find_withtag("hud");
  EXPECT_TRUE(h.shows(values));
  h.draw(values);
  EXPECT_EQ(canvas.find_withtag("hud"), items);
  values.connected = true;
  // The age is still 30.0 from the last step, so reconnecting would change the label to STALE.
  EXPECT_FALSE(h.shows(values));
  h.invalidate();
  EXPECT_FALSE(h.shows(base()));
}

TEST_F(OverlayHudTest, AnyShownValueChangedAfterAnAgeOnlyRefreshRepaints) {
  // The refreshes in between see the same values with the age moved on; the first value that
  // changes after them must still reach the cards.
  const std::pair<const char*, std::function<void(HudValues&)>> changes[] = {
      {"sector", [](HudValues& v) { v.sector = "C3"; }},
      {"keypad", [](HudValues& v) { v.keypad = 4; }},
      {"connection text", [](HudValues& v) { v.connection_text = "Connected to relay"; }},
      {"notice", [](HudValues& v) { v.notice = "Map placement saved"; }},
      {"destination", [](HudValues& v) { v.gps_destination = "Harbour"; }},
      {"gps message", [](HudValues& v) { v.gps_message = "Turn left"; }},
      {"hotkeys",
       [](HudValues& v) {
         v.hotkeys = core::Json{{"interact", "F11"}};
       }},
      {"fold hotkey", [](HudValues& v) { v.fold_hotkey = "F9"; }},
      {"width", [](HudValues& v) { v.width = 280; }},
      {"heading up", [](HudValues& v) { v.player_up = true; }},
      {"key tips", [](HudValues& v) { v.show_key_tips = false; }},
  };
  for (const auto& [name, change] : changes) {
    // A new HUD for each change keeps the counts at 1 and 2, independent of the changes tried
    // before.
    OverlayHUD& h = make();
    HudValues values = base();
    values.snapshot_age = 1.0;
    h.draw(values);
    // Both ages differ from 1.0 even after rounding to tenths, yet the label stays LIVE. These
    // refreshes therefore skip painting because the label is the same, not because the age is.
    for (const double age : {1.3, 2.6}) {
      values.snapshot_age = age;
      EXPECT_TRUE(h.shows(values)) << name;
      h.draw(values);
    }
    ASSERT_EQ(h.repaints(), 1) << name;
    change(values);
    EXPECT_FALSE(h.shows(values)) << name;
    h.draw(values);
    EXPECT_EQ(h.repaints(), 2) << name;
    EXPECT_TRUE(h.shows(values)) << name;
  }
}

// The font keeps its name while its size changes, so text widths remembered by name alone would be
// out of date. Growing from 4 to 40 pixels must shorten the text, and shrinking back must restore
// it.
TEST_F(OverlayHudTest, TextsFitTheScaledFontAfterItIsResizedInPlace) {
  // As the phone's text size does it: one named copy of the font, resized when the size changes.
  tk::font_create(interp, "hud_scaled_copy", {"-family", "Segoe UI", "-size", -4});
  TextScale scale;
  scale.font = [](const tk::Obj&) { return tk::Obj::from_string("hud_scaled_copy"); };
  scale.percent = [this] { return percent; };
  hud.emplace(interp, canvas, HudCallbacks{}, test_tips, std::move(scale));
  // Moves the font size and the percentage together: the font name returned to the HUD stays the
  // same, so the percentage is what makes it paint again.
  const auto navigate_at = [&](int pixels, int text_size) {
    tk::font_configure(interp, "hud_scaled_copy", {"-size", -pixels});
    percent = text_size;
    hud->draw(base());
    return texts("navigate");
  };
  EXPECT_EQ(navigate_at(4, 100), std::vector<std::string>{"Navigate to"});
  const std::vector<std::string> large = navigate_at(40, 400);
  ASSERT_EQ(large.size(), 1u);
  EXPECT_NE(large[0], "Navigate to") << "fitted to the larger font";
  EXPECT_EQ(navigate_at(4, 100), std::vector<std::string>{"Navigate to"});
  // The HUD lets go of the font before it is deleted. A named font otherwise stays in the
  // interpreter, where creating the same name again would fail.
  hud.reset();
  interp.call({"font", "delete", "hud_scaled_copy"});
}

TEST_F(OverlayHudTest, SizesAndWidthThresholds) {
  OverlayHUD& h = make();
  h.draw(base(31, 400));
  EXPECT_TRUE(canvas.find_withtag("hud").empty());
  // An empty result is remembered like any other: the second draw at this size leaves the count at
  // 1.
  h.draw(base(31, 400));
  EXPECT_EQ(h.repaints(), 1);
  // Margin 4 below 200 in either direction, 8 from 200 on.
  h.draw(base(200, 199));
  EXPECT_EQ(canvas.coords(canvas.find_withtag("hud").front())[1], 4);
  h.draw(base(200, 200));
  EXPECT_EQ(canvas.coords(canvas.find_withtag("hud").front())[1], 8);
  // right_width 104 at available 180 (width 188, margin 4); 105 at 181.
  h.draw(base(188, 400));
  // 188 less two margins of 4 leaves 180. The longer wording needs a right width of 105, so one
  // more pixel of screen width switches it.
  EXPECT_EQ(texts("navigate"), std::vector<std::string>{"Navigate"});
  h.draw(base(189, 400));
  EXPECT_EQ(texts("navigate"), std::vector<std::string>{"Navigate to"});
  HudValues blank = base();
  blank.sector.reset();
  blank.keypad.reset();
  h.draw(blank);
  EXPECT_TRUE(has_text("-"));
  EXPECT_TRUE(has_text("Sector"));
}

TEST_F(OverlayHudTest, SteeringRows) {
  OverlayHUD& h = make();
  // A status shows the card even when steering is not available, and gives its title the accent
  // colour; without one, availability decides and the kind picks the wording. Of several ALT parts
  // the last is shown, 250 and not 100, and with none the second row names the keys that cancel.
  const struct {
    bool available;
    std::string kind;
    std::string status;
    std::vector<std::string> expected;
    std::string title_colour;
  } cases[] = {
      {false, "boat", "", {}, ""},
      {true, "boat", "", {"Steer boat", "A/D only"}, std::string(SECONDARY)},
      {true, "plane", "", {"Flight assist", "Heading + ALT"}, std::string(SECONDARY)},
      {false, "boat", "Steering ON", {"Steering ON", "A/D cancels"}, std::string(ACCENT)},
      {true,
       "plane",
       "Flight ON \u00b7 ALT 100 m \u00b7 ALT 250 m",
       {"Flight ON", "ALT 250 m"},
       std::string(ACCENT)},
      {true, "plane", "Flight ON", {"Flight ON", "Flight keys cancel"}, std::string(ACCENT)},
      {true, "boat", "Return within 5 s", {"Armed", "Return to SCUM"}, std::string(ACCENT)},
  };
  for (const auto& c : cases) {
    HudValues values = base();
    values.steering_available = c.available;
    values.steering_kind = c.kind;
    values.steering_status = c.status;
    h.draw(values);
    EXPECT_EQ(texts("boat_steering"), c.expected) << c.status;
    // A card that is not drawn has no title to check. For the others only the title's colour is
    // compared.
    if (!c.expected.empty()) {
      for (const tk::ItemId id : canvas.find_withtag("boat_steering")) {
        if (canvas.type(id) == "text" &&
            canvas.itemcget(id, "-text").to_string() == c.expected[0]) {
          EXPECT_EQ(canvas.itemcget(id, "-fill").to_string(), c.title_colour);
        }
      }
    }
  }
}

TEST_F(OverlayHudTest, NoticeModes) {
  OverlayHUD& h = make();
  // The notice card: its polygon is the one drawn right before its title text.
  const auto card_height = [this](const std::string& title) -> double {
    const auto items = canvas.find_withtag("hud");
    for (std::size_t i = 1; i < items.size(); ++i) {
      if (canvas.type(items[i]) == "text" &&
          canvas.itemcget(items[i], "-text").to_string() == title) {
        const auto c = canvas.coords(items[i - 1]);
        return c[15] - c[1];  // (x1+r, y2) minus (x1+r, y1)
      }
    }
    return -1;
  };
  HudValues connected = base();
  connected.gps_message = "Turn left";
  h.draw(connected);
  EXPECT_EQ(card_height("Turn left"), -1);  // nothing to show without a destination

  HudValues guided = base(300, 260);
  guided.gps_destination = "Harbour";
  // The long word is cut on a line of its own and the y goes to the next, so the message fills two
  // lines if it may. The heights fit 30 for the title and 15 for each line: 60 at height 260, and
  // 45 at 259, where one line is allowed.
  guided.gps_message = std::string(2000, 'x') + " y";
  h.draw(guided);
  EXPECT_EQ(card_height("Harbour"), 60);
  guided.height = 259;
  h.draw(guided);
  EXPECT_EQ(card_height("Harbour"), 45);

  HudValues notice = base();
  notice.notice = "Shortcut saved";
  h.draw(notice);
  EXPECT_EQ(card_height("Shortcut saved"), 30);

  HudValues lost = base();
  lost.connected = false;
  lost.connection_text = "Connecting\u2026";
  h.draw(lost);
  EXPECT_EQ(card_height("Reconnecting"), 45);
  lost.connection_text = "Stream failed";
  h.draw(lost);
  EXPECT_TRUE(has_text("Connection unavailable"));
  // A destination takes over the title and the connection text moves to the message; a notice then
  // replaces that message.
  lost.gps_destination = "Harbour";
  h.draw(lost);
  EXPECT_TRUE(has_text("Harbour"));
  EXPECT_TRUE(has_text("Stream failed"));
  lost.notice = "Saved";
  h.draw(lost);
  EXPECT_FALSE(has_text("Stream failed"));

  // Without tips the notice card ends 6 px above the bottom margin.
  HudValues quiet = notice;
  quiet.show_key_tips = false;
  h.draw(quiet);
  const auto items = canvas.find_withtag("hud");
  // This card is drawn last and holds only a title, so the item before the last is its polygon.
  // Coordinate 11 is the y of the sixth point, on the bottom edge, here 586.
  const auto last_card = canvas.coords(items[items.size() - 2]);
  EXPECT_EQ(last_card[11], 600 - 8 - 6);
}

TEST_F(OverlayHudTest, CompassAndButtons) {
  int clicks = 0;
  OverlayHUD& h =
      make({.on_navigate = nullptr, .on_orientation = [&] { ++clicks; }, .on_steering = nullptr});
  HudValues values = base();
  values.player_up = false;
  values.north_angle = 0;
  h.draw(values);
  const auto compass = canvas.find_withtag("map_orientation");
  ASSERT_EQ(compass.size(), 4U);
  EXPECT_EQ(canvas.itemcget(compass[0], "-outline").to_string(), ACCENT);
  const auto letter = canvas.coords(compass[3]);
  // The compass centre is (8 + 19, 8 + 65) = (27, 73), and the letter sits 12.5 away from it.
  // Angle 0 points along positive x, so y stays at 73.
  EXPECT_NEAR(letter[0], 8 + 19 + 12.5, 1e-9);  // points right
  EXPECT_NEAR(letter[1], 8 + 65, 1e-9);
  values.player_up = true;
  // An angle that is not a number must not reach the coordinates; the letter goes straight up
  // instead, 12.5 above the centre.
  values.north_angle = std::numeric_limits<double>::quiet_NaN();
  h.draw(values);
  const auto upright = canvas.find_withtag("map_orientation");
  EXPECT_EQ(canvas.itemcget(upright[0], "-outline").to_string(), BORDER);
  EXPECT_NEAR(canvas.coords(upright[3])[1], 8 + 65 - 12.5, 1e-9);
  // Pending Tk work is finished before the pointer events are sent. The motion makes the compass
  // the current item, and Tk delivers a click to the bindings of the current item only.
  interp.update();
  tk::event_generate(canvas, "<Enter>", {"-x", 27, "-y", 73});
  tk::event_generate(canvas, "<Motion>", {"-x", 27, "-y", 73});
  tk::event_generate(canvas, "<Button-1>", {"-x", 27, "-y", 73});
  EXPECT_EQ(clicks, 1);
  // The navigate card has no action: no cursor change there.
  tk::event_generate(canvas, "<Motion>", {"-x", 250, "-y", 20});
  EXPECT_EQ(canvas.cget("-cursor").to_string(), "");
}

}  // namespace
}  // namespace wendral::overlay
