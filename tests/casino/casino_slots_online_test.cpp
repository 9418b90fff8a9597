/*
 * Drives the slots pages of the app: choosing a machine, spinning, recovering saved spins and
 * showing paytables. A test selects a machine, hands the app its account, table and rules through
 * read(), then acts and looks at the app's state, the journal, the recorded requests or the Tk
 * widgets. A spin is journalled and sent in the background, so settle() has to run before its
 * request or reply is checked. The clock is moved by hand, which keeps recovery times under the
 * test's control.
 */
#include <gtest/gtest.h>

#include "casino/new_slots_view.h"
#include "core/json_values.h"
#include "online_casino_fixture.h"

namespace wendral::casino {
namespace {

using core::Json;
using test_support::HttpReply;
using testing::CASINO_PATH;
using testing::OnlineCasinoFixture;
using testing::identity;

// The false test_mode matters: an account in test mode counts as not loaded and blocks every spin.
const Json ACCOUNT = {{"balance", 100}, {"test_mode", false}};
const Json TABLE = {{"table_id", "blackjack-1"}, {"test_mode", false}};

// Wraps rules in the document the app reads for a machine. The jackpot is fixed, and a bonus is
// added by the test that needs one.
Json machine(Json rules) {
  return {{"rules", std::move(rules)}, {"jackpot", {{"amount", 25000}}}};
}
// With these limits 20 is a valid bet, while 25 fails on the step of 10.
const Json V3 = {{"version", 3}, {"min_bet", 10}, {"max_bet", 5000}, {"bet_step", 10}};

class SlotsPageTest : public OnlineCasinoFixture {
 protected:
  // The selected machine's page with its rules read.
  void on_machine(std::string_view id, const Json& rules, const Json& account = ACCOUNT) {
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in
    // the test may just follow from this one.
    ASSERT_TRUE(app->select_machine(id));
    read(account, TABLE, machine(rules));
  }
  // Returns copies in sending order, so a list taken earlier does not change when more spins are
  // sent.
  std::vector<test_support::RecordedRequest> spins() {
    std::vector<test_support::RecordedRequest> out;
    for (const auto& request : casino.casino_requests()) {
      if (request.path.ends_with("/spins")) out.push_back(request);
    }
    return out;
  }
};

TEST_F(SlotsPageTest, SelectingMachinesMountsTheirViewAndBet) {
  app->open_page("machines");
  // Moves the clock off zero, so that the next_poll() of 0 checked below is a time already past:
  // the new machine's rules are fetched at the next poll.
  clock.advance(30);
  const SlotsView* loot = &app->slots();
  loot = &app->slots();
  app->slots().auto_on = true;
  ASSERT_TRUE(app->select_machine("loot_high"));
  // A different address shows that the view was replaced. The failed cast shows that a reel
  // machine gets the plain view, unlike scrapyard further down.
  EXPECT_NE(&app->slots(), loot);
  EXPECT_EQ(dynamic_cast<SpecialSlotsView*>(&app->slots()), nullptr);
  EXPECT_FALSE(app->slots().auto_on);
  // Each machine brings its own starting bet: 10000 here, 10 for scrapyard.
  EXPECT_EQ(app->slot_bet().get(), "10000");
  EXPECT_EQ(app->page(), "slots");
  EXPECT_EQ(app->next_poll(), 0);

  ASSERT_TRUE(app->select_machine("scrapyard"));
  EXPECT_NE(dynamic_cast<SpecialSlotsView*>(&app->slots()), nullptr);
  EXPECT_EQ(app->slot_bet().get(), "10");
  // The machine already chosen keeps its view and the bet the user typed.
  const SlotsView* scrapyard = &app->slots();
  app->slot_bet().set("250");
  app->leave_machine();
  ASSERT_TRUE(app->select_machine("scrapyard"));
  EXPECT_EQ(&app->slots(), scrapyard);
  EXPECT_EQ(app->slot_bet().get(), "250");

  // Refused without a trace: an unknown id, or a spin in progress.
  app->leave_machine();
  // Each pass has just one reason to refuse: first an unknown id with no spin running, then a
  // known id while a spin is active.
  for (const bool spinning : {false, true}) {
    app->slots().active = spinning;
    const std::string id = spinning ? "loot" : "roulette";
    EXPECT_FALSE(app->select_machine(id)) << id;
    EXPECT_EQ(app->slot_machine(), "scrapyard");
    EXPECT_EQ(&app->slots(), scrapyard);
    EXPECT_EQ(app->page(), "machines");
    EXPECT_EQ(app->error(), "");
  }
  // The flag was set by hand, so no reply will ever clear it.
  app->slots().active = false;

  // Leaving during autospin stops it and clears the messages.
  ASSERT_TRUE(app->select_machine("scrapyard"));
  app->slots().auto_on = true;
  app->set_error("old");
  EXPECT_TRUE(app->leave_machine());
  EXPECT_FALSE(app->slots().auto_on);
  EXPECT_EQ(app->page(), "machines");
  EXPECT_EQ(app->error(), "");
}

// Each step removes the cause of the previous refusal, so the next check in line is the one that
// answers: seated at a table, machine not loaded, then a saved spin.
TEST_F(SlotsPageTest, SpinRefusalsComeInOrder) {
  // Seated at the blackjack table: refused without a message.
  read(ACCOUNT, Json{{"table_id", "blackjack-1"}, {"test_mode", false}, {"you", {{"seat", 1}}}});
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "");
  // No rules read yet.
  read(ACCOUNT, TABLE);
  ASSERT_TRUE(app->select_machine("loot"));
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Wait for the live machine to load.");
  // A test-mode account counts as not loaded.
  read(Json{{"balance", 100}, {"test_mode", true}}, TABLE, machine(V3));
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Wait for the live machine to load.");

