#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <numbers>

#include "casino/casino_draw.h"
#include "casino/casino_online.h"
#include "casino/roulette_view.h"
#include "phone/phone_text_size.h"
#include "platform/text_ink.h"
#include "support/disabled_button.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using core::Json;

class FakeSound : public RouletteSound {
 public:
  bool play(std::string_view cue) override {
    cues.emplace_back(cue);
    return true;
  }
  void configure(int, bool) override {}
  std::vector<std::string> cues;
};

// The casino app as the view sees it, with plain state and a record of what the view asks.
class FakeOwner : public RouletteOwner {
 public:
  explicit FakeOwner(tk::Interp& interp) : interp_(interp) {}
  tk::Interp& interp() override { return interp_; }
  const core::Clock& clock() const override { return fake_clock; }
  bool busy() const override { return is_busy; }
  bool visible() const override { return true; }
  const std::string& page() const override { return page_name; }
  int width() const override { return page_width; }
  int text_percent() const override { return percent; }
  const std::string& error() const override { return error_text; }
  void set_error(std::string text) override { error_text = std::move(text); }
  void set_next_poll(double monotonic) override { next_poll = monotonic; }
  bool seated() const override { return at_blackjack; }
  const Json& account() const override { return account_record; }
  bool open_page(std::string_view page) override {
    opened.emplace_back(page);
    return true;
  }
  bool send(std::string_view route, const Json& body) override {
    sent.emplace_back(std::string(route), body);
    return true;
  }
  std::int64_t whole(const tk::StringVar& variable) override { return parse_whole(variable.get()); }
  tk::Widget audio_controls(const tk::Widget& parent) override {
    const tk::Widget speaker = tk::create_widget(interp_, tk::WidgetKind::label,
                                                 parent.path() + ".speaker",
                                                 {"-text", "S", "-bg", BG, "-fg", GOLD});
    tk::pack(speaker, {"-side", "left"});
    return speaker;
  }
  bool audible() const override { return sound_on; }
  RouletteSound* sound() override { return &speaker; }
  void remount() override {
    ++remounts;
    if (view != nullptr) mount();
  }
  void mount() {
    if (frame && frame->exists()) frame->destroy();
    frame = tk::create_widget(interp_, tk::WidgetKind::frame, ".page" + std::to_string(++built),
                              {"-width", page_width, "-height", 600, "-bg", BG});
    tk::place(*frame, {"-x", 0, "-y", 0, "-width", page_width, "-height", 600});
    view->build(*frame, page_width, 600);
  }

  core::FakeClock fake_clock;
  bool is_busy = false;
  std::string page_name = "roulette";
  int page_width = 600;
  int percent = 100;
  std::string error_text;
  double next_poll = -1;
  bool at_blackjack = false;
  Json account_record = Json::object();
  bool sound_on = true;
  FakeSound speaker;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, Json>> sent;
  int remounts = 0;
  RouletteView* view = nullptr;
  std::optional<tk::Widget> frame;
  int built = 0;

 private:
  tk::Interp& interp_;
};

class RouletteTest : public wendral::testing::TkTest {
 protected:
  RouletteTest() {
    interp.call({"wm", "geometry", ".", "600x600"});
    owner.view = &view;
  }
  void betting(Json extra = Json::object()) {
    view.state = {{"table_id", "roulette-1"}, {"round_id", "r1"}, {"phase", "betting"},
                  {"you", true}};
    view.state.update(extra);
  }
  std::string text(const tk::Widget& widget) { return widget.cget("-text").to_string(); }
  const RouletteView::Widgets& shown() { return *view.widgets(); }

  FakeOwner owner{interp};
  RouletteView view{owner};
};

