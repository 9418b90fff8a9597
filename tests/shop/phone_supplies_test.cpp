/*
 * Checks the page that offers the phone item a player lacks, from deciding what is needed to the
 * settled order. The need comes from the host's state and the player's phone state; open loads the
 * catalog and looks for the one matching pack, buy places the order, and the journal decides on
 * retries and clearing. Work runs in the background and is applied by poll, so the tests call
 * settle after starting it. A generation number marks the current page, and results that belong to
 * an earlier one are dropped.
 */
#include "shop/phone_supplies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/worker.h"

#include "shop/purchase_ui.h"
#include "shop/taxi_client.h"
#include "shop_fixture.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/latch.h"
#include "support/tk_environment.h"

namespace wendral::shop {
namespace {

using ServerReply = test_support::HttpReply;
constexpr const char* STEAM_ID = "76561197960265729";

// Ids follow the order of the list, starting at 1, so the first pack given is the one an order
// names as "1". Names and prices go in unescaped and must not contain quotes or backslashes.
std::string catalog(std::initializer_list<std::pair<const char*, const char*>> packs) {
  std::string items;
  int id = 1;
  for (const auto& [name, price] : packs) {
    if (!items.empty()) items += ",";
    items += R"({"enabled":true,"categoryName":"Phones","packID":)" + std::to_string(id++) +
             R"(,"name":")" + name + R"(","price":")" + price +
             R"(","description":"Delivered to your linked player."})";
  }
  return R"({"packData":[)" + items + "]}";
}

class PhoneSuppliesTest : public testing::ShopPageTest {
 protected:
  PhoneSuppliesTest() : ShopPageTest("wendral-supplies") {}

  void SetUp() override {
    ShopPageTest::SetUp();
    // These lines set up the one situation in which a supply is offered: no map available, the
    // tracked player is the signed-in account, and its phone lacks something. A test then changes
    // one part at a time.
    host_.available = false;
    host_.tracked = STEAM_ID;
    set_state(api::PhoneState::no_battery);
    server_.reply("GET", "/api/v2/wendral/getpacks",
                  ServerReply::json(catalog({{"SmartPhoneBatt", "1250.50"}, {"Crossbow", "9"}})));
  }
  void set_state(api::PhoneState state) {
    // The whole map is replaced, so the tracked player's record is the only one in it and nothing
    // is left of an earlier state.
    api::PlayerMap players;
    api::PlayerRecord record;
    record.phone_state = state;
    players.insert_or_replace(STEAM_ID, record);
    host_.player_map = players;
  }
  std::unique_ptr<PhoneSupplies> signed_in() {
    auto flow = std::make_unique<PhoneSupplies>(host_);
    flow->set_identity(testing::account(STEAM_ID));
    return flow;
  }
};

TEST_F(PhoneSuppliesTest, Required) {
  const auto flow = signed_in();
  // A missing phone calls for a phone; a missing or dead battery calls for the same battery pack.
  // An unknown state or a phone switched off asks for nothing, since buying would not help or
  // cannot be justified.
  for (const auto& [state, key] :
       std::vector<std::pair<api::PhoneState, std::optional<std::string>>>{
           {api::PhoneState::no_phone, "wendralphone"},
           {api::PhoneState::no_battery, "smartphonebatt"},
           {api::PhoneState::dead_battery, "smartphonebatt"},
           {api::PhoneState::phone_unknown, std::nullopt},
           {api::PhoneState::phone_off, std::nullopt},
           {api::PhoneState::on, std::nullopt}}) {
    set_state(state);
    EXPECT_EQ(flow->required(), key) << api::phone_state_text(state);
  }
  set_state(api::PhoneState::no_phone);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
  };
  // Each case breaks one condition and then restores it. The check after undo shows that this
  // condition alone made the difference, and that the next case starts from a state where a supply
  // is needed.
  const std::vector<Case> cases{
      {"map available", [&] { host_.available = true; }, [&] { host_.available = false; }},
      {"other tracked player", [&] { host_.tracked = "76561197960265730"; },
       [&] { host_.tracked = STEAM_ID; }},
      {"account lookup", [&] { host_.resolving = true; }, [&] { host_.resolving = false; }},
      {"account error", [&] { host_.account_error = "No account"; },
       [&] { host_.account_error.reset(); }},
      {"sign-in pending", [&] { host_.signing_in = true; }, [&] { host_.signing_in = false; }},
      {"no record", [&] { host_.player_map = {}; }, [&] { set_state(api::PhoneState::no_phone); }},
  };
  for (const Case& c : cases) {
    c.change();
    // No poll comes between the change and the check: required() works from the host's state at
    // the time of the call.
    EXPECT_EQ(flow->required(), std::nullopt) << c.name;
    c.undo();
    EXPECT_EQ(flow->required(), "wendralphone") << c.name;
  }
  EXPECT_EQ(PhoneSupplies(host_).required(), std::nullopt) << "no identity";
  PhoneSupplies off(host_, false);
  off.set_identity(testing::account(STEAM_ID));
  EXPECT_EQ(off.required(), std::nullopt);
  flow->close();
  EXPECT_EQ(flow->required(), std::nullopt);
}

