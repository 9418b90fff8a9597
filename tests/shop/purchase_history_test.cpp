/*
 * Runs the purchase journal over a SQLite file in a temporary folder, first with send steps made
 * of lambdas, then with taxi bookings sent to a loopback server. A purchase commits a "pending"
 * row before its send runs, and the outcome moves that row to "response", "rejected" or "unknown";
 * a dismissal makes it "dismissed". Pending and unknown rows block further purchases for the
 * account. Tests drive this through the coordinator and read the row back from the file to check
 * it. Time comes mostly from a fake clock that moves only when advanced, so the two-second spacing
 * and the sixty-second wait are tested at their exact edges.
 */
#include "shop/purchase_history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "api/phone_address.h"
#include "core/os_calls.h"
#include "shop/purchase_ui.h"
#include "shop/taxi_client.h"
#include "shop_fixture.h"
#include "support/environment.h"
#include "support/faulty_store.h"

namespace wendral::shop {
namespace {

using testing::account;
using testing::journal_row;
using testing::token;
using ServerReply = test_support::HttpReply;

// A receipt the send step hands back without a server.
TaxiReceipt reply_receipt(core::Json raw = core::Json{{"success", true}}) {
  // The JSON goes through the real receipt parser, so a test can choose what the journal is asked
  // to save, such as a number that JSON cannot hold.
  TaxiReceipt receipt = parse_receipt(raw);
  return receipt;
}

// Coordinators made here share one file and one clock but no object, so whatever a later call
// knows about an earlier purchase has come from the database. The clock is passed by address, so a
// coordinator must not outlive the fixture.
class JournalTest : public ::testing::Test {
 public:
  PurchaseCoordinator coordinator(bool enabled = true) const {
    return PurchaseCoordinator({.enabled = enabled, .path = file_, .clock = &clock_});
  }

  // A purchase whose send fails with `status` (none: a lost reply); its key.
  std::string failed_purchase(std::string_view operation, const std::string& target,
                              std::optional<int> status,
                              const std::optional<std::string>& retry_key = std::nullopt) {
    // The send always throws, so run() is left through a PurchaseError, and its key is the only
    // handle on the row that stays behind.
    try {
      coordinator().run<TaxiReceipt>(
          identity_, operation, target,
          [&](const std::string&) -> TaxiReceipt {
            // The status decides the row's state: 403 on a first attempt ends as "rejected" and
            // blocks nothing, while 500 ends as "unknown" and keeps the account blocked. An
            // exception without a status counts as a lost reply, also "unknown".
            if (status) throw api::WendralError("Refused by server.", status);
            throw std::runtime_error("connection reset");
          },
          retry_key);
    } catch (const PurchaseError& error) {
      return error.key();
    }
    // Reached only if run() returned normally. FAIL() cannot be used here because it returns void
    // from a method that returns a string.
    ADD_FAILURE() << "the send did not fail";
    return {};
  }

  // What a journal that cannot be read says, for this fixture's file.
  std::string unreadable() const {
    return "Could not read the purchase history file purchases.sqlite3 in " + dir_.path().string() +
           ". No purchase can be made while it cannot be read. Report this through Settings "
           "\u2192 Report a problem.";
  }

  // The key must belong to a saved row, because the lookup result is dereferenced without a check.
  std::string state_of(const std::string& key) const {
    return journal_row(file_, key)->get<std::string>("state");
  }