TEST(RouletteRules, AdjacencyOfSelections) {
  const std::vector<std::pair<std::vector<int>, bool>> cases = {
      {{17}, true},         {{0}, true},           {{0, 2}, true},      {{0, 4}, false},
      {{3, 6}, true},       {{3, 4}, false},       {{1, 3}, false},     {{1, 2, 3}, true},
      {{2, 3, 4}, false},   {{0, 1, 2}, false},    {{1, 2, 4, 5}, true}, {{2, 3, 5, 6}, true},
      {{3, 4, 6, 7}, false}, {{0, 1, 2, 3}, false}, {{34, 35}, true},    {{33, 34}, false}};
  for (const auto& [numbers, ok] : cases) {
    EXPECT_EQ(adjacent(numbers), ok) << ::testing::PrintToString(numbers);
  }
  // Every accepted pair, street and corner of the layout: 60, 12 and 22.
  int splits = 0, streets = 0, corners = 0;
  for (int a = 0; a <= 36; ++a) {
    for (int b = a + 1; b <= 36; ++b) splits += adjacent({a, b});
    if (a + 2 <= 36) streets += adjacent({a, a + 1, a + 2});
    if (a + 4 <= 36) corners += adjacent({a, a + 1, a + 3, a + 4});
  }
  EXPECT_EQ(splits, 60);
  EXPECT_EQ(streets, 12);
  EXPECT_EQ(corners, 22);
  EXPECT_EQ(table_title("roulette-1"), "Roulette 1");
}

TEST_F(RouletteTest, ChipAndLimitTexts) {
  betting();
  const std::string chip_error = "Use 10\u2013100,000 coins, in steps of 10.";
  for (const char* chip : {"25", "5", "-10", "10.0", "1e3", "", "110000"}) {
    owner.error_text.clear();
    view.amount().set(chip);
    view.add("red");
    EXPECT_EQ(owner.error_text, chip_error) << chip;
  }
  EXPECT_TRUE(view.draft.empty());
  view.amount().set(" 30 ");
  view.add("red");
  view.add("red");
  view.add("dozen", std::vector<int>{2});
  ASSERT_EQ(view.draft.size(), 3U);
  EXPECT_EQ(view.draft[0], (Json{{"kind", "red"}, {"numbers", Json::array()}, {"amount", 30}}));
  EXPECT_EQ(view.draft[2]["numbers"], Json::array({2}));
  EXPECT_EQ(owner.error_text, "");

  // Selection bets: nothing selected, numbers apart, then a corner.
  view.add();
  EXPECT_EQ(owner.error_text, "Select 1, 2, 3 or 4 adjacent numbers.");
  view.select(3);
  view.select(4);
  view.add();
  EXPECT_EQ(owner.error_text, "Choose an adjacent split, street or corner.");
  EXPECT_EQ(view.selected, (std::set<int>{3, 4}));
  view.select(3);
  for (int n : {1, 2, 5, 8}) view.select(n);  // the fifth number is ignored
  EXPECT_EQ(view.selected, (std::set<int>{1, 2, 4, 5}));
  view.add();
  EXPECT_EQ(view.draft.back()["kind"], "corner");
  EXPECT_TRUE(view.selected.empty());

  // 40 bets at most, whatever their total.
  view.clear();
  view.amount().set("10");
  for (int i = 0; i < 40; ++i) view.add("odd");
  view.add("odd");
  EXPECT_EQ(view.draft.size(), 40U);
  EXPECT_EQ(owner.error_text, "Maximum 40 bets and 100,000 total coins.");

  // The draft total may reach the maximum and not pass it.
  view.clear();
  view.draft.push_back({{"kind", "red"}, {"numbers", Json::array()}, {"amount", 99990}});
  view.amount().set("20");
  view.add("black");
  EXPECT_EQ(view.draft.size(), 1U);
  view.amount().set("10");
  view.add("black");
  EXPECT_EQ(view.draft.size(), 2U);
}

TEST_F(RouletteTest, PlacementBodyAndTotals) {
  betting({{"rules", {{"min_total", 100}}}});
  view.amount().set("10");
  view.select(17);
  view.add();
  view.place();
  EXPECT_EQ(owner.error_text, "Bet 100\u2013100,000 total coins.");
  EXPECT_TRUE(owner.sent.empty());
  betting();
  view.place();
  ASSERT_EQ(owner.sent.size(), 1U);
  EXPECT_EQ(owner.sent[0].first, "roulette/tables/roulette-1/bets");
  EXPECT_EQ(owner.sent[0].second,
            (Json{{"round_id", "r1"},
                  {"bets", Json::array({{{"kind", "straight"}, {"numbers", {17}}, {"amount", 10}}})}}));
  // Not seated, or outside betting: nothing.
  view.state.erase("you");
  view.place();
  view.state["you"] = true;
  view.state["phase"] = "spinning";
  view.place();
  EXPECT_EQ(owner.sent.size(), 1U);
}