  // A saved spin of another machine: recovered first, nothing new journalled.
  read(ACCOUNT, TABLE, machine(V3));
  // Writes to the app's own journal from outside, as if an earlier session had left the spin
  // behind.
  const Actions actions(journal, {}, clock);
  const ActionRow saved = actions.prepare(identity(), "slots/bunker/spins", {{"amount", 10}, {"lines", 1}});
  clock.advance(50);
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Recovering your previous spin automatically. No new bet was sent.");
  ASSERT_EQ(app->saved().size(), 1U);
  EXPECT_EQ(app->saved()[0].key, saved.key);
  // Zero means due at once, since the clock has already moved on by 50.
  EXPECT_EQ(app->recovery_due(), 0);
  EXPECT_FALSE(app->slots().active);
  // The journal still holds the one old row and nothing was sent: the refusal only schedules the
  // recovery, which is a later step.
  EXPECT_EQ(rows_in_journal(), 1U);
  EXPECT_TRUE(casino.casino_requests().empty());
}

// A saved deposit takes the turn of the new spin. The call returns false without a message, and
// the only request sent is the old deposit.
TEST_F(SlotsPageTest, APendingDepositIsReplayedInsteadAndTheSpinEnds) {
  on_machine("loot", V3);
  const Actions actions(journal, {}, clock);
  const ActionRow deposit = actions.prepare(identity(), "account/deposit", {{"amount", 500}});
  // A 503 does not settle the deposit, so its row has to stay in the journal.
  casino.casino("POST", "account/deposit", HttpReply::json(R"({"message": "later"})", 503));
  app->slot_bet().set("20");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_FALSE(app->slots().active);
  EXPECT_EQ(app->error(), "");
  EXPECT_EQ(rows_in_journal(), 1U);
  settle();
  const auto requests = casino.casino_requests();
  ASSERT_EQ(requests.size(), 1U);
  // The replay must carry the saved key, because a new one would look like a second deposit to the
  // casino.
  EXPECT_EQ(requests[0].header("Idempotency-Key"), deposit.key);
}

TEST_F(SlotsPageTest, SpinCostsLimitsAndBodies) {
  // Loot (version 3): 20 per line on 5 lines costs 100.
  on_machine("loot", V3, Json{{"balance", 99}, {"test_mode", false}});
  app->slot_bet().set("20");
  app->slot_lines().set("5");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Deposit coins into your casino account first.");
  // The refusal comes before the journal is written; a row left here would be replayed later as a
  // real bet.
  EXPECT_EQ(rows_in_journal(), 0U);
  // The view's own check speaks for a five-reel machine.
  app->slot_bet().set("25");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Bet 10\u20135,000, in steps of 10.");
  app->slot_bet().set("x");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Enter a positive whole coin amount.");

  // The balance of 100 now covers the cost exactly, which is enough.
  read(ACCOUNT, TABLE, machine(V3));
  app->slot_bet().set("20");
  casino.casino("POST", "slots/loot/spins", HttpReply::json(R"({"message": "busy"})", 503));
  ASSERT_TRUE(app->spin_slots());
  // The spin counts as active as soon as it is accepted, before its reply is in.
  EXPECT_TRUE(app->slots().active);
  settle();
  auto sent = spins();
  ASSERT_EQ(sent.size(), 1U);
  // Compared as parsed JSON, so the spacing of the sent text does not matter.
  EXPECT_TRUE(core::json_equal(Json::parse(sent[0].body), Json{{"amount", 20}, {"lines", 5}})) << sent[0].body;
  EXPECT_EQ(sent[0].header("X-Casino-Paytable-Version"), "3");
  // The spin stays saved; its replay carries the same key and body.
  clock.advance(60);
  EXPECT_TRUE(app->recover_next());
  settle();
  sent = spins();
  ASSERT_EQ(sent.size(), 2U);
  // The same key lets the casino recognise the replay as the bet it was already sent, not a second
  // one.
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[1].body, sent[0].body);
}

