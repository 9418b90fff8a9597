/*
 * Checks the journal of race requests on a SQLite file in a temporary folder. A request is saved
 * by prepare, which returns a row with a key; the outcome of a send then goes to result, which
 * settles the row as done or rejected or leaves it pending. Pending rows decide what later prepare
 * calls accept, so the order of calls inside a test is part of what it checks. Where the stored
 * state matters, a second connection reads the same file, so the check sees committed data.
 */
#include "races/race_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/os_calls.h"
#include "races/race_client.h"
#include "store/schema.h"
#include "support/environment.h"
#include "support/faulty_store.h"
#include "support/temp_dir.h"

namespace wendral::races {
namespace {

using core::Json;

// Race and attempt ids are 32 lowercase hex digits; finishes refuses a race id such as "ABC".
const std::string RACE = std::string(32, 'a');
const std::string OTHER_RACE = std::string(32, 'c');
const std::string ATTEMPT = std::string(32, 'b');
const std::string ATTEMPT_2 = std::string(32, 'd');
const std::string PAYMENT =
    "Check your saved entry or funding request before authorizing another payment. You can still "
    "finish or abandon an attempt.";

// The accounts used here share one discord_id, so the steam_id alone keeps their rows apart.
api::PlayerIdentity player(std::string steam_id = "76561198000000001") {
  api::PlayerIdentity identity;
  identity.discord_id = "123";
  identity.steam_id = std::move(steam_id);
  return identity;
}

std::string attempt_path(const std::string& race, const std::string& attempt,
                         const std::string& action) {
  return "/" + race + "/attempts/" + attempt + "/" + action;
}

// The times are plain text here: prepare also stores "a" and "b", and such a row is dropped later,
// when finishes reads it.
Json finish_body(const std::string& started, const std::string& finished) {
  return Json{{"started_at", started}, {"finished_at", finished}};
}

// Returns an empty string when nothing is thrown, so comparing with an expected text fails if the
// call went through. Exceptions other than RaceError pass on to the test.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const RaceError& error) {
    return error.what();
  }
  return "";
}

// dir comes before history because the journal's path is built from it, and because members are
// destroyed in reverse order, so the folder outlives the journal.
class RaceHistoryTest : public ::testing::Test {
 protected:
  test_support::TempDir dir{"wendral-races"};
  RaceHistory history{dir / "races.sqlite3"};
  api::PlayerIdentity me = player();
};

