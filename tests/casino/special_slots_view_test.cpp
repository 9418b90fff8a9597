/*
 * Drives SpecialSlotsView through whole spins with a fake clock, a fake owner and real Tk widgets,
 * then checks its timing, sounds, texts and drawn items. Hand-made JSON supplies the rules and the
 * spin receipts. A spin runs in a fixed order: the owner starts it, which calls begin() on the
 * view, the reply is handed over, and the clock is then moved to chosen moments around the reveal.
 * Reading the sounds empties the owner's clip list, so a check sees what was played since the last
 * reading. Tests that look at widgets mount a page first.
 */
#include <gtest/gtest.h>

#include "casino/casino_audio.h"
#include "casino/new_slots_view.h"
#include "casino/slots_test_support.h"
#include "support/disabled_button.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using core::Json;
using testing::FakeSlotsOwner;

Json scrap_rules() {
  return {{"machine_id", "scrapyard"}, {"version", 3}, {"reel_count", 5}, {"rows", 3}};
}
Json dead_rules() {
  return {{"machine_id", "deadmans"}, {"version", 3}, {"reel_count", 6}, {"rows", 5}};
}
// The five rows are alike, so column 0 holds the given symbol from top to bottom and any row can
// serve as the reels row. Passing another symbol changes that column alone.
Json dead_grid(std::string symbol = "coin") {
  Json grid = Json::array();
  for (int r = 0; r < 5; ++r) grid.push_back(Json::array({symbol, "skull", "map", "anchor", "dagger", "chest"}));
  return grid;
}
// Builds one cascade step per entry of step_wins: true gets a single win, false an empty win list.
// Multipliers follow the index and wrap after four, so {true, false, true} gives x1, x2 and x3.
Json dead_receipt(std::vector<bool> step_wins) {
  Json steps = Json::array();
  const int multipliers[] = {1, 2, 3, 5};
  for (std::size_t i = 0; i < step_wins.size(); ++i) {
    Json wins = step_wins[i] ? Json::array({{{"cells", {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {3, 0}}}}}) : Json::array();
    // Step 0 shows coin and later steps compass, so a compass icon on the board proves that the
    // view has moved past the first step.
    steps.push_back({{"grid", dead_grid(i == 0 ? "coin" : "compass")}, {"wins", wins}, {"multiplier", multipliers[i % 4]}});
  }
  // Payout 40 with profit -60 means a charge of 100: something is paid, yet the player loses on
  // balance.
  return {{"spin_id", std::string(32, 'd')}, {"grid", dead_grid()}, {"reels", dead_grid()[2]},
          {"wins", Json::array()}, {"steps", steps}, {"payout", 40}, {"profit", -60},
          {"jackpot_payout", 0}, {"bonus_awarded", 0}};
}

// Members are built in declaration order. The view takes the owner and the clock, so both must
// stay declared before it, and they are then destroyed after it.
class SpecialViewTest : public wendral::testing::TkTest {
 protected:
  SpecialViewTest() {
    owner.machine = "deadmans";
    owner.on_spin = [this] { view.begin(); };
    view.load({{"rules", dead_rules()}});
  }
  // Turns the recorded clips back into cue names by comparing each with the current machine's
  // audio; a clip that matches nothing becomes "?". Read the cues before changing owner.machine,
  // or clips of the old machine are compared with the wrong set.
  std::vector<std::string> cues() {
    std::vector<std::string> names;
    for (const host::CasinoClip& clip : owner.sound.clips) {
      std::string name = "?";
      for (const auto& shape : new_slots_view::SPECIAL_DURATIONS) {
        if (clip == new_slots_view::audio(owner.machine, shape.cue)) name = shape.cue;
      }
      names.push_back(name);
    }
    owner.sound.clips.clear();
    return names;
  }
  // Starts a spin and delivers its receipt 0.3 s later; entries in extra are added to the reply or
  // replace its fields. A failed ASSERT leaves this helper only, so the calling test would still
  // go on.
  void spin_with(const Json& spin, Json extra = Json::object()) {
    ASSERT_TRUE(owner.spin_slots());
    clock.advance(0.3);
    Json reply = {{"spin", spin}, {"balance", 900}};
    for (const auto& [key, value] : extra.items()) reply[key] = value;
    view.receive_reply(reply);
    owner.is_busy = false;
  }
  // Moves the clock to an absolute moment measured from the reveal, not from the previous call,
  // then ticks once. Negative values lie before the reveal. It needs spin_with first, and the
  // moments should rise within a spin.
  void at(double after_reveal) {
    clock.advance(*view.reveal + after_reveal - clock.monotonic_seconds());
    view.tick();
  }
  void mount(int width, int height) {
    owner.page_width = width;
    owner.page_height = height;
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    if (page) {
      // The view lets go of its widgets before their parent is destroyed, and the old frame must
      // be gone because Tk refuses a second widget at the path ".page".
      view.detach();
      page->destroy();
    }
    page = tk::create_widget(interp, tk::WidgetKind::frame, ".page");
    tk::pack(*page, {"-fill", "both", "-expand", 1});
    view.build(*page);
    // Tk works out widget sizes only when it handles its pending events, so without this update
    // draw() would not see the real board size.
    interp.update();
    view.draw();
  }
  std::string text_of(const tk::Widget& widget) { return widget.cget("-text").to_string(); }
  // Returns the strings in stacking order and keeps repeats, so callers can count them.
  std::vector<std::string> canvas_texts() {
    std::vector<std::string> out;
    for (const tk::ItemId item : view.board->find_withtag("all")) {
      if (view.board->type(item) == "text") out.push_back(view.board->itemcget(item, "-text").to_string());
    }
    return out;
  }

