/*
 * Drives a PhoneShell inside a real Tk window and reads the result back from Tk: canvas items by
 * tag, their coordinates and options, and the place settings of the inner screen. A test builds
 * the shell with `make`, gives it a size through `layout` or the window geometry, calls setters
 * and compares what is drawn. Two canvases take part: the frame canvas holds the body, status row
 * and home bar, and the screen canvas holds the corner masks and crease. Item ids double as a
 * redraw detector, because a Tk canvas does not hand out a deleted item's id again.
 */
#include "phone/phone_shell.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>

#include "core/errors.h"
#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

// The reading helpers dereference `shell`, which is empty until `make` has run, so a test calls
// `make` first.
class PhoneShellTest : public testing::TkTest {
 protected:
  PhoneShell& make(PhoneShellOptions options = {}, const char* geometry = "300x620",
                   bool mapped = true) {
    // The geometry is set before the shell is built, so the first measurement already sees the
    // requested size. With `mapped` false no events run here, and the shell stays without a layout
    // until the test asks for one.
    root.set_geometry(geometry);
    shell.emplace(interp, root, std::move(options));
    // Mapped, so a layout without a size measures the real window.
    if (mapped) interp.update();
    return *shell;
  }

  // Tk answers `place info` with one flat list, option then value. The loop takes it in pairs, and
  // `i + 1 < size` keeps it from reading past an odd last word.
  std::map<std::string, std::string> placed() const {
    const std::vector<std::string> words =
        interp.call({"place", "info", shell->screen().path()}).to_string_list();
    std::map<std::string, std::string> info;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) info[words[i]] = words[i + 1];
    return info;
  }
  ScreenRect placed_rect() const {
    // A non-const copy, since `operator[]` may insert. A missing option yields an empty string, on
    // which std::stoi throws, so a screen that is not placed fails the test instead of reading as
    // zero.
    auto info = placed();
    return {std::stoi(info["-x"]), std::stoi(info["-y"]), std::stoi(info["-width"]),
            std::stoi(info["-height"])};
  }
  std::vector<tk::ItemId> items(const char* tag) const {
    return shell->frame_canvas().find_withtag(tag);
  }
  tk::Coords coords(tk::ItemId item) const { return shell->frame_canvas().coords(item); }
  std::string cget(tk::ItemId item, const char* option) const {
    return shell->frame_canvas().itemcget(item, option).to_string();
  }
  static void expect_near(const tk::Coords& actual, const tk::Coords& expected) {
    // The fatal check leaves this helper before the loop can index past the shorter list. It does
    // not end the calling test.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
  }
  void click(const tk::Widget& widget, int x, int y) {
    // The pointer has to move first: a canvas picks its current item from motion, and item
    // bindings for the button go to that item.
    tk::event_generate(widget, "<Motion>", {"-x", x, "-y", y});
    tk::event_generate(widget, "<ButtonPress-1>", {"-x", x, "-y", y, "-button", 1});
    tk::event_generate(widget, "<ButtonRelease-1>", {"-x", x, "-y", y, "-button", 1});
    interp.update();
  }

  // Declared before `shell`, so the shell is destroyed first, while its window handle still
  // exists.
  tk::Toplevel root = tk::Toplevel::root(interp);
  std::optional<PhoneShell> shell;
};

// ---- Layout ------------------------------------------------------------------------------------