TEST_F(RaceHistoryTest, OnePendingRequestPerRouteAndOnePaymentPerAccount) {
  const std::string buy = "/" + RACE + "/attempts";
  // The body is saved with its keys sorted. That is why the same two fields given in the other
  // order below count as the same request and return the pending row with its key.
  const RaceAction first = history.prepare(me, buy, Json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(first.body, R"({"a": 2, "b": 1})");
  EXPECT_EQ(first.key.size(), 36U);
  EXPECT_EQ(history.prepare(me, buy, Json{{"a", 2}, {"b", 1}}), first);
  // The same route with a different body is refused rather than replacing the row, whose saved
  // body may already have been sent.
  EXPECT_EQ(message_of([&] { history.prepare(me, buy, Json::object()); }),
            "Retry the original saved request for this action.");
  // An empty path, buying into another race and starting an attempt all count as payments, so the
  // one pending buy blocks each of them although their routes differ.
  for (const std::string& payment :
       {std::string(), "/" + OTHER_RACE + "/attempts", attempt_path(RACE, ATTEMPT, "start")}) {
    EXPECT_EQ(message_of([&] { history.prepare(me, payment, Json::object()); }), PAYMENT)
        << payment;
  }
  // Finishing and abandoning never wait for a payment; another account is not blocked.
  history.prepare(me, attempt_path(RACE, ATTEMPT, "finish"), finish_body("a", "b"));
  history.prepare(me, attempt_path(RACE, ATTEMPT_2, "abandon"), Json::object());
  history.prepare(player("76561198000000002"), buy, Json::object());
  // The three are the buy, the finish and the abandon; the refused calls above stored nothing.
  EXPECT_EQ(history.pending_actions(me).size(), 3U);
  EXPECT_EQ(history.pending_actions(player("76561198000000002")).size(), 1U);

  // Once settled, the same route takes a new row with a new key.
  EXPECT_EQ(history.result(me, first, Json{{"http", 200}, {"data", Json::object()}}), "done");
  // This empty body was refused on the same route while the first row was pending.
  const RaceAction second = history.prepare(me, buy, Json::object());
  EXPECT_NE(second.key, first.key);
  // A pending start blocks buying an attempt in any race.
  history.result(me, second, std::nullopt, std::make_unique<RaceError>("No", 400).get());
  // The 400 has just rejected the second buy, so the payment slot is free for this start.
  history.prepare(me, attempt_path(OTHER_RACE, ATTEMPT, "start"), Json::object());
  EXPECT_EQ(message_of([&] { history.prepare(me, buy, Json::object()); }), PAYMENT);
}

TEST_F(RaceHistoryTest, ResultStates) {
  // Each case sets either a reply or an error. The reply's status code sits in "http", and a
  // RaceError built from a text alone has no status.
  struct Case {
    std::string action;  // "" for a purchase
    std::optional<Json> reply;
    std::optional<RaceError> error;
    std::string state;
  };
  const Json accepted{{"http", 202}, {"data", {{"status", "review_required"}}}};
  const Json done{{"http", 200}, {"data", {{"status", "purchased"}}}};
  // For a purchase, 400, 404 and 422 settle the row as rejected, but 409 does so only with
  // insufficient_funds. A bare 409, a 503, a 401 or no status leaves it pending, so the same key
  // can be sent again. For start, finish and abandon a bare 409 is already a rejection.
  const std::vector<Case> cases = {
      {"", accepted, std::nullopt, "pending"},
      {"", done, std::nullopt, "done"},
      {"", std::nullopt, RaceError("Bad", 400), "rejected"},
      {"", std::nullopt, RaceError("Gone", 404), "rejected"},
      {"", std::nullopt, RaceError("No", 422), "rejected"},
      {"", std::nullopt, RaceError("Poor", 409, std::nullopt, Json("insufficient_funds")),
       "rejected"},
      {"", std::nullopt, RaceError("Busy", 409), "pending"},
      {"start", std::nullopt, RaceError("Busy", 409), "rejected"},
      {"finish", std::nullopt, RaceError("Busy", 409), "rejected"},
      {"abandon", std::nullopt, RaceError("Busy", 409), "rejected"},
      {"", std::nullopt, RaceError("Later", 503), "pending"},
      {"", std::nullopt, RaceError("Offline"), "pending"},
      {"", std::nullopt, RaceError("Who", 401), "pending"},
  };
  int account = 0;
  for (const Case& item : cases) {
    // Each case needs its own account: the first one leaves a pending buy, which would make the
    // next prepare return that row or refuse. The 13 cases use steam ids ending in 100 to 112.
    const api::PlayerIdentity someone = player(std::to_string(76561198000000100 + account++));
    const std::string path =
        item.action.empty() ? "/" + RACE + "/attempts" : attempt_path(RACE, ATTEMPT, item.action);
    const RaceAction row = history.prepare(someone, path, Json::object());
    const std::string state =
        history.result(someone, row, item.reply, item.error ? &*item.error : nullptr);
    EXPECT_EQ(state, item.state) << path << " " << (item.error ? item.error->what() : "reply");
    // A second connection reads what the journal committed.
    store::Connection reader(dir / "races.sqlite3");
    const auto stored = reader.query_row(
        "SELECT state, response, message FROM race_actions WHERE key = ?", {row.key});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->get<std::string>("state"), item.state);
    EXPECT_EQ(stored->get<std::string>("message"), item.error ? item.error->what() : "");
    // A reply is stored even when the row stays pending, as with the 202; an error leaves the
    // column null.
    EXPECT_EQ(stored->get<std::optional<std::string>>("response").has_value(),
              item.reply.has_value());
  }
}

TEST_F(RaceHistoryTest, ALateOutcomeNeverRewritesASettledRow) {
  const RaceAction row = history.prepare(me, "/" + RACE + "/attempts", Json::object());
  const Json reply{{"http", 202}, {"data", {{"status", "queued"}}}};
  EXPECT_EQ(history.result(me, row, reply), "pending");
  // An error after a reply clears the reply.
  const RaceError offline("Offline");
  EXPECT_EQ(history.result(me, row, std::nullopt, &offline), "pending");
  EXPECT_EQ(history.pending(me)->response, std::nullopt);
  EXPECT_EQ(history.pending(me)->message, "Offline");
  // The 200 settles the row and also clears the "Offline" message, which the last check of this
  // test relies on.
  EXPECT_EQ(history.result(me, row, Json{{"http", 200}, {"data", Json::object()}}), "done");
  // For a settled row, result returns the stored state instead of judging the new outcome: the 400
  // below would have rejected a pending row.
  EXPECT_EQ(history.result(me, row, std::nullopt, &offline), "done");
  const RaceError refused("Bad", 400);
  EXPECT_EQ(history.result(me, row, std::nullopt, &refused), "done");
  store::Connection reader(dir / "races.sqlite3");
  EXPECT_EQ(reader.query_row("SELECT message FROM race_actions")->get<std::string>("message"), "");
}