  FakeSlotsOwner owner{interp};
  core::FakeClock clock;
  SpecialSlotsView view{owner, clock};
  std::optional<tk::Widget> page;
};

TEST_F(SpecialViewTest, ThemesAndBody) {
  owner.machine = "scrapyard_high";
  const auto& theme = view.theme();
  EXPECT_EQ(theme.name, "RORADOZIZ IZIZI");
  EXPECT_EQ(theme.bg, "#17150d");
  EXPECT_EQ(theme.panel, "#332c17");
  EXPECT_EQ(theme.accent, "#f5d178");
  EXPECT_EQ(theme.symbols.size(), 5U);
  owner.set_slot_bet("3");
  EXPECT_EQ(view.request_body(), (Json{{"amount", 3}, {"lines", 1}}));  // limits are the owner's
  // A bonus brings its own stake: the body carries 500 instead of the 3 typed as the bet, and
  // gains the bonus_id.
  view.bonus = Json{{"amount", 500}, {"bonus_id", "b"}, {"remaining", 2}};
  EXPECT_EQ(view.request_body(), (Json{{"amount", 500}, {"lines", 1}, {"bonus_id", "b"}}));
}

// With six columns the first step begins at 6 x 0.16 = 0.96 s and each step lasts 0.65 s, so the
// next ones begin at 1.61 and 2.26 and the spin ends at 2.91. The moments below sit just beside
// these limits.
TEST_F(SpecialViewTest, CascadeStepsPopAndCompleteOnTime) {
  spin_with(dead_receipt({true, false, true}));
  EXPECT_EQ(cues(), std::vector<std::string>{"spin"});
  at(-0.2);
  EXPECT_EQ(view.stops, 0U);
  at(-0.1);
  EXPECT_EQ(view.stops, 1U);
  at(0.7);
  EXPECT_EQ(view.stops, 5U);
  at(0.85);
  EXPECT_EQ(view.stops, 6U);
  // Six reels have stopped but only three sounds were played: a tick plays one stop however many
  // reels it catches up on, here 1, then 4, then 1.
  EXPECT_EQ(cues(), (std::vector<std::string>{"stop", "stop", "stop"}));
  at(0.96);
  EXPECT_EQ(cues(), std::vector<std::string>{"pop"});
  at(1.62);
  EXPECT_EQ(cues(), std::vector<std::string>{});  // step 1 wins nothing
  at(2.27);
  EXPECT_EQ(cues(), std::vector<std::string>{"pop"});
  at(2.90);
  EXPECT_TRUE(view.active);
  at(2.92);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(cues(), std::vector<std::string>{"win"});  // payout 40 under a charge of 100

  // Without steps: completes at cols x 0.16 + 0.65; outcome cues by jackpot, bonus, payout.
  const std::vector<std::pair<Json, std::string>> outcomes = {
      {{{"jackpot_payout", 5000}, {"bonus_awarded", 8}, {"payout", 5000}}, "jackpot"},
      {{{"jackpot_payout", 0}, {"bonus_awarded", 8}, {"payout", 0}}, "bonus"},
      {{{"payout", 0}, {"profit", -100}}, "loss"},
  };
  // The first case has all three amounts set, which proves that the jackpot outranks the others.
  // The last leaves out jackpot and bonus, and missing fields must count as none.
  for (const auto& [fields, cue] : outcomes) {
    Json spin = {{"spin_id", std::string(32, 'e')}, {"reels", dead_grid()[2]}, {"grid", dead_grid()}};
    for (const auto& [key, value] : fields.items()) spin[key] = value;
    spin_with(spin);
    at(1.60);
    EXPECT_TRUE(view.active);
    at(1.61);
    EXPECT_FALSE(view.active);
    // Stop sounds are in the same list, so the outcome is the last entry.
    EXPECT_EQ(cues().back(), cue);
  }
}