  // Declared before file_, whose initialiser reads it; members are initialised in declaration
  // order.
  test_support::TempDir dir_{"wendral-purchases"};
  std::filesystem::path file_ = dir_ / "purchases.sqlite3";
  core::FakeClock clock_;
  api::PlayerIdentity identity_ = account();
};

TEST_F(JournalTest, RefusalsSendNothing) {
  // One refused purchase: the rows to prepare, the call to make, and what the error must report.
  struct Case {
    const char* name;
    std::function<void(JournalTest&)> arrange;  // rows already there
    bool enabled;
    std::string operation;
    std::string target;
    // The retry key: "saved" for the key the arrangement left.
    std::optional<std::string> retry;
    std::string message;  // "{key}" stands for the saved key
    bool keyed;
    bool pending;
  };
  // Shared by two cases: an open pack order blocks a taxi booking, and it also blocks a retry that
  // names a different pack.
  const std::string blocked =
      "A previous purchase is pending or unknown. Retry its original request or contact staff "
      "with reference {key}. A new purchase was not sent.";
  // The arrangements write the key here when a case runs, long after the table was built. That is
  // why the table holds the placeholders "saved" and "{key}" instead of a key.
  std::string saved;
  // Status 500 leaves an open row. The five seconds take the clock past the two-second spacing, so
  // the open row is the only reason left to refuse.
  const auto unknown_pack = [&saved](JournalTest& test) {
    saved = test.failed_purchase(BUY_PACK, "pack-7", 500);
    test.clock_.advance(5);
  };
  const std::vector<Case> cases{
      {"offline",
       {},
       false,
       "buytaxi",
       "Bunker",
       {},
       "Purchases are disabled in offline preview.",
       false,
       false},
      {"empty target", {}, true, "buytaxi", "", {}, "Invalid purchase selection.", false, false},
      {"long target",
       {},
       true,
       "buytaxi",
       std::string(101, 'a'),
       {},
       "Invalid purchase selection.",
       false,
       false},
      {"bad operation",
       {},
       true,
       "sell",
       "Bunker",
       {},
       "Invalid purchase selection.",
       false,
       false},
      {"open row of the other operation",
       unknown_pack,
       true,
       "buytaxi",
       "Bunker",
       {},
       blocked,
       true,
       true},
      {"retry with another target", unknown_pack, true, "buypack", "pack-8", "saved", blocked, true,
       true},
      {"retry too early",
       [&saved](JournalTest& test) {
         // The failure sets the earliest retry two seconds ahead, so at 1.9 seconds even the right
         // key and target are too early.
         saved = test.failed_purchase(BUY_PACK, "pack-7", 500);
         test.clock_.advance(1.9);
       },
       true, "buypack", "pack-7", "saved",
       "Wait before retrying the original purchase. Reference: {key}", true, true},
      {"retry of an answered purchase",
       [&saved](JournalTest& test) {
         // A 403 on the first attempt closes the row. The error still names its key, but pending
         // is false because nothing is left to resolve.
         saved = test.failed_purchase(BUY_TAXI, "Bunker", 403);
         test.clock_.advance(5);
       },
       true, "buytaxi", "Bunker", "saved",
       "That purchase is no longer pending. No new request was sent.", true, false},
      {"two seconds apart",
       [](JournalTest& test) {
         // The 404 leaves no open row, otherwise the blocked message would come first. Only the
         // spacing refuses here, at 1.5 of 2 seconds, so the error carries no key.
         test.failed_purchase(BUY_TAXI, "Bunker", 404);
         test.clock_.advance(1.5);
       },
       true,
       "buypack",
       "pack-1",
       {},
       "Please wait two seconds between purchases.",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty journal; an open row left by one case would block the next.
    // The clock is not reset, but the rules only compare times within a case.
    std::filesystem::remove(file_);
    saved.clear();
    if (c.arrange) c.arrange(*this);
    // By now the arrangement has run, so the placeholder can be exchanged for the real key.
    const std::optional<std::string> retry =
        c.retry == "saved" ? std::optional<std::string>(saved) : c.retry;
    int sends = 0;
    try {
      coordinator(c.enabled).run<TaxiReceipt>(
          identity_, c.operation, c.target,
          [&](const std::string&) {
            ++sends;
            return reply_receipt();
          },
          retry);
      // ADD_FAILURE instead of FAIL lets the remaining cases run.
      ADD_FAILURE() << "not refused";
    } catch (const PurchaseError& error) {
      std::string message = c.message;
      if (const auto at = message.find("{key}"); at != std::string::npos) {
        message.replace(at, 5, saved);
      }
      EXPECT_EQ(error.what(), message);
      EXPECT_EQ(error.key(), c.keyed ? saved : "");
      EXPECT_EQ(error.pending(), c.pending);
    }
    // Checked for every case: a refusal must come before the send step, or the server could charge
    // for a purchase the user was told did not happen.
    EXPECT_EQ(sends, 0);
  }
}

TEST_F(JournalTest, RetryAfterSpacingRepeatsTheSavedRowAndFirstPurchaseLaysItOut) {
  int sends = 0;
  std::string sent_key;
  const std::string key = failed_purchase(BUY_TAXI, "Bunker", std::nullopt);
  {
    // Snapshot of the first attempt, taken before the retry changes the same row.
    const auto row = journal_row(file_, key);
    EXPECT_EQ(row->get<std::string>("state"), "unknown");
    EXPECT_EQ(row->get<std::int64_t>("attempts"), 1);
    // Equal because the clock stands still between creating the row and its first attempt.
    EXPECT_EQ(row->get<double>("created"), row->get<double>("attempted"));
    EXPECT_EQ(
        row->get<std::string>("error"),
        "The purchase reply did not arrive. Check the game or contact staff before retrying.");
    EXPECT_DOUBLE_EQ(row->get<double>("not_before"), clock_.wall_seconds() + 2);
  }
  // Exactly two seconds reaches not_before, so this also shows that the limit itself is already
  // allowed.
  clock_.advance(2);
  const TaxiReceipt receipt = coordinator().run<TaxiReceipt>(
      identity_, BUY_TAXI, "Bunker",
      [&](const std::string& k) {
        ++sends;
        sent_key = k;
        return reply_receipt();
      },
      key);
  EXPECT_EQ(sends, 1);
  // The send must receive the old key, since a new one would look like a second purchase to the
  // server.
  EXPECT_EQ(sent_key, key);
  EXPECT_EQ(receipt.transaction_key, key);
  const auto row = journal_row(file_, key);
  EXPECT_EQ(row->get<std::string>("state"), "response");
  // The retry counts up on the existing row, from 1 to 2, and the successful reply clears the
  // error text of the first attempt.
  EXPECT_EQ(row->get<std::int64_t>("attempts"), 2);
  EXPECT_TRUE((*row)["error"].is_null());
}

TEST_F(JournalTest, NonFiniteReplyIsNotSavedAndTheRowStaysPending) {
  // JSON has no way to write NaN, so the reply cannot be stored although the send succeeded.
  core::Json raw = {{"success", true}, {"fee", std::numeric_limits<double>::quiet_NaN()}};
  try {
    coordinator().run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker",
                                   [&](const std::string&) { return reply_receipt(raw); });
    FAIL();
  } catch (const PurchaseError& error) {
    EXPECT_EQ(error.what(),
              "A reply arrived but could not be saved. Contact staff with reference " +
                  error.key() + " before making another purchase.");
    // The purchase may well have gone through, so the row has to keep blocking new ones until
    // someone resolves it.
    EXPECT_TRUE(error.pending());
    EXPECT_EQ(state_of(error.key()), "pending");
  }
}

TEST_F(JournalTest, DismissWaitsSixtySecondsForAPendingRowAndClearsUnknownAtOnce) {
  // A run stopped during its send leaves "pending".
  test_support::FaultyStore faults;
  // The simulated crash strikes once the row is committed, so no verdict is ever written to it.
  faults.throw_after_commit(1);
  PurchaseCoordinator crashing({.path = file_, .clock = &clock_, .open = faults.options()});
  EXPECT_THROW(crashing.run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker",
                                         [](const std::string&) { return reply_receipt(); }),
               test_support::SimulatedCrash);
  // The crashed run returned no key, so it is looked up through the open row.
  const std::string key = coordinator().pending(identity_)->key;
  const PurchaseCoordinator journal = coordinator();
  // A mismatch in operation or account returns false and leaves the row alone; only a row still
  // too young to clear throws.
  EXPECT_FALSE(journal.dismiss(identity_, key, BUY_PACK)) << "another operation";
  EXPECT_FALSE(journal.dismiss(account("76561197960265730"), key)) << "another account";
  // At 59 seconds the send might still be running. One more second reaches the limit of 60, where
  // the dismissal succeeds.
  clock_.advance(59);
  try {
    journal.dismiss_taxi(identity_, key);
    FAIL();
  } catch (const PurchaseError& error) {
    EXPECT_STREQ(error.what(),
                 "The purchase request is still running. Wait a moment before clearing it.");
  }
  clock_.advance(1);
  EXPECT_TRUE(journal.dismiss_taxi(identity_, key));
  EXPECT_EQ(state_of(key), "dismissed");
  EXPECT_FALSE(journal.dismiss_taxi(identity_, key)) << "a final row";