TEST_F(PhoneSuppliesTest, CatalogMatchesExactlyOnePack) {
  const auto flow = signed_in();
  // open only starts the load. The page reads "loading" and a second open is refused until a poll
  // has applied the result.
  ASSERT_TRUE(flow->open());
  EXPECT_FALSE(flow->open()) << "busy";
  EXPECT_TRUE(flow->activity().busy);
  EXPECT_EQ(flow->activity().page, "loading");
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(flow->page(), "review");
  ASSERT_TRUE(flow->pack());
  EXPECT_EQ(flow->pack()->cost(), "1,250.5") << "the name matched without regard to case";

  // Both names equal the wanted one once case is ignored. Two matches are treated like none: the
  // page shows an error and does not pick one.
  server_.reply("GET", "/api/v2/wendral/getpacks",
                ServerReply::json(catalog({{"smartphonebatt", "1"}, {"SMARTPHONEBATT", "2"}})));
  ASSERT_TRUE(flow->open());
  EXPECT_FALSE(flow->pack()) << "a reload clears the pack";
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(flow->page(), "error");
  EXPECT_EQ(flow->error(),
            "This supply is not currently available in the shop. Try again shortly.");

  server_.reply("GET", "/api/v2/wendral/getpacks", ServerReply::json(catalog({{"Crossbow", "1"}})));
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(flow->page(), "error");

  server_.reply("GET", "/api/v2/wendral/getpacks", ServerReply::json(R"({"error":"Down"})", 503));
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(flow->page(), "error");
  EXPECT_NE(flow->error().find("Down"), std::string::npos) << flow->error();

  // A result that arrives after back is dropped.
  server_.reply("GET", "/api/v2/wendral/getpacks",
                ServerReply::json(catalog({{"SmartPhoneBatt", "1"}})));
  ASSERT_TRUE(flow->open());
  // The number is taken after open, so the rise by exactly one below belongs to deactivate alone.
  const long long before = flow->generation();
  EXPECT_FALSE(flow->back()) << "busy";
  flow->deactivate();
  EXPECT_EQ(flow->generation(), before + 1);
  // This is the fifth open in the test, and each has sent one catalog request. Waiting for the
  // fifth makes sure that the dropped load really reached the server.
  ASSERT_TRUE(server_.wait_for_requests(5, std::chrono::seconds(5)));
  // Nothing on the page signals that a result was dropped, so the answer is given time to arrive
  // before poll is asked for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(flow->poll());
  EXPECT_EQ(flow->page(), "loading");
  EXPECT_FALSE(flow->pack());
}

TEST_F(PhoneSuppliesTest, SyncClosesThePageWhenTheNeedChanges) {
  const auto flow = signed_in();
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  ASSERT_TRUE(flow->active());
  // The page was opened for a battery and the player now needs a phone. Leaving it open would
  // offer the wrong item, so the next poll closes it.
  set_state(api::PhoneState::no_phone);
  EXPECT_FALSE(flow->poll()) << "nothing applied, but the sync runs";
  EXPECT_FALSE(flow->active());
  const long long generation = flow->generation();
  flow->deactivate();
  EXPECT_EQ(flow->generation(), generation) << "an inactive, idle flow keeps its generation";

  set_state(api::PhoneState::dead_battery);
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  // "111" matches the default of testing::account, so this is an equal identity in a new object.
  // The comparison is by value, and "222" below counts as another account.
  flow->set_identity(testing::account(STEAM_ID, "111"));
  EXPECT_TRUE(flow->active()) << "an equal identity keeps the page";
  flow->set_identity(testing::account(STEAM_ID, "222"));
  EXPECT_FALSE(flow->active());
}