TEST_F(PhoneShellTest, ScreenIsPlacedAtTheViewportLessDebugRowAndRadioBand) {
  PhoneShell& phone = make();
  // At 300x620 folded the insets are 11 px on each side, 39 above and 21 below: 300 - 22 = 278
  // wide and 620 - 39 - 21 = 560 high.
  phone.layout(300, 620);
  EXPECT_EQ(placed_rect(), (ScreenRect{11, 39, 278, 560}));
  EXPECT_EQ(phone.viewport_size(300, 620), (ScreenSize{278, 560}));

  // The radio band takes 32 px from the bottom (560 to 528). The debug row then moves the top down
  // 11 px and shortens the screen by as much (39 to 50, 528 to 517).
  phone.set_radio(true, "Song");
  EXPECT_EQ(placed_rect(), (ScreenRect{11, 39, 278, 528}));
  phone.set_signal(true, 0.1, {.debug = true});
  EXPECT_EQ(placed_rect(), (ScreenRect{11, 50, 278, 517}));
  EXPECT_EQ(phone.viewport_rectangle(600, 620, true), (ScreenRect{16, 54, 568, 507}));
  // Below 180 px of width or 120 px of height the top inset is 29 instead of 39, and the radio
  // band is left out although the radio is still on. The 11 is the debug row.
  EXPECT_EQ(phone.viewport_rectangle(179, 620, false).height, 620 - 29 - 21 - 11);  // no band
  EXPECT_EQ(phone.viewport_rectangle(300, 119, false).height, 119 - 29 - 21 - 11);
  // A tiny window: the debug row takes what it can and the band needs 180 px of width.
  EXPECT_EQ(phone.viewport_rectangle(40, 60, false), (ScreenRect{11, 38, 18, 1}));
  phone.set_signal(true, 0.1, {.debug = false});
  phone.set_radio(false);
  EXPECT_EQ(placed_rect(), (ScreenRect{11, 39, 278, 560}));
}

TEST_F(PhoneShellTest, AnUnchangedLayoutKeyRedrawsNothing) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  // The ids are kept, not just the count: a redraw would give the same 13 items under new ids.
  const std::vector<tk::ItemId> frame = items("phone_frame");
  EXPECT_EQ(frame.size(), 13U);
  // 300.4 comes down to the same whole-pixel width as 300, so the layout key is equal.
  phone.layout(300.4, 620);
  EXPECT_EQ(items("phone_frame"), frame);

  phone.layout(std::nullopt, std::nullopt, true);  // only the shape: the canvas size is read
  EXPECT_TRUE(phone.expanded());
  EXPECT_EQ(items("phone_frame").size(), 15U);  // with the two hinge marks
  EXPECT_NE(items("phone_frame").front(), frame.front());
}

TEST_F(PhoneShellTest, ConfigureKeepsTheShapeAndInvalidSizesChangeNothing) {
  PhoneShell& phone = make({.expanded = true}, "600x620");
  interp.update();
  EXPECT_TRUE(phone.expanded());
  EXPECT_EQ(placed_rect(), (ScreenRect{16, 43, 568, 550}));
  root.set_geometry("620x640");
  interp.update();
  EXPECT_TRUE(phone.expanded());
  EXPECT_EQ(placed_rect(), screen_rectangle(620, 640, true));
  const std::vector<tk::ItemId> frame = items("phone_frame");
  // The refusal has to come before anything is deleted, which the unchanged ids after it prove.
  EXPECT_THROW(phone.layout(0, 620), core::ValueError);
  EXPECT_EQ(items("phone_frame"), frame);
}

// ---- Frame -------------------------------------------------------------------------------------