TEST_F(RouletteTest, TableChoiceOpenAndLeave) {
  view.tables = {{{"table_id", "roulette-1"}},
                 {{"table_id", "roulette-2"}},
                 {{"table_id", "roulette-3"}, {"rules", {{"min_total", 500}, {"high_roller", true}}}}};
  view.table_id = "roulette-2";
  view.draft.push_back({{"kind", "red"}});
  view.next_table();
  EXPECT_EQ(view.table_id, "roulette-3");
  EXPECT_EQ(view.amount().get(), "500");
  EXPECT_EQ(view.felt(), "#652538");
  EXPECT_TRUE(view.draft.empty());
  EXPECT_EQ(owner.next_poll, 0);
  EXPECT_EQ(owner.remounts, 1);
  view.next_table();
  EXPECT_EQ(view.table_id, "roulette-1");
  view.table_id = "roulette-9";
  view.next_table();
  EXPECT_EQ(view.table_id, "roulette-1");
  EXPECT_EQ(view.rules(), Json::object());

  view.leave();
  EXPECT_EQ(owner.opened, std::vector<std::string>{"lobby"});
  view.state = {{"table_id", "roulette-1"}, {"you", true}};
  view.next_table();  // seated here: stays
  EXPECT_EQ(view.table_id, "roulette-1");
  owner.is_busy = true;
  EXPECT_FALSE(view.leave());
  owner.is_busy = false;
  view.leave();
  ASSERT_EQ(owner.sent.size(), 1U);
  EXPECT_EQ(owner.sent[0], std::make_pair(std::string("roulette/tables/roulette-1/leave"),
                                          Json::object()));
  owner.at_blackjack = true;
  EXPECT_FALSE(view.open());
}

TEST_F(RouletteTest, CountdownRunsOnTheClockAndReanchors) {
  owner.mount();
  betting({{"deadline", 30.0}, {"server_time", 17.2}});
  view.update();
  EXPECT_TRUE(text(shown().status).ends_with("Betting  13s")) << text(shown().status);
  owner.fake_clock.advance(2.5);
  view.update();
  EXPECT_TRUE(text(shown().status).ends_with("  11s"));
  view.state["server_time"] = 17.2;  // the same read again keeps the first anchor
  view.update();
  EXPECT_TRUE(text(shown().status).ends_with("  11s"));
  view.state["server_time"] = 20.2;  // a new server time re-anchors
  view.update();
  EXPECT_TRUE(text(shown().status).ends_with("  10s"));
  view.state["deadline"] = 10.0;
  view.update();
  EXPECT_TRUE(text(shown().status).ends_with("  0s"));
  for (const Json& deadline : {Json(true), Json("30"), Json(NAN), Json(INFINITY)}) {
    view.state["deadline"] = deadline;
    view.update();
    EXPECT_TRUE(text(shown().status).ends_with("Betting")) << deadline.dump();
  }
}

TEST_F(RouletteTest, ResultNetCuesAndBall) {
  owner.mount();
  interp.update();  // the wheel at its laid-out size, where every pocket keeps its number
  const auto results = [&](Json bets, Json round) {
    view.state = {{"table_id", "roulette-1"}, {"round_id", round}, {"phase", "results"},
                  {"result", 0}, {"you", true}, {"bets", bets}};
    view.update();
  };
  results(Json::array({{{"amount", 10}, {"payout", 70}}, {{"amount", 10}}}), "r1");
  EXPECT_TRUE(text(shown().status).ends_with("0 \u00b7 Net +50"));
  results(Json::array({{{"amount", 20}}}), "r2");
  EXPECT_TRUE(text(shown().status).ends_with("0 \u00b7 Net -20"));
  results(Json::array(), "r3");
  EXPECT_TRUE(text(shown().status).ends_with("Net +0"));
  view.update();  // the same round and phase: no second cue
  EXPECT_EQ(owner.speaker.cues, (std::vector<std::string>{"win", "loss", "loss"}));
  owner.sound_on = false;
  view.state["phase"] = "spinning";
  view.update();
  owner.sound_on = true;
  view.update();  // a phase that passed silently stays silent
  EXPECT_EQ(owner.speaker.cues.size(), 3U);

  // Result 0: the ball sits in the middle of the pocket just right of the top.
  results(Json::array(), "r4");
  const tk::Canvas wheel = *shown().wheel;
  EXPECT_EQ(wheel.find_withtag("all").size(), 77U);
  const auto ball = wheel.coords("ball");
  const double w = std::max<long long>(60, tk::winfo(interp, "width", wheel.path()).to_int());
  const double h = std::max<long long>(60, tk::winfo(interp, "height", wheel.path()).to_int());
  const double angle = std::atan2(h / 2 - (ball[1] + 4), (ball[0] + 4) - w / 2) * 180 / std::numbers::pi;
  EXPECT_NEAR(angle, 85.135, 0.01);
}

