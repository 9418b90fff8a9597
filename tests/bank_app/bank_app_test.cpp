#include "bank/bank_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bank/feature_ledger.h"
#include "bank_app/bank_page_test.h"
#include "core/worker.h"
#include "phone/phone_text_size.h"
#include "support/damaged_file.h"
#include "support/path_labels.h"
#include "support/phone_screens.h"
#include "support/disabled_button.h"
#include "support/eventually.h"
#include "support/latch.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::eventually;
using test_support::HttpReply;
using test_support::ReplyFault;
using testing::contains;

class BankAppTest : public testing::BankPageTest {
 protected:
  BankAppTest() : BankPageTest({.folder = "bank-app"}) { app.set_identity(testing::identity()); }

  void balance_reply(std::int64_t coins, std::int64_t id = 4417) {
    bank.server.reply(
        "GET", testing::BANK_PATH,
        HttpReply::json(R"({"Player": {"SteamID": ")" + testing::STEAM_ID + R"(", "ID": )" +
                        std::to_string(id) + R"(, "Coins": )" + std::to_string(coins) + "}}"));
  }
  void show() {
    app.show(host.screen, 300, 600);
    interp.update();
  }
  // The bank shown with its balance read, and 250 coins to account 000555 reviewed.
  void review_transfer() {
    balance_reply(1'234'567);
    show();
    settle();
    ASSERT_TRUE(app.select_section("transfer"));
    app.recipient().set("000555");
    app.amount().set("250");
    ASSERT_TRUE(app.review());
  }
  store::Row transfer_row(std::string state, std::int64_t attempts,
                          std::optional<std::int64_t> http = std::nullopt) {
    return store::Row(
        {"local_id", "account_discord_id", "account_steam_id", "request_body", "local_state",
         "server_state", "last_error", "server_operation_id", "idempotency_key", "created_at",
         "attempts", "last_http_status"},
        {7, "123", testing::STEAM_ID, R"({"amount": 250, "recipient_account_number": "00912"})",
         std::move(state), "", "", "", "0f7f0f7f-0f7f-4f7f-8f7f-0f7f0f7f0f7f", 1'700'000'000.0,
         attempts, store::Value(http)});
  }
};

// Coffra's light theme at the folded and the unfolded phone's size: the scrolling body's bar
// lies on the page's own colour (no dark strip down the right edge), and every button and tab
// the page disables, the secondary ones included, keeps a readable label: while the balance is
// read (everything disabled) and after a failed read ("Copy account number" alone).
class CoffraLightTheme : public testing::BankPageTest,
                         public ::testing::WithParamInterface<std::tuple<const char*, int, int>> {
 protected:
  CoffraLightTheme()
      : BankPageTest({.folder = "coffra-theme",
                      .width = std::get<1>(GetParam()),
                      .height = std::get<2>(GetParam()),
                      .fixed_measure = false}) {
    app.set_identity(testing::identity());
  }
  std::vector<tk::Widget> widgets_of_class(const std::string& kind) {
    std::vector<tk::Widget> found;
    std::vector<std::string> paths{".phone"};
    while (!paths.empty()) {
      const std::string path = paths.back();
      paths.pop_back();
      if (tk::winfo(interp, "class", path).to_string() == kind) found.emplace_back(interp, path);
      for (const std::string& child : tk::winfo(interp, "children", path).to_string_list())
        paths.push_back(child);
    }
    return found;
  }
};

TEST_P(CoffraLightTheme, NoDarkStripAndEveryDisabledLabelReads) {
  const auto& [shape, width, height] = GetParam();
  bank.server.reply("GET", testing::BANK_PATH, HttpReply::text("<html>", 200));
  app.show(host.screen, width, height);
  interp.update();
  ASSERT_EQ(app.busy(), "balance");
  std::size_t disabled = 0;
  for (const tk::Widget& button : widgets_of_class("Button")) {
    if (button.cget("-state").to_string() != "disabled") continue;
    ++disabled;
    test_support::expect_readable_disabled(button);
  }
  EXPECT_GE(disabled, 6u);  // the tabs, "Copy account number", "Refresh balance" and the rest
  std::size_t bars = 0;
  for (const tk::Widget& canvas : widgets_of_class("Canvas")) {
    if (canvas.path().find("dark_scrollbar") == std::string::npos) continue;
    ++bars;
    EXPECT_EQ(canvas.cget("-bg").to_string(), BG);
  }
  EXPECT_EQ(bars, 1u);
  save_screen(std::string(shape) + "_reading");
  settle();
  const std::optional<tk::Widget> copy =
      test_support::button_with_text(interp, ".phone", "Copy account number");
  ASSERT_TRUE(copy.has_value());
  test_support::expect_readable_disabled(*copy);
  save_screen(shape);
}