TEST_F(PhoneShellTest, FoldedFrameMatchesItsGeometry) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  // The tests address frame items by their place in drawing order: 0 to 2 the body layers, 3 and 4
  // the edge marks, 5 and 6 the side keys, 7 the slit, 8 the camera, 11 and 12 the home bar. A new
  // item drawn in between shifts these indices.
  const std::vector<tk::ItemId> f = items("phone_frame");
  ASSERT_EQ(f.size(), 13U);
  // Outer body, inner bezel and glass: (x2, y2) and the first point x1 + R.
  const struct {
    // All three layers give the same `first_x`: 2 + 31.5 = 4 + 29.5 = 7 + 26.5 = 33.5. The radius
    // shrinks by as much as the inset grows, which keeps the rounded corners concentric.
    double first_x, right, bottom;
    const char* fill;
  } layers[] = {{2 + 31.5, 295, 618, "#252a30"},
                {4 + 29.5, 293, 616, "#15191e"},
                {7 + 26.5, 290, 613, "#090c10"}};
  for (std::size_t i = 0; i < 3; ++i) {
    // Polygon coordinates are a flat x, y list, so even indices are x and odd ones y: index 4 is
    // the x of the third point, index 11 the y of the sixth.
    const tk::Coords c = coords(f[i]);
    EXPECT_NEAR(c[0], layers[i].first_x, 1e-9);
    EXPECT_NEAR(c[4], layers[i].right, 1e-9);
    EXPECT_NEAR(c[11], layers[i].bottom, 1e-9);
    EXPECT_EQ(cget(f[i], "-fill"), layers[i].fill);
  }
  // The marks mirror each other about the middle of the height: 0.16 * 620 = 99.2 and 0.84 * 620 =
  // 520.8.
  expect_near(coords(f[3]), {3, 99.2, 6, 99.2});
  expect_near(coords(f[4]), {3, 520.8, 6, 520.8});
  // Key edges scale with the height as well: 0.26 and 0.335 of 620 give 161.2 and 207.7, 0.38 and
  // 0.495 give 235.6 and 306.9.
  for (const auto& [index, y1, y2] : {std::tuple{5, 161.2, 207.7}, std::tuple{6, 235.6, 306.9}}) {
    const tk::Coords key = coords(f[index]);
    EXPECT_NEAR(key[16], 294, 1e-9);
    EXPECT_NEAR(key[4], 299, 1e-9);
    EXPECT_NEAR(key[1], y1, 1e-9);
    EXPECT_NEAR(key[11], y2, 1e-9);
  }
  // Slit, camera and home bar share the body's centre line, (2 + 295) / 2 = 148.5. The camera's
  // centre height is 0.63 * 39 = 24.57, hence 19.57 to 29.57 for its 10 px.
  const tk::Coords slit = coords(f[7]);
  EXPECT_NEAR(slit[16], 127.5, 1e-9);
  EXPECT_NEAR(slit[4], 169.5, 1e-9);
  expect_near(coords(f[8]), {143.5, 19.57, 153.5, 29.57});
  expect_near(coords(f[11]), {73.44, 600, 223.56, 616});
  expect_near(coords(f[12]), {112, 609, 185, 609});
  // The visible line carries the home tag as well as the larger area behind it; lying on top, it
  // would otherwise leave a dead strip in the middle of the button.
  EXPECT_EQ(shell->frame_canvas().gettags(f[12]),
            (std::vector<std::string>{"phone_frame", "phone_home"}));
}

TEST_F(PhoneShellTest, UnfoldedFrameMovesTheCameraAndAddsHingeMarks) {
  PhoneShell& phone = make({.expanded = true}, "600x620");
  phone.layout(600, 620);
  const std::vector<tk::ItemId> f = items("phone_frame");
  ASSERT_EQ(f.size(), 15U);
  // Camera 17 px left of the viewport's right edge (16 + 568).
  expect_near(coords(f[8]), {567 - 5, 27.09 - 5, 567 + 5, 27.09 + 5});
  // The hinge marks come last, so the indices of the folded frame stay valid. They are 16 px long,
  // centred on (2 + 595) / 2 = 298.5.
  expect_near(coords(f[13]), {298.5 - 8, 3, 298.5 + 8, 3});
  expect_near(coords(f[14]), {298.5 - 8, 614, 298.5 + 8, 614});
}

// ---- Chrome ------------------------------------------------------------------------------------

TEST_F(PhoneShellTest, CornerMasksRoundTheViewportAndStayOnTop) {
  PhoneShell& phone = make({}, "300x620", false);
  phone.raise_chrome();
  EXPECT_TRUE(phone.screen().find_withtag(CHROME_TAG).empty());  // before the first layout

  phone.layout(300, 620);
  const std::vector<tk::ItemId> masks = phone.screen().find_withtag(CHROME_TAG);
  ASSERT_EQ(masks.size(), 4U);  // folded: no crease
  // Each mask is the piece between the square corner and the arc: the corner, the point where the
  // top edge meets the arc, 13 arc points in steps of 7.5 degrees, and the point on the left edge.
  // Step 1 gives x = 16 - 16 * sin(7.5°) = 13.912, which is index 6 below.
  tk::Coords expected{0, 0, 16, 0};
  for (int step = 0; step <= 12; ++step) {
    const double angle = step * std::numbers::pi / 24;
    expected.push_back(16 - 16 * std::sin(angle));
    expected.push_back(16 - 16 * std::cos(angle));
  }
  expected.push_back(0);
  expected.push_back(16);
  expect_near(phone.screen().coords(masks[0]), expected);
  EXPECT_NEAR(phone.screen().coords(masks[0])[6], 13.912, 1e-3);
  EXPECT_NEAR(phone.screen().coords(masks[3])[0], 278, 1e-9);  // bottom-right corner
  EXPECT_NEAR(phone.screen().coords(masks[3])[1], 560, 1e-9);

  // Painting after the chrome does not cover it.
  const tk::ItemId map = phone.screen().create_item(tk::ItemKind::rectangle, {0, 0, 278, 560});
  // `find all` lists items from the bottom up, so the last mask must be its last entry again after
  // the rectangle was drawn over it.
  phone.raise_chrome();
  EXPECT_EQ(phone.screen().call({"find", "all"}).to_list().back().to_int(), masks.back());
  EXPECT_EQ(phone.screen().find_withtag(CHROME_TAG), masks);  // not rebuilt
  phone.screen().delete_items(map);
}

