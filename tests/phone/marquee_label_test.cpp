/*
 * Checks a label that scrolls text too wide for its box, rests at both ends and can hand clicks to
 * a handler. make() builds the label on a fake clock, and tick_at() moves that clock and runs one
 * step directly, so motion is tested without waiting for Tk timers. The click and destruction
 * tests use generated Tk events and the interpreter's timer count instead.
 */
#include "phone/marquee_label.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/tk_environment.h"

namespace wendral::phone {
namespace {

constexpr const char* LONG_TEXT = "A station name far too long for a fifty pixel box";

class MarqueeLabelTest : public testing::TkTest {
 protected:
  MarqueeLabel& make(const char* text, MarqueeOptions options = {}) {
    options.clock = &clock;
    label.emplace(interp, ".marquee", text, std::move(options));
    return *label;
  }
  double text_x() const { return label->canvas().coords(label->item())[0]; }
  void tick_at(double seconds_after_start) {
    // The argument counts from the start time of 1000, not from the last tick: tick_at(1.0) and
    // then tick_at(2.2) advances the clock by 1.2. Times within a test therefore have to rise.
    clock.advance(1000.0 + seconds_after_start - clock.monotonic_seconds());
    label->tick();
  }

  core::FakeClock clock{0.0, 1000.0};
  // Declared after clock, so it is destroyed first, while the clock it was given still exists.
  std::optional<MarqueeLabel> label;
};

TEST_F(MarqueeLabelTest, TextThatFitsNeverMoves) {
  MarqueeLabel& fits = make("i", {.width = 300});
  EXPECT_EQ(fits.overflow(), 0);
  EXPECT_FALSE(fits.scrolling());
  EXPECT_EQ(text_x(), 2);
  EXPECT_EQ(fits.canvas().cget("-cursor").to_string(), "hand2");
}

TEST_F(MarqueeLabelTest, ScrollsAtItsSpeedAfterEachPause) {
  MarqueeLabel& marquee = make(LONG_TEXT, {.width = 50});
  const std::optional<tk::BBox> box = marquee.canvas().bbox(marquee.item());
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(marquee.overflow(), box->x2 - 50 + 2);
  // Leaves room for the 24-pixel steps below, from either end, without reaching the other end.
  ASSERT_GT(marquee.overflow(), 48);
  EXPECT_TRUE(marquee.scrolling());

  tick_at(1.0);
  EXPECT_EQ(text_x(), 2);  // still resting
  // The pause lasts 1.2 seconds and the speed is 24 pixels a second, so x becomes 2 - 24 = -22.
  tick_at(2.2);            // 1 s after the pause ended
  EXPECT_NEAR(text_x(), 2 - 24, 1e-9);
  tick_at(100);  // a very late tick stops at the end and starts the wait there
  EXPECT_NEAR(text_x(), 2 - marquee.overflow(), 1e-9);
  tick_at(101);
  EXPECT_NEAR(text_x(), 2 - marquee.overflow(), 1e-9);
  tick_at(102.2);  // 1 s after the wait: back by 24 px
  EXPECT_NEAR(marquee.offset(), marquee.overflow() - 24, 1e-9);
}

TEST_F(MarqueeLabelTest, EachTickCentresOnTheCurrentHeight) {
  MarqueeLabel& marquee = make(LONG_TEXT, {.width = 50});
  marquee.canvas().configure({"-height", 30});
  tick_at(2.2);
  EXPECT_EQ(marquee.canvas().coords(marquee.item())[1], 15);
}

TEST_F(MarqueeLabelTest, ClickHandlerGetsThePressAndSwallowsTheRelease) {
  int presses = 0;
  int releases_seen_by_window = 0;
  // Tk also offers a canvas's events to the bindings of its toplevel, so this counts the releases
  // that the label lets through.
  interp.bind(".", "<ButtonRelease-1>", [&] { ++releases_seen_by_window; });
  const auto release = [&](const tk::Canvas& canvas) {
    tk::event_generate(canvas, "<ButtonPress-1>", {"-x", 3, "-y", 3, "-button", 1});
    tk::event_generate(canvas, "<ButtonRelease-1>", {"-x", 3, "-y", 3, "-button", 1});
  };
  show(make("Song", {.width = 50}).canvas());
  release(label->canvas());
  EXPECT_EQ(releases_seen_by_window, 1);  // without on_click, events pass on

  label.reset();
  show(make("Song", {.width = 50,
                     .on_click =
                         [&](const tk::Event&) {
                           ++presses;
                           return tk::Flow::stop;
                         }})
           .canvas());
  release(label->canvas());
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases_seen_by_window, 1);
  // The binding refers to a local counter and must not outlive this test.
  interp.call({"bind", ".", "<ButtonRelease-1>", ""});
}

TEST_F(MarqueeLabelTest, DestroyingTheLabelOrItsParentStopsTheTicks) {
  make(LONG_TEXT, {.width = 50});
  // A scrolling label keeps one timer pending, which has to go when the label does.
  const std::size_t pending = interp.pending_timers();
  label.reset();
  EXPECT_EQ(interp.pending_timers(), pending - 1);

  const tk::Widget parent = tk::create_widget(interp, tk::WidgetKind::frame, ".marquee_parent");
  label.emplace(interp, ".marquee_parent.label", LONG_TEXT,
                MarqueeOptions{.width = 50, .clock = &clock});
  const std::size_t before_parent = interp.pending_timers();
  // Tk destroys the child widget here while the C++ label object lives on, so the label has to
  // notice this and drop its timer.
  parent.destroy();
  EXPECT_FALSE(label->scrolling());
  EXPECT_EQ(interp.pending_timers(), before_parent - 1);
  tick_at(3);  // a stray step leaves it stopped
  EXPECT_FALSE(label->scrolling());
}

}  // namespace
}  // namespace wendral::phone
