/*
 * Checks the sliding on/off switch: its track size, its animation, its disabled look, its keys and
 * its end of life. The switch is tied to a Tcl variable, and a write to that variable, whether by
 * invoke or from outside, is what moves the knob. Position runs from 0 (knob left) to 1 (knob
 * right), and while the switch is on screen timers carry it there, so tests must run the event
 * loop to see a slide finish. Canvas item 1 is the label and item 3 the focus ring.
 */
#include "phone/toggle_switch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

TEST(ToggleTrackTest, TrackScalesWithTheFontsLineSpacing) {
  // Between 18 and 36 the sizes fit 7/3 and 4/3 of the line spacing, rounded: 20 gives 46.67 and
  // 26.67, so 47 by 27. Spacings of 12 and 50 get the same tracks as 18 and 36, the two ends of
  // the range.
  const struct {
    int linespace;
    TrackSize track;
  } cases[] = {{12, {42, 24}}, {18, {42, 24}}, {20, {47, 27}},
               {27, {63, 36}}, {36, {84, 48}}, {50, {84, 48}}};
  for (const auto& c : cases) EXPECT_EQ(toggle_track_size(c.linespace), c.track) << c.linespace;
}

class ToggleSwitchTest : public testing::TkTest {
 protected:
  // Builds the switch over a variable that already holds 0, so it starts off. Text and variable
  // are overwritten here, while the caller's command and state are kept. The reference points into
  // the fixture's optional and dies with the next emplace or reset.
  ToggleSwitch& make(ToggleSwitchOptions options = {}) {
    interp.set_var("toggle_value", 0);
    options.text = "Message sounds";
    options.variable = "toggle_value";
    toggle.emplace(interp, ".toggle", std::move(options));
    // As wide as a settings row, which the switch fills: its label stands beside the track.
    toggle->canvas().configure({"-width", 300});
    return *toggle;
  }
  // Reads the Tcl variable and not the switch, so tests see what the rest of the program would
  // see.
  bool value() { return interp.get_var("toggle_value")->to_bool(); }
  // The colour of the picture's pixel at (x, y).
  std::array<int, 3> pixel(int x, int y) const {
    // Fetched on every call because a redraw can replace the picture. Four bytes per pixel, row by
    // row: in a picture 42 wide, (38, 12) starts at (12 * 42 + 38) * 4 = 2168.
    const tk::Photo& photo = *toggle->picture();
    const std::vector<std::uint8_t> rgba = photo.read_rgba();
    const std::size_t at = (static_cast<std::size_t>(y) * photo.width() + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2]};
  }
  static void expect_color(std::array<int, 3> actual, std::array<int, 3> expected) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], 3) << i;
  }
  // Runs the slide's timers until it rests, recording each frame's position.
  std::vector<double> frames() {
    // Starts with the position already reached, because the first frame is drawn before this runs.
    std::vector<double> seen{toggle->position()};
    while (toggle->sliding()) {
      // The pause lets a timer fall due and update then runs it. Several rounds can pass between
      // two frames, so a position is recorded just when it differs from the last. The loop ends
      // when sliding() turns false.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      interp.update();
      if (seen.back() != toggle->position()) seen.push_back(toggle->position());
    }
    return seen;
  }

  std::optional<ToggleSwitch> toggle;
};

TEST_F(ToggleSwitchTest, PictureHasTheTrackSizeOfItsFont) {
  ToggleSwitch& sw = make();
  show(sw.canvas());
  const TrackSize track = sw.track_size();
  EXPECT_EQ(sw.picture()->width(), track.width);
  EXPECT_EQ(sw.picture()->height(), track.height);
  const std::optional<tk::BBox> label = sw.canvas().bbox(1);
  ASSERT_TRUE(label.has_value());
  // The taller of track and label decides the height, plus 12 pixels: an 18-pixel label beside a
  // 24-pixel track gives 36.
  EXPECT_EQ(sw.canvas().cget("-height").to_int(),
            std::max(track.height, label->y2 - label->y1) + 12);
}

TEST_F(ToggleSwitchTest, ToggleSlidesInSixFramesWithTheNewTrackColourFirst) {
  int commands = 0;
  ToggleSwitch& sw = make({.command = [&] { ++commands; }});
  show(sw.canvas());
  const TrackSize track = sw.track_size();
  // With the knob at the left, a point 4 pixels from the right end shows bare track, and half the
  // track's height in from the left is the knob's centre.
  expect_color(pixel(track.width - 4, track.height / 2), {0x34, 0x47, 0x59});   // the off track
  expect_color(pixel(track.height / 2, track.height / 2), {0xf4, 0xf9, 0xfc});  // the knob, left
  EXPECT_TRUE(sw.invoke());
  EXPECT_TRUE(value());
  EXPECT_EQ(commands, 1);
  EXPECT_DOUBLE_EQ(sw.position(), 0.17);  // the first frame is drawn inside the write
  expect_color(pixel(track.width - 3, track.height / 2), {0x46, 0xc8, 0xf3});
  // Every position drawn is one of the six frames, in order, and the slide ends on the last. (On
  // a busy machine one update can run two frames, so a sample may miss one in between.)
  const double expected[] = {0.17, 0.34, 0.51, 0.68, 0.85, 1.0};
  // Index of the next frame still allowed. Each sample moves it past frames that were missed, so
  // the order is checked too: 0.17 then 0.51 skips 0.34 and leaves it at 3. A position that is no
  // frame, or comes too late, runs it to the end and fails.
  std::size_t next = 0;
  for (const double position : frames()) {
    while (next < std::size(expected) && std::abs(expected[next] - position) > 1e-9) ++next;
    ASSERT_LT(next, std::size(expected)) << position << " is no frame of the slide";
    ++next;
  }
  // Holds only if the last sample was the final frame, 1.0. Six steps of 0.17 would make 1.02, so
  // that frame is capped.
  EXPECT_EQ(next, std::size(expected));
  expect_color(pixel(3, track.height / 2), {0x46, 0xc8, 0xf3});  // knob now at the right

  sw.invoke();  // and back, interrupted halfway by a third toggle
  interp.update();
  // The third toggle arrives during the slide back. The variable goes 1, 0, 1, and the knob has to
  // turn round and end at the right.
  sw.invoke();
  EXPECT_TRUE(value());
  frames();
  EXPECT_DOUBLE_EQ(sw.position(), 1.0);
}