  clock_.advance(5);
  const std::string unknown = failed_purchase(BUY_TAXI, "Harbor", 500);
  // The clock has not moved since this failure: an unknown row has a finished send behind it, so
  // there is nothing to wait for.
  EXPECT_TRUE(journal.dismiss_taxi(identity_, unknown));
  EXPECT_FALSE(journal.pending(identity_).has_value());
}

// A verdict or a reply that arrives after the user cleared the notice: the cleared notice stays
// cleared for a failure, and the server's answer is still recorded.
TEST_F(JournalTest, LateVerdictKeepsTheDismissalAndLateReplyIsRecorded) {
  const PurchaseCoordinator journal = coordinator();
  std::string key;
  try {
    journal.run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker",
                             [&](const std::string& k) -> TaxiReceipt {
                               key = k;
                               // The notice is cleared from inside the send, once the row is 60
                               // seconds old. This needs the journal to accept other writes while
                               // a send is in progress.
                               clock_.advance(60);
                               EXPECT_TRUE(journal.dismiss_taxi(identity_, k));
                               throw api::WendralError("Server busy.", 500);
                             });
    FAIL();
  } catch (const PurchaseError& error) {
    EXPECT_EQ(error.key(), key);
    // A 500 normally reports pending as true. Here the row was dismissed before the verdict came,
    // so the failure must not reopen it.
    EXPECT_FALSE(error.pending());
  }
  EXPECT_EQ(state_of(key), "dismissed");
  EXPECT_FALSE(journal.pending(identity_).has_value()) << "the account is not blocked again";

