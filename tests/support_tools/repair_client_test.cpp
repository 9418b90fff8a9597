/*
 * Tests support repairs from the network down to the saved files: fetching and answering offers
 * over HTTP, keeping their outcomes in the repair journal, and applying a casino receipt to a
 * saved spin. The service tests script replies on a loopback bank server, while the journal and
 * spin tests use real SQLite files in temporary folders. A spin repair checks the offer against
 * the saved row, backs up the casino file and then updates the row under a guard. Refusals throw
 * RepairError, whose text the message_of helpers return.
 */
#include "support/repair_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "bank/bank_test_support.h"
#include "casino/slot_catalog.h"
#include "store/transaction.h"
#include "support/connect_proxy.h"
#include "support/repair_actions.h"
#include "support/temp_dir.h"
#include "support_tools/offer_signing.h"

namespace wendral::support {
namespace {

using core::Json;
using test_support::HttpReply;
using namespace testing;

const std::string REPAIRS_PATH = "/api/v2/wendral/support/repairs";

class RepairService : public ::testing::Test {
 protected:
  RepairService() {
    // The service host leads to the bank's own server, so account checks and repair calls end up
    // in one request list, in the order they were made.
    const auto route = bank.server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  // An empty result means that nothing was thrown, which is also how the table of replies below
  // marks the one that is accepted.
  std::string message_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const RepairError& error) {
      return error.what();
    }
    return "";
  }
  bank::testing::BankServer bank;
  const api::PlayerIdentity player = bank::testing::identity();
};

TEST_F(RepairService, ListAndPostCarryTheAccountAndInstallation) {
  // The number has 21 digits, more than 64 bits can hold, and a double would round it. It must
  // come back digit for digit, and the canonical text also puts "n" before "offers".
  bank.server.reply("GET", REPAIRS_PATH,
                    HttpReply::json(R"({"offers": [], "n": 123456789012345678901})"));
  bank.server.reply("POST", REPAIRS_PATH + "/" + OFFER_ID,
                    HttpReply::json(R"({"state": "accepted"})"));
  const Json list = request(bank.access(), player, INSTALLATION);
  EXPECT_EQ(canonical(list), R"({"n":123456789012345678901,"offers":[]})");
  EXPECT_EQ(request(bank.access(), player, INSTALLATION, OFFER_ID, "accept")["state"], "accepted");
  const auto requests = bank.server.requests();
  ASSERT_EQ(requests.size(), 4u);  // account check before each call
  // Requests 0 and 2 are the account checks, so the repair calls are at 1 and 3.
  EXPECT_EQ(requests[1].header("x-api-key"), bank::testing::TOKEN);
  EXPECT_EQ(requests[1].header("X-Wendral-Installation"), INSTALLATION);
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
  // The call gave no result text, and the body still carries the member as an empty string.
  EXPECT_EQ(Json::parse(requests[3].body), (Json{{"decision", "accept"}, {"result", ""}}));
}

TEST_F(RepairService, IgnoresTheProxyOfTheEnvironment) {
  test_support::ConnectProxy proxy;
  const test_support::ProxyEnvironment environment(proxy.address());
  bank.server.reply("GET", REPAIRS_PATH, HttpReply::json(R"({"offers": []})"));
  EXPECT_EQ(request(bank.access(), player, INSTALLATION)["offers"], Json::array());
  EXPECT_EQ(bank.server.requests().size(), 2u);
  // Only the account check before it goes through the proxy, as the bank's calls do.
  EXPECT_EQ(proxy.tunnels().size(), 1u);
}

TEST_F(RepairService, BadReferencesSendNothing) {
  // The first pair has an installation id in upper case. The second has an offer id that is
  // present but empty, which must be refused and not taken for a request to list offers.
  for (const auto& [installation, offer_id] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"0123456789ABCDEF0123456789ABCDEF", std::nullopt}, {INSTALLATION, std::string()}}) {
    EXPECT_EQ(message_of([&] {
                request(bank.access(), player, installation,
                        offer_id ? std::optional<std::string_view>(*offer_id) : std::nullopt,
                        "accept");
              }),
              "Invalid repair reference.");
  }
  // Not even the account check was sent, so the references are checked before any network call.
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(RepairService, RepliesThatAreRefused) {
  const std::string unavailable =
      "Support repairs are unavailable. Check your connection and try again.";
  struct Case {
    HttpReply reply;
    std::string message;
  };
  // The target cannot resolve, and the redirect must be refused without being followed.
  HttpReply redirect = HttpReply::json("{}", 302);
  redirect.headers.push_back({"Location", "https://elsewhere.invalid/"});
  // Size is judged before status: 2,000,001 bytes with a 500 report the size. Two braces and
  // 1,999,998 spaces make exactly 2,000,000 bytes, which is still accepted. An empty body cannot
  // be parsed, whereas "[]" parses but is not an object.
  const std::vector<Case> cases = {
      {redirect, unavailable},
      {HttpReply::json("{}", 500), unavailable},
      {HttpReply::json(std::string(2'000'001, ' '), 500), "Support reply was too large."},
      {HttpReply::json("{}" + std::string(1'999'998, ' ')), ""},
      {HttpReply::json(""), "Support reply could not be read."},
      {HttpReply::json("[]"), "Invalid support reply."},
  };
  for (const Case& entry : cases) {
    bank.server.reply("GET", REPAIRS_PATH, entry.reply);
    EXPECT_EQ(message_of([&] { request(bank.access(), player, INSTALLATION); }), entry.message);
  }
}