TEST_F(SlotsPageTest, SpecialCabinetsBonusesAndOlderRules) {
  // A 400 is a final answer and closes the spin. A 503 would leave it saved, and the next spin in
  // this test would be turned down for recovery.
  casino.casino("POST", "slots/scrapyard/spins", HttpReply::json(R"({"error": "no", "message": "Refused"})", 400));
  casino.casino("POST", "slots/loot/spins", HttpReply::json(R"({"error": "no", "message": "Refused"})", 400));
  // A special cabinet's body checks nothing: the limits of the rules do.
  on_machine("scrapyard", V3);
  app->slot_bet().set("25");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Bet 10\u20135,000 coins, in steps of 10.");
  Json wide = V3;
  wide["max_bet"] = 100000;
  wide["min_bet"] = 10000;
  wide["bet_step"] = 1000;
  // The large balance rules out a lack of coins, so 500 can fail only on the minimum of 10,000.
  read(Json{{"balance", 10'000'000}, {"test_mode", false}}, TABLE, machine(wide));
  app->slot_bet().set("500");
  EXPECT_FALSE(app->spin_slots());
  EXPECT_EQ(app->error(), "Bet 10,000\u2013100,000 coins, in steps of 1,000.");

  // A step of 0 cannot divide: the bounds alone apply.
  Json stepless = V3;
  stepless["bet_step"] = 0;
  read(ACCOUNT, TABLE, machine(stepless));
  // The same 25 that failed above passes now: it lies between 10 and 5,000, and no step is tested.
  app->slot_bet().set("25");
  ASSERT_TRUE(app->spin_slots());
  settle();
  ASSERT_EQ(spins().size(), 1U);

  // A bonus spin costs nothing and skips the limits.
  Json bonus = machine(V3);
  // The amount of 7 is below the minimum and off the step, and the balance is 0, so a paid spin
  // would fail three ways. The body takes its amount and lines from the bonus, not from the typed
  // bet of 25.
  bonus["bonus"] = {{"bonus_id", "b-1"}, {"amount", 7}, {"lines", 1}};
  read(Json{{"balance", 0}, {"test_mode", false}}, TABLE, bonus);
  ASSERT_TRUE(app->spin_slots());
  settle();
  ASSERT_EQ(spins().size(), 2U);
  EXPECT_TRUE(core::json_equal(Json::parse(spins()[1].body), Json{{"amount", 7}, {"lines", 1}, {"bonus_id", "b-1"}})) << spins()[1].body;
  EXPECT_EQ(app->error(), "Refused");
  EXPECT_FALSE(app->slots().active);

  // Version 2 rules take the blackjack bet text and send the amount alone.
  app->leave_machine();
  // The two bet fields hold different values to show which one is read: 40 from the blackjack
  // field is sent, and the 999 is ignored.
  on_machine("loot", {{"version", 2}});
  app->slot_bet().set("999");
  app->bet().set("40");
  ASSERT_TRUE(app->spin_slots());
  settle();
  // spins() covers the whole test, so the counts go up by one with each accepted spin.
  ASSERT_EQ(spins().size(), 3U);
  EXPECT_TRUE(core::json_equal(Json::parse(spins()[2].body), Json{{"amount", 40}})) << spins()[2].body;
  EXPECT_EQ(spins()[2].path, CASINO_PATH + "slots/loot/spins");
}

