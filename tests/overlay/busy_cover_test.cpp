#include "overlay/busy_cover.h"

#include <gtest/gtest.h>

#include "phone/phone_text_size.h"
#include "support/path_labels.h"
#include "support/tk_environment.h"
#include "tk/fonts.h"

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

// The card keeps its width and heading size; its detail, in place of a cut after a count
// of characters, is shown whole in the largest of 12, 11 and 10 pixels that keeps the card on
// the parent, at the phone's text size; a text too long even so loses its last sentences (a
// single sentence its last words, marked by an ellipsis), never part of a sentence. A path in it
// is cut only after its separators.
TEST_F(BusyCoverTest, TheDetailIsShownWholeWhereTheCardFitsElseCutAfterASentence) {
  const std::string folder = "/home/a-player-with-a-long-name/.gvl-wendral/phones/76561197960265729";
  const std::string damaged = "Could not read the casino requests file casino-actions.sqlite3 in " +
                              folder +
                              ". No casino request can be made while it cannot be read. Report "
                              "this through Settings \u2192 Report a problem.";
  std::string sentences;
  for (int i = 1; i <= 40; ++i) sentences += "Sentence number " + std::to_string(i) + " is here. ";
  sentences.pop_back();
  const struct {
    const char* name;
    int width, height, percent, card;
    const std::string& detail;
    bool whole;
  } cases[] = {
      {"folded", 218, 420, 100, 198, damaged, true},
      {"folded_125", 218, 420, 125, 198, damaged, true},
      {"unfolded", 700, 720, 100, 500, damaged, true},
      {"unfolded_sentences", 700, 720, 100, 500, sentences, false},
      {"folded_sentences", 218, 420, 125, 198, sentences, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tk::Widget screen = parent(c.width, c.height);
    BusyCover cover(interp, screen, clock, [&c] { return c.percent; });
    cover.show("Casino", "Request needs attention", c.detail,
               {.on_leave = [] {}, .leave_text = "View details", .attention = true, .hint = ""});
    phone::PhoneTextSize fonts(interp, c.percent);
    for (int tick = 0; tick < 3; ++tick) {  // the phone's text pass, as every host tick runs it
      fonts.apply({screen});
      interp.update();
    }
    EXPECT_EQ(cover.card_width(), c.card);
    const tk::Widget card(interp, cover.frame_path() + ".card");
    const auto edge = [&](const tk::Widget& widget, const char* side) {
      return tk::winfo(interp, side, widget.path()).to_int();
    };
    EXPECT_GE(edge(card, "rooty"), edge(screen, "rooty"));
    EXPECT_LE(edge(card, "rooty") + edge(card, "height"),
              edge(screen, "rooty") + edge(screen, "height"));
    const tk::Widget detail(interp, cover.frame_path() + ".card.detail");
    const std::string shown = test_support::without_path_breaks(cover.text_of("detail"));
    if (c.whole) {
      test_support::expect_path_kept_whole(detail, c.detail);
    } else {
      // Whole sentences from the start, and fewer than all of them.
      ASSERT_LT(shown.size(), c.detail.size());
      EXPECT_EQ(c.detail.substr(0, shown.size()), shown);
      EXPECT_EQ(shown.back(), '.');
      EXPECT_EQ(c.detail[shown.size()], ' ');
    }
    save_screen(c.name);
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

// The cover that stays up for the next request shows that request's hint and mark at once, never
// the last one's until the next frame of its animation.
TEST_F(BusyCoverTest, TheNextRequestsHintAndMarkShowAtOnce) {
  BusyCover cover(interp, parent(300, 620), clock);
  cover.show("Casino", "Reconnecting to casino\u2026", "",
             {.on_leave = [] {}, .leave_text = "Home", .attention = false,
              .hint = "Returns to your game after recovery."});
  EXPECT_EQ(cover.text_of("hint"), "Returns to your game after recovery.");
  cover.show("Coffra", "Loading your account\u2026", "");
  EXPECT_EQ(cover.text_of("hint"), "This does not cancel if you leave.");
  cover.show("Coffra", "Sending your transfer\u2026", "",
             {.on_leave = nullptr, .leave_text = "Home", .attention = true, .hint = ""});
  EXPECT_EQ(cover.text_of("hint"), "Return to the app for details.");
  // The attention mark in place of the spinner, at once too.
  const tk::Canvas mark(interp, cover.frame_path() + ".card.spinner");
  const std::vector<tk::ItemId> items = mark.find_withtag("all");
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(mark.itemcget(items.front(), "-text").to_string(), "!");
}

// At the largest text size nothing swaps sizes from tick to tick: the attention mark, drawn anew
// each frame, keeps its own size (the phone's text pass leaves it), and the heading keeps the
// size the pass gave it when the cover is shown again.
TEST_F(BusyCoverTest, AtTheLargestTextSizeTheMarkAndTheHeadingKeepTheirSizes) {
  const tk::Widget screen = parent(218, 420);
  BusyCover cover(interp, screen, clock, [] { return 125; });
  cover.show("Casino", "Request needs attention", "Could not read the file.",
             {.on_leave = [] {}, .leave_text = "View details", .attention = true, .hint = ""});
  phone::PhoneTextSize fonts(interp, 125);
  fonts.apply({screen});
  const tk::Canvas mark(interp, cover.frame_path() + ".card.spinner");
  const std::vector<tk::ItemId> items = mark.find_withtag("all");
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(mark.itemcget(items.front(), "-text").to_string(), "!");
  const auto size_of = [&](const tk::Arg& font) {
    return interp.call({"font", "actual", font, "-size"}).to_int();
  };
  EXPECT_EQ(size_of(mark.itemcget(items.front(), "-font")),
            size_of(tk::font_value(interp, {.family = "Segoe UI", .size = -34, .bold = true})));
  // The heading keeps the size the text pass gave it when the next tick shows the cover again.
  const tk::Widget heading(interp, cover.frame_path() + ".card.heading");
  const std::string scaled = heading.cget("-font").to_string();
  cover.show("Casino", "Request needs attention", "Could not read the file.",
             {.on_leave = [] {}, .leave_text = "View details", .attention = true, .hint = ""});
  EXPECT_EQ(heading.cget("-font").to_string(), scaled);
  EXPECT_GT(std::abs(size_of(scaled)),
            std::abs(size_of(tk::font_value(interp, {.family = "Segoe UI", .size = -15,
                                                     .bold = true}))));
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