  clock_.advance(5);
  const TaxiReceipt late =
      journal.run<TaxiReceipt>(identity_, BUY_TAXI, "Harbor", [&](const std::string& k) {
        clock_.advance(60);
        EXPECT_TRUE(journal.dismiss_taxi(identity_, k));
        return reply_receipt();
      });
  // Unlike a failure, a real answer replaces "dismissed", because it tells what happened to the
  // order.
  EXPECT_EQ(state_of(late.transaction_key), "response");
}

TEST_F(JournalTest, TwoThreadsRacingMakeOneRowAndOneRequest) {
  const PurchaseCoordinator journal({.path = file_});
  std::atomic<int> sends = 0;
  std::atomic<int> refused = 0;
  const auto buy = [&] {
    try {
      journal.run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker", [&](const std::string&) {
        ++sends;
        // Holds the winner's send open so that the loser arrives while the row is still pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return reply_receipt();
      });
    } catch (const PurchaseError&) {
      ++refused;
    }
  };
  std::thread first(buy);
  std::thread second(buy);
  first.join();
  second.join();
  // Which thread wins is left open; the counts must be one and one either way.
  EXPECT_EQ(sends.load(), 1);
  EXPECT_EQ(refused.load(), 1);
  // Counts rows with plain SQL, since pending() would not reveal a second one.
  store::Connection db(file_);
  EXPECT_EQ(db.query("SELECT key FROM purchases").size(), 1u);
}

TEST_F(JournalTest, DatabaseFailuresBecomeTheJournalsMessages) {
  test_support::FaultyStore faults;
  const PurchaseCoordinator journal({.path = file_, .clock = &clock_, .open = faults.options()});
  // The commit that saves the key fails. Sending anyway would leave a purchase that could not be
  // retried under its key, so the run must stop there with nothing pending.
  faults.fail(store::StoreStep::commit);
  int sends = 0;
  try {
    journal.run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker", [&](const std::string&) {
      ++sends;
      return reply_receipt();
    });
    FAIL();
  } catch (const PurchaseError& error) {
    EXPECT_STREQ(error.what(), "Could not save the purchase key. Nothing was sent.");
    EXPECT_FALSE(error.pending());
  }
  EXPECT_EQ(sends, 0);
  faults.fail(store::StoreStep::open);
  EXPECT_THROW(
      {
        try {
          // The inner catch checks the text and throws again, so the outer macro can check that an
          // error came at all.
          journal.pending(identity_);
        } catch (const PurchaseError& error) {
          EXPECT_EQ(error.what(), unreadable());
          throw;
        }
      },
      PurchaseError);
}

// A restart would not mend the file, so the text names it and the way to get help instead.
TEST_F(JournalTest, ADamagedJournalNamesItsFileAndRefusesPurchases) {
  // A full block of bytes without the SQLite file header, so the database cannot be read as one.
  const std::string damaged(4096, '\x5a');
  test_support::write_text_file(file_, damaged);
  const PurchaseCoordinator journal = coordinator();
  try {
    journal.pending(identity_);
    FAIL() << "a damaged journal was read";
  } catch (const PurchaseError& error) {
    EXPECT_EQ(error.what(), unreadable());
    EXPECT_FALSE(error.pending());
  }
  int sends = 0;
  EXPECT_THROW(journal.run<TaxiReceipt>(identity_, BUY_TAXI, "Bunker",
                                        [&](const std::string&) {
                                          ++sends;
                                          return reply_receipt();
                                        }),
               PurchaseError);
  EXPECT_EQ(sends, 0);
  // The bytes must be unchanged: replacing the file with an empty journal would lose track of open
  // purchases.
  EXPECT_EQ(test_support::read_text_file(file_), damaged);  // left for whoever mends it
}

