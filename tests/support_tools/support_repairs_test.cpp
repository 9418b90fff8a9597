/*
 * Drives SupportRepairs on a Tk page and checks its status line, offer list, banner and journal.
 * poll() starts a check and act() a repair, both on a worker; the result takes effect in a later
 * poll(), so tests call settle() before they read anything. Most tests use a scripted service and
 * a clock moved by hand. The test that quits during a consent uses the HTTP exchange on a loopback
 * server and a casino journal on disk instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bank/bank_test_support.h"
#include "casino/casino_client.h"
#include "core/build_hosts.h"
#include "core/worker.h"
#include "support/eventually.h"
#include "support/latch.h"
#include "support/repair_actions.h"
#include "support/support_repair_ui.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "support/workers_end.h"
#include "support_tools/offer_signing.h"
#include "support_tools/support_host.h"

namespace wendral::support {
namespace {

using core::Json;
using test_support::HttpReply;
using namespace testing;

// The service as a script: what the list returns, what each consent answers, every call seen.
struct ScriptedService {
  // answer() runs on a worker thread, hence the lock. The tests touch the fields without it, but
  // only before a check or after settle().
  std::mutex mutex;
  std::vector<Json> offers;
  std::string consent_state = "accepted";
  std::vector<std::string> calls;  // "list", or "<id> <decision> <result>"
  bool unreachable = false;

  Json answer(std::optional<std::string_view> offer_id, std::optional<std::string_view> decision,
              std::string_view result) {
    std::lock_guard lock(mutex);
    if (!offer_id) {
      // The call is noted before the connection error is thrown, so attempts on an unreachable
      // service are counted as well.
      calls.push_back("list");
      if (unreachable) throw core::ConnectionError("no route");
      return Json{{"offers", offers}};
    }
    calls.push_back(std::string(*offer_id) + " " + std::string(*decision) + " " +
                    std::string(result));
    if (unreachable) throw core::ConnectionError("no route");
    // Consents and reports come through the same call and differ by the result text. "decline"
    // with no text is a consent and gets consent_state; "decline" with text is the report of an
    // earlier refusal and gets an empty object.
    const bool consent = result.empty() && (*decision == "accept" || *decision == "decline");
    return consent ? Json{{"state", consent_state}} : Json::object();
  }
};

class Repairs : public wendral::testing::TkTest {
 protected:
  // The app's workers use the loopback server's credential store and this fixture's clock.
  void TearDown() override {
    // Must come before the base class takes its part down: a worker still running would go on
    // using the service, journal folder and clock of this fixture.
    wendral::testing::expect_workers_ended();
    wendral::testing::TkTest::TearDown();
  }
  Repairs() : host(interp), surface(host) {
    // The account is the owner the offers are signed for, so they verify without further setup.
    host.account = api::PlayerIdentity{"123", OWNER, std::nullopt, {}, {}};
    host.screen =
        tk::Canvas::create(interp, ".phone", {"-width", 360, "-height", 640, "-bg", "#0b1118"});
    tk::pack(host.screen);
    body = tk::create_widget(interp, tk::WidgetKind::frame, ".phone.body", {"-bg", "#101923"});
    tk::place(*body, {"-x", 0, "-y", 90, "-relwidth", 1.0});
    surface.body = body;
  }

  // Makes a controller whose outside calls end in this fixture; pass std::nullopt to act as an
  // installation without an ID. The callbacks hold a pointer to the fixture, so the controller
  // must not outlive it.
  std::unique_ptr<SupportRepairs> controller(
      std::optional<std::string> installation = INSTALLATION) {
    RepairServices services;
    services.installation_id = [installation] { return installation; };
    // The path is the same for each controller made in a test, so a second one sees what the first
    // one journalled.
    services.journal_path = folder / "repairs.sqlite3";
    services.request = [this](const api::PlayerIdentity&, std::string_view,
                              std::optional<std::string_view> id,
                              std::optional<std::string_view> decision, std::string_view result) {
      return service.answer(id, decision, result);
    };
    services.repair_spin = [this](const api::PlayerIdentity&, const Json&) -> std::string {
      // Setting spin_error selects the failing path; while it is empty the repair reports success
      // without touching a casino journal.
      if (spin_error) throw RepairError(*spin_error);
      return "Completed spin repaired. A backup of your casino history was saved.";
    };
    services.public_key = signer.public_hex();
    services.now = [] { return std::optional<double>(NOW); };
    // Reads the field at each call, so adding to clock in a test makes time pass for a controller
    // that already exists.
    services.monotonic = [this] { return clock; };
    return std::make_unique<SupportRepairs>(surface, std::move(services));
  }

  // Polls until the running worker's result has been applied.
  void settle(SupportRepairs& repairs) {
    // Waits for both conditions, since a worker may be gone before its result is applied. It gives
    // up after 500 rounds of 5 ms, about 2.5 s, without failing, so a hang shows up in the
    // expectations that follow. If nothing is running it does not poll at all.
    for (int i = 0; i < 500 && (repairs.busy() || repairs.worker_alive()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      repairs.poll();
    }
    interp.update();
  }

  std::vector<std::string> texts() {
    std::vector<std::string> out;
    // Tk lists children in stacking order, which is creation order unless one is raised or
    // lowered, so the tests can pick lines by index. Each direct child needs a -text option, or
    // cget raises an error.
    for (const std::string& child : tk::winfo(interp, "children", body->path()).to_string_list()) {
      out.push_back(interp.call({child, "cget", "-text"}).to_string());
    }
    return out;
  }

  Json casino_packet() {
    // Has an offer id of its own, so its journal entry stays apart from that of the default offer.
    return signer.packet(offer("casino_receipt",
                               {{"machine", "loot"},
                                {"fingerprint", std::string(64, 'f')},
                                {"request_id", "abcdefghijklmnop"},
                                {"receipt", {{"spin", {{"charged", 500}, {"payout", 1250}}}}}},
                               std::string(32, 'c')));
  }

  OfferSigner signer;
  ScriptedService service;
  test_support::TempDir folder;
  // Declared before surface, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  SupportHost host;
  Surface surface;
  std::optional<tk::Widget> body;
  std::optional<std::string> spin_error;
  double clock = 1000;
};

TEST_F(Repairs, FirstTickChecksAndTwoOffersShowOneBanner) {
  service.offers = {signer.packet(offer()), casino_packet()};
  auto repairs = controller();
  repairs->show(*body);
  // Shown before the first poll, so this is the text of a page on which no check has run yet.
  EXPECT_EQ(texts().at(3), "Check for support repairs sent to this installation.");
  repairs->poll();
  EXPECT_TRUE(repairs->busy());
  settle(*repairs);
  EXPECT_EQ(repairs->status(), "Choose a repair below to review its changes.");
  ASSERT_EQ(repairs->offers().size(), 2u);
  ASSERT_TRUE(repairs->banner());
  const auto lines = texts();
  // Lines are read by position: the first title is at 5, the second at 9, and the details of the
  // spin come two after its title. A widget added higher up moves all these indexes.
  EXPECT_EQ(lines.at(5), "Reconnect Wendral");
  EXPECT_EQ(lines.at(9), "Completed casino spin");
  EXPECT_EQ(lines.at(11), "Confirmed result: wager 500, payout 1,250.\nRequest: abcdefghijklmnop");
  save_screen("page");
  // Not now: the same offers are never announced again.
  repairs->dismiss_banner();
  // Moves the clock past the earlier check before polling, so that the same two offers can come in
  // once more; the dismissed banner has to stay away.
  clock += 301;
  repairs->poll();
  settle(*repairs);
  EXPECT_FALSE(repairs->banner());
}

TEST_F(Repairs, BannerWaitsForTheMapAndGoesWithTheAccount) {
  service.offers = {signer.packet(offer())};
  host.available = false;
  auto repairs = controller();
  repairs->poll();
  settle(*repairs);
  EXPECT_FALSE(repairs->banner());
  host.available = true;
  // The clock has not moved and no worker is waited for: the banner comes from offers already
  // held, as soon as the host is available.
  repairs->poll();
  ASSERT_TRUE(repairs->banner());
  save_screen("banner");
  // Review repair opens the settings app's repairs page.
  interp.call({interp.call({"winfo", "children", repairs->banner()->path()}).to_string_list().at(1),
               "invoke"});
  // Exactly one page was opened, and with the repairs flag set.
  EXPECT_EQ(surface.report_pages, std::vector<bool>{true});
  repairs->poll();
  ASSERT_FALSE(repairs->banner());
  // Puts the banner back, so that the change of account below has one to remove.
  repairs->announce();
  host.account = api::PlayerIdentity{"9", "76561198000000009", std::nullopt, {}, {}};
  repairs->poll();
  EXPECT_FALSE(repairs->banner());
  EXPECT_TRUE(repairs->offers().empty());
  // The poll above may have started a check for the other account, so it is settled before the
  // clock moves. With that finished, the last expectation can only be about the missing account.
  host.account.reset();
  settle(*repairs);
  clock += 1000;
  repairs->poll();
  EXPECT_FALSE(repairs->busy());  // no account: no check
}

TEST_F(Repairs, ActionsAndTheirOutcomes) {
  // Three different offer ids give three separate journal entries. A handled offer leaves the
  // list, so at(0) below means the next offer each time.
  service.offers = {signer.packet(offer("catalogs")),
                    signer.packet(offer("connections", Json::object(), std::string(32, 'e'))),
                    casino_packet()};
  auto repairs = controller();
  repairs->show(*body);
  repairs->poll();
  settle(*repairs);
  ASSERT_EQ(repairs->offers().size(), 3u);

  // A busy bank holds back an acceptance, not a refusal.
  host.activities["bank"].busy = true;
  // The hold-back is decided during the call, without a worker, so the status is read without
  // settle(). The offer stays first in the list for the next attempt.
  repairs->act(repairs->offers().at(0), true);
  EXPECT_EQ(repairs->status(), "Wait for the current app request to finish before repairing.");
  host.activities.clear();

  repairs->act(repairs->offers().at(0), true);
  EXPECT_TRUE(repairs->busy());
  settle(*repairs);
  EXPECT_EQ(repairs->status(),
            "Catalog refresh requested. Open the apps to see updated listings; saved orders and "
            "playback were kept.");
  EXPECT_EQ(host.catalogs, (std::vector<std::string>{"brumzo", "taxis", "premium_taxi"}));
  // The journal keeps the very text shown to the player, and that is the result a later check
  // reports.
  EXPECT_EQ(repairs->journal().state(OWNER, OFFER_ID),
            (JournalEntry{"completed", repairs->status()}));
  EXPECT_EQ(repairs->offers().size(), 2u);

  // Connections while messaging refuses: failed, nothing else restarted.
  host.messaging_accepts = false;
  // Messaging is asked first. Its refusal ends the repair, which is why the client and vehicle
  // counters stay at zero.
  repairs->act(repairs->offers().at(0), true);
  settle(*repairs);
  EXPECT_EQ(repairs->status(), LOCAL_REPAIR_FAILED);
  EXPECT_EQ(host.client_restarts, 0);
  EXPECT_TRUE(host.vehicle_restarts.empty());
  EXPECT_EQ(repairs->journal().state(OWNER, std::string(32, 'e'))->state, "failed");

  // A failed spin repair: journal failed, the error as status, the offer still listed.
  spin_error = "The saved spin changed while repairing. Nothing was cleared.";
  // The failed connections offer has left the list, so at(0) is now the spin. A failed spin repair
  // behaves differently: its offer stays until the next check, which is why one offer remains.
  repairs->act(repairs->offers().at(0), true);
  settle(*repairs);
  EXPECT_EQ(repairs->status(), *spin_error);
  // The player sees the particular error, while the journal, and so the later report, holds a
  // general text.
  EXPECT_EQ(repairs->journal().state(OWNER, std::string(32, 'c')),
            (JournalEntry{"failed", "Repair failed; contact support."}));
  EXPECT_EQ(repairs->offers().size(), 1u);

  // The next check reports the outcomes before listing; a failed entry's offer is not listed.
  service.calls.clear();
  repairs->check();
  settle(*repairs);
  EXPECT_EQ(service.calls.back(), "list");
  // Three reports, one for each journalled outcome, and then the list: 3 + 1 = 4. The script still
  // returns all three offers, so the empty list comes from the journal entries filtering them out.
  EXPECT_EQ(service.calls.size(), 4u);
  EXPECT_TRUE(repairs->offers().empty());
  EXPECT_EQ(repairs->status(), "No support repairs are waiting for this installation.");
}

TEST_F(Repairs, RefusalsConsentsAndTheMissingInstallation) {
  service.offers = {signer.packet(offer())};
  auto repairs = controller();
  repairs->poll();
  settle(*repairs);
  // The service answers an acceptance with a state other than "accepted". Nothing is run or
  // journalled, and the offer stays in the list, so it can be declined next.
  service.consent_state = "declined";
  repairs->act(repairs->offers().at(0), true);
  settle(*repairs);
  EXPECT_EQ(repairs->status(), "Repair consent was not confirmed. Nothing was run.");
  EXPECT_EQ(repairs->journal().state(OWNER, OFFER_ID), std::nullopt);
  repairs->act(repairs->offers().at(0), false);
  settle(*repairs);
  EXPECT_EQ(repairs->status(), "Repair declined.");
  EXPECT_EQ(repairs->journal().state(OWNER, OFFER_ID),
            (JournalEntry{"declined", "Declined by player."}));
  // The connection error reaches the player as the general worker message.
  service.unreachable = true;
  repairs->check();
  settle(*repairs);
  EXPECT_EQ(repairs->status(), REPAIR_WORKER_FAILED);

  auto without = controller(std::nullopt);
  without->show(*body);
  // Returns false at once and starts no worker, so no settle() is needed before reading the
  // status.
  EXPECT_FALSE(without->check());
  EXPECT_EQ(without->status(),
            "The support installation ID is unavailable. Contact support; the rest of Wendral can "
            "still be used.");
  EXPECT_EQ(texts().at(1), "Installation ID: Unavailable");
  // Taken beforehand to show that copying without an ID leaves the clipboard as it was, rather
  // than emptying it.
  const auto before = tk::clipboard_get(interp);
  without->copy_id();
  EXPECT_EQ(tk::clipboard_get(interp), before);
  repairs->copy_id();
  EXPECT_EQ(tk::clipboard_get(interp), INSTALLATION);
}

// Quitting while the consent to a spin repair is in flight, with the real service exchange on a
// loopback server and a real casino journal. Nothing is journalled before the service confirms,
// so the spin stays pending and the next start lists the offer again and repairs it; the first
// run's late confirmation then finds the repair handled and changes nothing.
TEST_F(Repairs, QuittingMidConsentLeavesTheOfferForTheNextStart) {
  bank::testing::BankServer bank;
  const auto route = bank.server.route(core::build_hosts::SERVICE_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  const api::PlayerIdentity player = bank::testing::identity();
  const auto actions = std::make_shared<casino::Actions>(folder / "casino.sqlite3");
  // Prepared but never sent, so the action stays pending; its key is the request id that the offer
  // names.
  const std::string spin =
      actions->prepare(player, "slots/loot/spins", Json{{"amount", 10}, {"lines", 5}}).key;
  const Json packet = signer.packet(spin_offer(spin));
  const std::string repairs_path = "/api/v2/wendral/support/repairs";
  bank.server.reply("GET", repairs_path,
                    HttpReply::json(Json{{"offers", Json::array({packet})}}.dump()));
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  // Opens the latch on every way out, including a failed ASSERT, so that the held handler cannot
  // wait for ever. It is declared after the server and therefore runs before the server is
  // destroyed.
  const test_support::OpenAtExit release(held);
  // Only the first consent is held; later ones are answered at once. The handler owns the latch
  // and counter through shared pointers, so they last as long as it does.
  bank.server.handle("POST", repairs_path + "/" + OFFER_ID, [held, posts](const auto&) {
    if (++*posts == 1) held->wait();
    return HttpReply::json(R"({"state": "accepted"})");
  });
  // Leaves request unset, so the exchange built into the controller is used. Both runs get the
  // same journal file, as a restarted program would.
  const auto services = [&] {
    RepairServices made;
    made.installation_id = [] { return std::optional<std::string>(INSTALLATION); };
    made.journal_path = folder / "repairs.sqlite3";
    // Holds the casino journal by shared pointer, so it stays alive for a worker that outlasts its
    // controller.
    made.repair_spin = [actions, backups = folder / "backups"](const api::PlayerIdentity& account,
                                                               const Json& offer) {
      return repair_spin(account, offer, actions.get(), backups);
    };
    made.public_key = signer.public_hex();
    made.now = [] { return std::optional<double>(NOW); };
    made.monotonic = [this] { return clock; };
    return made;
  };
  host.configuration = Json{{"live_feed", Json::object()}};
  host.credentials = api::credential_store_reader(bank.store);
  const auto backups = [&] {
    // The folder may not exist before the first repair, and a directory_iterator on a missing path
    // throws.
    return std::filesystem::exists(folder / "backups")
               ? std::distance(std::filesystem::directory_iterator(folder / "backups"),
                               std::filesystem::directory_iterator())
               : 0;
  };

  // The first run, on a host of its own that goes with it.
  auto first_host = std::make_unique<SupportHost>(interp);
  first_host->account = host.account;
  first_host->available = false;
  first_host->configuration = host.configuration;
  first_host->credentials = host.credentials;
  auto first_surface = std::make_unique<Surface>(*first_host);
  auto first = std::make_unique<SupportRepairs>(*first_surface, services());
  first->poll();
  settle(*first);
  ASSERT_EQ(first->offers().size(), 1U);
  first->act(first->offers().at(0), true);
  // Waits until the consent has arrived at the server; quitting earlier would not test a request
  // in flight.
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
  // Taken down in order of dependence: the controller uses the surface, and the surface refers to
  // the host. The worker is still waiting for its reply at this point.
  first.reset();
  first_surface.reset();
  first_host.reset();
  const RepairJournal journal(folder / "repairs.sqlite3");
  EXPECT_EQ(journal.state(OWNER, OFFER_ID), std::nullopt);
  ASSERT_EQ(actions->records(player).size(), 1U);
  EXPECT_EQ(actions->records(player).at(0).key, spin);

  auto next = std::make_unique<SupportRepairs>(surface, services());
  next->show(*body);
  next->poll();
  settle(*next);
  EXPECT_EQ(next->status(), "Choose a repair below to review its changes.");
  ASSERT_EQ(next->offers().size(), 1U);
  EXPECT_EQ(texts().at(5), "Completed casino spin");
  // The wager of 50 agrees with the action prepared above, amount 10 on 5 lines.
  EXPECT_EQ(texts().at(7), "Confirmed result: wager 50, payout 1,250.\nRequest: " + spin);
  EXPECT_EQ(texts().at(8), "Accept and repair");
  save_screen("next_start");
  next->act(next->offers().at(0), true);
  settle(*next);
  // One consent from each run. The second is answered while the first is still held.
  EXPECT_EQ(*posts, 2);
  EXPECT_EQ(next->status(), SPIN_REPAIRED);
  EXPECT_EQ(journal.state(OWNER, OFFER_ID),
            (JournalEntry{"completed", std::string(SPIN_REPAIRED)}));
  EXPECT_TRUE(actions->records(player).empty()) << "the spin is settled";
  EXPECT_EQ(backups(), 1);

  // Lets the first run's consent through only now that the repair is complete, then waits for its
  // worker to end, so the checks below see everything it could have changed.
  held->count_down();
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10))) << "the first run ended";
  EXPECT_EQ(*posts, 2);
  EXPECT_EQ(journal.state(OWNER, OFFER_ID),
            (JournalEntry{"completed", std::string(SPIN_REPAIRED)}));
  // Still one entry waiting to be reported: no check has run since the repair, and the late
  // confirmation added none.
  EXPECT_EQ(journal.unreported(OWNER).size(), 1U);
  // Reads the row directly, since records() no longer returns a settled action. The stored
  // response must be the receipt from the offer.
  const auto row = actions->connect(player).query_row(
      "SELECT state, response FROM actions WHERE key = ?", {spin});
  EXPECT_EQ(row->get<std::string>("state"), "done");
  EXPECT_EQ(Json::parse(row->get<std::string>("response")), spin_receipt());
  // A second repair by the late worker would show up here as another backup.
  EXPECT_EQ(backups(), 1);
}

TEST(ReceiptAmount, GroupsIntegersAndMarksTheRest) {
  EXPECT_EQ(receipt_amount(Json(12500)), "12,500");
  EXPECT_EQ(receipt_amount(Json(500)), "500");
  // Only JSON integers are formatted. A fraction, a number held as text and null all give the
  // dash, so a malformed receipt still yields a line that can be shown.
  EXPECT_EQ(receipt_amount(Json(12.5)), "—");
  EXPECT_EQ(receipt_amount(Json("12")), "—");
  EXPECT_EQ(receipt_amount(Json()), "—");
}

}  // namespace
}  // namespace wendral::support