TEST_F(PhoneShellTest, UnfoldedCreaseNeedsMoreThanThirtyPixels) {
  PhoneShell& phone = make({.expanded = true});
  // At this size the side insets add up to 22 px: 52 - 22 = 30 has no crease, 53 - 22 = 31 has
  // one.
  phone.layout(52, 300);  // viewport 30 wide
  EXPECT_EQ(phone.screen().find_withtag(CHROME_TAG).size(), 4U);
  phone.layout(53, 300);  // viewport 31 wide
  const std::vector<tk::ItemId> chrome = phone.screen().find_withtag(CHROME_TAG);
  ASSERT_EQ(chrome.size(), 6U);
  // The wide strip covers 12.5 to 18.5, 6 px about the middle of the 31 px viewport, 15.5.
  EXPECT_NEAR(phone.screen().coords(chrome[4])[0], 12.5, 1e-9);
  EXPECT_NEAR(phone.screen().coords(chrome[4])[2], 18.5, 1e-9);
  EXPECT_NEAR(phone.screen().coords(chrome[5])[0], 14.5, 1e-9);
  EXPECT_EQ(phone.screen().itemcget(chrome[5], "-stipple").to_string(), "gray12");
  // Radius of a 31 x 221 viewport: a quarter of the width.
  EXPECT_NEAR(phone.screen().coords(chrome[0])[2], 7.75, 1e-9);
}

TEST_F(PhoneShellTest, ChromeFollowsTheVerticalScroll) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  const tk::Canvas& screen = phone.screen();
  // Without a scroll region taller than the window there would be nothing to scroll to; 250 / 2000
  // puts canvas y 250 at the top.
  screen.set_scrollregion(0, 0, 278, 2000);
  screen.call({"yview", "moveto", 250.0 / 2000});
  interp.update();
  const std::vector<tk::ItemId> masks = screen.find_withtag(CHROME_TAG);
  phone.raise_chrome();
  EXPECT_NEAR(screen.coords(masks[0])[1], 250, 1e-9);
  // Going back to 0 shows that the masks are moved to the current offset and that offsets do not
  // add up over calls.
  screen.call({"yview", "moveto", 0});
  phone.raise_chrome();
  EXPECT_NEAR(screen.coords(masks[0])[1], 0, 1e-9);
  EXPECT_EQ(screen.find_withtag(CHROME_TAG), masks);
}

// ---- Status bar --------------------------------------------------------------------------------