TEST(JournalFiles, PendingCreatesNothingAndTheFirstPurchaseLivesBesideTheMessages) {
  test_support::TempDir home("wendral-home");
  const char* saved_home = std::getenv(core::os::HOME_VARIABLE);
  // Copied at once, because the pointer from getenv may become invalid when the variable is
  // changed.
  const std::string previous = saved_home ? saved_home : "";
  test_support::set_environment(core::os::HOME_VARIABLE, home.path().string());
  const api::PlayerIdentity identity = account();
  const PurchaseCoordinator journal;
  // Asking for an open purchase must not create the file; only the first purchase below does.
  EXPECT_FALSE(journal.pending(identity).has_value());
  const std::filesystem::path file = journal.path_for(identity);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(file, api::history_path(identity.steam_id).replace_filename("purchases.sqlite3"));
  journal.run<TaxiReceipt>(identity, BUY_PACK, "pack-1",
                           [](const std::string&) { return reply_receipt(); });
  EXPECT_TRUE(std::filesystem::exists(file));
  // The default path is derived from the Steam ID, so a malformed one is refused even for a mere
  // lookup.
  EXPECT_THROW(journal.pending(account("123")), core::ValueError) << "no valid Steam ID";
  test_support::set_environment(core::os::HOME_VARIABLE, previous);
}

// ---- Through the booking request against the loopback API ----------------------------------

class JournalServerTest : public testing::ShopServerTest {
 protected:
  // Takes the same way as the app: execute_purchase turns the journal's errors into receipts, so
  // these tests inspect a receipt where the earlier ones catch an exception.
  TaxiReceipt book(const std::string& target,
                   const std::optional<std::string>& retry_key = std::nullopt) {
    const Buyer<TaxiReceipt> buyer = [](const core::Json& config, const std::string& name,
                                        const std::string& key) {
      return buy_taxi(config, token("gvl_secret"), name, key);
    };
    return execute_purchase<TaxiReceipt>(journal_, identity_, BUY_TAXI, target, buyer,
                                         core::Json::object(), retry_key);
  }
  std::optional<store::Row> row(const std::string& key) const { return journal_row(file_, key); }

  test_support::TempDir dir_{"wendral-purchases"};
  std::filesystem::path file_ = dir_ / "purchases.sqlite3";
  core::FakeClock clock_;
  api::PlayerIdentity identity_ = account();
  // Declared last because it takes the path and the clock's address from the members above.
  PurchaseCoordinator journal_{{.path = file_, .clock = &clock_}};
};

TEST_F(JournalServerTest, ReplyIsSavedAsSentAfterTheRowWasCommitted) {
  std::optional<std::string> state_during_send;
  server_.handle("POST", "/api/v2/wendral/buytaxi", [&](const test_support::RecordedRequest& r) {
    const std::string key = r.header("Idempotency-Key").value_or("");
    // Runs while the request is being served, so it sees what was on disk before any reply. If the
    // row were missing, the state would stay empty and the check below would fail.
    if (auto seen = journal_row(file_, key)) state_during_send = seen->get<std::string>("state");
    return ServerReply::json(
        R"({"status":"Teleported <@123> to **Bunker** \u00e9","success":true,"extra":[1,2.5]})");
  });
  const TaxiReceipt receipt = book("Bunker");
  EXPECT_EQ(state_during_send, "pending") << "committed before the request left";
  EXPECT_EQ(receipt.title, "Request accepted");
  // The shown text loses the mention and the bold marks, and the two spaces around the mention
  // stay. The saved reply keeps all of it.
  EXPECT_EQ(receipt.message, "Teleported  to Bunker \u00e9");
  EXPECT_FALSE(receipt.pending);
  const auto saved = row(receipt.transaction_key);
  EXPECT_EQ(saved->get<std::string>("state"), "response");
  EXPECT_EQ(saved->get<std::string>("response"),
            "{\"status\": \"Teleported <@123> to **Bunker** \u00e9\", \"success\": true, "
            "\"extra\": [1, 2.5]}");
}

