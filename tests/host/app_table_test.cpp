#include "host/app_table.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/recording_app.h"

namespace wendral::host {
namespace {

using testing::RecordingApp;
using Log = std::vector<std::string>;

class AppTableTest : public ::testing::Test {
 protected:
  AppTableTest()
      : bank(table.add({"bank"}, std::make_unique<RecordingApp>("bank", log))),
        messages(
            table.add({"messages", "contacts"}, std::make_unique<RecordingApp>("messages", log))),
        supplies(table.add({}, std::make_unique<RecordingApp>("supplies", log))) {}

  Log log;
  AppTable table;
  RecordingApp& bank;
  RecordingApp& messages;
  RecordingApp& supplies;  // drawn by the gate, never a page of its own
};

TEST_F(AppTableTest, RoutesEachPageToItsAppAndNoneElsewhere) {
  EXPECT_EQ(table.app_for("bank"), &bank);
  EXPECT_EQ(table.app_for("messages"), &messages);
  EXPECT_EQ(table.app_for("contacts"), &messages);
  for (const char* page : {"maps", "home", "gallery", "wallet", ""}) {
    EXPECT_EQ(table.app_for(page), nullptr) << page;
  }
  table.hide_all();
  EXPECT_EQ(log, (Log{"bank.hide", "messages.hide", "supplies.hide"}));
}

TEST_F(AppTableTest, PollsEveryAppInOrderOnEveryTick) {
  EXPECT_FALSE(table.poll_all());
  messages.changes = true;
  EXPECT_TRUE(table.poll_all());  // the apps after the one that changed are still polled
  EXPECT_EQ(log, (Log{"bank.poll", "messages.poll", "supplies.poll", "bank.poll", "messages.poll",
                      "supplies.poll"}));
}

TEST_F(AppTableTest, HandsTheAccountToEveryAppInOrder) {
  api::PlayerIdentity identity;
  identity.steam_id = "76561190000000001";
  table.set_identity(identity);
  table.set_identity(std::nullopt);
  EXPECT_EQ(log, (Log{"bank.identity 76561190000000001", "messages.identity 76561190000000001",
                      "supplies.identity 76561190000000001", "bank.identity none",
                      "messages.identity none", "supplies.identity none"}));
}

// One app failing to close is left to the guard; the apps after it still close.
TEST_F(AppTableTest, ClosesEveryAppInOrderPastAFailingOne) {
  bank.close_fails = true;
  Log faults;
  table.close_all([&](const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& error) {
      faults.emplace_back(error.what());
    }
  });
  EXPECT_EQ(log, (Log{"bank.close", "messages.close", "supplies.close"}));
  EXPECT_EQ(faults, Log{"bank would not close"});
}

TEST_F(AppTableTest, RefusesPagesItCannotRoute) {
  // The host's own map view, names outside the page names (exact spelling), a page another app
  // draws, and a page twice in one entry.
  const std::vector<std::vector<std::string>> refused{
      {"maps"}, {"wallet"}, {"Bank"}, {"contacts"}, {"tracking", "tracking"}, {"gallery", "bank"},
  };
  for (const auto& pages : refused) {
    EXPECT_THROW(table.add(pages, std::make_unique<RecordingApp>("other", log)), core::ValueError)
        << pages.front();
  }
  EXPECT_THROW(table.add({"gallery"}, std::unique_ptr<RecordingApp>()), core::ValueError);
  EXPECT_EQ(table.size(), 3U);
  EXPECT_EQ(table.app_for("gallery"), nullptr);
  EXPECT_EQ(table.app_for("tracking"), nullptr);
}

}  // namespace
}  // namespace wendral::host