TEST_F(RaceHistoryTest, RepairSettlesStartsRefusedForAnActiveAttempt) {
  const RaceAction start = history.prepare(me, attempt_path(RACE, ATTEMPT, "start"), Json::object());
  // A 503 alone would leave the start pending and keep the payment slot taken. This message shows
  // that the start was refused, so the row is settled by the time pending is read.
  const RaceError active("Finish or abandon your active attempt first", 503);
  history.result(me, start, std::nullopt, &active);
  EXPECT_EQ(history.pending(me), std::nullopt);
  // The payment slot is free again.
  EXPECT_NO_THROW(history.prepare(me, "/" + RACE + "/attempts", Json::object()));
}

TEST_F(RaceHistoryTest, FinishesKeepTheNewestReadableRowPerAttempt) {
  const std::string finish = attempt_path(RACE, ATTEMPT, "finish");
  const RaceAction old = history.prepare(me, finish, finish_body("2024-05-01T12:00:00.000Z",
                                                                 "2024-05-01T12:01:00.000Z"));
  // The temporary unique_ptr lives until the end of the full statement, so the raw pointer stays
  // valid during the call. Rejecting this row is what lets the same route take a finish with other
  // times.
  history.result(me, old, std::nullopt, std::make_unique<RaceError>("No", 400).get());
  // From 12:00:00.000 to 12:01:01.500 is 61,500 ms, the same figure as in the receipt below.
  const RaceAction newest = history.prepare(
      me, finish, finish_body("2024-05-01T12:00:00.000Z", "2024-05-01T12:01:01.500Z"));
  history.result(me, newest,
                 Json{{"http", 200},
                      {"data",
                       {{"status", "complete"},
                        {"race_id", RACE},
                        {"attempt_id", ATTEMPT},
                        {"elapsed_ms", 61500}}}});
  // Zero is a time; a negative one, another race and an unreadable body are left out.
  history.prepare(me, attempt_path(RACE, ATTEMPT_2, "finish"),
                  finish_body("2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00.000Z"));
  history.prepare(me, attempt_path(RACE, std::string(32, 'e'), "finish"),
                  finish_body("2024-05-01T12:00:01.000Z", "2024-05-01T12:00:00.000Z"));
  // The start names a valid instant, but with "+00:00" in place of "Z" and without milliseconds,
  // so it is not readable here.
  history.prepare(me, attempt_path(RACE, std::string(32, 'f'), "finish"),
                  finish_body("2024-05-01T12:00:00+00:00", "2024-05-01T12:00:01.000Z"));
  history.prepare(me, attempt_path(OTHER_RACE, ATTEMPT, "finish"),
                  finish_body("2024-05-01T12:00:00.000Z", "2024-05-01T12:00:02.000Z"));

  const auto saved = history.finishes(me, RACE);
  // Six rows were saved. The older finish of ATTEMPT, the negative time, the unreadable one and
  // the other race drop out, which leaves two.
  ASSERT_EQ(saved.size(), 2U);
  EXPECT_EQ(saved.at(ATTEMPT).action.key, newest.key);
  EXPECT_EQ(saved.at(ATTEMPT).elapsed_ms, 61500);
  EXPECT_TRUE(saved.at(ATTEMPT).acknowledged);
  EXPECT_EQ(saved.at(ATTEMPT_2).elapsed_ms, 0);
  // The time comes from the saved body, so it is known before any reply; acknowledged also needs a
  // matching receipt.
  EXPECT_FALSE(saved.at(ATTEMPT_2).acknowledged);
  EXPECT_EQ(message_of([&] { history.finishes(me, "ABC"); }),
            "The race service returned an invalid reference.");
}

TEST_F(RaceHistoryTest, AReceiptOneMillisecondOffIsNotAcknowledged) {
  const RaceAction row = history.prepare(
      me, attempt_path(RACE, ATTEMPT, "finish"),
      finish_body("2024-05-01T12:00:00.000Z", "2024-05-01T12:01:01.500Z"));
  history.result(me, row,
                 Json{{"http", 200},
                      {"data",
                       {{"status", "complete"},
                        {"race_id", RACE},
                        {"attempt_id", ATTEMPT},
                        {"elapsed_ms", 61501}}}});
  // The body gives 61,500 ms and the receipt 61,501. The row is still listed, as at() needs it to
  // be, but the receipt does not count.
  EXPECT_FALSE(history.finishes(me, RACE).at(ATTEMPT).acknowledged);
}

