#include "casino/casino_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "support/disabled_button.h"
#include "support/fake_host.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using casino_blackjack::BlackjackTable;

std::unique_ptr<BlackjackTable> fixed_table(std::vector<std::string> front, int guests,
                                            const core::Clock& clock) {
  auto factory = [front] {
    std::vector<std::string> cards = front;
    while (cards.size() < 312) cards.push_back(cards.size() % 2 ? "5C" : "9S");
    return cards;
  };
  return std::make_unique<BlackjackTable>(factory, guests, clock);
}

class CasinoAppTest : public wendral::testing::TkTest {
 protected:
  CasinoAppTest() {
    interp.call({"wm", "geometry", ".", "380x700"});
    host.screen = tk::Canvas::create(interp, ".phone", {"-width", 380, "-height", 700,
                                                         "-highlightthickness", 0, "-bg", "black"});
    tk::pack(host.screen);
    interp.update();
  }
  void show_app(int width = 380, int height = 700) {
    app.show(host.screen, width, height);
    interp.update();
  }
  std::vector<std::string> texts_with_tag(const std::string& tag) {
    std::vector<std::string> out;
    const tk::Canvas board = *app.board();
    for (const tk::ItemId item : board.find_withtag(tag)) {
      if (board.type(item) == "text") out.push_back(board.itemcget(item, "-text").to_string());
    }
    return out;
  }

  wendral::testing::FakeHostBase host{interp};
  core::FakeClock clock;
  CasinoApp app{host, {}, clock};
};

TEST_F(CasinoAppTest, LobbyTilesAndASecondShowBuildsNothing) {
  show_app();
  const tk::Canvas board = *app.board();
  EXPECT_EQ(texts_with_tag("game_blackjack"), (std::vector<std::string>{"\u2660 Blackjack", "Choose a table"}));
  EXPECT_EQ(texts_with_tag("game_slots").at(1), "Not available yet");
  // Narrow board: tiles stacked, the second one below the first.
  const auto first = board.coords(board.find_withtag("game_blackjack").front());
  const auto second = board.coords(board.find_withtag("game_slots").front());
  EXPECT_EQ(first[1], 4);
  EXPECT_GT(second[1], first[3]);
  const auto children = interp.call({"winfo", "children", host.screen.path() + ".casino"}).to_string();
  const auto items = board.find_withtag("all").size();
  show_app();
  EXPECT_EQ(interp.call({"winfo", "children", host.screen.path() + ".casino"}).to_string(), children);
  EXPECT_EQ(board.find_withtag("all").size(), items);
  EXPECT_EQ(app.board()->path(), board.path());
}

TEST_F(CasinoAppTest, SoloHandDealtThenSettledWithBadges) {
  // Dealer 9S and a hole card; the player holds 10H and 8D.
  app.replace_game(fixed_table({"9S", "10H", "KC", "8D", "7S"}, 0, clock));
  show_app();
  EXPECT_TRUE(app.open_page("tables"));
  show_app();
  EXPECT_TRUE(app.choose_mode("solo"));
  show_app();
  EXPECT_TRUE(app.action("deal"));
  interp.update();
  EXPECT_EQ(app.game().phase, "player");
  const tk::Canvas board = *app.board();
  EXPECT_EQ(board.find_withtag("hole_card").size(), 2U);
  EXPECT_EQ(board.find_withtag("playing_card").size(), 9U);  // dealer 1 card, player 2: 3 items each
  // Red hearts and diamonds, black clubs and spades.
  for (const tk::ItemId item : board.find_withtag("playing_card")) {
    if (board.type(item) != "text") continue;
    const std::string symbol = board.itemcget(item, "-text").to_string();
    const std::string fill = board.itemcget(item, "-fill").to_string();
    const bool red = symbol == "\u2665" || symbol == "\u2666";
    const bool black = symbol == "\u2660" || symbol == "\u2663";
    if (red || black) {
      EXPECT_EQ(fill, red ? "#b93843" : "#152c2a") << symbol;
    }
  }
  save_screen("dealt");
  EXPECT_TRUE(app.action("stand"));
  interp.update();
  EXPECT_EQ(app.game().phase, "settled");
  EXPECT_TRUE(board.find_withtag("hole_card").empty());
  const auto badge = texts_with_tag("result_badge");
  ASSERT_EQ(badge.size(), 2U);
  EXPECT_EQ(badge[0], "LOSS");  // 18 against the dealer's 19
  EXPECT_EQ(badge[1], "-50 CHIPS");
}