TEST_F(SlotsPageTest, ASpinReplyForAnotherMachineSwitchesToIt) {
  on_machine("loot", V3);
  // The event bears the app's current generation and serial, as a reply to its own request would.
  // The machine comes from the route and the bet from the spin's amount, so "bunker_high" and
  // 30000 replace loot and its bet.
  app->events().push({app->generation(), app->serial(), false,
                      Json{{"reply", {{"spin", {{"amount", 30000}}}, {"balance", 64}}},
                           {"status", 200},
                           {"route", "slots/bunker_high/spins"}},
                      ""});
  host.available = false;
  app->poll();
  EXPECT_EQ(app->slot_machine(), "bunker_high");
  EXPECT_EQ(app->slot_bet().get(), "30000");
  EXPECT_EQ(app->page(), "slots");
  EXPECT_EQ(app->account()["balance"], 64);  // applied at once: no spin was running
}

TEST(MachineTitles, TitlesAndColours) {
  // A high machine need not share the colour of its namesake: bunker has its own, while
  // bunker_high uses the same one as loot.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"loot", "LOOT REELS", "#d6b975"},
      {"bunker", "BUNKER BREACH", "#66f5dc"},
      {"scrapyard", "VIVAZAZIV OZEZORI", "#ff9c45"},
      {"deadmans", "DEAD MAN\u2019S GOLD", "#e5c477"},
      {"loot_high", "Vedu Vudare", "#d6b975"},
      {"bunker_high", "Rudoze Vurizez", "#d6b975"},
      {"scrapyard_high", "Roradoziz Izizi", "#f5d178"},
      {"deadmans_high", "Rera Ruz\u2019i Zidazad", "#e9b5ff"},
  };
  for (const auto& [id, title, colour] : cases) {
    EXPECT_EQ(machine_title(id), title) << id;
    EXPECT_EQ(machine_colour(id), colour) << id;
  }
}

