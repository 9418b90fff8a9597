#include "overlay/busy_cover.h"

#include <gtest/gtest.h>

#include "support/tk_environment.h"

namespace wendral::overlay {
namespace {

class BusyCoverTest : public testing::TkTest {
 protected:
  tk::Widget parent(int width, int height) {
    const tk::Widget frame = tk::create_widget(interp, tk::WidgetKind::frame, ".screen",
                                               {"-width", width, "-height", height});
    tk::place(frame, {"-x", 0, "-y", 0});
    interp.call({"wm", "geometry", ".", "700x700"});
    interp.update();
    return frame;
  }
  core::FakeClock clock;
};

TEST_F(BusyCoverTest, FitsTheDetailToTheParent) {
  const struct {
    int width, height, card;
    std::size_t limit;
  } cases[] = {{300, 620, 280, 320}, {140, 260, 120, 60}, {140, 620, 120, 299}};
  const std::string long_detail(1000, 'd');
  for (const auto& c : cases) {
    BusyCover cover(interp, parent(c.width, c.height), clock);
    cover.show("Coffra", "Sending your transfer\u2026", long_detail);
    EXPECT_EQ(cover.card_width(), c.card) << c.width;
    const std::string shown = cover.text_of("detail");
    // The limit's characters and the ellipsis (three bytes).
    EXPECT_EQ(shown.size(), c.limit < 320 ? c.limit + 3 : 320) << c.width;
    save_screen(std::to_string(c.width) + "x" + std::to_string(c.height));
    cover.hide();
    interp.call({"destroy", ".screen"});
  }
  BusyCover cover(interp, parent(300, 620), clock);
  cover.show("Coffra", "Title", "");
  EXPECT_EQ(cover.text_of("detail"), "Please wait for the service to respond.");
  EXPECT_EQ(cover.text_of("app"), "COFFRA");
  save_screen();
}

TEST_F(BusyCoverTest, WaitingHintAfterTwelveSecondsOfTheSameWording) {
  BusyCover cover(interp, parent(300, 620), clock);
  cover.show("Taxi", "Booking your taxi\u2026", "");
  EXPECT_EQ(cover.text_of("hint"), "This does not cancel if you leave.");
  for (int i = 0; i < 240; ++i) {
    clock.advance(0.05);
    cover.show("Taxi", "Booking your taxi\u2026", "detail changes " + std::to_string(i));
  }
  interp.update();
  cover.show("Taxi", "Booking your taxi\u2026", "");
  clock.advance(0.1);
  interp.call({"after", 120});
  interp.update();
  EXPECT_EQ(cover.text_of("hint"), "Still waiting. Don\u2019t submit this request again.");
  save_screen("still_waiting");
  cover.show("Taxi", "Loading destinations\u2026", "");
  interp.call({"after", 120});
  interp.update();
  EXPECT_EQ(cover.text_of("hint"), "This does not cancel if you leave.");
  cover.show("Taxi", "Failed", "", {.on_leave = nullptr, .leave_text = "Home", .attention = true,
                                    .hint = ""});
  interp.call({"after", 120});
  interp.update();
  EXPECT_EQ(cover.text_of("hint"), "Return to the app for details.");
  save_screen();
}

TEST_F(BusyCoverTest, KeepsTheFocusInsideAndGivesItBack) {
  const tk::Widget screen = parent(300, 620);
  const tk::Widget entry = tk::create_widget(interp, tk::WidgetKind::entry, ".screen.entry");
  tk::place(entry, {"-x", 10, "-y", 10});
  interp.update();
  tk::focus_force(entry);
  interp.update();
  BusyCover cover(interp, screen, clock);
  int left = 0;
  cover.show("Coffra", "Sending\u2026", "", {.on_leave = [&] { ++left; }, .leave_text = "Home",
                                             .attention = false, .hint = ""});
  interp.update();
  EXPECT_EQ(tk::focus_get(interp), cover.frame_path());
  EXPECT_TRUE(cover.leave_shown());
  tk::event_generate(tk::Widget(interp, cover.frame_path()), "<Tab>");
  interp.update();
  EXPECT_EQ(tk::focus_get(interp), cover.frame_path() + ".card.leave");
  save_screen("leave_focused");
  tk::Widget(interp, cover.frame_path() + ".card.leave").call({"invoke"});
  EXPECT_EQ(left, 1);
  cover.hide();
  interp.update();
  EXPECT_EQ(tk::focus_get(interp), ".screen.entry");
  cover.hide();
  EXPECT_FALSE(cover.visible());
  // Without an action, Tab stays on the frame.
  cover.show("Coffra", "Sending\u2026", "");
  interp.update();
  EXPECT_FALSE(cover.leave_shown());
  tk::event_generate(tk::Widget(interp, cover.frame_path()), "<Tab>");
  interp.update();
  EXPECT_EQ(tk::focus_get(interp), cover.frame_path());
  save_screen();
}

}  // namespace
}  // namespace wendral::overlay