TEST_F(CasinoAppTest, ControllerRulesForTheWagerAndPages) {
  show_app();
  EXPECT_FALSE(app.action("hit"));  // away from a table: refused without a message
  EXPECT_TRUE(app.error().empty());
  app.choose_mode("solo");
  const struct {
    std::string entry;
    std::int64_t delta;
    std::string after;
  } steps[] = {{" 120 ", 10, "130"}, {"abc", 50, "60"}, {"47", 0, "40"}, {"4990", 100, "5000"},
               {"-500", 10, "10"}};
  for (const auto& step : steps) {
    app.set_bet_text(step.entry);
    EXPECT_TRUE(app.adjust_bet(step.delta));
    EXPECT_EQ(app.bet_text(), step.after) << step.entry;
  }
  app.set_bet_text("5,000");
  EXPECT_FALSE(app.action("deal"));
  EXPECT_EQ(app.error(), "Enter a whole play-chip wager.");
  app.set_bet_text("55");
  EXPECT_FALSE(app.action("deal"));
  EXPECT_EQ(app.error(), "Bet 10\u20135,000 play chips, in steps of 10.");
  show_app();  // as the host's next tick does
  save_screen("wager_refused");
  EXPECT_FALSE(app.open_page("account"));
  EXPECT_EQ(app.error(), "Leave this table before browsing the casino.");
  EXPECT_EQ(app.page(), "table");
  app.back();
  EXPECT_EQ(app.page(), "tables");
  EXPECT_FALSE(app.seated());
  app.back();
  EXPECT_EQ(app.page(), "lobby");
  app.back();
  EXPECT_EQ(host.opened.back(), "home");
  app.close();
  EXPECT_FALSE(app.action("reset"));
  EXPECT_FALSE(app.leave_table());
}

TEST_F(CasinoAppTest, TimedTableSitsOutStandsAndLeavesOnTime) {
  app.replace_game(fixed_table({}, 2, clock));
  show_app();
  app.choose_mode("table");
  show_app();
  EXPECT_EQ(app.timing().phase(), "betting");
  // No bet within the window: the player sits the round out and the demo seats play it.
  clock.advance(BET_SECONDS);
  app.timer_tick();
  EXPECT_EQ(app.timing().phase(), "demo");
  EXPECT_EQ(app.game().phase, "guests");
  EXPECT_FALSE(app.action("deal"));
  EXPECT_EQ(app.error(), "Wait for betting to open.");
  // "Bet" while betting is closed: readable, and unlike its enabled look.
  interp.update();
  const std::optional<tk::Widget> bet =
      test_support::button_with_text(interp, host.screen.path(), "Bet");
  ASSERT_TRUE(bet);
  test_support::expect_readable_disabled(*bet);
  save_screen("betting_closed");
  for (int tick = 0; tick < 20 && app.game().phase != "settled"; ++tick) {
    clock.advance(DEMO_SECONDS);
    app.timer_tick();
  }
  EXPECT_EQ(app.game().phase, "settled");
  EXPECT_EQ(app.timing().phase(), "results");
  interp.update();
  EXPECT_FALSE(app.board()->find_withtag("result_dealer").empty());
  save_screen("settled");
  clock.advance(RESULT_SECONDS);
  app.timer_tick();
  EXPECT_EQ(app.timing().phase(), "betting");
  // A bet, then the turn runs out while leaving is pending: stood, then the table is left.
  app.set_bet_text("100");
  ASSERT_TRUE(app.action("deal"));
  if (app.game().phase == "player") {
    EXPECT_TRUE(app.leave_table());
    EXPECT_TRUE(app.leave_pending());
    clock.advance(TURN_SECONDS);
    app.timer_tick();
  }
  EXPECT_FALSE(app.seated());
  EXPECT_EQ(app.page(), "tables");
}