INSTANTIATE_TEST_SUITE_P(PhoneSizes, CoffraLightTheme,
                         ::testing::Values(std::tuple{"folded", 218, 431},
                                           std::tuple{"unfolded", 668, 653}),
                         [](const auto& test) { return std::string(std::get<0>(test.param)); });

TEST(TypedCoins, TakesOneToTenDigitsOnly) {
  const struct {
    std::string_view typed;
    std::optional<std::int64_t> coins;
  } cases[] = {
      {"250", 250},
      {"0", 0},
      {"0007", 7},
      {"9999999999", 9'999'999'999},
      {"", std::nullopt},
      {"12345678901", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1,000", std::nullopt},
      {"2.5", std::nullopt},
      {"\u0661", std::nullopt},  // a digit, but not an ASCII one
  };
  for (const auto& c : cases) EXPECT_EQ(typed_coins(c.typed), c.coins) << c.typed;
}

TEST_F(BankAppTest, BalanceReadFillsTheOverviewAndCopiesTheBareNumber) {
  balance_reply(1'234'567);
  show();  // the first show after a sign-in reads the balance once
  EXPECT_EQ(app.busy(), "balance");
  EXPECT_EQ(app.status_text().get(), "Refreshing balance...");
  // The green "Transfer coins", disabled while the balance is read, stays readable.
  const std::optional<tk::Widget> transfer =
      test_support::button_with_text(interp, ".phone", "Transfer coins");
  ASSERT_TRUE(transfer);
  test_support::expect_readable_disabled(*transfer);
  save_screen("reading");
  EXPECT_TRUE(settle());
  EXPECT_EQ(app.balance_text().get(), "1,234,567");
  EXPECT_EQ(app.id_text().get(), "Account 4417");
  EXPECT_TRUE(app.access_verified());
  EXPECT_EQ(app.status_text().get(), "");
  // 9 characters: 24 * 9 = 216 fits the 230 pixels of a 300-pixel screen.
  EXPECT_EQ(app.balance_size(), 24);
  app.copy_account();
  EXPECT_EQ(tk::clipboard_get(interp), "4417");
  EXPECT_TRUE(contains(buttons(), "Copy account number"));
}

TEST_F(BankAppTest, FailedReadLeavesNothingToCopy) {
  bank.server.reply("GET", testing::BANK_PATH, HttpReply::text("<html>", 200));
  show();
  settle();
  EXPECT_EQ(app.balance(), std::nullopt);
  EXPECT_FALSE(app.access_verified());
  EXPECT_EQ(app.balance_text().get(), "Balance unavailable");
  EXPECT_EQ(app.id_text().get(), "Account number unavailable");
  EXPECT_EQ(app.account_status().get(), "Refresh to load your account number.");
  EXPECT_FALSE(app.error().empty());
  EXPECT_EQ(app.status_text().get(), app.error());
}

TEST_F(BankAppTest, BalanceTextShrinksToItsLineButNeverBelowNine) {
  // Width 300: a limit of 230 pixels; the test measurer gives size x characters.
  const std::vector<std::pair<std::size_t, int>> cases = {{9, 24}, {23, 10}, {24, 9}, {40, 9}};
  show();
  for (const auto& [length, size] : cases) {
    app.balance_text().set(std::string(length, '9'));
    app.redraw();
    EXPECT_EQ(app.balance_size(), size) << length;
  }
}

// Each section of the personal bank shows every text whole, folded and unfolded and at the
// largest text size: a button's text wraps inside its own padding, which is wider than a label's.
TEST_F(BankAppTest, EverySectionShowsItsTextsWholeAtEveryTextSize) {
  balance_reply(1'234'567);
  for (const int percent : {100, 125}) {
    for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
      for (const char* section : {"overview", "transfer", "history"}) {
        SCOPED_TRACE(std::string(look) + " " + std::to_string(percent) + " " + section);
        host.host_settings.phone_text_size = percent;
        host.screen.configure({"-width", width, "-height", height});
        app.hide();
        app.show(host.screen, width, height);
        settle();
        ASSERT_TRUE(app.select_section(section));
        phone::PhoneTextSize fonts(interp, percent);
        fonts.apply({host.screen});  // the phone's text pass, as the host runs it after a draw
        interp.update();
        EXPECT_EQ(wendral::testing::cut_texts(interp, ".phone"), std::vector<std::string>{});
        save_screen(std::string(look) + "_" + section + "_" + std::to_string(percent));
      }
    }
  }
}

TEST_F(BankAppTest, ResultsOfAnEarlierGenerationAreDropped) {
  test_support::Latch release(1);
  ASSERT_TRUE(app.start("balance", [&]() -> BankResult {
    release.wait();
    return BankCard{1, testing::STEAM_ID, 5, "1"};
  }));
  EXPECT_FALSE(app.start("balance", [] { return BankResult(Json()); }));  // one at a time
  app.set_identity(testing::identity("999", testing::OTHER_STEAM_ID));
  EXPECT_EQ(app.busy(), std::nullopt);
  release.count_down();
  // The earlier account's answer is handed over (and the worker no longer waits on the latch of
  // this test's body) before the app is asked about it.
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(30)));
  EXPECT_FALSE(app.poll());
  EXPECT_EQ(app.balance(), std::nullopt);

  // A squad, roles-only change is the same account: nothing resets.
  api::PlayerIdentity same = testing::identity("999", testing::OTHER_STEAM_ID);
  same.squad_id = "55";
  const auto generation = app.generation();
  app.set_identity(same);
  EXPECT_EQ(app.generation(), generation);

  app.close();
  EXPECT_FALSE(app.refresh());
  EXPECT_FALSE(app.start("balance", [] { return BankResult(Json()); }));
}