TEST_F(PhoneSuppliesTest, OrderLostReplyRetryAndClear) {
  const tk::Canvas screen = phone(400, 700);
  const auto flow = signed_in();
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  flow->show(screen, 400, 700);
  save_screen("review_400");
  // The argument true asks for a repeat of the saved order. Nothing has been sent yet, so there is
  // none to repeat.
  EXPECT_FALSE(flow->buy(true)) << "no retry on the review page";

  server_.reply("POST", "/api/v2/wendral/buypack",
                ServerReply::with_fault(test_support::ReplyFault::close_without_reply));
  ASSERT_TRUE(flow->buy());
  flow->show(screen, 400, 700);
  save_screen("ordering_400");
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  ASSERT_TRUE(flow->receipt());
  EXPECT_EQ(flow->page(), "receipt");
  EXPECT_EQ(flow->receipt()->title, "Order not confirmed");
  EXPECT_TRUE(flow->receipt()->pending);
  const std::string key = flow->receipt()->transaction_key;
  ASSERT_FALSE(key.empty());
  // The journal still has the order open. This is what allows the retry below, and it turns false
  // once an answer is recorded.
  ASSERT_TRUE(flow->pending());
  flow->show(screen, 400, 700);
  save_screen("pending_receipt_400");

  // A retry sends the saved pack under the saved key, after the journal's spacing.
  server_.reply("POST", "/api/v2/wendral/buypack",
                ServerReply::json(R"({"success":true,"message":"Delivered."})"));
  // The journal wants some time between attempts; moving the test clock past it avoids a real
  // wait.
  clock_.advance(5);
  ASSERT_TRUE(flow->buy(true));
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(flow->receipt()->title, "Order request accepted");
  const auto requests = server_.requests();
  // Nothing else is requested between the two orders, so the last two requests are the lost one
  // and its repeat. Key and body must both agree for the server to see one order.
  const auto& first = requests.at(requests.size() - 2);
  const auto& retry = requests.back();
  EXPECT_EQ(retry.header("Idempotency-Key"), key);
  EXPECT_EQ(first.header("Idempotency-Key"), key);
  EXPECT_EQ(retry.body, first.body);
  EXPECT_EQ(retry.body, R"({"packID": "1"})");
  EXPECT_FALSE(flow->pending()) << "settled";
}

// Quitting while an order is in flight: the supplies page closes by its own path (close, then
// deactivate and forget), and the order's answer, released only afterwards, changes nothing on
// the page.
TEST_F(PhoneSuppliesTest, AnOrderAnsweredAfterCloseIsDropped) {
  const tk::Canvas screen = phone(400, 700);
  const auto flow = signed_in();
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  ASSERT_EQ(flow->page(), "review");
  auto held = std::make_shared<test_support::Latch>(1);
  auto posts = std::make_shared<std::atomic<int>>(0);
  // Counting before the wait lets the test see that the order has arrived while its answer is
  // still held back.
  server_.handle("POST", "/api/v2/wendral/buypack", [held, posts](const auto&) {
    ++*posts;
    held->wait();
    return ServerReply::json(R"({"success":true,"message":"Delivered."})");
  });
  ASSERT_TRUE(flow->buy());
  flow->show(screen, 400, 700);
  save_screen("ordering");
  ASSERT_TRUE(test_support::eventually([&] { return *posts == 1; }));
  const long long generation = flow->generation();
  flow->close();
  // Closing also deactivates and forgets, so the number may rise by more than one. It just has to
  // differ from the order's own.
  EXPECT_GT(flow->generation(), generation);
  EXPECT_FALSE(flow->active());
  EXPECT_FALSE(flow->busy());
  EXPECT_FALSE(flow->frame());
  EXPECT_TRUE(screen.find_withtag("phone_supply").empty());

  held->count_down();
  // The order's worker has to finish first; otherwise the poll below could return false merely
  // because the answer was not there yet.
  ASSERT_TRUE(core::wait_for_workers(std::chrono::seconds(10)));
  EXPECT_FALSE(flow->poll());
  // The page name and the empty receipt are as they were before the order, so the success that
  // came late left no trace.
  EXPECT_EQ(flow->page(), "review");
  EXPECT_FALSE(flow->receipt());
  EXPECT_EQ(flow->error(), "");
  EXPECT_FALSE(flow->active());
  EXPECT_FALSE(flow->frame());
  EXPECT_TRUE(screen.find_withtag("phone_supply").empty());
  EXPECT_FALSE(flow->open()) << "closed";
  EXPECT_EQ(*posts, 1);
}