// Everything drawn on the practice table lies on the felt, clear of its gold rim: the dealer's
// title above the cards included, folded and unfolded (a departure from the folded dealer's
// hand at 22 pixels, whose title crossed the rim). Unfolded boards of three heights, as the
// fonts of each system leave them.
TEST_F(CasinoAppTest, TheTableDrawsEverythingInsideItsRim) {
  // Every item but the felt lies inside the rim's inner edge (the oval less half its 2-pixel
  // outline), the result badges included; each badge's lines lie inside its frame, and no two
  // badges cover each other.
  const auto expect_inside_rim = [&](const tk::Canvas& board, bool settled) {
    const tk::Coords felt = board.coords("casino_felt");
    ASSERT_EQ(felt.size(), 4U);
    const double cx = (felt[0] + felt[2]) / 2, cy = (felt[1] + felt[3]) / 2;
    const double a = (felt[2] - felt[0]) / 2 - 1, b = (felt[3] - felt[1]) / 2 - 1;
    const auto inside = [&](double x, double y) {
      return std::pow((x - cx) / a, 2) + std::pow((y - cy) / b, 2) <= 1;
    };
    std::vector<tk::BBox> badges;
    std::vector<std::pair<std::string, tk::BBox>> lines;
    for (const tk::ItemId item : board.find_withtag("all")) {
      const std::vector<std::string> tags = board.gettags(item);
      // The item under the pointer is tagged "current" too.
      if (!tags.empty() && tags.front() == "casino_felt") continue;
      const bool text = board.type(item) == "text";
      const std::string what =
          text ? board.itemcget(item, "-text").to_string() : board.type(item) + " " + tags.at(0);
      const tk::BBox box = board.bbox(item).value();
      for (const auto& [x, y] : {std::pair{box.x1, box.y1}, std::pair{box.x2, box.y1},
                                 std::pair{box.x1, box.y2}, std::pair{box.x2, box.y2}}) {
        EXPECT_TRUE(inside(x, y)) << what << " at " << x << ", " << y;
      }
      if (tags.empty() || (tags.front() != "result_badge" && tags.front() != "result_dealer")) {
        continue;
      }
      if (text) {
        lines.emplace_back(what, box);
      } else {
        badges.push_back(box);
      }
    }
    if (settled) {
      EXPECT_GE(badges.size(), 2U);
    }
    for (const auto& [what, line] : lines) {
      EXPECT_TRUE(std::ranges::any_of(badges, [&line](const tk::BBox& frame) {
        return line.x1 >= frame.x1 && line.x2 <= frame.x2 && line.y1 >= frame.y1 &&
               line.y2 <= frame.y2;
      })) << what << " outside its badge";
    }
    for (std::size_t i = 0; i < badges.size(); ++i) {
      for (std::size_t j = i + 1; j < badges.size(); ++j) {
        // Frames may touch (the width of their 2-pixel outlines), never cover each other.
        constexpr double OUTLINE = 2;
        const bool apart = badges[i].x2 <= badges[j].x1 + OUTLINE ||
                           badges[j].x2 <= badges[i].x1 + OUTLINE ||
                           badges[i].y2 <= badges[j].y1 + OUTLINE ||
                           badges[j].y2 <= badges[i].y1 + OUTLINE;
        EXPECT_TRUE(apart) << "badges " << i << " and " << j;
      }
    }
  };
  // Rounds played to the end, with the demo seats where there are any.
  const struct {
    std::string name;
    std::vector<std::string> front;
    int guests;
    bool split;
  } rounds[] = {
      // Dealer 9S and a hole card; the player's 10H and 8D stand.
      {"", {"9S", "10H", "KC", "8D", "7S"}, 2, false},
      // Dealer 9 and 8; the player's two kings split, drawing an ace and a four.
      {"split", {"9C", "KS", "8C", "KH", "AD", "4D", "10C"}, 0, true},
      // The same split beside the demo seats' twos and threes.
      {"table_split", {"9C", "KS", "2C", "3D", "8C", "KH", "2H", "3S", "AD", "4D"}, 2, true},
  };
  for (const auto& [shape, width, height, unfolded] :
       {std::tuple{"folded", 218, 431, false}, std::tuple{"unfolded", 668, 653, true},
        std::tuple{"unfolded_short", 645, 540, true}, std::tuple{"unfolded_tall", 710, 720, true}}) {
    host.unfolded = unfolded;
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    host.screen.configure({"-width", width, "-height", height});
    interp.update();
    for (const auto& round : rounds) {
      const std::string name = round.name.empty() ? shape : shape + ("_" + round.name);
      SCOPED_TRACE(name);
      CasinoApp table{host, {}, clock};
      table.replace_game(fixed_table(round.front, round.guests, clock));
      table.show(host.screen, width, height);
      ASSERT_TRUE(table.open_page("tables"));
      table.show(host.screen, width, height);
      ASSERT_TRUE(table.choose_mode(round.guests > 0 ? "table" : "solo"));
      table.show(host.screen, width, height);
      table.set_bet_text("50");
      ASSERT_TRUE(table.action("deal"));
      interp.update();
      const tk::Canvas board = *table.board();
      bool dealer_title = false;
      for (const tk::ItemId item : board.find_withtag("all")) {
        dealer_title |= board.type(item) == "text" &&
                        board.itemcget(item, "-text").to_string() == "Dealer \u00b7 ?";
      }
      EXPECT_TRUE(dealer_title);
      expect_inside_rim(board, false);
      if (round.name.empty()) save_screen(name);
      if (round.split) {
        ASSERT_TRUE(table.action("split"));
      }
      for (int turn = 0; turn < 2 && table.game().phase == "player"; ++turn) {
        ASSERT_TRUE(table.action("stand"));
      }
      interp.update();
      ASSERT_EQ(table.game().phase, "settled");
      {
        SCOPED_TRACE("settled");
        expect_inside_rim(board, true);
      }
      save_screen(name + "_settled");
      table.close();
    }
  }
}