TEST_F(RouletteTest, JoinAndPlaceButtons) {
  owner.mount();
  view.update();
  EXPECT_EQ(text(shown().submit), "Join table");
  EXPECT_EQ(shown().submit.cget("-state").to_string(), "normal");
  EXPECT_TRUE(text(shown().status).ends_with("Join the table"));
  shown().submit.call({"invoke"});
  ASSERT_EQ(owner.sent.size(), 1U);
  EXPECT_EQ(owner.sent[0].first, "roulette/tables/roulette-1/join");
  betting();
  view.update();
  EXPECT_EQ(text(shown().submit), "Place bets");
  // Nothing drafted: readable, and unlike its enabled look.
  test_support::expect_readable_disabled(shown().submit);
  save_screen("nothing_drafted");
  view.add("red");
  EXPECT_EQ(shown().submit.cget("-state").to_string(), "normal");
  EXPECT_EQ(shown().bet_controls.size(), 50U);
  owner.is_busy = true;
  view.update();
  EXPECT_EQ(text(shown().error), "Sending\u2026");
  EXPECT_EQ(shown().table_choice.cget("-state").to_string(), "disabled");
  EXPECT_EQ(shown().bet_controls.front().cget("-state").to_string(), "disabled");
}

// Wide, each pane packs at its own width, but the betting pane never gets less than its grid asks
// for and the wheel pane takes the rest: cut bet numbers would be a wrong display.
TEST_F(RouletteTest, WidePanesLeaveEveryNumberButtonItsRequestedWidth) {
  betting({{"history", Json::array({17, 0, 32, 5, 24, 16, 33, 1, 20, 14, 31, 9})},
           {"players", Json::array({{{"name", "Ana"}, {"stake", 1200}},
                                    {{"name", "Bartholomew of the Northern Shore"},
                                     {"stake", 100000}}})}});
  const auto geometry = [&](const std::string& path, const char* what) {
    return static_cast<int>(tk::winfo(interp, what, path).to_int());
  };
  const auto parent = [&](const std::string& path) {
    return tk::winfo(interp, "parent", path).to_string();
  };
  for (const int width : {500, 720, 1100}) {
    SCOPED_TRACE(width);
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x600"});
    owner.page_width = width;
    owner.mount();
    interp.update();
    ASSERT_EQ(shown().number_buttons.size(), 37U);
    for (const auto& [number, button] : shown().number_buttons) {
      EXPECT_GE(geometry(button.path(), "width"), geometry(button.path(), "reqwidth")) << number;
    }
    const std::string wheel_pane = parent(shown().wheel->path());
    const std::string grid = parent(shown().number_buttons.at(36).path());
    const std::string bets_pane = parent(parent(grid));
    const std::string area = parent(wheel_pane);
    ASSERT_EQ(parent(bets_pane), area);
    // Side by side across the area, the wheel at the left.
    EXPECT_EQ(geometry(wheel_pane, "x"), 0);
    EXPECT_EQ(geometry(bets_pane, "x"), geometry(wheel_pane, "width"));
    EXPECT_EQ(geometry(wheel_pane, "width") + geometry(bets_pane, "width"),
              geometry(area, "width"));
    EXPECT_GE(geometry(parent(grid), "width"), geometry(grid, "reqwidth"));
    // The players' lines wrap inside the narrower wheel pane.
    EXPECT_LE(geometry(shown().people.path(), "reqwidth"), geometry(wheel_pane, "width"));
    const int wheel_extra = geometry(wheel_pane, "width") - geometry(wheel_pane, "reqwidth");
    const int bets_extra = geometry(bets_pane, "width") - geometry(bets_pane, "reqwidth");
    if (geometry(area, "width") >= geometry(wheel_pane, "reqwidth") + geometry(bets_pane, "reqwidth")) {
      EXPECT_LE(std::abs(wheel_extra - bets_extra), 1) << "room to spare is shared evenly";
    } else {
      EXPECT_EQ(bets_extra, 0) << "the betting pane keeps its width; the wheel has the rest";
    }
    save_screen("width_" + std::to_string(width));
  }
}