TEST_F(JournalServerTest, FailedSendsSetTheirVerdict) {
  struct Case {
    const char* name;
    ServerReply reply;
    std::string state;
    bool pending;
    double wait;  // not_before - the failure's time
  };
  // The server asks for 30 seconds, which replaces the usual two in not_before.
  ServerReply limited = ServerReply::json(R"({"error":"Slow down"})", 429);
  limited.headers = {{"Retry-After", "30"}};
  ServerReply moved = ServerReply::text("", 302);
  moved.headers = {{"Location", "https://elsewhere.invalid/"}};
  // Only the 403 settles the purchase. The others, even a 200 whose body is not JSON, leave open
  // whether the server took the order.
  const std::vector<Case> cases{
      {"403", ServerReply::json(R"({"error":"Not allowed"})", 403), "rejected", false, 2},
      {"409", ServerReply::json(R"({"error":"Conflict"})", 409), "unknown", true, 2},
      {"429", limited, "unknown", true, 30},
      {"500", ServerReply::json(R"({"error":"Oops"})", 500), "unknown", true, 2},
      {"302", moved, "unknown", true, 2},
      {"not JSON", ServerReply::text("<html>", 200), "unknown", true, 2},
      {"dropped after settling",
       ServerReply::with_fault(test_support::ReplyFault::close_without_reply), "unknown", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sixty seconds cover the longest wait in the table, the 30 after the 429. Spacing then never
    // refuses the next booking.
    clock_.advance(60);
    // An unknown row from the previous case would block this one, so it is dismissed first; after
    // the 403 there is none.
    if (auto open = journal_.pending(identity_)) journal_.dismiss(identity_, open->key);
    server_.reply("POST", "/api/v2/wendral/buytaxi", c.reply);
    const TaxiReceipt receipt = book("Bunker");
    EXPECT_EQ(receipt.title, "Booking not confirmed");
    EXPECT_EQ(receipt.pending, c.pending);
    EXPECT_FALSE(receipt.transaction_key.empty());
    EXPECT_TRUE(receipt.message.ends_with(" Reference: " + receipt.transaction_key));
    EXPECT_EQ(receipt.message.find("gvl_secret"), std::string::npos);
    const auto saved = row(receipt.transaction_key);
    EXPECT_EQ(saved->get<std::string>("state"), c.state);
    EXPECT_DOUBLE_EQ(saved->get<double>("not_before"), clock_.wall_seconds() + c.wait);
  }
}

TEST_F(JournalServerTest, RefusalOfARepeatLeavesTheOutcomeUnknown) {
  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"x"})", 500));
  const TaxiReceipt first = book("Bunker");
  clock_.advance(2);
  // A first attempt answered with 403 would be "rejected". On a repeat it says nothing about the
  // attempt before, which may have been settled, so the row stays "unknown".
  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"({"error":"x"})", 403));
  const TaxiReceipt second = book("Bunker", first.transaction_key);
  EXPECT_EQ(second.transaction_key, first.transaction_key);
  EXPECT_TRUE(second.pending);
  EXPECT_EQ(row(first.transaction_key)->get<std::string>("state"), "unknown");
}

TEST_F(JournalServerTest, ReceiptsOfRefusalsAcrossOperations) {
  // An unknown shop order blocks a taxi booking; the taxi lookup finds no taxi row.
  const std::string order = [&] {
    try {
      journal_.run<TaxiReceipt>(
          identity_, BUY_PACK, "pack-1",
          [](const std::string&) -> TaxiReceipt { throw std::runtime_error("lost"); });
    } catch (const PurchaseError& error) {
      return error.key();
    }
    // Only reached if the run did not throw; the empty key then fails the checks below.
    return std::string();
  }();
  const TaxiReceipt blocked = book("Bunker");
  EXPECT_EQ(blocked.transaction_key, order);
  EXPECT_FALSE(blocked.pending);
  EXPECT_NE(blocked.message.find(order), std::string::npos);
  EXPECT_TRUE(server_.requests().empty());

  // Dismissing lifts the block but not the spacing. The clock has not moved since the failed
  // order, so the next booking is refused for being too soon, without a key.
  journal_.dismiss(identity_, order);
  const TaxiReceipt spaced = book("Bunker");
  EXPECT_EQ(spaced.message, "Please wait two seconds between purchases.");
  EXPECT_TRUE(spaced.transaction_key.empty());
  EXPECT_FALSE(spaced.pending);
}

}  // namespace
}  // namespace wendral::shop