TEST_F(CasinoAppTest, UnfoldedPagesAndTable) {
  host.unfolded = true;
  interp.call({"wm", "geometry", ".", "1100x850"});
  host.screen.configure({"-width", 1100, "-height", 850});
  interp.update();
  show_app(1100, 850);
  // A wide lobby puts the three games side by side.
  const tk::Canvas lobby = *app.board();
  const auto first = lobby.coords(lobby.find_withtag("game_blackjack").front());
  const auto third = lobby.coords(lobby.find_withtag("game_roulette").front());
  EXPECT_EQ(first[1], third[1]);
  EXPECT_GT(third[0], first[2]);
  save_screen("lobby");
  app.open_page("account");
  show_app(1100, 850);
  EXPECT_FALSE(app.board()->find_withtag("all").empty());
  // The reset card names no tag of its own: it takes its row, 165, written as an integer.
  EXPECT_EQ(app.board()->find_withtag("tile_165").size(), 3U);
  save_screen("account");
  app.open_page("tables");
  show_app(1100, 850);
  save_screen("tables");
  app.replace_game(fixed_table({"9S", "10H", "KC", "8D", "7S"}, 2, clock));
  app.choose_mode("table");
  show_app(1100, 850);
  app.set_bet_text("50");
  ASSERT_TRUE(app.action("deal"));
  interp.update();
  EXPECT_EQ(app.timing().phase(), "turn");
}

// A card without a tag takes its row: a whole row as an integer, any other as it stands, and two
// cards on one row share the tag.
TEST_F(CasinoAppTest, UntaggedTilesAreTaggedByTheirRow) {
  const CasinoView view{host.screen, 380};
  int clicks = 0;
  TileOptions first;
  first.command = [&] { ++clicks; };
  first.width = 100;
  tile(view, 4, "First", "one", first);
  TileOptions second;
  second.left = 200;
  second.width = 100;
  tile(view, 4, "Second", "two", second);
  tile(view, 300.5, "Third", "three");
  EXPECT_EQ(host.screen.find_withtag("tile_4").size(), 6U);
  EXPECT_EQ(host.screen.find_withtag("tile_300.5").size(), 3U);
  EXPECT_TRUE(host.screen.find_withtag("tile_4.0").empty());
  // The shared tag reacts on either card.
  interp.update();
  tk::event_generate(host.screen, "<Motion>", {"-x", 250, "-y", 40});
  tk::event_generate(host.screen, "<ButtonPress-1>", {"-x", 250, "-y", 40, "-button", 1});
  interp.update();
  EXPECT_EQ(clicks, 1);
}