// The wheel's pocket numbers and centre text fit the disc they are on, drawn smaller or left out
// where the designed fonts would not fit (the narrow end of the wide layout, the largest text
// size); at a normal width the designed fonts stay. Boxes are the canvas's own, after the phone's
// text-size pass.
// The wheel's texts keep their fonts (numbers 9 px, title 15 px, result 26 px, bold) wherever
// what they draw fits: each number on its pocket's ring, inside the pockets' gold edge, outside
// the disc's gold outline and apart from the others; the centre text inside that outline. Where
// a font does not fit, the largest smaller one that does, down to 6 px shown; below that, none.
// What a text draws is judged by its ink: digits and capitals stand on the baseline, within the
// advance width and the ascent; the line's descent below them stays empty.
TEST_F(RouletteTest, WheelTextsFitTheDiscTheyAreOnDeviatingFromTheFixedFontsOnlyWhereNeeded) {
  struct Case {
    int width;
    int percent;
    const char* phase;
    bool designed;  // the designed fonts are expected
  };
  const std::vector<Case> cases{
      {500, 125, "betting", false}, {500, 125, "results", false}, {500, 100, "betting", false},
      {500, 100, "results", false}, {600, 125, "betting", false}, {720, 125, "betting", false},
      {720, 100, "betting", true},  {720, 100, "results", true},  {1100, 100, "betting", true},
      {1100, 125, "results", true},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "_" + std::to_string(c.percent) + "_" +
                             c.phase;
    SCOPED_TRACE(name);
    betting({{"phase", c.phase}, {"result", 36}});
    interp.call({"wm", "geometry", ".", std::to_string(c.width) + "x600"});
    owner.page_width = c.width;
    owner.percent = c.percent;
    phone::PhoneTextSize text_size(interp, c.percent);
    // As on the phone: drawn, scaled by the pass, laid out, drawn again at the canvas's size.
    owner.mount();
    text_size.apply({*owner.frame});
    interp.update();
    view.update();
    text_size.apply({*owner.frame});
    interp.update();

    const tk::Canvas& wheel = *shown().wheel;
    const double w = std::max(60LL, tk::winfo(interp, "width", wheel.path()).to_int());
    const double h = std::max(60LL, tk::winfo(interp, "height", wheel.path()).to_int());
    const double r = std::max(20.0, std::min(w, h) / 2 - 12);
    const double x = w / 2, y = h / 2;
    struct Box {
      double left, top, right, bottom;
    };
    const auto farthest = [&](const Box& b) {
      return std::hypot(std::max(x - b.left, b.right - x), std::max(y - b.top, b.bottom - y));
    };
    const auto nearest = [&](const Box& b) {
      return std::hypot(x - std::clamp(x, b.left, b.right), y - std::clamp(y, b.top, b.bottom));
    };
    // The ink of `text` centred at (at_x, at_y) in `font` (`px` pixels shown), tried on a probe
    // item: as the font renderer draws it, or where it cannot tell, bounded by the text's
    // advance width and the font's ascent.
    platform::TextInkMeter meter(tk::winfo(interp, "screen", wheel.path()).to_string());
    const auto ink = [&](double at_x, double at_y, const std::string& text,
                         const std::string& font, int px, bool bold) {
      const std::string probe =
          wheel.call({"create", "text", at_x, at_y, "-text", text, "-font", font}).to_string();
      const std::vector<double> b = wheel.call({"bbox", probe}).to_double_list();
      wheel.call({"delete", probe});
      const double advance = interp.call({"font", "measure", font, text}).to_double();
      const double ascent = interp.call({"font", "metrics", font, "-ascent"}).to_double();
      const double origin = (b[0] + b[2]) / 2 - advance / 2, baseline = b[1] + ascent;
      const std::string family = interp.call({"font", "actual", font, "-family"}).to_string();
      if (const auto drawn = meter.measure(family, px, bold, text)) {
        // Within the line Tk lays out.
        EXPECT_GT(drawn->height, 0);
        EXPECT_LE(drawn->top, ascent);
        EXPECT_LE(drawn->height - drawn->top, interp.call({"font", "metrics", font, "-descent"}).to_int());
        return Box{origin + drawn->left, baseline - drawn->top,
                   origin + drawn->left + drawn->width, baseline - drawn->top + drawn->height};
      }
      return Box{origin, b[1], origin + advance, baseline};
    };
    const auto shown_size = [&](int size) { return -phone::scaled_font_size(-size, c.percent); };
    const auto designed = [&](int size, bool bold) {
      return text_size.font(casino_font(interp, size, bold).to_string());
    };
    const auto numbers_fit = [&](const std::string& font, int px) {
      std::vector<Box> boxes;
      for (int i = 0; i < 37; ++i) {
        const double theta = (90 - (i + 0.5) * 360.0 / 37) * std::numbers::pi / 180;
        const Box b = ink(x + 0.87 * r * std::cos(theta), y - 0.87 * r * std::sin(theta),
                          std::to_string(WHEEL[i]), font, px, false);
        if (farthest(b) > r - 1 || nearest(b) < 0.64 * r + 1.5) return false;
        for (const Box& o : boxes) {
          if (b.left < o.right && o.left < b.right && b.top < o.bottom && o.top < b.bottom) {
            return false;
          }
        }
        boxes.push_back(b);
      }
      return true;
    };
    const bool results = std::string_view(c.phase) == "results";
    const std::string centre_text = results ? "36" : "ROULETTE";
    const auto centre_fits = [&](const std::string& font, int px) {
      return farthest(ink(x, y, centre_text, font, px, true)) <= 0.64 * r - 1.5;
    };
    // The largest size from `largest` down, 6 px or more as shown, whose font fits.
    const auto expected = [&](int largest, bool bold, const auto& fits) -> std::optional<int> {
      for (int size = largest; shown_size(size) >= 6; --size) {
        if (fits(designed(size, bold), shown_size(size))) return size;
      }
      return std::nullopt;
    };
    const std::optional<int> numbers = expected(9, false, numbers_fit);
    const std::optional<int> centre = expected(results ? 26 : 15, true, centre_fits);

    std::vector<std::string> label_fonts;
    std::vector<std::string> centre_fonts;
    for (const tk::Obj& item : wheel.call({"find", "all"}).to_list()) {
      if (wheel.call({"type", item}).to_string() != "text") continue;
      const std::string font = wheel.call({"itemcget", item, "-font"}).to_string();
      (wheel.call({"itemcget", item, "-fill"}).to_string() == GOLD ? centre_fonts : label_fonts)
          .push_back(font);
    }
    ASSERT_EQ(label_fonts.size(), numbers ? 37U : 0U);
    for (const std::string& font : label_fonts) EXPECT_EQ(font, designed(*numbers, false));
    ASSERT_EQ(centre_fonts.size(), centre ? 1U : 0U);
    if (centre) {
      EXPECT_EQ(centre_fonts.front(), designed(*centre, true));
    }
    if (c.designed) {
      EXPECT_EQ(numbers, 9);
      EXPECT_EQ(centre, results ? 26 : 15);
    }
    const auto shown_px = [&](std::optional<int> size) {
      return size ? std::to_string(shown_size(*size)) + " px" : "none";
    };
    std::printf("wheel %s: radius %.1f, numbers %s, centre %s\n", name.c_str(), r,
                shown_px(numbers).c_str(), shown_px(centre).c_str());
    save_screen(name);
  }
}