TEST(RepairJournalTest, SavesReportsAndOwners) {
  test_support::TempDir folder;
  // The nested folder does not exist yet, so the journal has to create it.
  const RepairJournal journal(folder / "nested" / "repairs.sqlite3");
  EXPECT_EQ(journal.state(OWNER, OFFER_ID), std::nullopt);
  journal.save(OWNER, OFFER_ID, "completed", "done text");
  journal.reported(OWNER, OFFER_ID);
  EXPECT_TRUE(journal.unreported(OWNER).empty());
  // Saving the same owner and offer again replaces the row and makes it unreported once more,
  // although the earlier outcome had been reported.
  journal.save(OWNER, OFFER_ID, "failed", "Repair failed; contact support.");
  // A repair still running has no outcome to report, so it must stay out of the unreported list.
  journal.save(OWNER, std::string(32, 'b'), "running");
  journal.save(OWNER, std::string(32, 'c'), "declined", "Declined by player.");
  // This row belongs to another account and must not show up in the owner's list.
  journal.save("76561198000000002", std::string(32, 'd'), "completed", "x");
  journal.reported(OWNER, std::string(32, 'e'));  // no row: nothing changes
  EXPECT_EQ(journal.state(OWNER, OFFER_ID),
            (JournalEntry{"failed", "Repair failed; contact support."}));
  auto entries = journal.unreported(OWNER);
  // Sorted by id so that the comparison does not depend on the order in which the journal returns
  // its rows.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
  EXPECT_EQ(entries, (std::vector<UnreportedEntry>{
                         {std::string(32, 'c'), "declined", "Declined by player."},
                         {OFFER_ID, "failed", "Repair failed; contact support."}}));
  // Four rows: the offer saved twice counts once, then b, c and d. Reporting the unknown e added
  // none.
  EXPECT_EQ(journal.connect().query("SELECT * FROM repairs").size(), 4u);
}

// The casino spin repair against a real casino journal file.
class SpinRepair : public ::testing::Test {
 protected:
  SpinRepair() : actions(folder / "casino.sqlite3") {}

  // A pending spin saved with a body whose members are in another order than the fingerprint's.
  std::string save_spin() {
    // The journal chooses the key, and the tests put it into the offer as its request_id.
    const casino::ActionRow row =
        actions.prepare(player, "slots/loot/spins", Json{{"lines", 5}, {"amount", 10}});
    return row.key;
  }

  std::size_t backups() const {
    // The backup folder is missing until the first backup is made, and iterating over a missing
    // folder would throw.
    if (!std::filesystem::exists(folder / "backups")) return 0;
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder / "backups"),
                      std::filesystem::directory_iterator()));
  }

  std::string message_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const RepairError& error) {
      return error.what();
    }
    return "";
  }

  test_support::TempDir folder;
  casino::Actions actions;
  const api::PlayerIdentity player = bank::testing::identity();
};

TEST_F(SpinRepair, CompletesOncePendingThenReportsAlreadyRepaired) {
  const std::string key = save_spin();
  const Json o = spin_offer(key);
  // The first call moves the row from pending to done and stores the receipt as its response. The
  // second finds it done and only says so.
  EXPECT_EQ(repair_spin(player, o, &actions, folder / "backups"), SPIN_REPAIRED);
  EXPECT_EQ(repair_spin(player, o, &actions, folder / "backups"), SPIN_ALREADY_REPAIRED);
  EXPECT_EQ(backups(), 1u);  // the second call found "done": no second backup
  const auto row = actions.connect(player).query_row("SELECT * FROM actions WHERE key = ?", {key});
  EXPECT_EQ(row->get<std::string>("state"), "done");
  EXPECT_EQ(Json::parse(row->get<std::string>("response")), spin_receipt());
}