TEST_F(CasinoAppTest, AnotherAccountGetsAFreshTableOnce) {
  api::PlayerIdentity player;
  player.discord_id = "1";
  player.steam_id = "76561198000000001";
  app.set_identity(player);
  app.choose_mode("solo");
  app.set_bet_text("100");
  ASSERT_TRUE(app.action("deal"));
  const std::int64_t balance = app.game().balance;
  app.set_identity(player);  // the same account: the seat and the chips stay
  EXPECT_TRUE(app.seated());
  EXPECT_EQ(app.game().balance, balance);
  player.steam_id = "76561198000000002";
  app.set_identity(player);
  EXPECT_FALSE(app.seated());
  EXPECT_EQ(app.page(), "lobby");
  EXPECT_EQ(app.game().balance, casino_blackjack::STARTING_CHIPS);
  EXPECT_EQ(app.game().guest_count, 0);
}

TEST_F(CasinoAppTest, ShoeMeterBarsFollowTheDecksLeft) {
  const tk::Widget holder =
      tk::create_widget(interp, tk::WidgetKind::frame, ".meter_holder", {"-width", 500});
  // Above the phone's screen, in a window wide enough for the bars beside the text.
  interp.call({"wm", "geometry", ".", "500x700"});
  tk::pack(holder, {"-fill", "x", "-before", host.screen.path()});
  ShoeStatus meter(holder, BG, MUTED, GOLD);
  tk::pack(meter.frame(), {"-fill", "x"});
  interp.update();
  const tk::Canvas graphic(interp, ".meter_holder.shoe.graphic");
  const auto filled = [&] {
    std::vector<double> heights;
    for (const tk::ItemId item : graphic.find_withtag("all")) {
      if (graphic.itemcget(item, "-fill").to_string() == GOLD) {
        const auto box = graphic.coords(item);
        heights.push_back(box[3] - box[1]);
      }
    }
    return heights;
  };
  meter.update_shoe(core::Json{{"number", 3}, {"rounds_played", 2}, {"cards_remaining", 221}});
  EXPECT_EQ(filled(), (std::vector<double>{14, 14, 14, 14, 7}));
  EXPECT_EQ(graphic.find_withtag("all").size(), 11U);
  save_screen("221_left");
  meter.update_shoe(core::Json{{"number", 3}, {"rounds_played", 2}, {"cards_remaining", 0}});
  EXPECT_TRUE(filled().empty());
  meter.update_shoe(nullptr);
  EXPECT_EQ(filled().size(), 6U);
  EXPECT_EQ(tk::Widget(interp, ".meter_holder.shoe.label").cget("-text").to_string(), "6-deck shoe");
  save_screen();
}

// The meter turns wide at exactly 400 px: the bars beside the full text from there on, the
// short text alone below.
TEST_F(CasinoAppTest, ShoeMeterTurnsWideAtFourHundredPixels) {
  const tk::Widget holder = tk::create_widget(interp, tk::WidgetKind::frame, ".meter_holder",
                                              {"-width", 500, "-height", 40});
  interp.call({"wm", "geometry", ".", "500x700"});
  tk::pack(holder, {"-fill", "x", "-before", host.screen.path()});
  ShoeStatus meter(holder, BG, MUTED, GOLD);
  const tk::Widget label(interp, ".meter_holder.shoe.label");
  const struct {
    int width;
    bool bars;
    std::string text;
    int wrap;
  } cases[] = {
      {399, false, "Shoe #3 \u00b7 ~4.5 decks left", 399},
      {400, true, "Shoe #3 \u00b7 About 4.5 decks left", 336},
      {399, false, "Shoe #3 \u00b7 ~4.5 decks left", 399},
  };
  for (const auto& c : cases) {
    interp.call({"place", meter.frame().path(), "-x", 0, "-y", 0, "-width", c.width});
    interp.update();
    meter.update_shoe(core::Json{{"number", 3}, {"rounds_played", 2}, {"cards_remaining", 221}});
    const bool bars =
        !tk::winfo(interp, "manager", ".meter_holder.shoe.graphic").to_string().empty();
    EXPECT_EQ(bars, c.bars) << c.width;
    EXPECT_EQ(label.cget("-text").to_string(), c.text) << c.width;
    EXPECT_EQ(label.cget("-wraplength").to_int(), c.wrap) << c.width;
    save_screen(std::to_string(c.width));
  }
}

}  // namespace
}  // namespace wendral::casino