TEST_F(BankAppTest, ReviewChecksTheTypedTransferInOrder) {
  balance_reply(900, 42);
  show();
  settle();
  ASSERT_TRUE(app.select_section("transfer"));
  struct Case {
    std::string recipient;
    std::string amount;
    std::string error;  // empty: the confirmation opens
  };
  const std::vector<Case> cases = {
      {"555", " 25 ", ""},
      {"555", "0025", ""},
      {"555", "1000000000", ""},
      {"555", "1,000", "Enter a positive whole coin amount."},
      {"555", "25.0", "Enter a positive whole coin amount."},
      {"555", "00000000001", "Enter a positive whole coin amount."},
      {"555", "\xef\xbc\x95", "Enter a positive whole coin amount."},  // full-width 5
      {"555", "+5", "Enter a positive whole coin amount."},
      {"555", "000", "Enter a whole coin amount from 1 to 1,000,000,000."},
      {"555", "1000000001", "Enter a whole coin amount from 1 to 1,000,000,000."},
      {"12a", "0", "Enter a bank account number using digits only."},
      {"0042", "5", "Choose someone other than yourself."},
  };
  for (const Case& entry : cases) {
    app.recipient().set(entry.recipient);
    app.amount().set(entry.amount);
    const bool opened = app.review();
    EXPECT_EQ(opened, entry.error.empty()) << entry.amount;
    EXPECT_EQ(app.error(), entry.error) << entry.amount;
    if (opened) {
      EXPECT_EQ(app.page(), "confirm");
      app.back();
      ASSERT_TRUE(app.select_section("transfer"));
    } else {
      EXPECT_EQ(app.page(), "transfer");
      EXPECT_EQ(app.status_text().get(), entry.error);
    }
  }
}

TEST_F(BankAppTest, ReviewNeedsTheAccountNumberAndTheBankPage) {
  app.recipient().set("555");
  app.amount().set("x");
  EXPECT_FALSE(app.review());
  EXPECT_EQ(app.error(), "Enter a positive whole coin amount.");  // the amount wins
  app.amount().set("5");
  EXPECT_FALSE(app.review());
  EXPECT_EQ(app.error(), "Refresh to load your account number before making a transfer.");
  host.page = "home";
  EXPECT_FALSE(app.review());
}