TEST_F(PhoneShellTest, SettersBeforeTheFirstLayoutOnlyStoreTheirState) {
  PhoneShell& phone = make({}, "300x620", false);
  phone.set_clock("14:05");
  phone.set_battery("on", 63.4);
  phone.set_unread(5);
  phone.set_signal(true, 0.1, {.pinned = true});
  phone.set_driver(true);
  // Nothing may be drawn yet, as there is no geometry to place it by; the first layout has to draw
  // all the stored values at once.
  EXPECT_TRUE(phone.frame_canvas().find_withtag("all").empty());

  phone.layout(300, 620);
  // The middle of the status row lies at 0.63 of the screen's top edge, 24.57 here. Clock,
  // battery, badge and camera all follow it.
  const double cy = 0.63 * 39;
  const std::vector<tk::ItemId> clock = items("phone_clock");
  ASSERT_EQ(clock.size(), 1U);
  expect_near(coords(clock[0]), {18, cy});
  EXPECT_EQ(cget(clock[0], "-text"), "14:05");
  EXPECT_EQ(cget(clock[0], "-fill"), "#e7edf2");
  const std::vector<tk::ItemId> battery = items("phone_battery");
  ASSERT_FALSE(battery.empty());
  EXPECT_EQ(cget(battery.back(), "-text"), "63%");
  expect_near(coords(battery.back()), {282 - 24 - 5, cy});
  EXPECT_EQ(items("phone_notifications").size(), 4U);
  EXPECT_EQ(cget(items("phone_notifications").back(), "-text"), "5");
  expect_near(coords(items("phone_notifications").front()), {66, cy - 9, 107, cy + 9});
  // The car takes the room of the normal bars, which shrink to 2 px at pitch 3 from R - 74.
  const std::vector<tk::ItemId> bars = items("phone_signal");
  // R is 282 here, so the first bar starts at 208 and the fourth 3 * 3 = 9 px later, at 217 to
  // 219. It is 12 px high and stands on cy + 5.
  ASSERT_EQ(bars.size(), 4U);
  expect_near(coords(bars[3]), {208 + 9, cy + 5 - 12, 208 + 9 + 2, cy + 5});
  EXPECT_EQ(cget(bars[3], "-fill"), "#e7edf2");
  EXPECT_EQ(items("phone_driver").size(), 4U);
  expect_near(coords(items("phone_driver")[1]), {194, cy, 206, cy + 4});
  EXPECT_EQ(cget(items("phone_pin")[0], "-fill"), "#5eead4");
}

TEST_F(PhoneShellTest, RepeatedValuesRedrawNothing) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  phone.set_clock("14:05");
  phone.set_battery("on", 63.4);
  phone.set_unread(5);
  phone.set_driver(true);
  phone.set_signal(true, 0.1);
  // The full id list in stacking order is the snapshot, so deleting and redrawing even one item
  // changes it.
  const tk::Obj before = phone.frame_canvas().call({"find", "all"});
  phone.set_clock("14:05");
  phone.set_battery("on", 62.6);  // the same whole percent
  // Counts are cut to whole numbers, 5.9 to 5, whereas the battery's percentage is rounded: 62.6
  // and 63.4 both show 63.
  phone.set_unread(5.9);
  phone.set_driver(true);
  phone.set_signal(true, 0.2);  // still four bars
  EXPECT_EQ(phone.frame_canvas().call({"find", "all"}).to_string(), before.to_string());

  // Past 99 the badge shows "99+" whatever the count.
  phone.set_unread(120);
  const tk::Obj crowded = phone.frame_canvas().call({"find", "all"});
  phone.set_unread(121);
  phone.set_unread(5000);
  EXPECT_EQ(phone.frame_canvas().call({"find", "all"}).to_string(), crowded.to_string());
}

TEST_F(PhoneShellTest, StatusTextsAndColours) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  phone.set_clock(std::nullopt);
  EXPECT_EQ(cget(items("phone_clock")[0], "-text"), "--:--");
  EXPECT_EQ(cget(items("phone_clock")[0], "-fill"), "#7f8b99");
  phone.set_clock("");
  EXPECT_EQ(cget(items("phone_clock")[0], "-text"), "--:--");
  phone.set_battery("unknown", std::nullopt);
  EXPECT_EQ(cget(items("phone_battery").back(), "-text"), "\u2014%");
  EXPECT_EQ(cget(items("phone_battery").back(), "-fill"), "#7f8b99");

  const struct {
    double count;
    const char* shown;
  } counts[] = {{0, nullptr}, {-3, nullptr}, {99, "99"}, {100, "99+"}, {3.7, "3"}};
  // The order of the cases matters: 3.7 comes last and leaves "3" on the badge, which the NaN
  // check after the loop expects to find untouched.
  for (const auto& c : counts) {
    phone.set_unread(c.count);
    const std::vector<tk::ItemId> badge = items("phone_notifications");
    if (c.shown == nullptr) {
      EXPECT_TRUE(badge.empty()) << c.count;
    } else {
      ASSERT_FALSE(badge.empty());
      EXPECT_EQ(cget(badge.back(), "-text"), c.shown);
    }
  }
  EXPECT_THROW(phone.set_unread(std::nan("")), core::ValueError);
  EXPECT_EQ(cget(items("phone_notifications").back(), "-text"), "3");

  // Losing the connection does not hide the age: the label stays and turns red.
  phone.set_signal(false, 0.1, {.debug = true});
  const std::vector<tk::ItemId> signal = items("phone_signal");
  ASSERT_EQ(signal.size(), 6U);  // four dark bars, the slash, the red label
  EXPECT_EQ(cget(signal[0], "-fill"), "#35414d");
  EXPECT_EQ(shell->frame_canvas().type(signal[4]), "line");
  EXPECT_EQ(cget(signal[5], "-text"), "100 ms");
  EXPECT_EQ(cget(signal[5], "-fill"), "#ef8585");
  expect_near(coords(signal[5]), {200 + 9, 50 - 3});

  phone.set_signal(true, 0.5, {.visible = false});
  EXPECT_TRUE(items("phone_signal").empty());
  EXPECT_TRUE(items("phone_pin").empty());
  EXPECT_FALSE(items("phone_battery").empty());  // the battery shows regardless
}