TEST_F(SlotsPageTest, MachinePageLoadsThenMountsAndUpdatesInPlace) {
  app->open_page("machines");
  show(360, 700);
  save_screen("machines");
  ASSERT_TRUE(app->select_machine("loot"));
  show(360, 700);
  // Until rules are read the page has its title and the way out, but no machine, so the player can
  // always leave while it loads.
  EXPECT_FALSE(app->machine_mounted());
  EXPECT_TRUE(widget_with_text("Loading machine\u2026").has_value());
  EXPECT_TRUE(widget_with_text("LOOT REELS").has_value());
  EXPECT_TRUE(widget_with_text("Leave machine").has_value());
  // The rules arrive: mounted without any user action.
  read(Json{{"balance", 12500}, {"test_mode", false}}, TABLE, machine(V3));
  EXPECT_TRUE(app->machine_mounted());
  EXPECT_FALSE(widget_with_text("Loading machine\u2026").has_value());
  EXPECT_TRUE(app->slots().spin_button.has_value());
  EXPECT_TRUE(widget_with_text("12,500").has_value());
  // A Tk path names one widget, so an unchanged path later proves that the frame and button were
  // kept and not rebuilt.
  const std::string frame = app->frame()->path();
  const std::string spin = app->slots().spin_button->path();
  save_screen("loot");
  // New rules of the same version, a new balance and an error: updated in place.
  Json rules = V3;
  rules["max_bet"] = 4000;
  read(Json{{"balance", 9000}, {"test_mode", false}}, TABLE, machine(rules));
  app->set_error("Deposit coins into your casino account first.");
  app->redraw();
  // Runs Tk's pending events and idle work, so the checks see the finished layout.
  interp.update();
  EXPECT_EQ(app->frame()->path(), frame);
  EXPECT_EQ(app->slots().spin_button->path(), spin);
  EXPECT_TRUE(widget_with_text("9,000").has_value());
  const auto error = widget_with_text("Deposit coins into your casino account first.");
  ASSERT_TRUE(error.has_value());
  // An empty manager would mean that the label exists but is not on the screen.
  EXPECT_EQ(manager(*error), "pack");
  save_screen("error");
  // A new version rebuilds.
  rules["version"] = 2;
  read(Json{{"balance", 9000}, {"test_mode", false}}, TABLE, machine(rules));
  EXPECT_NE(app->frame()->path(), frame);
  // Narrow screens shorten the header.
  show(239, 700);
  EXPECT_TRUE(widget_with_text("Leave").has_value());
  const auto title = widget_with_text("LOOT REELS");
  ASSERT_TRUE(title.has_value());
  EXPECT_NE(title->cget("-font").to_string().find("12"), std::string::npos);
}

