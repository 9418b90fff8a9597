/*
 * Drives a real slots view on a real Tk interpreter, with a fake owner and a clock moved by hand,
 * and checks its timing, sounds, autospin, requests, labels and canvas items. A spin starts
 * through the owner, whose on_spin callback begins it in the view; a reply then fixes the reveal
 * time, and later ticks stop the reels and apply the result. The helpers follow that order, so the
 * reveal time may be read only once a reply has arrived. Tests that look at widgets or the canvas
 * must mount the page first, while the timing and request tests run the view without any page.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "casino/bunker_style.h"
#include "casino/casino_draw.h"
#include "casino/casino_audio.h"
#include "casino/slots_view.h"
#include "casino/slots_test_support.h"
#include "core/errors.h"
#include "support/disabled_button.h"
#include "support/tk_environment.h"

namespace wendral::casino {
namespace {

using core::Json;
using testing::FakeSlotsOwner;
using testing::five_reel_rules;
using testing::receipt;

// Holds one view wired to the fake owner. The view is built from the owner and the clock, so both
// are declared before it and outlive it. The constructor loads loot rules and a jackpot, which
// gives each test a view that is ready to spin.
class SlotsViewTest : public wendral::testing::TkTest {
 protected:
  SlotsViewTest() {
    // Closes the loop between the two: the view asks the owner for a spin, and an accepted request
    // comes back as view.begin().
    owner.on_spin = [this] { view.begin(); };
    view.load({{"rules", five_reel_rules()}, {"jackpot", {{"units", 1234567}}}});
  }
  // The cues played, by name ("?" for a clip of no known cue).
  std::vector<std::string> cues() {
    std::vector<std::string> names;
    for (const host::CasinoClip& clip : owner.sound.clips) {
      std::string name = "?";
      for (const char* cue : {"stop", "win", "loss", "jackpot", "bonus"}) {
        // Clips carry no name, so each is compared with freshly made ones. The bunker pass runs
        // second and wins if a clip matches in both.
        if (clip == melody(cue)) name = cue;
      }
      for (const auto& [cue, seconds] : bunker_style::DURATIONS) {
        if (clip == bunker_style::audio(cue)) name = "bunker:" + std::string(cue);
      }
      names.push_back(name);
    }
    // Emptying the record makes each call report only the cues played since the one before.
    owner.sound.clips.clear();
    return names;
  }
  // One spin from begin to the reply, `delay` seconds after begin.
  void spin_with(const Json& spin, double delay = 0.3, Json extra = Json::object()) {
    // The owner has to be idle in the view's eyes by the end, so is_busy is cleared after the
    // reply. The reply carries a balance of 1200 and a jackpot of 500; a key in extra replaces the
    // default of the same name or adds a new one, such as a bonus.
    ASSERT_TRUE(owner.spin_slots());
    clock.advance(delay);
    Json reply = {{"spin", spin}, {"balance", 1200}, {"jackpot", {{"units", 500}}}};
    for (const auto& [key, value] : extra.items()) reply[key] = value;
    view.receive_reply(reply);
    owner.is_busy = false;
  }
  void tick_at(double seconds_after_reveal) {
    // The time is counted from the reveal and not from the last tick, so calls must go forward:
    // tick_at(2.0) after tick_at(0.6) advances the clock by 1.4 seconds. Exactly one tick runs,
    // however many reel stops were passed on the way.
    const double target = *view.reveal + seconds_after_reveal;
    clock.advance(target - clock.monotonic_seconds());
    view.tick();
  }
  void mount(int width = 380, int height = 700) {
    owner.page_width = width;
    owner.page_height = height;
    // The window gets its size before the page is built, and the update lets Tk lay the widgets
    // out, so that the draw at the end works with real widths and heights.
    interp.call({"wm", "geometry", ".", std::to_string(width) + "x" + std::to_string(height)});
    page = tk::create_widget(interp, tk::WidgetKind::frame, ".page", {"-bg", "black"});
    tk::pack(*page, {"-fill", "both", "-expand", 1});
    view.build(*page);
    interp.update();
    view.draw();
  }
  std::string text_of(const tk::Widget& widget) { return widget.cget("-text").to_string(); }
  // The Loot figure drawn under a cell tag, told by its item kinds.
  std::string figure(const std::string& tag) {
    std::string kinds;
    // Each kind is followed by a space, as in the signatures below, which therefore end in one
    // too. An unknown sequence is returned as it is, so a failed comparison shows what was drawn.
    for (const tk::ItemId item : view.board->find_withtag(tag)) kinds += view.board->type(item) + " ";
    const std::vector<std::pair<std::string, std::string>> figures = {
        {"polygon polygon polygon polygon ", "ammo"}, {"rectangle rectangle line line ", "battery"},
        {"rectangle rectangle rectangle ", "medkit"}, {"polygon line line ", "fuel"},
        {"polygon polygon polygon ", "gold"},         {"rectangle rectangle oval ", "phone"}};
    for (const auto& [signature, name] : figures) {
      if (kinds == signature) return name;
    }
    return kinds;
  }
  std::vector<std::string> fills(const std::string& tag) {
    std::vector<std::string> out;
    for (const tk::ItemId item : view.board->find_withtag(tag)) {
      const std::string fill = view.board->itemcget(item, "-fill").to_string();
      // Shapes without a fill report their outline instead. Lines and texts have no -outline
      // option on a Tk canvas, and asking for it would be an error, so their fill is kept even
      // when empty.
      out.push_back(!fill.empty() || view.board->type(item) == "line" || view.board->type(item) == "text"
                        ? fill
                        : view.board->itemcget(item, "-outline").to_string());
    }
    return out;
  }

  FakeSlotsOwner owner{interp};
  core::FakeClock clock;
  SlotsView view{owner, clock};
  std::optional<tk::Widget> page;
};

TEST_F(SlotsViewTest, RevealWaitsOneSecondAndReelsStopAQuarterApart) {
  spin_with(receipt(250, 200), 0.3);
  // The reply came 0.3 s after the start, but the reels still turn for a full second before the
  // first one stops.
  EXPECT_DOUBLE_EQ(*view.reveal, view.started + 1.0);
  view.tick();
  EXPECT_EQ(view.stops, 0U);
  for (int reel = 1; reel <= 5; ++reel) {
    // Reel 1 stops at the reveal itself and reel 5 at 1.0 s. The spin is still active then and
    // completes one further quarter later, at 1.25 s.
    tick_at((reel - 1) * 0.25);
    EXPECT_EQ(view.stops, static_cast<std::size_t>(reel));
    EXPECT_TRUE(view.active);
  }
  EXPECT_EQ(cues(), std::vector<std::string>(5, "stop"));
  EXPECT_EQ(owner.account_record["balance"], 1000);  // applied only with the last reel
  tick_at(1.25);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(cues(), std::vector<std::string>{"win"});
  EXPECT_EQ(owner.account_record["balance"], 1200);
  EXPECT_EQ(view.jackpot["units"], 500);
  EXPECT_EQ((*view.result)["profit"], 200);

  // A late receipt reveals at once; one late tick stops three reels with one cue, and a tick
  // two seconds late completes with both cues.
  spin_with(receipt(0, -50), 2.5);
  // 2.5 s is already past the one-second minimum, so there is nothing left to wait for.
  EXPECT_DOUBLE_EQ(*view.reveal, clock.monotonic_seconds());
  // At 0.6 s the stops at 0, 0.25 and 0.5 s have passed and the one at 0.75 s has not.
  tick_at(0.6);
  EXPECT_EQ(view.stops, 3U);
  EXPECT_EQ(cues(), std::vector<std::string>{"stop"});
  tick_at(2.0);
  // The remaining two reels share one stop cue, and the same tick goes on to the outcome.
  EXPECT_EQ(cues(), (std::vector<std::string>{"stop", "loss"}));

  // No reels: no stop cue, completes at the reveal.
  Json empty = receipt(10, 0);
  empty["reels"] = Json::array();
  spin_with(empty);
  tick_at(0.0);
  EXPECT_FALSE(view.active);
  EXPECT_EQ(cues(), std::vector<std::string>{"stop"});  // the profit-0 outcome cue
}

TEST_F(SlotsViewTest, OutcomeCuesAndJackpots) {
  struct Case {
    Json spin;
    Json extra;
    std::string machine;
    std::string cue;
  };
  // This spin qualifies twice, by its phone win and by its awarded bonus; the first case expects
  // the bonus cue to take precedence over the jackpot one.
  Json bonus_and_jackpot = receipt(500, 450, Json::array({{{"line_id", "middle"}, {"symbol", "phone"}}}));
  bonus_and_jackpot["bonus_awarded"] = 6;
  // The same tier bonus is used on two machines: with bunker rules it gives the tier cue, with
  // loot rules the plain win cue.
  const Json tier_bonus = {{"amount", 10}, {"lines", 5}, {"bonus_id", "b"}, {"remaining", 3}, {"next_multiplier", 2}};
  const std::vector<Case> cases = {
      {bonus_and_jackpot, Json::object(), "loot", "bonus"},
      {receipt(500, 450, Json::array({{{"symbol", "phone"}}})), Json::object(), "loot", "jackpot"},
      {receipt(120, 120), {{"bonus", tier_bonus}}, "bunker", "bunker:tier"},
      {receipt(120, 120), {{"bonus", tier_bonus}}, "loot", "win"},
      {receipt(50, 0), Json::object(), "loot", "stop"},
  };
  for (const Case& c : cases) {
    view.reset();
    view.load({{"rules", five_reel_rules(c.machine)}});
    owner.on_spin = [this] { view.begin(); };
    spin_with(c.spin, 0.3, c.extra);
    tick_at(2.0);
    std::vector<std::string> played = cues();
    ASSERT_FALSE(played.empty());
    // A single late tick plays the reel stop first and the outcome after it, so the last cue is
    // the one to compare.
    EXPECT_EQ(played.back(), c.cue) << c.spin.dump();
  }

  // With paytable version 3 a jackpot is told by a phone win, and a multiplier of 100 counts for
  // nothing. With version 2 or no version the multiplier must be exactly 100, written as an
  // integer or as 100.0. Wins that are not a list give false and no exception.
  const std::vector<std::pair<Json, bool>> jackpots = {
      {{{"paytable_version", 3}, {"wins", {{{"symbol", "phone"}}}}}, true},
      {{{"paytable_version", 3}, {"wins", {{{"symbol", "gold"}}}}, {"multiplier", 100}}, false},
      {{{"paytable_version", 2}, {"multiplier", 100}}, true},
      {{{"multiplier", 100.0}}, true},
      {{{"multiplier", 99}}, false},
      {{{"multiplier", 101}}, false},
      {Json::object(), false},
      {{{"paytable_version", 3}, {"wins", "broken"}}, false},
  };
  for (const auto& [spin, expected] : jackpots) EXPECT_EQ(SlotsView::jackpot_win(spin), expected) << spin.dump();
}

TEST_F(SlotsViewTest, AutospinCadenceAndItsEnds) {
  ASSERT_TRUE(view.toggle_auto());
  // Switching on stores the current bet and line count and asks for the first spin at once, which
  // is why the view is already active here.
  EXPECT_EQ(view.auto_bet, 10);
  EXPECT_EQ(view.auto_lines, 5);
  EXPECT_TRUE(view.active);
  EXPECT_TRUE(view.toggle_auto());  // switching off works during a spin
  EXPECT_FALSE(view.auto_on);
  EXPECT_FALSE(view.toggle_auto());  // switching on is refused while a spin runs
  EXPECT_FALSE(view.auto_on);

  // Finish that spin, then run autospin: the next spin is due 1.0 s after completion.
  view.receive_reply({{"spin", receipt(0, -50)}, {"balance", 950}});
  owner.is_busy = false;
  tick_at(2.0);
  ASSERT_TRUE(view.toggle_auto());
  owner.set_slot_bet("999");  // edits do not change the autospin stake
  EXPECT_EQ(view.request_body(), (Json{{"amount", 10}, {"lines", 5}}));
  view.receive_reply({{"spin", receipt(0, -50)}, {"balance", 900}});
  owner.is_busy = false;
  tick_at(1.25);
  ASSERT_TRUE(view.auto_due);
  // The spin completed in the tick just above, so the due time counts from that tick and not from
  // the reveal.
  const double due = *view.auto_due;
  EXPECT_DOUBLE_EQ(due, view.completed + 1.0);
  const int requests = owner.spin_requests;
  clock.advance(0.9);
  view.tick();
  EXPECT_EQ(owner.spin_requests, requests);
  owner.is_reading = true;
  // The clock is now 1.1 s past completion, so the spin is due and only the running read holds it
  // back. The due time is kept meanwhile: the first tick after the read starts the spin without a
  // new wait.
  clock.advance(0.2);
  view.tick();
  EXPECT_EQ(owner.spin_requests, requests);  // waits for the read
  owner.is_reading = false;
  view.tick();
  EXPECT_EQ(owner.spin_requests, requests + 1);
  EXPECT_TRUE(view.active);

  // Another page ends autospin at the next tick; an abandoned spin ends it too.
  owner.page_name = "slots_paytable";
  view.tick();
  EXPECT_FALSE(view.auto_on);
  owner.page_name = "slots";
  // The owner is no longer busy although no reply came, which is how the view learns that the
  // request was given up.
  owner.is_busy = false;
  view.tick();
  EXPECT_FALSE(view.active);

  // Started on a bonus, autospin ends with the spin that closes it.
  view.load({{"rules", five_reel_rules()},
             {"bonus", {{"amount", 20}, {"lines", 3}, {"bonus_id", "b1"}, {"remaining", 1}}}});
  // Loading an open bonus writes its stake into the owner's fields, replacing the "999" typed
  // before.
  EXPECT_EQ(owner.slot_bet(), "20");
  EXPECT_EQ(owner.lines, 3);
  ASSERT_TRUE(view.toggle_auto());
  EXPECT_TRUE(view.auto_free_only);
  // A null bonus says that this spin was the last free one. Autospin was started for free spins
  // only, so it must stop here and not go on with paid ones.
  view.receive_reply({{"spin", receipt(30, 30)}, {"balance", 930}, {"bonus", nullptr}});
  owner.is_busy = false;
  tick_at(1.25);
  EXPECT_FALSE(view.auto_on);

  // A refused first spin leaves autospin off.
  owner.accept_spins = false;
  EXPECT_FALSE(view.toggle_auto());
  EXPECT_FALSE(view.auto_on);
}

TEST_F(SlotsViewTest, RequestBodyRefusals) {
  // The first three bets break one rule each: 5 is under the minimum of 10, 5010 is over the
  // maximum of 5000, and 15 is in range but no multiple of 10. "ten" and "0" meet the message of
  // the fake owner's whole().
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"5", 5, "Bet 10\u20135,000, in steps of 10."},
      {"5010", 5, "Bet 10\u20135,000, in steps of 10."},
      {"15", 5, "Bet 10\u20135,000, in steps of 10."},
      {"10", 2, "Choose 1, 3 or 5 lines."},
      {"ten", 5, "Enter a positive whole coin amount."},
      {"0", 5, "Enter a positive whole coin amount."},
  };
  for (const auto& [bet, lines, message] : cases) {
    owner.set_slot_bet(bet);
    owner.lines = lines;
    try {
      view.request_body();
      // A call that does not throw would otherwise pass unnoticed.
      ADD_FAILURE() << bet;
    } catch (const core::ValueError& error) {
      EXPECT_EQ(error.what(), message) << bet;
    }
  }
  owner.lines = 5;
  // Both limits are themselves allowed.
  for (const std::string bet : {"10", "5000"}) {
    owner.set_slot_bet(bet);
    EXPECT_EQ(view.request_body()["amount"], std::stoi(bet));
  }
  // An open bonus wins over an invalid entry; toggle_auto reports a refusal to the owner.
  owner.set_slot_bet("oops");
  EXPECT_FALSE(view.toggle_auto());
  EXPECT_EQ(owner.errors, std::vector<std::string>{"Enter a positive whole coin amount."});
  view.load({{"rules", five_reel_rules()}, {"bonus", {{"amount", 30}, {"lines", 1}, {"bonus_id", "x"}, {"remaining", 2}}}});
  // This has to follow the load, which writes the bonus stake of 30 into the entry. Amount, lines
  // and id are then taken from the bonus, and the bad text is not an obstacle.
  owner.set_slot_bet("oops");
  EXPECT_EQ(view.request_body(), (Json{{"amount", 30}, {"lines", 1}, {"bonus_id", "x"}}));
}

TEST_F(SlotsViewTest, LoadDuringASpinKeepsTheShownResultAndDamagedReceiptsNeverThrow) {
  const Json previous = receipt(0, -10);
  view.load({{"rules", five_reel_rules()}, {"last_spin", previous}});
  ASSERT_TRUE(owner.spin_slots());
  Json other = receipt(40, 30);
  // receipt() gives the same id each time, so a different one is set to make this a separate spin.
  other["spin_id"] = std::string(32, 'b');
  view.load({{"rules", five_reel_rules()}, {"last_spin", other}, {"jackpot", {{"units", 9}}}});
  EXPECT_EQ(*view.result, previous);
  // Only the result is held back during a spin; the jackpot of the same load is taken over.
  EXPECT_EQ(view.jackpot["units"], 9);
  // The spin is ended by hand, without a reply, to show that an empty last_spin also leaves the
  // idle view's result in place.
  view.active = false;
  view.load({{"rules", five_reel_rules()}, {"last_spin", Json::object()}});
  EXPECT_EQ(*view.result, previous);

  // A machine read's last spin and bonus are shown unchecked: nothing of it may stop the view.
  mount();
  // Each entry is damaged differently: a number and an unknown name among the reels with a one-row
  // grid, text where lists and numbers belong, and empty reels beside a win that names a real
  // line.
  const std::vector<Json> damaged = {
      {{"reels", {"gold", 7, "ghost"}}, {"grid", {{"gold"}}}, {"wins", {{{"line_id", "nope"}}, 3}}},
      {{"reels", "gold"}, {"payout", "lots"}, {"grid", "x"}},
      {{"reels", Json::array()}, {"wins", Json::array({{{"line_id", "middle"}}})}},
  };
  for (const Json& spin : damaged) {
    view.load({{"rules", five_reel_rules("bunker")},
               {"last_spin", spin},
               {"bonus", {{"level", 9}, {"remaining", "many"}}}});
    EXPECT_NO_THROW(view.tick()) << spin.dump();
    EXPECT_NO_THROW(view.update_controls());
    // The tick may already have drawn this state, and an unchanged state is not drawn again.
    // Dropping the key forces a full draw of the damaged data.
    view.draw_key.reset();
    EXPECT_NO_THROW(view.draw());
  }
  EXPECT_FALSE(view.board->find_withtag("icon_1_0").empty());
}

TEST_F(SlotsViewTest, StatusAndButtonTexts) {
  mount();
  // The button shows the whole stake: 10 a line on 5 lines.
  EXPECT_EQ(text_of(*view.spin_button), "Spin 50");
  EXPECT_EQ(text_of(*view.status), "3 BONUS symbols \u2192 7 FREE SPINS\n1% bonus chance per paid spin");
  // Jackpot units are hundredths, so 1234567 reads 12,345.67.
  EXPECT_EQ(text_of(*view.jackpot_label), "JACKPOT  12,345.67");
  // 11 lies within the limits but is not a step of 10, so the button asks for a bet in place of
  // showing a stake.
  owner.set_slot_bet("11");
  view.update_controls();
  EXPECT_EQ(text_of(*view.spin_button), "Enter bet");

  owner.set_slot_bet("10");
  spin_with(receipt(250, 200));
  // The reply is already in, but no tick has reached the reveal, so the outcome must not show yet.
  view.update_controls();
  EXPECT_EQ(text_of(*view.spin_button), "Spinning\u2026");
  EXPECT_EQ(view.bet_entry->cget("-state").to_string(), "disabled");
  // Spin and the chosen line count, filled in gold, stay readable while disabled.
  test_support::expect_readable_disabled(*view.spin_button);
  const auto chosen = std::ranges::find_if(view.preset_buttons, [](const tk::Widget& preset) {
    return preset.cget("-bg").to_string() == GOLD;
  });
  ASSERT_NE(chosen, view.preset_buttons.end());
  test_support::expect_readable_disabled(*chosen);
  EXPECT_EQ(text_of(*view.status), "Spinning\u2026");
  tick_at(1.25);
  EXPECT_EQ(text_of(*view.status), "WIN\nPaid 250 \u00b7 Net +200");
  EXPECT_EQ(view.status->cget("-fg").to_string(), std::string(GOLD));

  // Bunker during a bonus: the tier line; compact: two lines.
  view.load({{"rules", five_reel_rules("bunker")},
             {"bonus", {{"amount", 10}, {"lines", 3}, {"bonus_id", "b"}, {"remaining", 4}, {"next_multiplier", 2}}}});
  Json free = receipt(120, 120);
  free["free_spin"] = true;
  // The result is set directly, without playing a spin, because only the texts built from it
  // matter here.
  view.result = free;
  view.update_controls();
  // The tier line counts six free spins in a bonus: with 4 remaining, 6 - 4 = 2 are played. The
  // load further down with 5 remaining gives 1/6.
  EXPECT_EQ(text_of(*view.status),
            "WIN\nPaid 120 \u00b7 Net +120 \u00b7 FREE 4\nSECURITY TIER \u00d72 \u00b7 2/6 played");
  EXPECT_EQ(text_of(*view.spin_button), "Free spin \u00b7 4 left");
  // The second preset is the 3-line one and matches the bonus. With bunker rules the chosen preset
  // takes the accent colour where the other machine uses gold.
  EXPECT_EQ(view.preset_buttons[1].cget("-bg").to_string(), std::string(bunker_style::ACCENT));
  test_support::expect_readable_disabled(view.preset_buttons[1]);
  // A count not chosen keeps its plain disabled look.
  EXPECT_EQ(view.preset_buttons[0].cget("-disabledforeground").to_string(),
            view.auto_button->cget("-disabledforeground").to_string());
  owner.page_width = 320;
  owner.page_height = 380;
  view.update_controls();
  EXPECT_EQ(text_of(*view.status), "WIN \u00b7 4 free \u00b7 \u00d72\nPaid 120 \u00b7 Net +120");
  // A bonus that names no multiplier runs at x1, compact or not.
  view.load({{"rules", five_reel_rules("bunker")},
             {"bonus", {{"amount", 10}, {"lines", 3}, {"bonus_id", "b"}, {"remaining", 5}}}});
  view.result = free;
  view.update_controls();
  EXPECT_EQ(text_of(*view.status), "WIN \u00b7 5 free \u00b7 \u00d71\nPaid 120 \u00b7 Net +120");
  owner.page_width = 380;
  owner.page_height = 700;
  view.update_controls();
  EXPECT_EQ(text_of(*view.status),
            "WIN\nPaid 120 \u00b7 Net +120 \u00b7 FREE 5\nSECURITY TIER \u00d71 \u00b7 1/6 played");

  // A saved spin awaiting recovery disables Spin only.
  owner.page_width = 380;
  owner.page_height = 700;
  view.load({{"rules", five_reel_rules()}});
  // The saved route names bunker while the fake owner's machine is still loot, so a spin saved for
  // another machine blocks this one too.
  owner.saved_actions = Json::array({{{"route", "slots/bunker/spins"}}});
  view.update_controls();
  EXPECT_EQ(view.spin_button->cget("-state").to_string(), "disabled");
  EXPECT_EQ(view.bet_entry->cget("-state").to_string(), "normal");
  // The count is in bytes: 26 for the words and 3 for the ellipsis in UTF-8.
  EXPECT_EQ(text_of(*view.status).substr(0, 29), "Recovering your saved spin\u2026");
}

TEST_F(SlotsViewTest, BannerFitsWithTheInjectedMeasure) {
  int measured = 0;
  // Set before mounting, so the first fit already uses it. A negative Tk font size means pixels,
  // hence the minus sign. The width is 0.6 of the size per byte of text: 20 letters at 16 pixels
  // measure 192.
  view.set_text_measure([this, &measured](const std::string& font, const std::string& text) {
    ++measured;
    const auto size = -interp.call({"font", "configure", font, "-size"}).to_int();
    return static_cast<int>(static_cast<long long>(text.size()) * size * 6 / 10);
  });
  mount(380, 700);
  const int after_mount = measured;
  view.fit_jackpot_label();
  EXPECT_EQ(measured, after_mount);  // same width and text: nothing measured
  const std::string font = *view.jackpot_font;
  EXPECT_EQ(interp.call({"font", "configure", font, "-size"}).to_int(), -16);
  view.set_jackpot_label(std::string(120, 'W'), "1.00");
  // 120 letters at 8 pixels measure 576, still wider than the 380-pixel window, so the limit ends
  // the shrinking and not the fit.
  EXPECT_EQ(interp.call({"font", "configure", font, "-size"}).to_int(), -8);  // never below 8
  view.set_jackpot_label("DEAD MAN'S");  // a title alone stays whole
  EXPECT_EQ(text_of(*view.jackpot_label), "DEAD MAN'S");
}

// ---- Drawing ----

TEST_F(SlotsViewTest, IdleFacesSpinPatternAndUnchangedDraws) {
  view.load({{"rules", five_reel_rules()}});
  mount(380, 700);
  // Idle and never spun: middle ammo, battery, medkit, fuel, gold; top phone; all dimmed.
  const std::vector<std::string> middle = {"ammo", "battery", "medkit", "fuel", "gold"};
  for (int k = 0; k < 5; ++k) {
    const std::string tag = "icon_1_" + std::to_string(k);
    // Dimmed figures are drawn in this one colour, whatever the symbol.
    for (const std::string& colour : fills(tag)) EXPECT_EQ(colour, "#52675d") << tag;
  }
  // Item kinds tell the figures apart (dimmed figures share one colour).
  const auto row = [this](int r) {
    std::vector<std::string> figures;
    for (int k = 0; k < 5; ++k) figures.push_back(figure("icon_" + std::to_string(r) + "_" + std::to_string(k)));
    return figures;
  };
  EXPECT_EQ(row(1), (std::vector<std::string>{"ammo", "battery", "medkit", "fuel", "gold"}));
  EXPECT_EQ(row(0), std::vector<std::string>(5, "phone"));
  EXPECT_EQ(row(2), (std::vector<std::string>{"battery", "fuel", "phone", "battery", "fuel"}));
  // One line for each of the owner's 5 lines, and 5 reels of 3 rows make the 15 cells.
  EXPECT_EQ(view.board->find_withtag("active_line").size(), 5U);
  EXPECT_EQ(view.board->find_withtag("reel_cell").size(), 15U);
  save_screen("idle");

  // Tk canvas ids are not used twice, so an equal list of ids proves that the items were left in
  // place and not redrawn alike.
  const auto items = view.board->find_withtag("all");
  view.draw();
  view.tick();
  EXPECT_EQ(view.board->find_withtag("all"), items);  // nothing deleted or made

  owner.lines = 3;
  // Nobody tells the view about the new line count; the tick has to notice it.
  view.tick();
  EXPECT_EQ(view.board->find_withtag("active_line").size(), 3U);

  // The spinning pattern: each reel two symbols ahead of the one to its left, 13 steps a second.
  ASSERT_TRUE(owner.spin_slots());
  view.tick();
  // The reels run through six symbols: ammo, battery, medkit, fuel, gold, phone. Two apart gives
  // positions 0, 2, 4, then 6, which wraps to 0, and 2.
  EXPECT_EQ(row(1), (std::vector<std::string>{"ammo", "medkit", "gold", "ammo", "medkit"}));
  // The extra millisecond carries the clock clearly over the step boundary, where rounding could
  // leave it just short.
  clock.advance(1.0 / 13 + 0.001);
  view.tick();
  EXPECT_EQ(row(1), (std::vector<std::string>{"battery", "fuel", "phone", "battery", "fuel"}));
}

TEST_F(SlotsViewTest, WinLinesTakeTurnsAfterTheSpin) {
  // The second win names a line that the rules do not have. It draws nothing, yet keeps its place
  // in the rotation.
  const Json wins = Json::array({{{"line_id", "middle"}, {"symbol", "gold"}},
                                 {{"line_id", "missing"}, {"symbol", "gold"}},
                                 {{"line_id", "top"}, {"symbol", "ammo"}},
                                 {{"line_id", "bottom"}, {"symbol", "fuel"}}});
  mount(380, 700);
  spin_with(receipt(250, 200, wins));
  tick_at(1.25);
  const auto widths = [this] {
    std::vector<int> out;
    for (const tk::ItemId item : view.board->find_withtag("win_line")) {
      out.push_back(static_cast<int>(view.board->itemcget(item, "-width").to_double()));
    }
    return out;
  };
  // Three lines are drawn for four wins, and the one whose turn it is has width 4. Turns last 1.2
  // s, so the order is middle, the missing line, then top.
  EXPECT_EQ(widths(), (std::vector<int>{4, 2, 2}));
  EXPECT_EQ(fills("win_line"), (std::vector<std::string>{"#ffe18c", "#ef9ccd", "#a0caff"}));
  save_screen("win");
  clock.advance(1.2);
  view.tick();
  EXPECT_EQ(widths(), (std::vector<int>{2, 2, 2}));  // the missing line's turn
  clock.advance(1.2);
  view.tick();
  EXPECT_EQ(widths(), (std::vector<int>{2, 4, 2}));
  // Settled cells show the grid, undimmed.
  EXPECT_EQ(fills("icon_1_0").front(), "#ffcf4f");
}

TEST_F(SlotsViewTest, BunkerCabinetWithCaptions) {
  view.load({{"rules", five_reel_rules("bunker")}, {"last_spin", receipt(0, -10)}});
  mount(620, 700);
  bool captions = false;
  for (const tk::ItemId item : view.board->find_withtag("icon_1_0")) {
    if (view.board->type(item) == "text") {
      captions = true;
      // The settled grid has gold in this cell, and the bunker figure for gold carries this
      // caption.
      EXPECT_EQ(view.board->itemcget(item, "-text").to_string(), "HAZARD SEAL");
    }
  }
  EXPECT_TRUE(captions);
  // keycard and vault have no Bunker figure: the placeholder, not an error.
  EXPECT_EQ(view.board->itemcget(view.board->find_withtag("icon_2_2").front(), "-text").to_string(),
            "\u2014");
  EXPECT_EQ(view.board->gettags(view.board->find_withtag("icon_0_4").front()),
            (std::vector<std::string>{"icon_0_4", "bunker_symbol", "bunker_hazard"}));
  // Asked directly, the drawing function throws for such a symbol, so the placeholder above comes
  // from the view.
  EXPECT_THROW(bunker_style::icon(*view.board, "keycard", 10, 10, 40), core::LookupError);
}

TEST_F(SlotsViewTest, IconItemsPerFigure) {
  mount(380, 700);
  const std::vector<std::pair<std::string, std::size_t>> loot = {
      {"ammo", 4}, {"battery", 4}, {"medkit", 3}, {"fuel", 3}, {"gold", 3},
      {"keycard", 4}, {"vault", 4}, {"scatter", 2}, {"phone", 3}};
  for (const auto& [symbol, count] : loot) {
    // A tag of its own for each figure keeps the count apart from the symbols already on the
    // board.
    SlotsView::icon(*view.board, symbol, 50, 50, 80, {"probe_" + symbol});
    EXPECT_EQ(view.board->find_withtag("probe_" + symbol).size(), count) << symbol;
  }
  EXPECT_THROW(SlotsView::icon(*view.board, "Phone", 50, 50, 80, {"bad"}), core::LookupError);
  // The name is rejected before anything is drawn, so no half-made figure stays behind.
  EXPECT_TRUE(view.board->find_withtag("bad").empty());
  // The same unknown name is accepted when dimmed and gives the three items of a phone.
  SlotsView::icon(*view.board, "Phone", 50, 50, 80, {"dim_phone"}, true);
  EXPECT_EQ(view.board->find_withtag("dim_phone").size(), 3U);
  const std::vector<std::pair<std::string, std::size_t>> bunker = {
      {"ammo", 3}, {"battery", 14}, {"medkit", 4}, {"fuel", 6}, {"gold", 3}, {"phone", 7}, {"scatter", 6}};
  for (const auto& [symbol, count] : bunker) {
    bunker_style::icon(*view.board, symbol, 50, 50, 80, {"b_" + symbol}, true);
    EXPECT_EQ(view.board->find_withtag("b_" + symbol).size(), count) << symbol;
  }
}

TEST_F(SlotsViewTest, FoldedPhoneKeepsControlsAndBannerWhole) {
  const Json wins = Json::array({{{"line_id", "middle"}, {"symbol", "gold"}}});
  mount(300, 560);
  spin_with(receipt(250, 200, wins));
  tick_at(1.25);
  // Heights and positions are read from Tk next, and they are current only after pending layout
  // work has run.
  interp.update();
  // Every control lies inside the page: nothing is pushed off the bottom.
  for (const tk::Widget* widget : {&*view.spin_button, &*view.auto_button, &*view.status}) {
    const auto bottom = tk::winfo(interp, "rooty", widget->path()).to_int() +
                        tk::winfo(interp, "height", widget->path()).to_int();
    // winfo rooty counts from the top of the screen, so the limit is the window's own top plus its
    // height of 560.
    EXPECT_LE(bottom, tk::winfo(interp, "rooty", ".").to_int() + 560) << widget->path();
  }
  // The amount comes from the spin's reply, whose 500 units replaced the jackpot loaded at first.
  EXPECT_EQ(text_of(*view.jackpot_label), "JACKPOT\n5.00");  // narrow: two lines
  EXPECT_GT(tk::winfo(interp, "height", view.board->path()).to_int(), 150);
}

}  // namespace
}  // namespace wendral::casino