TEST_F(PhoneSuppliesTest, OpenBookingBlocksAndTheTwoStepClear) {
  const tk::Canvas screen = phone(300, 640);
  // A taxi booking of the account that never settled.
  try {
    // The row belongs to the same account but is of another kind, BUY_TAXI. An open purchase of
    // either kind blocks a new one.
    journal_.run<TaxiReceipt>(
        testing::account(STEAM_ID), BUY_TAXI, "Old_Town",
        [](const std::string&) -> TaxiReceipt { throw std::runtime_error("lost"); });
  } catch (const PurchaseError&) {
  }
  const auto flow = signed_in();
  ASSERT_TRUE(flow->open());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  // buy still returns true below, because the attempt is started; the refusal comes from the
  // journal in the background. An unchanged request count proves that it came before sending.
  const std::size_t sent = server_.requests().size();
  ASSERT_TRUE(flow->buy());
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  EXPECT_EQ(server_.requests().size(), sent) << "refused before anything was sent";
  ASSERT_TRUE(flow->receipt());
  EXPECT_EQ(flow->receipt()->title, "Order not confirmed");
  ASSERT_TRUE(flow->pending()) << "the booking's notice can be cleared from here";
  // A retry from here would send a taxi booking as a pack order, so the saved row's kind is
  // checked first.
  EXPECT_FALSE(flow->buy(true)) << "the saved row is a taxi booking";
  flow->show(screen, 300, 640);
  save_screen("blocked_300");

  EXPECT_FALSE(flow->clear_notice(true)) << "step two needs step one";
  ASSERT_TRUE(flow->clear_notice());
  EXPECT_EQ(flow->page(), "clear");
  // Repeating step one is accepted and stays on the same page; it does not count as the
  // confirmation.
  ASSERT_TRUE(flow->clear_notice());
  flow->show(screen, 300, 640);
  save_screen("clear_300");
  // As a run stopped mid-send leaves it: still "pending", attempted moments ago.
  store::Connection(dir_ / "purchases.sqlite3").execute("UPDATE purchases SET state='pending'");
  EXPECT_FALSE(flow->clear_notice(true)) << "attempted under 60 s ago";
  EXPECT_EQ(flow->error(),
            "The purchase request is still running. Wait a moment before clearing it.");
  EXPECT_EQ(flow->page(), "clear");
  EXPECT_TRUE(flow->back());
  EXPECT_EQ(flow->page(), "receipt");
  // One second past the minute that must go by since the last attempt. Going back also dropped
  // step one, so it is repeated below.
  clock_.advance(61);
  ASSERT_TRUE(flow->clear_notice());
  ASSERT_TRUE(flow->clear_notice(true));
  // The pack is still loaded, so clearing returns to its review and not to an empty page. It takes
  // a further back to leave.
  EXPECT_EQ(flow->page(), "review");
  EXPECT_FALSE(flow->receipt());
  EXPECT_FALSE(journal_.pending(testing::account(STEAM_ID)));
  EXPECT_TRUE(flow->back());
  EXPECT_FALSE(flow->active()) << "back leaves the page";
}

TEST_F(PhoneSuppliesTest, PageRebuildsOnlyOnANewKey) {
  const tk::Canvas screen = phone(300, 600);
  const auto flow = signed_in();
  ASSERT_TRUE(flow->open());
  flow->show(screen, 300, 600);
  save_screen("loading_300");
  const tk::Widget loading = *flow->frame();
  // Collects the state of the buttons under a widget in tree order. The inner lambda calls itself
  // through a std::function, so it has to be captured by reference.
  const auto buttons_state = [&](const tk::Widget& root) {
    std::vector<std::string> states;
    std::function<void(const std::string&)> walk = [&](const std::string& path) {
      if (tk::winfo(interp, "class", path).to_string() == "Button") {
        states.push_back(tk::Widget(interp, path).cget("-state").to_string());
      }
      for (const std::string& child : tk::winfo(interp, "children", path).to_string_list())
        walk(child);
    };
    walk(root.path());
    return states;
  };
  EXPECT_EQ(buttons_state(loading), std::vector<std::string>{"disabled"}) << "Back, while busy";
  ASSERT_TRUE(settle(*flow, [&] { return !flow->busy(); }));
  flow->show(screen, 300, 600);
  // The count is read after the first show of the finished page, so the move from loading to
  // review is not included in it.
  const int builds = flow->builds();
  flow->show(screen, 300, 600);
  EXPECT_EQ(flow->builds(), builds);
  EXPECT_EQ(buttons_state(*flow->frame()), (std::vector<std::string>{"normal", "normal"}));
  const std::string font =
      tk::Widget(interp, flow->frame()->path() + ".header.b0").cget("-font").to_string();
  EXPECT_NE(font.find("10"), std::string::npos) << "a width under 320 is compact: " << font;
  // The height stays at 600 and the content is the same, so the new width alone must cause the
  // rebuild. 320 is also the first width that is no longer compact.
  flow->show(screen, 320, 600);
  EXPECT_EQ(flow->builds(), builds + 1);
}

}  // namespace
}  // namespace wendral::shop