TEST_F(SpecialViewTest, ControlsStatusAndBannerTexts) {
  owner.machine = "scrapyard";
  view.load({{"rules", scrap_rules()}, {"jackpot", {{"coins", 125000}}},
             {"bonus", {{"amount", 100}, {"bonus_id", "h"}, {"remaining", 2},
                        {"locked", {{500, 0, 0, 0, 0}, {0, 1000, 0, 0, 0}, {0, 0, 0, 0, 2500}}}}}});
  mount(380, 700);
  EXPECT_EQ(text_of(*view.spin_button), "Respin \u00b7 2");
  EXPECT_EQ(view.bet_entry->cget("-state").to_string(), "disabled");
  // The locked amounts add up across the rows: 500 + 1,000 + 2,500 = 4,000.
  EXPECT_EQ(text_of(*view.status), "HOLD & RESPIN \u00b7 2 tries\nLocked prize 4,000");
  EXPECT_EQ(text_of(*view.jackpot_label), "SCRAP JACKPOT  125,000");
  // The idle bonus board: held magnets with amounts, "+" elsewhere.
  const std::vector<std::string> texts = canvas_texts();
  // The board has 3 x 5 = 15 cells and three are locked, which leaves 12.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "+"), 12);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "2,500"), 1);
  // A magnet icon is made of three canvas items, so three held cells give nine.
  EXPECT_EQ(view.board->find_withtag("symbol_magnet").size(), 9U);
  save_screen("hold_and_respin");

  owner.machine = "deadmans";
  view.load({{"rules", dead_rules()}, {"bonus", {{"amount", 100}, {"bonus_id", "f"}, {"remaining", 8}, {"level", 3}}}});
  view.update_controls();
  // Levels count from 0: level 3 is the fourth entry of 1, 2, 3, 5, hence x5.
  EXPECT_EQ(text_of(*view.status), "8 FREE SPINS\nCarry multiplier \u00d75");
  EXPECT_EQ(text_of(*view.jackpot_label), "CLUSTER CASCADES");
  view.bonus = Json{{"remaining", 8}, {"level", 9}};  // unchecked: a level outside the table
  EXPECT_NO_THROW(view.update_controls());
  EXPECT_EQ(text_of(*view.status), "8 FREE SPINS\nCarry multiplier \u00d7\u2014");

  view.bonus.reset();
  view.result = Json{{"payout", 1250}, {"profit", 1150}};
  owner.set_slot_bet("");
  view.update_controls();
  EXPECT_EQ(text_of(*view.status), "WIN\nPaid 1,250 \u00b7 Net +1,150");
  EXPECT_EQ(text_of(*view.spin_button), "Enter bet");
  test_support::expect_readable_disabled(*view.spin_button);
  owner.set_slot_bet("1250");
  owner.saved_actions = Json::array({{{"route", "slots/loot/spins"}}});
  // The win is still stored in view.result, but a saved action takes over the status and disables
  // the button, which keeps its price label.
  view.update_controls();
  EXPECT_EQ(text_of(*view.status), "Recovering your saved spin\u2026");
  EXPECT_EQ(text_of(*view.spin_button), "Spin 1,250");
  EXPECT_EQ(view.spin_button->cget("-state").to_string(), "disabled");
}