TEST_F(ToggleSwitchTest, AWriteWhileUnmappedJumpsWithoutATimer) {
  ToggleSwitch& sw = make();
  // The switch was not shown, so the write sets the final position at once, without any run of the
  // event loop.
  interp.set_var("toggle_value", 1);
  EXPECT_DOUBLE_EQ(sw.position(), 1.0);
  EXPECT_FALSE(sw.sliding());
}

TEST_F(ToggleSwitchTest, DisabledSwitchIgnoresEverythingAndGreysOut) {
  int commands = 0;
  ToggleSwitch& sw = make({.command = [&] { ++commands; }, .state = "disabled"});
  show(sw.canvas());
  // Tries all three ways in: mouse, key and direct call. None may change the variable, run the
  // command or take the focus.
  tk::event_generate(sw.canvas(), "<ButtonPress-1>", {"-x", 5, "-y", 5, "-button", 1});
  tk::event_generate(sw.canvas(), "<Key-space>");
  EXPECT_FALSE(sw.invoke());
  interp.update();
  EXPECT_FALSE(value());
  EXPECT_EQ(commands, 0);
  EXPECT_NE(tk::focus_get(interp), sw.canvas().path());
  const TrackSize track = sw.track_size();
  expect_color(pixel(track.width - 4, track.height / 2), {0x26, 0x33, 0x40});
  expect_color(pixel(track.height / 2, track.height / 2), {0x83, 0x95, 0xa4});
  EXPECT_EQ(sw.canvas().itemcget(1, "-fill").to_string(), "#647789");
  EXPECT_EQ(sw.canvas().itemcget(3, "-state").to_string(), "hidden");
  EXPECT_EQ(sw.canvas().cget("-cursor").to_string(), "");
  // With takefocus off, the Tab key passes the switch by.
  EXPECT_FALSE(sw.canvas().cget("-takefocus").to_bool());

  // A redraw gives the picture a new name, so comparing names tells whether one took place.
  const std::string before = sw.picture()->name();
  sw.configure({"-background", "#000000"});
  EXPECT_EQ(sw.picture()->name(), before);  // no redraw
  sw.configure({"-state", "normal"});
  EXPECT_NE(sw.picture()->name(), before);
  EXPECT_EQ(sw.canvas().cget("-cursor").to_string(), "hand2");
  EXPECT_EQ(sw.canvas().itemcget(1, "-fill").to_string(), "#edf4fa");
}

TEST_F(ToggleSwitchTest, KeysToggleAFocusedSwitchAndNeverReachTheWindow) {
  int window_keys = 0;
  // A widget's events also go to the bindings of its toplevel, so Return would be counted here
  // unless the switch stops it.
  interp.bind(".", "<Key-Return>", [&] { ++window_keys; });
  ToggleSwitch& sw = make();
  show(sw.canvas());
  tk::focus_force(sw.canvas());
  interp.update();
  EXPECT_EQ(sw.canvas().itemcget(3, "-state").to_string(), "normal");  // the focus ring
  // Three toggles, an odd number, so the variable ends on 1. Had one key been ignored, it would
  // end on 0.
  tk::event_generate(sw.canvas(), "<Key-Return>");
  tk::event_generate(sw.canvas(), "<Key-space>");
  tk::event_generate(sw.canvas(), "<Key-Return>");
  EXPECT_TRUE(value());
  EXPECT_EQ(window_keys, 0);
  // The handler refers to the local window_keys, so it must be unbound before this function
  // returns.
  interp.call({"bind", ".", "<Key-Return>", ""});
}

TEST_F(ToggleSwitchTest, AfterDestroyTheVariableLivesOnAlone) {
  ToggleSwitch& sw = make();
  show(sw.canvas());
  sw.invoke();
  // The slide started by invoke is still under way here, and the update below gives any leftover
  // timer its chance to run.
  sw.destroy();
  EXPECT_FALSE(tk::window_exists(interp, ".toggle"));
  interp.set_var("toggle_value", 0);
  interp.update();
  EXPECT_FALSE(value());

  // Destroyed with an ancestor: the switch lets go of its font, and writes are ignored quietly.
  tk::create_widget(interp, tk::WidgetKind::frame, ".toggle_parent");
  // The first switch must be gone before the fonts are counted, or its own would distort the
  // baseline.
  toggle.reset();
  const std::size_t fonts = interp.call({"font", "names"}).to_list().size();
  toggle.emplace(interp, ".toggle_parent.toggle",
                 ToggleSwitchOptions{.text = "x", .variable = "toggle_value"});
  // The C++ object outlives its window here. The font count must return to the baseline at once,
  // without waiting for the object's destructor.
  tk::destroy(interp, ".toggle_parent");
  EXPECT_EQ(interp.call({"font", "names"}).to_list().size(), fonts);
  interp.set_var("toggle_value", 1);
  EXPECT_FALSE(toggle->sliding());
}

}  // namespace
}  // namespace wendral::phone