TEST_F(PhoneShellTest, DebugRowLowersTheWholeStatusRow) {
  PhoneShell& phone = make();
  phone.layout(300, 620);
  phone.set_clock("14:05");
  phone.set_signal(true, 0.1, {.debug = true});
  // With the debug row the screen starts at 50, so the row's middle moves from 24.57 to 0.63 * 50
  // = 31.5.
  EXPECT_NEAR(coords(items("phone_clock")[0])[1], 0.63 * 50, 1e-9);
  EXPECT_NEAR(coords(items("phone_frame")[8])[1], 0.63 * 50 - 5, 1e-9);  // the camera too
  EXPECT_EQ(cget(items("phone_signal").back(), "-text"), "100 ms");
  EXPECT_EQ(cget(items("phone_signal").back(), "-fill"), "#9caabe");
  phone.set_signal(true, 0.1, {.debug = false});
  EXPECT_NEAR(coords(items("phone_clock")[0])[1], 0.63 * 39, 1e-9);
}

TEST_F(PhoneShellTest, SmallWindowsShowNoStatusItems) {
  PhoneShell& phone = make();
  phone.set_clock("14:05");
  phone.set_unread(2);
  phone.set_signal(true, 0.1);
  // Laid out large first, so the narrow layout has drawn items to remove.
  phone.layout(300, 620);
  EXPECT_FALSE(items("phone_clock").empty());
  phone.layout(179, 620);
  for (const char* tag :
       {"phone_clock", "phone_battery", "phone_signal", "phone_pin", "phone_notifications"}) {
    EXPECT_TRUE(items(tag).empty()) << tag;
  }
}

// ---- Chrome buttons ----------------------------------------------------------------------------

TEST_F(PhoneShellTest, ChromeButtonsRunTheirActionsAndNeverStartADrag) {
  int home = 0;
  int messages = 0;
  PhoneShell& phone = make({.on_home = [&] { ++home; }, .on_messages = [&] { ++messages; }});
  phone.layout(300, 620);
  interp.update();

  // Inside the home area, which spans 73.44 to 223.56 by 600 to 616 at this size.
  click(phone.frame_canvas(), 150, 610);  // the gesture bar
  EXPECT_EQ(home, 1);
  EXPECT_TRUE(phone.chrome_action_pressed());

  // The flag stays set after the release, so it is cleared here for the badge click to prove that
  // it sets it again.
  phone.set_chrome_action_pressed(false);
  // The second argument decides whether the badge can be pressed; the count alone does not make a
  // button of it.
  phone.set_unread(5, false);
  click(phone.frame_canvas(), 75, 25);  // where the badge would be: nothing to press
  EXPECT_EQ(messages, 0);
  phone.set_unread(5, true);
  click(phone.frame_canvas(), 75, 25);
  EXPECT_EQ(messages, 1);
  EXPECT_TRUE(phone.chrome_action_pressed());

  tk::event_generate(phone.frame_canvas(), "<Motion>", {"-x", 150, "-y", 610});
  interp.update();
  EXPECT_EQ(phone.frame_canvas().cget("-cursor").to_string(), "hand2");
  // No button lies at this point, so the hand must give way to the default cursor, an empty string
  // in Tk.
  tk::event_generate(phone.frame_canvas(), "<Motion>", {"-x", 150, "-y", 300});
  interp.update();
  EXPECT_EQ(phone.frame_canvas().cget("-cursor").to_string(), "");
}

}  // namespace
}  // namespace wendral::phone