TEST_F(RouletteTest, FoldedTabTurnsOncePerTriple) {
  owner.page_width = 360;
  owner.mount();
  EXPECT_TRUE(shown().wheel.has_value());
  EXPECT_TRUE(shown().number_buttons.empty());
  betting();
  view.update();
  EXPECT_EQ(view.tab, "bets");
  EXPECT_EQ(owner.remounts, 1);
  EXPECT_FALSE(shown().wheel.has_value());
  EXPECT_EQ(shown().number_buttons.size(), 37U);
  save_screen("bets");
  view.update();
  EXPECT_EQ(owner.remounts, 1);
  view.switch_tab();  // the user's choice stands for the rest of the phase
  view.update();
  EXPECT_EQ(view.tab, "wheel");
  view.state["phase"] = "spinning";
  view.update();
  EXPECT_EQ(owner.remounts, 2);
  view.state = {{"table_id", "roulette-1"}, {"round_id", "r2"}, {"phase", "betting"}};
  view.update();
  EXPECT_EQ(view.tab, "bets");
  EXPECT_EQ(owner.remounts, 3);
  EXPECT_FALSE(view.sync_folded_tab(500));
  EXPECT_FALSE(view.folded_phase.has_value());
}

}  // namespace
}  // namespace wendral::casino