TEST_F(SpinRepair, EveryMismatchLeavesTheRowAlone) {
  const std::string key = save_spin();
  const std::string mismatch = "The saved request does not match this repair.";
  Json wrong_receipt = spin_receipt();
  // One more than the 1,250 that the rest of the receipt adds up to.
  wrong_receipt["spin"]["payout"] = 1251;
  EXPECT_EQ(message_of([&] {
              repair_spin(player, spin_offer(std::string(20, 'z')), &actions, folder / "backups");
            }),
            "The saved spin was not found for this account.");
  EXPECT_EQ(message_of([&] {
              // The key is right but the account is not: the lookup covers only the player's own
              // rows, so the answer is the same as for an unknown key.
              repair_spin(bank::testing::identity("9", "76561198000000002"), spin_offer(key),
                          &actions, folder / "backups");
            }),
            "The saved spin was not found for this account.");
  EXPECT_EQ(message_of([&] {
              // The offer names another machine, so its fingerprint is built from another path
              // than the one saved with the spin.
              repair_spin(player, spin_offer(key, spin_receipt(), "bunker"), &actions,
                          folder / "backups");
            }),
            mismatch);
  EXPECT_EQ(message_of([&] {
              repair_spin(player, spin_offer(key, wrong_receipt), &actions, folder / "backups");
            }),
            "The completed receipt could not be verified.");
  // From here on the saved row is edited instead of the offer. Each update also repairs what the
  // one before it broke, so that only one thing is wrong at a time.
  actions.connect(player).execute("UPDATE actions SET api_version = 1 WHERE key = ?", {key});
  EXPECT_EQ(message_of([&] { repair_spin(player, spin_offer(key), &actions, folder / "backups"); }),
            mismatch);
  actions.connect(player).execute("UPDATE actions SET api_version = 3, state = 'odd' WHERE key = ?",
                                  {key});
  EXPECT_EQ(message_of([&] { repair_spin(player, spin_offer(key), &actions, folder / "backups"); }),
            "The saved spin changed. Ask support to check it.");
  // The state is back to pending, which leaves the unreadable body as the only reason to refuse.
  actions.connect(player).execute("UPDATE actions SET state = 'pending', body = '{' WHERE key = ?",
                                  {key});
  EXPECT_EQ(message_of([&] { repair_spin(player, spin_offer(key), &actions, folder / "backups"); }),
            "The saved spin could not be read.");
  // All of these refusals come before the backup step, so the folder stays empty.
  EXPECT_EQ(backups(), 0u);
}

TEST_F(SpinRepair, ASecondWriterBetweenBackupAndUpdateWins) {
  const std::string key = save_spin();
  // Another connection holds the write lock while the repair copies the file, and finishes the
  // spin before letting go: the guarded update then changes nothing.
  store::Connection other = actions.connect(player);
  store::Transaction writer(other);
  // Until the commit, other connections still read the row as pending, so the repair passes its
  // checks and goes on to the backup.
  other.execute("UPDATE actions SET state = 'done', response = '{\"app\": 1}' WHERE key = ?",
                {key});
  std::thread release([&] {
    // The delay has to be long enough for the repair to read the row and copy the file, yet
    // shorter than the time its update will wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.commit();
  });
  const std::string message =
      message_of([&] { repair_spin(player, spin_offer(key), &actions, folder / "backups"); });
  // The thread has to be joined before it goes out of scope, because destroying a joinable
  // std::thread ends the program.
  release.join();
  const auto row = actions.connect(player).query_row("SELECT * FROM actions WHERE key = ?", {key});
  // The other writer's response is still there, so the receipt from the offer did not overwrite
  // it.
  EXPECT_EQ(row->get<std::string>("response"), "{\"app\": 1}");
  EXPECT_EQ(message, "The saved spin changed while repairing. Nothing was cleared.");
  // The copy was made before the update was tried, so it remains even though the repair changed
  // nothing.
  EXPECT_EQ(backups(), 1u);
}

}  // namespace
}  // namespace wendral::support