TEST_F(SpecialViewTest, BoardGeometryStepsAndUnchangedDraws) {
  owner.machine = "scrapyard";
  view.load({{"rules", scrap_rules()},
             {"bonus", {{"amount", 100}, {"bonus_id", "h"}, {"remaining", 2},
                        {"locked", {{12500, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}}}}});
  owner.page_width = 308 + 12;
  mount(320, 420);
  // Fix the board at 308 x 200 so the cells are 60 x 60.
  view.board->configure({"-width", 308, "-height", 200});
  // Without this the packer would stretch the board and the configured size would not hold.
  tk::pack(*view.board, {"-fill", "none", "-expand", 0});
  interp.update();
  // Clearing the key makes the next draw() rebuild the board at its new size.
  view.special_key.reset();
  view.draw();
  const tk::ItemId first_cell = view.board->find_withtag("special_cell").front();
  // The cell is inset by one pixel on each side, so 60 px leave 58: 5 to 63 across and 4 to 62
  // down.
  EXPECT_EQ(view.board->coords(first_cell), (tk::Coords{5, 4, 63, 62}));
  EXPECT_EQ(view.board->itemcget(first_cell, "-fill").to_string(), "#493321");
  bool amount = false;
  for (const tk::ItemId item : view.board->find_withtag("all")) {
    if (view.board->type(item) == "text" && view.board->itemcget(item, "-text").to_string() == "12,500") {
      amount = true;
      // 34 is the middle of 5 and 63. The amount sits 19.2 px, or 0.32 of a cell, below the cell's
      // middle at 33.
      EXPECT_NEAR(view.board->coords(item).at(0), 34, 1e-9);
      EXPECT_NEAR(view.board->coords(item).at(1), 52.2, 1e-9);
    }
  }
  EXPECT_TRUE(amount);
  const auto items = view.board->find_withtag("all");
  // Canvas item ids are not reused, so an equal list shows that a draw with an unchanged key
  // rebuilt nothing.
  view.draw();
  EXPECT_EQ(view.board->find_withtag("all"), items);
  interp.call({"pack", "configure", view.board->path(), "-fill", "both", "-expand", 1});
  interp.update();

  // Dead Man's cascade: the footer follows the steps.
  owner.machine = "deadmans";
  view.reset();
  view.load({{"rules", dead_rules()}});
  mount(380, 700);
  spin_with(dead_receipt({true, false, true}));
  at(1.0);
  EXPECT_NE(std::find(canvas_texts().begin(), canvas_texts().end(), "CASCADE \u00d71"), canvas_texts().end());
  at(1.62);
  const std::vector<std::string> second = canvas_texts();
  EXPECT_NE(std::find(second.begin(), second.end(), "CASCADE \u00d72"), second.end());
  EXPECT_FALSE(view.board->find_withtag("symbol_compass").empty());
  save_screen("cascade");
}

TEST_F(SpecialViewTest, IdleFacesAndIconItems) {
  mount(380, 700);
  EXPECT_TRUE(view.board->find_withtag("symbol_map").empty());  // the idle face never shows it
  owner.machine = "scrapyard";
  view.load({{"rules", scrap_rules()}});
  view.special_key.reset();
  view.draw();
  EXPECT_EQ(view.board->find_withtag("symbol_tire").size(), 2U * 3);  // (0,0), (2,4), (1,2)

  const std::vector<std::pair<std::string, std::size_t>> items = {
      {"tire", 2}, {"gear", 10}, {"piston", 4}, {"engine", 5}, {"magnet", 3}, {"skull", 6},
      {"coin", 3}, {"compass", 3}, {"dagger", 3}, {"chest", 3}, {"anchor", 3}, {"map", 3}, {"crate", 3}};
  // The board's own symbols carry the same tags and would be counted too.
  view.board->delete_items("all");
  for (const auto& [symbol, count] : items) {
    SpecialSlotsView::icon(*view.board, symbol, 40, 40, 40.8, "#ffffff");
    EXPECT_EQ(view.board->find_withtag("symbol_" + symbol).size(), count) << symbol;
  }
  const tk::ItemId spoke = view.board->find_withtag("symbol_gear")[2];
  const tk::Coords coords = view.board->coords(spoke);
  // The icon radius is 0.43 x 40.8 = 17.544, and this spoke runs from 0.7 to 1.2 radii right of
  // the centre, x 52.28 to 61.05.
  EXPECT_NEAR(coords[0], 40 + 0.7 * 17.544, 1e-6);
  EXPECT_NEAR(coords[2], 40 + 1.2 * 17.544, 1e-6);
}

TEST_F(SpecialViewTest, FoldedCascadeBoard) {
  mount(300, 560);
  spin_with(dead_receipt({true, true}));
  at(1.62);
  interp.update();
  // Both positions are screen coordinates, so the window's own top is added to its height of 560
  // before comparing.
  const auto bottom = tk::winfo(interp, "rooty", view.spin_button->path()).to_int() +
                      tk::winfo(interp, "height", view.spin_button->path()).to_int();
  EXPECT_LE(bottom, tk::winfo(interp, "rooty", ".").to_int() + 560);
  const std::vector<std::string> texts = canvas_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "CASCADE \u00d72"), texts.end());
}

}  // namespace
}  // namespace wendral::casino
