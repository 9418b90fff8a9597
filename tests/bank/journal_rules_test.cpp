#include "bank/journal_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "bank/bank_history.h"
#include "bank/bank_test_support.h"
#include "bank/earlier_feature_store.h"
#include "bank/earlier_ride_store.h"
#include "bank/feature_ledger.h"
#include "bank/rovik_payment_history.h"
#include "bank/rovik_receipts.h"
#include "bank/today_ride_store.h"
#include "bank/squad_bank_history.h"
#include "core/clock.h"
#include "store/store_error.h"
#include "support/temp_dir.h"
#include "support/thrown.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::thrown;

const std::string RECIPIENT = "76561198000000007";
const Json CONFIRM = Json::object();
const Json DEPOSIT = {{"amount", 5}};

class JournalRules : public ::testing::Test {
 protected:
  test_support::TempDir dir{"journal-rules"};
  std::filesystem::path file = dir / "banking.sqlite3";
  core::FakeClock clock{1'767'000'100.0};
  BankLedger bank{file, LedgerOptions{&clock, [] { return 0.0; }}};
  api::PlayerIdentity player = testing::identity();
  const api::PlayerIdentity squad_player = testing::identity("124");
  const api::PlayerIdentity feature_player = testing::identity("125");

  // One saved request of each journal: a transfer, a squad deposit and an SOS acceptance.
  struct Saved {
    std::int64_t transfer;
    std::int64_t deposit;
    std::string accept;
  };
  Saved save_one_of_each() {
    return {bank.prepare(player, Json(RECIPIENT), Json(5)).get<std::int64_t>("local_id"),
            SquadLedger(bank)
                .prepare(squad_player, Json(5), "addcoins", DEPOSIT)
                .get<std::int64_t>("local_id"),
            FeatureLedger(bank)
                .prepare(feature_player, "sos_accept", CONFIRM, "s1")
                .get<std::string>("id")};
  }
};

// Every journal of the banking store opens a store of today's layout and of each earlier one,
// and the probes each prepare runs across the other journals read them as before.
TEST_F(JournalRules, EveryJournalOpensTheStoresOfEachLayout) {
  const std::string transfer_first = "Check your unfinished bank transfer first.";
  const struct {
    const char* layout;
    const char* script;
    api::PlayerIdentity account;
    std::string transfer, feature, squad;
  } layouts[] = {
      {"today's", "", player, "", transfer_first, "Resolve the saved personal transfer first."},
      {"ride payments before packet copies", testing::EARLIER_RIDE_STORE,
       testing::identity("456", "76561198000000009"),
       "A ride payment is unresolved. Check its Bank receipt before sending another transfer.",
       "Check your unfinished ride payment first.", "Resolve the saved Rovik payment first."},
      // A driver's rows block none of the owner's requests.
      {"ride payments keyed by ride ID alone", testing::TODAY_RIDE_STORE,
       testing::identity("1002", "76561197960265730"), "", transfer_first,
       "Resolve the saved personal transfer first."},
      {"feature operations before archiving", testing::EARLIER_FEATURE_STORE, player, "",
       transfer_first, "Resolve the saved personal transfer first."},
  };
  for (const auto& entry : layouts) {
    SCOPED_TRACE(entry.layout);
    std::filesystem::remove(file);
    if (*entry.script != '\0') store::Connection(file).execute_script(entry.script);
    const api::PlayerIdentity& account = entry.account;

    EXPECT_EQ(thrown([&] { bank.records(account); }), "");
    EXPECT_EQ(thrown([&] { SquadLedger(bank).records(account); }), "");
    EXPECT_EQ(thrown([&] { FeatureLedger(bank).records(account, true); }), "");
    EXPECT_EQ(thrown([&] { PaymentLedger(bank).records(account); }), "");
    EXPECT_EQ(thrown([&] { RideReceipts(bank).records(account); }), "");

    EXPECT_EQ(thrown([&] { bank.prepare(account, Json(RECIPIENT), Json(5)); }), entry.transfer);
    EXPECT_EQ(thrown([&] { FeatureLedger(bank).prepare(account, "sos_confirm", CONFIRM, "s1"); }),
              entry.feature);
    EXPECT_EQ(thrown([&] { SquadLedger(bank).prepare(account, Json(5), "addcoins", DEPOSIT); }),
              entry.squad);

    // The same connection reads a double-quoted word as a name: a misspelt one fails.
    store::Connection db = bank.db(account);
    EXPECT_NO_THROW(db.query("SELECT 1 FROM wendral_operations WHERE \"state\" = 'unknown'"));
    EXPECT_NE(thrown<store::DatabaseError>([&] {
                db.query("SELECT 1 FROM wendral_operations WHERE \"sate\" = 'unknown'");
              }).find("no such column: sate"),
              std::string::npos);
  }
}

// The shared rules build their SQL from the journals' column names; a misspelt one is an error,
// never a quoted text that quietly matches no row.
TEST_F(JournalRules, AMisspeltColumnFailsInsteadOfMatchingNothing) {
  bank.prepare(player, Json(RECIPIENT), Json(5));
  store::Connection db = bank.db(player);
  const store::JournalTable real("bank_transactions", "local_id", "local_state",
                                 {"completed", "rejected"});
  const store::JournalTable misspelt("bank_transactions", "local_id", "local_sate",
                                     {"completed", "rejected"});
  ASSERT_TRUE(journal_rules::has_active(db, real, player.discord_id));

  const struct {
    const char* rule;
    std::function<void()> call;
    const char* column;
  } cases[] = {
      {"has_active", [&] { journal_rules::has_active(db, misspelt, player.discord_id); },
       "local_sate"},
      {"final_rows", [&] { journal_rules::final_rows(db, misspelt, player.discord_id, 5); },
       "local_sate"},
      {"lapse_leases",
       [&] {
         journal_rules::lapse_leases(db, real, "not_befor", "lapsed", player.discord_id,
                                     clock.wall_seconds());
       },
       "not_befor"},
  };
  for (const auto& entry : cases) {
    EXPECT_NE(thrown<store::DatabaseError>(entry.call)
                  .find(std::string("no such column: ") + entry.column),
              std::string::npos)
        << entry.rule;
  }
}

// A reply names an outcome: one that would leave the row unsent ("prepared") or leased
// ("submitting") is no valid reply in any journal, and the row reads "unknown".
TEST_F(JournalRules, AReplyNeverLeavesARowUnsentOrLeased) {
  for (const char* state : {"prepared", "submitting"}) {
    SCOPED_TRACE(state);
    EXPECT_TRUE(journal_rules::valid_state(state));
    EXPECT_FALSE(journal_rules::valid_outcome(state));
  }
  for (const char* state : {"completed", "rejected", "unknown", "pending", "review_required"})
    EXPECT_TRUE(journal_rules::valid_outcome(state)) << state;
  EXPECT_FALSE(journal_rules::valid_state("done"));

  const auto [transfer, deposit, accept] = save_one_of_each();
  for (const std::string state : {"prepared", "submitting"}) {
    SCOPED_TRACE(state);
    const store::Row sent = bank.run(player, transfer, [&](const Json&, const std::string&) {
      return BankReply{200, state, "", "", "m", 0.0};
    });
    EXPECT_EQ(sent.get<std::string>("local_state"), "unknown");
    EXPECT_EQ(sent.get<std::string>("last_error"), "No valid transfer receipt arrived.");
    const store::Row squad = SquadLedger(bank).run(
        squad_player, deposit, [&](const store::Row&, const Json&, const std::string&) {
          return SquadReply{200, state, "", "", "m", 0.0};
        });
    EXPECT_EQ(squad.get<std::string>("state"), "unknown");
    EXPECT_EQ(squad.get<std::string>("last_error"), "No valid receipt arrived.");
    const store::Row feature = FeatureLedger(bank).run(feature_player, accept, [&](auto&&...) {
      return FeatureReply{state, Json::object(), "m", 200, 0.0};
    });
    EXPECT_EQ(feature.get<std::string>("state"), "unknown");
    EXPECT_EQ(feature.get<std::string>("message"), "No valid receipt arrived.");
    clock.advance(120.0);  // past every cool-down
  }
}

// A reply that names no outcome is replaced whole, its HTTP status and delay too: a 409 of a reply
// that was no receipt neither pauses the request's checks nor holds them off, and the next plain
// check goes out once the short cool-down has passed.
TEST_F(JournalRules, AReplacedReplyKeepsNoHttpStatus) {
  const auto [transfer, deposit, accept] = save_one_of_each();
  // Each journal's run, answered with a reply in `state` under HTTP `http` and a long delay.
  const struct {
    const char* journal;
    std::function<store::Row(const std::string& state, int http)> run;
    const char* state_column;
    const char* http_column;
  } cases[] = {
      {"bank",
       [&](const std::string& state, int http) {
         return bank.run(player, transfer, [&](const Json&, const std::string&) {
           return BankReply{http, state, "", "", "m", 500.0};
         });
       },
       "local_state", "last_http_status"},
      {"squad",
       [&](const std::string& state, int http) {
         return SquadLedger(bank).run(
             squad_player, deposit, [&](const store::Row&, const Json&, const std::string&) {
               return SquadReply{http, state, "", "", "m", 500.0};
             });
       },
       "state", "last_http"},
      {"feature",
       [&](const std::string& state, int http) {
         return FeatureLedger(bank).run(feature_player, accept, [&](auto&&...) {
           return FeatureReply{state, Json::object(), "m", http, 500.0};
         });
       },
       "state", "http"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.journal);
    const double sent_at = clock.wall_seconds();
    const store::Row replaced = entry.run("processing", 409);
    EXPECT_EQ(replaced.get<std::string>(entry.state_column), "unknown");
    EXPECT_EQ(replaced.get<std::optional<std::int64_t>>(entry.http_column), std::nullopt);
    EXPECT_LE(replaced.get<double>("not_before"), sent_at + 3.0);
    clock.advance(3.0);
    try {
      EXPECT_EQ(entry.run("completed", 200).get<std::string>(entry.state_column), "completed");
    } catch (const api::WendralError& refused) {
      ADD_FAILURE() << "a plain check was refused: " << refused.what();
    }
  }
}

}  // namespace
}  // namespace wendral::bank