TEST_F(SlotsPageTest, PaytablesOfReelMachinesAndSpecialCabinets) {
  Json rules = V3;
  // Tickets count in ten-thousandths: 250 gives 2.5%, 5 gives 0.05% and 12345 gives 123.45%. The
  // last is no real chance, but it shows that the number is printed without a cap.
  rules["bonus_tickets"] = 250;
  rules["paytable"] = {{{"symbol", "phone"}, {"name", "Phone"}, {"multiplier", 500}, {"tickets", 5}},
                       {{"symbol", "ammo"}, {"name", "Ammo"}, {"multiplier", 2.50}, {"tickets", 12345}},
                       {{"symbol", "crate"}, {"name", "Crate"}, {"multiplier", 3}, {"tickets", 100}}};
  on_machine("bunker_high", rules);
  ASSERT_TRUE(app->open_page("slots_paytable"));
  show(360, 700);
  // Takes the page's texts once; the lambda below searches this list, not the live page, so it
  // must be taken again after a change.
  const auto all = texts();
  auto shown = [&](const std::string& text) {
    return std::ranges::find(all, text) != all.end();
  };
  EXPECT_TRUE(shown("Rudoze Vurizez"));
  EXPECT_EQ(widget_with_text("Rudoze Vurizez")->cget("-fg").to_string(), "#d6b975");
  EXPECT_TRUE(shown("Payouts & odds"));
  EXPECT_TRUE(shown("Bonus chance: 2.5% per paid spin. Single/pair bonus symbols do not award free "
                    "spins; three anywhere do."));
  // The machine has its own words for some symbols: "phone" reads Vault and "ammo" reads Blast
  // bolt, whatever name the rules give. Crate keeps its name. Multipliers drop trailing zeros, so
  // 2.50 reads 2.5.
  EXPECT_TRUE(shown("5 \u00d7 Vault \u00b7 500\u00d7 per-line bet\n0.05% chance per paid active line"));
  EXPECT_TRUE(shown("5 \u00d7 Blast bolt \u00b7 2.5\u00d7 per-line bet\n123.45% chance per paid active line"));
  EXPECT_TRUE(shown("5 \u00d7 Crate \u00b7 3\u00d7 per-line bet\n1% chance per paid active line"));
  EXPECT_TRUE(shown("Three keycards award 6 free spins, rising from \u00d71 to \u00d73."));
  EXPECT_TRUE(shown("Five vaults on an active line: 500\u00d7 per-line bet plus this machine's shared "
                    "jackpot. 1% of paid stakes funds the pot; fractions carry over."));
  EXPECT_TRUE(shown("Back to machine"));
  save_screen("bunker_high");
  // The same rules: only the header follows; other rules rebuild the page.
  const std::string frame = app->frame()->path();
  read(Json{{"balance", 700}, {"test_mode", false}}, TABLE, machine(rules));
  EXPECT_EQ(app->frame()->path(), frame);
  EXPECT_TRUE(widget_with_text("700").has_value());
  // Any change in the rules rebuilds this page, even with the version unchanged, because its texts
  // are made from them.
  rules["bonus_tickets"] = 100;
  read(Json{{"balance", 700}, {"test_mode", false}}, TABLE, machine(rules));
  EXPECT_NE(app->frame()->path(), frame);

  // Loot without bonus tickets: 1%; phones and scatters.
  app->open_page("slots");
  app->leave_machine();
  // These rules have no bonus_tickets, and the page then shows 1%, the same as 100 tickets would
  // give.
  on_machine("loot", V3);
  app->open_page("slots_paytable");
  show(360, 700);
  EXPECT_TRUE(widget_with_text("Three scatters anywhere award 7 free spins at the same bet and lines.")
                  .has_value());
  EXPECT_TRUE(widget_with_text("Bonus chance: 1% per paid spin. Single/pair bonus symbols do not "
                               "award free spins; three anywhere do.")
                  .has_value());

  // A special cabinet without help.
  app->open_page("slots");
  app->leave_machine();
  // Rules without a paytable keep the loading line, yet their notice is shown at once. The help on
  // lines belongs to the reel machines and must not appear here.
  on_machine("deadmans", Json{{"version", 3}, {"notice", "Cascades settle on the server."}});
  app->open_page("slots_paytable");
  show(360, 700);
  EXPECT_TRUE(widget_with_text("Loading rules\u2026").has_value());
  EXPECT_TRUE(widget_with_text("Cascades settle on the server.").has_value());
  EXPECT_FALSE(widget_with_text("1 line: middle. 3 lines: all rows. 5 lines: rows + both "
                                "diagonals. Only selected lines pay; wins on multiple lines add "
                                "together.")
                   .has_value());
  // Stops the test before the next line would read an empty optional.
  ASSERT_TRUE(widget_with_text("Back to machine").has_value());
  // Tk's invoke runs the button's command as a click would, with no need for a pointer.
  interp.call({widget_with_text("Back to machine")->path(), "invoke"});
  EXPECT_EQ(app->page(), "slots");
}

// The balance strip wears the bunker skin on the bunker machines' own pages only.
TEST_F(SlotsPageTest, TheBunkerMachinesBalanceWearsTheirSkin) {
  struct Case {
    const char* machine;
    const char* amount;
    const char* background;
  };
  // Loot is the counterexample: its balance must keep the ordinary colours.
  for (const Case& c : {Case{"bunker", "#e4f5ff", "#122332"}, Case{"bunker_high", "#e4f5ff", "#122332"},
                        Case{"loot", "#ffe0a2", "#192d25"}}) {
    on_machine(c.machine, V3);
    show(400, 700);
    ASSERT_TRUE(app->machine_balance()) << c.machine;
    EXPECT_EQ(app->machine_balance()->cget("-fg").to_string(), c.amount) << c.machine;
    EXPECT_EQ(app->machine_balance()->cget("-bg").to_string(), c.background) << c.machine;
    // Leaves the page so that the next pass selects and mounts its machine from the list again.
    app->leave_machine();
  }
}

}  // namespace
}  // namespace wendral::casino
