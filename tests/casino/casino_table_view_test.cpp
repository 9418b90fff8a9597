/*
 * Checks the blackjack table in two layers. The TableRules tests call the plain functions for chip
 * steps, the status line, titles, seat positions and name fitting, with no window. The
 * TablePageTest cases feed a table record to the app with read(), lay the page out with show(),
 * and compare the widgets and canvas items with the same functions. Because widgets and items may
 * be rebuilt when a record or size changes, they are looked up again after each step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "casino/casino_table_view.h"
#include "core/unicode_text.h"
#include "online_casino_fixture.h"

namespace wendral::casino {
namespace {

using core::Json;
using testing::OnlineCasinoFixture;
using namespace table_view;

// 12500 is shown as "12,500" only while the player's part of the record has no chips of its own;
// otherwise those chips are shown.
const Json ACCOUNT = {{"balance", 12500}, {"test_mode", false}};

// A seated table record: bets open at seat 2.
Json betting_table() {
  return {{"table_id", "blackjack-1"},
          {"name", "Table 1"},
          {"test_mode", false},
          {"round_id", "r1"},
          {"revision", 3},
          {"phase", "betting"},
          {"rules", {{"min_bet", 10}, {"max_bet", 5000}}},
          {"you", {{"seat", 2}, {"allowed_actions", {"bet"}}}},
          {"seats", {{{"seat", 2}, {"name", "Ada"}, {"chips", 0}}}}};
}

TEST(TableRules, ChipPressesFloorTowardMinusInfinityWithinTheLimits) {
  // The sum is lowered to a multiple of 10, then held between 10 and 5000. So 55 + 10 = 65 gives
  // 60, -15 + 100 = 85 gives 80, and 20 - 100 = -80 gives 10. Text that is no number, including
  // empty text and "1 0", gives the minimum whatever the step, while a number too long for 64 bits
  // gives the maximum.
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> cases = {
      {"50", 10, "60"},   {"55", 10, "60"},  {"4990", 100, "5000"}, {"20", -100, "10"},
      {"-5", 10, "10"},   {"abc", 10, "10"}, {" +75 ", -10, "60"},  {"", 100, "10"},
      {"-15", 100, "80"}, {"1 0", 10, "10"}, {"99999999999999999999999", 10, "5000"}};
  for (const auto& [bet, step, after] : cases) {
    EXPECT_EQ(chip_press(bet, step, 10, 5000), after) << bet << " " << step;
  }
  const auto plain = chip_steps(false);
  const auto high = chip_steps(true);
  // The ordinary chips are compared by label alone, the high-roller ones with their step, since
  // "5k" does not spell out 5000.
  std::vector<std::string> labels;
  for (const auto& chip : plain) labels.push_back(chip.label);
  for (const auto& chip : high) labels.push_back(chip.label + "=" + std::to_string(chip.step));
  EXPECT_EQ(labels, (std::vector<std::string>{"-100", "-10", "+10", "+100", "-5k=-5000",
                                              "-1k=-1000", "+1k=1000", "+5k=5000"}));
}

TEST(TableRules, StatusLineTakesTheFirstRuleThatHolds) {
  const std::string thirty = "Bartholomew \u00c9vangeline Longnam";  // 30 code points
  ASSERT_EQ(core::code_point_length(thirty), 30U);
  struct Case {
    Json table;
    bool busy;
    std::string status;
  };
  // Seat 3 has an empty name and seat 4 has none at all, and the two differ: a missing name reads
  // "Player", while an empty one yields no turn line and the next rule applies.
  const Json seats = {{{"seat", 1}, {"name", thirty}}, {{"seat", 3}, {"name", ""}},
                      {{"seat", 4}}};
  // The pairs show the order of the rules: busy wins over an open bet, a finished round over the
  // current seat, and a named turn over a placed wager. A current seat that is not listed, such as
  // 9, is passed over, and a wager of 0 does not count as a bet.
  const std::vector<Case> cases = {
      {{{"you", {{"allowed_actions", {"bet"}}}}}, true, "Sending your action\u2026"},
      {{{"you", {{"allowed_actions", {"bet"}}}}}, false, "Place your bet"},
      {{{"you", {{"allowed_actions", {"hit", "stand"}}}}}, false, "Your turn"},
      {{{"phase", "results"}, {"current_seat", 1}, {"seats", seats}}, false, "Round complete"},
      {{{"current_seat", 1}, {"seats", seats}},
       false,
       "Bartholomew \u00c9vangeline L\u2019s turn"},
      {{{"current_seat", 4}, {"seats", seats}}, false, "Player\u2019s turn"},
      {{{"current_seat", 3}, {"seats", seats}, {"you", {{"wager", 50}}}},
       false,
       "Bet placed \u00b7 Waiting"},
      {{{"current_seat", 9}, {"seats", seats}, {"you", {{"wager", 0}}}},
       false,
       "Waiting for next round"},
      {Json::object(), false, "Waiting for next round"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(table_status(item.table, item.busy), item.status) << item.table.dump();
  }
  // A narrow header uses the short fixed title, and a wider one shows the table's own name in
  // capitals. Without a name or the high-roller rule it reads BLACKJACK.
  const Json high = {{"name", "Vip room"}, {"rules", {{"high_roller", true}}}};
  EXPECT_EQ(table_title(high, 280), "HIGH ROLLER BJ");
  EXPECT_EQ(table_title(high, 320), "VIP ROOM");
  EXPECT_EQ(table_title(Json::object(), 200), "BLACKJACK");
}

TEST(TableRules, SeatsOnTheArcAndTheClampAndNameFitting) {
  // Seats 1 to 6 from left to right, as shares of the board. The arc is symmetric, so seats 1 and
  // 6 add up to 1 across (0.0847 + 0.9153) and have the same height.
  const std::vector<std::pair<double, double>> fractions = {
      {0.0847, 0.368}, {0.1959, 0.5204}, {0.3887, 0.6084},
      {0.6113, 0.6084}, {0.8041, 0.5204}, {0.9153, 0.368}};
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    // Seats count from 1 and the array from 0. The tolerance of 5e-5 is half the last of the four
    // decimals above.
    const Point place = seat_place(static_cast<std::int64_t>(i) + 1, 1000, 2000, true, 85, 78);
    EXPECT_NEAR(place.x / 1000, fractions[i].first, 5e-5) << i + 1;
    EXPECT_NEAR(place.y / 2000, fractions[i].second, 5e-5) << i + 1;
  }
  // A short board pulls the lowest seats up to H - C - 49.
  EXPECT_DOUBLE_EQ(seat_place(3, 1000, 200, true, 44, 36).y, 200 - 36 - 49);
  EXPECT_NEAR(seat_place(1, 1000, 200, true, 44, 36).y, 200 * 0.368, 0.02);
  // Narrow: centred, below the dealer.
  const Point narrow = seat_place(5, 360, 500, false, 85, 64);
  EXPECT_DOUBLE_EQ(narrow.x, 180);
  // 85 + 66 = 151 is less than 275, and 275 is less than 500 - 64 - 49 = 387, so the seat lands at
  // 275.
  EXPECT_DOUBLE_EQ(narrow.y, std::min(std::max(85.0 + 66, 275.0), 500.0 - 64 - 49));

  // Counts ten units for each code point, so the results do not depend on the fonts of the machine
  // running the test.
  const Measure ten_each = [](const std::string& text) {
    return static_cast<int>(core::code_point_length(text)) * 10;
  };
  EXPECT_EQ(fit_name("Ada \u00b7 You", 140, ten_each), "Ada \u00b7 You");
  // The ellipsis counts towards the width: 13 characters and the ellipsis make exactly 140. The 9
  // characters of the first name need only 90, so it stays whole.
  EXPECT_EQ(fit_name("Bartholomew Longname", 140, ten_each), "Bartholomew L\u2026");
  EXPECT_EQ(fit_name("\u00c9mile Zola \u00b7 You", 100, ten_each), "\u00c9mile Zol\u2026");
  // Even the ellipsis is wider than 5, and it is still returned, so a name never vanishes
  // entirely.
  EXPECT_EQ(fit_name("Bo", 5, ten_each), "\u2026");
}

class TablePageTest : public OnlineCasinoFixture {
 protected:
  // Reads a record, lays out the page and makes sure the controls exist. It must come before
  // controls(), which reads an optional without checking it.
  void seat(const Json& table, int width = 600, int height = 700) {
    read(ACCOUNT, table);
    // The seat in the record is enough to bring up the table page; nothing opens it here. A record
    // without a seat needs open_page().
    ASSERT_EQ(app->page(), "table");
    show(width, height);
    ASSERT_TRUE(app->table_widgets().has_value());
  }
  const TableWidgets& controls() { return *app->table_widgets(); }
  tk::Widget action_button(std::string_view name) {
    for (const auto& [action, button] : controls().controls) {
      if (action == name) return button;
    }
    // A missing action ends the test with this error, since there is no widget to return.
    throw std::runtime_error("no button");
  }
  std::vector<std::string> labels(const std::vector<tk::Widget>& buttons) {
    std::vector<std::string> out;
    for (const tk::Widget& button : buttons) out.push_back(button.cget("-text").to_string());
    return out;
  }
  // The board's text items and their texts.
  std::vector<std::string> board_texts() {
    // Text on a canvas is an item and not a widget, so the items are walked and picked by type.
    std::vector<std::string> out;
    const tk::Canvas board = *app->board();
    for (const tk::ItemId item : board.find_withtag("all")) {
      if (board.type(item) == "text") out.push_back(board.itemcget(item, "-text").to_string());
    }
    return out;
  }
  bool has_text(const std::string& wanted) {
    const auto all = board_texts();
    return std::ranges::find(all, wanted) != all.end();
  }
};

TEST_F(TablePageTest, BettingShowsTheBetRowChipsAndOneGoldBet) {
  // While bets are open the moves give way to a single button, and the bet and chip rows are
  // shown.
  seat(betting_table());
  EXPECT_EQ(controls().status.cget("-text").to_string(), "Place your bet");
  EXPECT_EQ(manager(controls().bet_row), "pack");
  EXPECT_EQ(manager(controls().chips), "pack");
  EXPECT_EQ(labels(controls().chip_buttons),
            (std::vector<std::string>{"-100", "-10", "+10", "+100"}));
  EXPECT_EQ(controls().bet_entry.cget("-state").to_string(), "normal");
  // The Bet button is the stand button with another label, stretched over all four columns; the
  // other three are taken off the grid.
  const tk::Widget bet = action_button("stand");
  EXPECT_EQ(bet.cget("-text").to_string(), "Bet");
  EXPECT_EQ(bet.cget("-bg").to_string(), "#d6b975");
  EXPECT_EQ(bet.cget("-state").to_string(), "normal");
  const auto info = interp.call({"grid", "info", bet.path()}).to_string_list();
  // Tk answers with a flat list of options and values, so the value stands right after its option.
  EXPECT_EQ(info[std::ranges::find(info, "-column") - info.begin() + 1], "0");
  EXPECT_EQ(info[std::ranges::find(info, "-columnspan") - info.begin() + 1], "4");
  for (const char* hidden : {"hit", "double", "split"}) {
    EXPECT_EQ(manager(action_button(hidden)), "") << hidden;
  }
  EXPECT_EQ(controls().balance.cget("-text").to_string(), "12,500");
  EXPECT_EQ(controls().leave.cget("-text").to_string(), "Leave table");
  // The four action columns share one width.
  for (int column = 0; column < 4; ++column) {
    // Columns in the same uniform group keep equal widths, so the buttons don't shift with the
    // length of their labels.
    EXPECT_EQ(interp.call({"grid", "columnconfigure", controls().actions.path(), column,
                           "-uniform"})
                  .to_string(),
              "actions");
  }
  save_screen("betting");

  // Chips move the typed bet within the limits; the Bet button sends it.
  app->bet().set("55");
  interp.call({controls().chip_buttons[2].path(), "invoke"});
  EXPECT_EQ(app->bet().get(), "60");
  interp.call({controls().chip_buttons[0].path(), "invoke"});
  EXPECT_EQ(app->bet().get(), "10");

  // The player's turn: the four moves, each enabled only when offered; the bet rows go.
  Json turn = betting_table();
  turn["phase"] = "turns";
  turn["current_seat"] = 2;
  // The player's own chips of 900 now replace the account balance in the header, and split is left
  // out of the offer so that one button must be disabled.
  turn["you"] = {{"seat", 2}, {"chips", 900}, {"allowed_actions", {"hit", "stand", "double"}}};
  turn["seats"][0]["hands"] = {{{"hand_id", "h1"}, {"cards", {"10H", "5S"}}}};
  read(ACCOUNT, turn);
  show(600, 700);
  EXPECT_EQ(controls().status.cget("-text").to_string(), "Your turn");
  EXPECT_EQ(manager(controls().bet_row), "");
  EXPECT_EQ(manager(controls().chips), "");
  const std::vector<std::pair<std::string, std::string>> states = {
      {"hit", "normal"}, {"stand", "normal"}, {"double", "normal"}, {"split", "disabled"}};
  // The order of states is also the order of the columns: hit, stand, double, split.
  for (int column = 0; column < 4; ++column) {
    const auto& [name, state] = states[column];
    const tk::Widget button = action_button(name);
    EXPECT_EQ(button.cget("-state").to_string(), state) << name;
    EXPECT_EQ(button.cget("-text").to_string(), core::title_case(name));
    const auto grid = interp.call({"grid", "info", button.path()}).to_string_list();
    EXPECT_EQ(grid[std::ranges::find(grid, "-column") - grid.begin() + 1],
              std::to_string(column));
    EXPECT_EQ(grid[std::ranges::find(grid, "-sticky") - grid.begin() + 1], "ew");
  }
  EXPECT_EQ(controls().balance.cget("-text").to_string(), "900");
  // A chip press outside the betting phase changes nothing.
  app->bet().set("70");
  // The hidden +100 button can still be invoked from code, so the phase has to be checked in its
  // command; hiding the row is not enough.
  interp.call({controls().chip_buttons[3].path(), "invoke"});
  EXPECT_EQ(app->bet().get(), "70");
  save_screen("turn");

  // Bets open again: the rows come back above the action row, bet row first.
  read(ACCOUNT, betting_table());
  show(600, 700);
  // Tk lists packed widgets in packing order, which is their order from top to bottom here. Rows
  // simply packed again would land below the actions, so they have to be put back in front of
  // them.
  const auto packed = interp.call({"pack", "slaves", interp.call({"winfo", "parent",
                                                                  controls().actions.path()})
                                                         .to_string()})
                          .to_string_list();
  ASSERT_EQ(packed.size(), 4U);
  EXPECT_EQ(packed[1], controls().bet_row.path());
  EXPECT_EQ(packed[2], controls().chips.path());
  EXPECT_EQ(packed[3], controls().actions.path());
}

TEST_F(TablePageTest, ErrorLineLeavingAndTheHighRollerTitle) {
  seat(betting_table(), 360, 700);
  // The header has no accessor here, so it is found as the parent of the error label.
  const tk::Widget header(interp, interp.call({"winfo", "parent", controls().error.path()}).to_string());
  EXPECT_EQ(manager(controls().error), "");
  app->set_error("Bet 10\u20135,000 coins, in steps of 10.");
  show(360, 700);
  EXPECT_EQ(controls().error.cget("-text").to_string(), "Bet 10\u20135,000 coins, in steps of 10.");
  auto slaves = interp.call({"pack", "slaves", header.path()}).to_string_list();
  // The error must come last, just below the shoe, or it would push the header's other rows around
  // when it appears.
  ASSERT_EQ(slaves.back(), controls().error.path());
  EXPECT_EQ(slaves[slaves.size() - 2], controls().shoe->frame().path());
  // The requested height is kept to show below that hiding the error gives its space back and
  // leaves no empty line.
  const int with_error = tk::winfo(interp, "reqheight", header.path()).to_int();
  save_screen("error");
  app->set_error("");
  show(360, 700);
  EXPECT_EQ(manager(controls().error), "");
  EXPECT_LT(tk::winfo(interp, "reqheight", header.path()).to_int(), with_error);

  Json leaving = betting_table();
  // The seat and the open bet are still in the record, so the flag alone has to disable the
  // button, which prevents a second request to leave.
  leaving["you"]["leaving"] = true;
  read(ACCOUNT, leaving);
  show(360, 700);
  EXPECT_EQ(controls().leave.cget("-text").to_string(), "Leaving\u2026");
  EXPECT_EQ(controls().leave.cget("-state").to_string(), "disabled");

  // High-roller chips and title follow the width at mounting.
  Json high = betting_table();
  high["name"] = "Velvet 1";
  high["rules"]["high_roller"] = true;
  // The title changes between 280 and 320 pixels, while the chips depend only on the high-roller
  // rule and stay the same.
  for (const auto& [width, title] :
       std::vector<std::pair<int, std::string>>{{280, "HIGH ROLLER BJ"}, {320, "VELVET 1"}}) {
    read(ACCOUNT, high);
    show(width, 700);
    EXPECT_TRUE(widget_with_text(title).has_value()) << width;
    EXPECT_EQ(labels(controls().chip_buttons),
              (std::vector<std::string>{"-5k", "-1k", "+1k", "+5k"}));
  }
}

TEST_F(TablePageTest, WideBoardDrawsTheArcRulesAndSeatLines) {
  // Fixes the width of names, so the text expected for seat 1 below can be worked out without real
  // fonts.
  app->set_name_measure([](const std::string& text) {
    return static_cast<int>(core::code_point_length(text)) * 10;
  });
  Json table = betting_table();
  table["you"] = {{"seat", 2}, {"allowed_actions", Json::array()}, {"wager", 100}};
  table["current_seat"] = 2;
  // A null card is the dealer's face-down one. While it is there the total reads "?", because the
  // real total would give it away.
  table["dealer"] = {{"cards", {"AS", nullptr}}};
  table["seats"] = Json::array();
  for (int number = 1; number <= 6; ++number) {
    table["seats"].push_back({{"seat", number}, {"name", "Player number " + std::to_string(number)},
                              {"chips", 12000}});
  }
  // Index 1 is seat 2, the player's own. It has two hands, and in wallet mode its line shows the
  // bet instead of a stack.
  table["seats"][1] = {{"seat", 2},
                       {"name", "Ada"},
                       {"wallet_mode", true},
                       {"wager", 2500},
                       {"hands", {{{"hand_id", "a"}, {"cards", {"8H", "8S"}}},
                                  {{"hand_id", "b"}, {"cards", {"KD", "9C"}}}}}};
  // Seat 6 has no chips member, and its line must read "0 coins" instead of being left out.
  table["seats"][5].erase("chips");
  // Names hand b only, so exactly one of the two hands gets a badge.
  table["results"] = {{{"hand_id", "b"}, {"result", "Win"}, {"profit", 2500}}};
  seat(table, 800, 700);
  const tk::Canvas board = *app->board();
  const double w = tk::winfo(interp, "width", board.path()).to_int();
  const double h = tk::winfo(interp, "height", board.path()).to_int();
  // The positions below hold for the wide layout alone, so the test stops if the window came out
  // too narrow.
  ASSERT_GE(w, 600);
  EXPECT_EQ(board.itemcget("table_felt", "-fill").to_string(), "#154e40");
  EXPECT_EQ(board.coords("table_rail"), (tk::Coords{14, 12, w - 14, h - 12}));
  EXPECT_EQ(board.find_withtag("table_rules").size(), 2U);
  EXPECT_TRUE(has_text("Dealer \u00b7 ?"));
  const auto hole = board.find_withtag("hole_card");
  // The hidden card is made of several items under one tag, so only its rectangles are counted to
  // find one card.
  EXPECT_EQ(std::ranges::count_if(hole, [&](tk::ItemId item) { return board.type(item) == "rectangle"; }), 1);

  // Card sizes follow the board's height within limits. At a height of 500 the seats get 60 and
  // the dealer 85, since 110 is over the limit. Sizes and seat places must match the drawing
  // exactly, because the coordinates are compared without tolerance.
  const double cards = std::max(20.0, std::min(78.0, 0.12 * h));
  const double dealer = std::max(20.0, std::min(85.0, 0.22 * h));
  const double names = 0.14 * w;
  for (int number = 1; number <= 6; ++number) {
    const std::string tag = "seat_name_" + std::to_string(number);
    ASSERT_EQ(board.find_withtag(tag).size(), 1U) << tag;
    const Point place = seat_place(number, w, h, true, dealer, cards);
    // Names hang from their top edge, 10 pixels below the cards.
    EXPECT_EQ(board.coords(tag), (tk::Coords{place.x, place.y + cards + 10})) << tag;
    EXPECT_EQ(board.itemcget(tag, "-anchor").to_string(), "n");
  }
  // Your seat: " · You", the turn colour and marker; others fitted to 0.14 W.
  EXPECT_EQ(board.itemcget("seat_name_2", "-text").to_string(), "Ada \u00b7 You");
  EXPECT_EQ(board.itemcget("seat_name_2", "-fill").to_string(), "#a7f0cf");
  EXPECT_EQ(board.itemcget("seat_name_1", "-fill").to_string(), "#f5f1e6");
  EXPECT_EQ(board.itemcget("seat_name_1", "-text").to_string(),
            fit_name("Player number 1", names, [](const std::string& text) {
              return static_cast<int>(core::code_point_length(text)) * 10;
            }));
  const Point mine = seat_place(2, w, h, true, dealer, cards);
  // The marker is 90 pixels wide at most. Half the name width falls under 45 once the board is
  // narrower than about 643 pixels, and the marker shrinks with it.
  const double half = std::min(45.0, names / 2);
  EXPECT_EQ(board.coords("active_seat"),
            (tk::Coords{mine.x - half, mine.y + cards + 26, mine.x + half, mine.y + cards + 26}));
  std::vector<std::string> stacks;
  for (const tk::ItemId item : board.find_withtag("seat_wager")) {
    stacks.push_back(board.itemcget(item, "-text").to_string());
  }
  // Canvas items are listed in stacking order, which follows the order of drawing, so the texts
  // come out as seats 1 to 6.
  EXPECT_EQ(stacks, (std::vector<std::string>{"12,000 coins", "Bet 2,500", "12,000 coins",
                                              "12,000 coins", "12,000 coins", "0 coins"}));
  EXPECT_TRUE(has_text("Waiting for bet"));
  // Two hands at x ∓ 0.265 N; the settled one carries a badge no wider than its room.
  EXPECT_TRUE(has_text("Total 16"));
  EXPECT_TRUE(has_text("Total 19"));
  const auto badge = board.bbox("result_badge");
  ASSERT_TRUE(badge.has_value());
  // Hand b is the second, so its badge sits to the right of the seat's centre.
  EXPECT_NEAR((badge->x1 + badge->x2) / 2, mine.x + 0.265 * names, 2);
  // Tk may report a box a few pixels larger than the item, hence the allowance.
  EXPECT_LE(badge->x2 - badge->x1, 0.48 * names + 4);
  save_screen("wide");

  // An equal record, parsed again with its members in another order: nothing is drawn again.
  const tk::ItemId felt = board.find_withtag("table_felt").front();
  Json reordered = Json::object();
  std::vector<std::string> keys;
  // Inserting each name at the front reverses the order of the members while their values stay
  // equal.
  for (const auto& [name, value] : table.items()) keys.insert(keys.begin(), name);
  for (const std::string& name : keys) reordered[name] = Json::parse(table[name].dump());
  read(ACCOUNT, reordered);
  // Called directly, so the check for an unchanged record is certain to run.
  app->draw_table();
  EXPECT_EQ(board.find_withtag("table_felt").front(), felt);
  // The turn moving alone redraws.
  table["current_seat"] = 5;
  read(ACCOUNT, table);
  show(800, 700);
  EXPECT_NE(board.find_withtag("table_felt").front(), felt);
  EXPECT_EQ(board.itemcget("seat_name_5", "-fill").to_string(), "#a7f0cf");
  EXPECT_EQ(board.itemcget("seat_name_2", "-fill").to_string(), "#f5f1e6");
}

TEST_F(TablePageTest, NarrowBoardShowsOnlyYourSeatAndCapsBadges) {
  Json table = betting_table();
  table["dealer"] = {{"cards", {"10H", "7S"}}};
  table["rules"]["high_roller"] = true;
  table["you"] = {{"seat", 3}, {"allowed_actions", Json::array()}};
  // Seat 1 is taken but not the player's, so a narrow board has to leave it out.
  table["seats"] = {{{"seat", 1}, {"name", "Bo"}},
                    {{"seat", 3},
                     {"name", "Ada"},
                     {"chips", 900},
                     {"hands", {{{"hand_id", 7}, {"cards", {"AS", "KD"}}}}}}};
  // The hand id is a number here and a string in the wide test; a result must find its hand either
  // way.
  table["results"] = {{{"hand_id", 7}, {"result", "Blackjack"}, {"profit", 1500}}};
  seat(table, 360, 700);
  const tk::Canvas board = *app->board();
  const double w = tk::winfo(interp, "width", board.path()).to_int();
  EXPECT_EQ(board.itemcget("table_felt", "-fill").to_string(), "#652538");
  EXPECT_TRUE(board.find_withtag("table_rules").empty());
  EXPECT_TRUE(board.find_withtag("seat_name_1").empty());
  // The shared tag counts all the names drawn, and the numbered tag then shows that the one left
  // is the player's.
  ASSERT_EQ(board.find_withtag("seat_name").size(), 1U);
  EXPECT_DOUBLE_EQ(board.coords("seat_name_3")[0], w / 2);
  EXPECT_TRUE(has_text("Dealer \u00b7 17"));
  const auto badge = board.bbox(board.find_withtag("result_badge").front());
  ASSERT_TRUE(badge.has_value());
  EXPECT_LE(badge->x2 - badge->x1, 170 + 2);  // 0.84 W would be wider
  EXPECT_LE(badge->y2 - badge->y1, 48 + 2);
  save_screen("narrow");

  // Not seated: the dealer alone, and a dealer without cards reads "—".
  read(ACCOUNT, Json{{"table_id", "blackjack-1"}, {"test_mode", false}, {"seats", table["seats"]}});
  // Nothing brings the page up for a player without a seat, so it is opened by hand.
  app->open_page("table");
  show(360, 700);
  EXPECT_TRUE(app->board()->find_withtag("seat_name").empty());
  EXPECT_TRUE(has_text("Dealer \u00b7 \u2014"));
  EXPECT_TRUE(has_text("Place your bet"));
}

TEST_F(TablePageTest, ABoardTooSmallDrawsNothingUntilItGrows) {
  seat(betting_table(), 360, 120);  // the header and the controls leave the board no room
  // Confirms that the window really leaves the board under 20 pixels; otherwise the empty board
  // below would prove nothing.
  EXPECT_LT(tk::winfo(interp, "height", app->board()->path()).to_int(), 20);
  EXPECT_TRUE(app->board()->find_withtag("all").empty());
  // No key may be stored for a drawing that was skipped, or the board could pass for up to date
  // and stay empty once it has room.
  EXPECT_FALSE(app->table_draw_key().has_value());
  show(360, 700);
  EXPECT_FALSE(app->board()->find_withtag("table_felt").empty());
  ASSERT_TRUE(app->table_draw_key().has_value());
  const Json key = *app->table_draw_key();
  // The key begins with the board's width, so a change of width alone is enough to draw again.
  EXPECT_EQ(key[0], tk::winfo(interp, "width", app->board()->path()).to_int());
}

}  // namespace
}  // namespace wendral::casino