TEST_F(BankAppTest, ADroppedReplyLeavesTheSavedTransferUnknownWithItsChecks) {
  bank.server.reply("POST", testing::TRANSFER_PATH,
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  ASSERT_NO_FATAL_FAILURE(review_transfer());
  interp.update();
  save_screen("review");
  EXPECT_TRUE(contains(labels(), "Review transfer"));
  EXPECT_TRUE(contains(labels(), "250 coins"));
  ASSERT_TRUE(app.confirm());
  EXPECT_FALSE(app.confirm());  // a second press saves nothing more
  EXPECT_EQ(app.page(), "receipt");
  settle();
  ASSERT_TRUE(app.selected().has_value());
  EXPECT_EQ(app.selected()->get<std::string>("local_state"), "unknown");
  EXPECT_TRUE(contains(labels(), "Outcome unknown"));
  EXPECT_TRUE(contains(buttons(), "Check saved transfer"));
  EXPECT_TRUE(contains(buttons(), "Refresh account access"));
  // One POST, sent with the saved key; a check now is refused as cooling down.
  const auto posts = [&] {
    int count = 0;
    for (const auto& request : bank.server.requests()) count += request.method == "POST";
    return count;
  };
  EXPECT_EQ(posts(), 1);
  EXPECT_TRUE(app.recover());
  settle();
  EXPECT_EQ(app.error(),
            "A request is running or cooling down. Wait before checking its saved result.");
  EXPECT_EQ(posts(), 1);
  // A new review is refused while the saved transfer is unresolved.
  app.back();
  ASSERT_TRUE(app.select_section("transfer"));
  EXPECT_FALSE(app.review());
  EXPECT_EQ(app.error(), "Open the unresolved receipt before making another transfer.");
  app.open_receipt(*app.selected());
  interp.update();
}

// Quitting while a transfer is in flight: the worker shares the ledger, so the host that drops
// its own frees nothing under it. The row keeps its committed lease; once the lease lapses the next
// start shows the outcome as unknown and checks it with the saved key, and the first dispatch's
// late reply changes nothing.
TEST_F(BankAppTest, QuittingMidTransferKeepsTheLeasedRowForTheNextStart) {
  const api::PlayerIdentity player = testing::identity();
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  bank.server.handle("POST", testing::TRANSFER_PATH, [held, posts](const auto&) {
    if (++*posts == 1) {
      held->wait();
      return HttpReply::json(R"({"error": "late"})", 400);
    }
    return HttpReply::with_fault(ReplyFault::close_without_reply);
  });
  ASSERT_NO_FATAL_FAILURE(review_transfer());
  ASSERT_TRUE(app.confirm());
  ASSERT_TRUE(eventually([&] { return *posts == 1; }));

  // The host goes: the app closes and the host lets go of its ledger. The closed app (a member
  // of the fixture) and the worker still hold it.
  const std::weak_ptr<BankLedger> gone = quit_host();
  EXPECT_EQ(gone.use_count(), 2);

  // The next start, after the lease lapsed, on a ledger of its own over the same store.
  restart_host(91);
  const store::Row left = host.ledger->records(player).at(0);
  EXPECT_EQ(left.get<std::string>("local_state"), "unknown");
  EXPECT_EQ(left.get<std::int64_t>("attempts"), 1);
  BankApp next(host, BankAppOptions{.measure = [](int size, std::string_view text) {
                 return size * static_cast<int>(text.size());
               }});
  next.set_identity(player);
  next.show(host.screen, 300, 600);
  wendral::testing::settle_app(next, interp, [&] { return next.busy(); });
  next.open_receipt(left);
  interp.update();
  EXPECT_TRUE(contains(buttons(), "Check saved transfer"));
  save_screen("saved_transfer");
  ASSERT_TRUE(next.recover());
  wendral::testing::settle_app(next, interp, [&] { return next.busy(); });
  EXPECT_EQ(*posts, 2);
  const auto sent = bank.server.requests();
  EXPECT_EQ(sent.back().header("Idempotency-Key"), left.get<std::string>("idempotency_key"));

  // The first dispatch's reply comes last: its lease is gone, so the row stays as the check left
  // it, and the first worker lets go of the old ledger.
  held->count_down();
  ASSERT_TRUE(eventually([&] { return gone.use_count() == 1; }));
  const store::Row after = host.ledger->records(player).at(0);
  EXPECT_EQ(after.get<std::string>("local_state"), "unknown");
  EXPECT_EQ(after.get<std::int64_t>("attempts"), 2);
  next.close();
}

TEST_F(BankAppTest, AccessStoppedTransfersResumeOnlyAfterAGoodBalanceRead) {
  const api::PlayerIdentity player = testing::identity();
  const store::Row saved = host.ledger->prepare(player, Json("000555"), Json(250), true);
  {
    store::Connection db = host.ledger->db(player);
    db.execute(
        "UPDATE bank_transactions SET local_state = 'unknown', attempts = 1, "
        "last_http_status = 403");
  }
  bank.server.reply("GET", testing::BANK_PATH, HttpReply::text("<html>", 200));
  bank.server.reply("POST", testing::TRANSFER_PATH,
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  show();
  settle();  // a failed balance read: access is not verified
  ASSERT_FALSE(app.access_verified());
  app.open_receipt(host.ledger->records(player).at(0));
  ASSERT_TRUE(app.recover());
  settle();
  EXPECT_EQ(app.error(),
            "Recovery is paused for this response. Contact support with the saved reference.");
  balance_reply(900);
  ASSERT_TRUE(app.refresh());
  settle();
  ASSERT_TRUE(app.access_verified());
  ASSERT_TRUE(app.recover());
  settle();
  EXPECT_EQ(app.error(), "");
  int posts = 0;
  for (const auto& request : bank.server.requests()) {
    if (request.method != "POST") continue;
    ++posts;
    EXPECT_EQ(request.header("Idempotency-Key"), saved.get<std::string>("idempotency_key"));
  }
  EXPECT_EQ(posts, 1);
}

TEST_F(BankAppTest, ReceiptActionsFollowStateAttemptsAndStatus) {
  struct Case {
    std::string state;
    std::int64_t attempts;
    std::optional<std::int64_t> http;
    bool check;
    bool staff;
  };
  const std::vector<Case> cases = {
      {"prepared", 0, std::nullopt, true, false}, {"unknown", 5, std::nullopt, true, false},
      {"pending", 6, std::nullopt, false, true},  {"review_required", 1, std::nullopt, false, true},
      {"unknown", 1, 409, false, true},           {"unknown", 1, 403, true, false},
      {"completed", 1, 200, false, false},        {"rejected", 1, 400, false, false},
  };
  show();
  for (const Case& entry : cases) {
    app.open_receipt(transfer_row(entry.state, entry.attempts, entry.http));
    interp.update();
    const auto shown = buttons();
    EXPECT_EQ(contains(shown, "Check saved transfer"), entry.check) << entry.state;
    EXPECT_EQ(contains(shown, "Refresh account access"), entry.check) << entry.state;
    EXPECT_EQ(contains(shown, "Check after staff review"), entry.staff) << entry.state;
    EXPECT_TRUE(contains(shown, "Back to Coffra"));
  }
  EXPECT_TRUE(contains(labels(), "Transfer rejected"));
  EXPECT_TRUE(contains(labels(), "To account 00912"));
}

TEST_F(BankAppTest, HistoryMergesTransfersAndFeatureRequestsNewestFirst) {
  const api::PlayerIdentity player = testing::identity();
  FeatureLedger features(*host.ledger);
  // Same second for both: the transfer comes first on a tie.
  host.ledger->prepare(player, Json("000123456789"), Json(1'200'000), true);
  features.prepare(player, "sos_accept", Json::object(), "s1");
  features.prepare(player, "sos_preferences", Json{{"receive_alerts", true}});
  clock.advance(60);
  features.prepare(player, "sos_complete", Json::object(), "s2");
  ASSERT_TRUE(app.history());
  const auto entries = app.activity_entries();
  ASSERT_EQ(entries.size(), 3u);  // the alert setting is never listed
  EXPECT_EQ(entries[0].text, "Sos Complete / prepared");
  EXPECT_EQ(entries[1].text, "Saved before sending\n1,200,000 coins to ...456789");
  EXPECT_EQ(entries[2].text, "Sos Accept / prepared");
  show();
  ASSERT_TRUE(app.select_section("history"));
  interp.update();
  EXPECT_TRUE(contains(labels(), "Transaction history"));
  EXPECT_EQ(buttons().size(), 9u);  // two account tabs, three section tabs, three entries, Back
}

TEST_F(BankAppTest, ClearingANoticeArchivesItAndTellsThePanels) {
  const api::PlayerIdentity player = testing::identity();
  const store::Row row =
      FeatureLedger(*host.ledger).prepare(player, "sos_confirm", Json::object(), "s1");
  show();
  settle();  // the first show reads the balance
  app.open_feature_receipt(row);
  interp.update();
  EXPECT_TRUE(contains(labels(), "Sos Confirm"));
  EXPECT_TRUE(contains(buttons(), "Check saved request"));
  EXPECT_TRUE(contains(buttons(), "Clear saved notice"));
  EXPECT_FALSE(app.clear_feature_notice(true));  // not on the confirmation page
  ASSERT_TRUE(app.clear_feature_notice());
  EXPECT_EQ(app.page(), "feature_clear");
  host.page = "home";
  EXPECT_FALSE(app.clear_feature_notice(true));
  host.page = "bank";
  ASSERT_TRUE(app.clear_feature_notice(true));
  EXPECT_EQ(app.page(), "history");
  EXPECT_EQ(app.feature_selected(), std::nullopt);
  EXPECT_EQ(host.cleared_notices, std::vector<std::string>{row.get<std::string>("id")});
  EXPECT_TRUE(app.operations().empty());
}

TEST_F(BankAppTest, NavigationNeedsAnIdleBankAndBackLandsOnTheOverview) {
  show();
  settle();
  EXPECT_TRUE(app.select_section("overview"));  // already there
  EXPECT_FALSE(app.select_section("confirm"));
  EXPECT_FALSE(app.select_account("squad"));
  ASSERT_TRUE(app.select_section("history"));
  app.open_receipt(transfer_row("completed", 1, 200));
  EXPECT_FALSE(app.select_section("transfer"));  // only from a section
  EXPECT_TRUE(app.back());
  EXPECT_EQ(app.page(), "overview");
  EXPECT_TRUE(app.back());
  EXPECT_EQ(host.opened.back(), "home");
  // The busy cover reads the running kind and its generation.
  test_support::Latch release(1);
  ASSERT_TRUE(app.start("transfer", [&]() -> BankResult {
    release.wait();
    return Json();
  }));
  const host::AppActivity busy = app.activity();
  EXPECT_TRUE(busy.busy);
  EXPECT_EQ(busy.busy_kind, "transfer");
  EXPECT_EQ(busy.generation, static_cast<long long>(app.generation()));
  EXPECT_FALSE(app.select_section("history"));  // a send is never cancelled
  EXPECT_EQ(app.status_text().get(), "Sending saved request...");
  release.count_down();
  settle();
}

// A banking store that is no database: the Transfer and History tabs name the file and what to do
// instead of pausing "until history is available", the History tab claims no empty history, a
// review is refused, at the folded and the unfolded phone's size, and the file is left as it is.
TEST_F(BankAppTest, ADamagedBankingStoreIsNamedAndNoEmptyHistoryIsClaimed) {
  const std::filesystem::path file = store_file();
  const std::string damaged = test_support::write_damaged_file(file);
  const std::string named = testing::damaged_store_text(account);
  balance_reply(1'234'567);
  for (const auto& [width, height, look] : test_support::FOLDED_AND_UNFOLDED) {
    SCOPED_TRACE(look);
    host.screen.configure({"-width", width, "-height", height});
    app.on_open("bank");
    EXPECT_EQ(app.error(), named);
    app.show(host.screen, width, height);
    settle();  // the first show reads the balance, which the server answers
    ASSERT_TRUE(app.select_section("transfer"));
    interp.update();
    EXPECT_EQ(app.status_text().get(), named);
    test_support::expect_folder_kept_whole(interp, ".phone", account.filename().string(), named);
    app.recipient().set("000555");
    app.amount().set("250");
    EXPECT_FALSE(app.review());
    interp.update();
    EXPECT_EQ(app.page(), "transfer");
    test_support::expect_folder_kept_whole(interp, ".phone", account.filename().string(), named);
    save_screen(std::string(look) + "_transfer");
    ASSERT_TRUE(app.select_section("history"));
    interp.update();
    test_support::expect_folder_kept_whole(interp, ".phone", account.filename().string(), named);
    EXPECT_TRUE(contains(labels(), "Transaction history"));
    EXPECT_FALSE(contains(labels(), "No saved transactions."));
    save_screen(std::string(look) + "_history");
    ASSERT_TRUE(app.select_section("overview"));
    app.hide();
  }
  EXPECT_EQ(test_support::read_text_file(file), damaged);
}

TEST_F(BankAppTest, OfflinePreviewShowsItsStatusAndReadsNothing) {
  BankApp offline(host, BankAppOptions{.enabled = false});
  offline.set_identity(testing::identity());
  offline.show(host.screen, 300, 600);
  interp.update();
  EXPECT_EQ(offline.status_text().get(), "Offline preview");
  save_screen();
  EXPECT_FALSE(offline.refresh());
  EXPECT_TRUE(bank.server.requests().empty());
}

// Invokes the page's button labelled `text` as a click would; false when the page has none.
bool press(tk::Interp& interp, const std::string& path, std::string_view text) {
  for (const tk::Obj& child : interp.call({"winfo", "children", path}).to_list()) {
    const std::string name = child.to_string();
    if (interp.call({"winfo", "class", name}).to_string() == "Button" &&
        interp.call({name, "cget", "-text"}).to_string() == text) {
      interp.call({name, "invoke"});
      interp.update();
      return true;
    }
    if (press(interp, name, text)) return true;
  }
  return false;
}

// A tracking activation held for staff review: its receipt shows the vehicle and what was
// charged, offers a check only through the staff step, and that step's button checks the saved
// request once, under its saved key.
TEST_F(BankAppTest, TheStaffStepChecksTheSavedFeatureRequestOnceUnderItsKey) {
  bank.server.reply("POST", "/api/v2/wendral/tracking/activate",
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  const api::PlayerIdentity player = testing::identity();
  const Json activation = {{"server_name", "server2"}, {"vehicle_id", "0042"}};
  const std::string id = FeatureLedger(*host.ledger)
                             .prepare(player, "tracking_activate", activation)
                             .get<std::string>("id");
  store::Connection(store_file())
      .execute(
          "UPDATE wendral_operations SET state = 'review_required', attempts = 2, "
          "message = 'Staff must review this activation.', receipt = '{\"charged\": 10000}'");
  show();
  settle();  // the first show reads the balance
  ASSERT_TRUE(app.history());
  app.open_feature_receipt(app.operations().at(0));
  interp.update();
  std::vector<std::string> shown = labels();
  for (const char* text :
       {"Tracking Activate", "Review Required", "Staff must review this activation.",
        "Vehicle 0042", "Charged 10,000 coins"})
    EXPECT_TRUE(contains(shown, text)) << text;
  EXPECT_EQ(std::count_if(
                shown.begin(), shown.end(),
                [](const std::string& text) { return text.find("coins") != std::string::npos; }),
            1)
      << "no amount line: the body has neither amount nor reward";
  EXPECT_FALSE(contains(buttons(), "Check saved request"));
  save_screen("feature_review");

  ASSERT_TRUE(press(interp, ".phone", "Check after staff review"));
  EXPECT_EQ(app.page(), "feature_support");
  EXPECT_TRUE(contains(labels(),
                       "Contact staff with the reference first. Continue only after they have "
                       "reviewed the request."));
  save_screen("feature_support");
  ASSERT_TRUE(press(interp, ".phone", "I contacted staff - check original request"));
  EXPECT_EQ(app.busy(), "feature_operation");
  settle();
  EXPECT_EQ(app.error(), "");
  int posts = 0;
  for (const auto& request : bank.server.requests()) {
    if (request.method != "POST") continue;
    ++posts;
    EXPECT_EQ(request.path, "/api/v2/wendral/tracking/activate");
    EXPECT_EQ(request.header("Idempotency-Key"), id);
  }
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(app.page(), "feature_receipt");
  ASSERT_TRUE(app.feature_selected());
  EXPECT_EQ(app.feature_selected()->get<std::string>("id"), id);
  EXPECT_EQ(app.feature_selected()->get<std::string>("state"), "unknown");
  EXPECT_EQ(app.feature_selected()->get<std::int64_t>("attempts"), 3);
}

}  // namespace
}  // namespace wendral::bank