TEST_F(RaceHistoryTest, RecheckReopensOnlyFinishes) {
  const std::string finish = attempt_path(RACE, ATTEMPT, "finish");
  const RaceAction row = history.prepare(me, finish, finish_body("a", "b"));
  EXPECT_EQ(history.recheck_finish(me, row.key), row);  // already the pending row
  history.result(me, row, std::nullopt, std::make_unique<RaceError>("No", 400).get());
  // Reopening keeps the body and the last message, so a resend carries the same times as before.
  const RaceAction reopened = history.recheck_finish(me, row.key);
  EXPECT_EQ(reopened.state, "pending");
  EXPECT_EQ(reopened.body, row.body);
  EXPECT_EQ(reopened.message, "No");

  const RaceAction start = history.prepare(me, attempt_path(RACE, ATTEMPT, "start"), Json::object());
  // This key exists and is pending, but it belongs to a start. The next check uses a real finish
  // key under another account and gets the same message.
  EXPECT_EQ(message_of([&] { history.recheck_finish(me, start.key); }),
            "The saved finish request is unavailable.");
  EXPECT_EQ(message_of([&] { history.recheck_finish(player("76561198000000002"), row.key); }),
            "The saved finish request is unavailable.");

  // The reopened row must be settled first, or a finish with a different body would be refused on
  // this route.
  history.result(me, reopened, std::nullopt, std::make_unique<RaceError>("No", 400).get());
  const RaceAction retry = history.prepare(me, finish, finish_body("a", "c"));
  // Reopening the old row would put two pending finishes on one route, so the newer one has to be
  // retried.
  EXPECT_EQ(message_of([&] { history.recheck_finish(me, row.key); }),
            "Retry the existing saved finish request for this attempt.");
  // The start is still pending too, so this also fixes the order: the retry comes before the older
  // start.
  EXPECT_EQ(history.pending_actions(me).front().key, retry.key);
}

TEST_F(RaceHistoryTest, OpeningDropsTheOldIndexAndFailuresChangeNothing) {
  {
    // CREATE TABLE has no IF NOT EXISTS and still succeeds after the fixture built history, so the
    // journal creates its table later than its constructor. The block closes this connection
    // before the journal works on the file.
    store::Connection old(dir / "races.sqlite3");
    old.execute_script(
        "CREATE TABLE race_actions (key TEXT PRIMARY KEY, account TEXT NOT NULL, path TEXT NOT "
        "NULL, body TEXT NOT NULL, state TEXT NOT NULL, response TEXT, message TEXT NOT NULL "
        "DEFAULT '', created REAL NOT NULL);"
        "CREATE UNIQUE INDEX race_one_pending ON race_actions(account) WHERE state='pending';");
  }
  history.prepare(me, attempt_path(RACE, ATTEMPT, "finish"), finish_body("a", "b"));
  // The old index allowed one pending row per account and would have refused this second one.
  history.prepare(me, attempt_path(RACE, ATTEMPT_2, "abandon"), Json::object());
  store::Connection reader(dir / "races.sqlite3");
  std::vector<std::string> indexes;
  // SQLite names the primary key's own index sqlite_autoindex_..., so the name filter leaves it
  // out.
  for (const auto& row : reader.query(
           "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'race_%' ORDER BY "
           "name"))
    indexes.push_back(row.get<std::string>("name"));
  EXPECT_EQ(indexes, (std::vector<std::string>{"race_one_pending_path", "race_one_pending_payment"}));

  // A body that is not strict JSON and a failed commit store nothing.
  EXPECT_THROW(history.prepare(me, "", Json{{"x", std::nan("")}}), core::ValueError);
  test_support::FaultyStore faults;
  RaceHistory faulty(dir / "races.sqlite3", faults.options());
  // The fault is set after the journal is built, so it hits the commit of the next prepare.
  faults.fail(store::StoreStep::commit);
  EXPECT_ANY_THROW(faulty.prepare(me, "", Json::object()));
  // The two rows are the finish and the abandon from above.
  EXPECT_EQ(reader.query_row("SELECT COUNT(*) AS n FROM race_actions")->get<std::int64_t>("n"), 2);
}

TEST(RaceHistoryFile, EachAccountHasItsFileBesideItsMessages) {
  test_support::TempDir home{"wendral-races-home"};
  const char* saved_home = std::getenv(core::os::HOME_VARIABLE);
  // The text is copied before the variable changes, because the pointer from getenv may not
  // survive that.
  const std::string previous = saved_home != nullptr ? saved_home : "";
  test_support::set_environment(core::os::HOME_VARIABLE, home.path().string());
  // Without a path the journal finds its file from the home folder and the account's steam_id, so
  // the variable must be set before it is used.
  RaceHistory history;
  const api::PlayerIdentity me = player();
  history.prepare(me, "", Json::object());
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".gvl-wendral" / "phones" /
                                      "76561198000000001" / "races.sqlite3"));
  test_support::set_environment(core::os::HOME_VARIABLE, previous);
}

}  // namespace
}  // namespace wendral::races
