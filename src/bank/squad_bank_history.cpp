/*
 * Keeps each squad operation as one database row and moves it from "prepared" through a claimed
 * send to a recorded outcome. Preparing inserts the row after every journal has been asked for
 * unfinished work; running one claims it, calls the sender with the stored body and key, then
 * writes back what came of it. The attempt count ties these steps together: the claim raises it,
 * the final write expects the raised value, and abandoning expects zero. Rows are validated again
 * whenever they are listed or run, so a damaged row stops the call instead of being sent.
 */
#include "bank/squad_bank_history.h"

#include <algorithm>
#include <cmath>

#include "bank/journal_rules.h"
#include "bank/ride_payment_probes.h"
#include "bank/wendral_features.h"
#include "core/json_values.h"
#include "core/uuid.h"
#include "store/journal_table.h"
#include "store/schema.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

// The partial unique index lets an account hold many finished rows but only one in the five listed
// states, so the database itself refuses a second open request. last_http stays null while no HTTP
// status is known.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS squad_bank_requests (
  local_id INTEGER PRIMARY KEY,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  squad_id INTEGER NOT NULL,
  operation TEXT NOT NULL,
  request_body TEXT NOT NULL,
  request_key TEXT UNIQUE NOT NULL,
  state TEXT NOT NULL,
  transaction_id TEXT NOT NULL DEFAULT '',
  server_state TEXT NOT NULL DEFAULT '',
  last_http INTEGER,
  last_error TEXT NOT NULL DEFAULT '',
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before REAL NOT NULL DEFAULT 0,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS squad_one_unresolved ON squad_bank_requests(account_discord_id)
  WHERE state IN ('prepared', 'submitting', 'unknown', 'pending', 'review_required');
)sql";

constexpr const char* INVALID_ROW = "A saved squad request is invalid. Contact staff.";
constexpr const char* LAPSED = "No final receipt was saved. Check the original request.";
constexpr const char* COOLING = "A request is running or cooling down. Please wait.";
constexpr int FINAL_LIMIT = 50;

// The table description is built on first use and shared by the journal_rules calls here. Its last
// argument names the final states, the same pair that run refuses to send again.
const store::JournalTable& journal() {
  static const store::JournalTable table("squad_bank_requests", "local_id", "state",
                                         {"completed", "rejected"});
  return table;
}

// Length is counted in bytes, which equals characters here because only ASCII letters, digits, "_"
// and "-" pass. A hyphenated UUID of 36 characters fits the 16 to 128 range used for request keys.
bool reference_text(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
         });
}

}  // namespace

namespace squad_bank_history {

// The table test comes first because another journal may ask before any squad request has created
// the table, and querying a missing table would fail.
bool has_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "squad_bank_requests")) return false;
  return journal_rules::has_active(db, journal(), discord_id);
}

}  // namespace squad_bank_history

void SquadLedger::schema(store::Connection& db) {
  store::Transaction transaction(db);
  db.execute_script(SCHEMA);
  transaction.commit();
}

// Runs the schema on each open, which is harmless as both statements use IF NOT EXISTS. The schema
// has its own transaction, so callers begin theirs only after this returns.
store::Connection SquadLedger::open(const api::PlayerIdentity& identity) const {
  store::Connection db = bank().db(identity);
  schema(db);
  return db;
}

core::Json SquadLedger::validate(const store::Row& row) {
  // Text that is not JSON fails with the reader's own error.
  const core::Json body = core::parse_json(row.get<std::string>("request_body"));
  const core::Json checked = request_body(row.get<std::string>("operation"), body);
  // A stored body must equal its own checked form; a row whose body the check would alter is
  // refused, not silently corrected.
  if (!core::json_equal(checked, body)) throw BankError(INVALID_ROW);
  const store::Value& squad = row["squad_id"];
  // The type test must come first, since the integer is read only once the column is known to hold
  // one. A value of 0 or below makes squad_id throw its own error.
  if (squad.type() != store::ValueType::integer ||
      squad_id(core::Json(squad.integer())) != squad.integer())
    throw BankError(INVALID_ROW);
  if (!journal_rules::steam_id_text(row.get<std::string>("account_steam_id")))
    throw BankError(INVALID_ROW);
  if (!reference_text(row.get<std::string>("request_key"), 16, 128)) throw BankError(INVALID_ROW);
  if (!journal_rules::valid_state(row.get<std::string>("state"))) throw BankError(INVALID_ROW);
  return body;
}

std::vector<store::Row> SquadLedger::records(const api::PlayerIdentity& identity) const {
  store::Connection db = open(identity);
  // Expired leases are settled before the SELECT, so the rows returned already show their new
  // state.
  journal_rules::lapse_leases(db, journal(), "not_before", LAPSED, identity.discord_id, now());
  std::vector<store::Row> rows =
      db.query("SELECT * FROM squad_bank_requests WHERE account_discord_id = ? AND state IN " +
                   std::string(journal_rules::ACTIVE_SQL) + " ORDER BY local_id DESC",
               {identity.discord_id});
  for (store::Row& row : journal_rules::final_rows(db, journal(), identity.discord_id, FINAL_LIMIT))
    rows.push_back(std::move(row));
  // One invalid row makes the whole listing throw; no partial list is returned.
  for (const store::Row& row : rows) validate(row);
  return rows;
}

store::Row SquadLedger::prepare(const api::PlayerIdentity& identity, const core::Json& squad,
                                std::string_view operation, const core::Json& body) const {
  const core::Json checked = request_body(operation, body);
  // Called only for its exception, so a bad squad ID is refused before the store is opened.
  squad_id(squad);
  store::Connection db = open(identity);
  // The four checks and the insert share one transaction, so no other request can slip in between
  // a check and the new row.
  store::Transaction transaction(db);
  if (wendral_features::has_unresolved(db, identity.discord_id))
    throw BankError("Check your unfinished Wendral payment in Coffra History first.");
  if (squad_bank_history::has_unresolved(db, identity.discord_id))
    throw BankError("Resolve the saved squad request before starting another.");
  if (bank_history::has_unresolved(db, identity.discord_id))
    throw BankError("Resolve the saved personal transfer first.");
  if (ride_payment_unresolved(db, identity.discord_id))
    throw BankError("Resolve the saved Rovik payment first.");
  const double moment = now();
  db.execute(
      "INSERT INTO squad_bank_requests (account_discord_id, account_steam_id, squad_id, "
      "operation, request_body, request_key, state, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?, 'prepared', ?, ?)",
      {identity.discord_id, identity.steam_id, squad_id(squad), std::string(operation),
       journal_rules::stored_body(checked), core::uuid4(), moment, moment});
  // local_id is the INTEGER PRIMARY KEY and therefore SQLite's rowid, so the last inserted rowid
  // finds the new row.
  const auto row = journal_rules::row_at(db, journal(), db.last_insert_rowid());
  transaction.commit();
  return *row;
}

void SquadLedger::abandon(const api::PlayerIdentity& identity, std::int64_t local_id) const {
  store::Connection db = open(identity);
  // Zero attempts proves that nothing was sent, because run commits its raised count before it
  // calls the sender.
  journal_rules::cancel_unsent(db, journal(), local_id, identity, {{"attempts", 0}},
                               "Unsent request cancelled.", bank().clock());
}

store::Row SquadLedger::run(const api::PlayerIdentity& identity, std::int64_t local_id,
                            const SquadSender& send, bool support_check) const {
  // Claim: the checks and the lease in one immediate transaction, committed before the send.
  store::Row saved;
  core::Json body;
  std::int64_t attempts = 0;
  {
    store::Connection db = open(identity);
    store::Transaction transaction(db);
    const auto row = journal_rules::owned_row(db, journal(), local_id, identity);
    if (!row) throw BankError("Sign in to the original account to check this squad request.");
    saved = *row;
    body = validate(saved);
    const std::string state = saved.get<std::string>("state");
    if (state == "completed" || state == "rejected")
      throw BankError("This request is already finalized.");
    const auto http = saved.get<std::optional<std::int64_t>>("last_http");
    attempts = saved.get<std::int64_t>("attempts");
    // These outcomes need support_check to go on: a saved 409 stops a plain retry, while a saved
    // 500 does not. The flag lifts this stop only; the final-state and cooling checks still apply.
    const bool stopped =
        state == "review_required" ||
        (http && (*http == 400 || *http == 401 || *http == 403 || *http == 404 || *http == 409)) ||
        attempts >= journal_rules::ATTEMPT_LIMIT;
    if (stopped && !support_check)
      throw BankError("Contact staff before checking this saved outcome again.");
    const double moment = now();
    const double not_before = saved.get<double>("not_before");
    if (moment < not_before) throw BankError(COOLING);
    // The state, count and time just read are handed over as the values the claim rests on; a
    // refused claim is reported like a cooling request.
    const bool leased =
        journal_rules::take_lease(transaction, journal(), local_id, state, "attempts", attempts,
                                  "not_before", not_before, moment);
    if (!leased) throw BankError(COOLING);
    transaction.commit();
  }

  // Send: no connection is open.
  SquadReply reply;
  try {
    reply = send(saved, body, saved.get<std::string>("request_key"));
    if (!journal_rules::valid_outcome(reply.state))
      reply = SquadReply{std::nullopt, "unknown", "", "", "No valid receipt arrived.", 0.0};
  } catch (const api::WendralError& error) {
    // The error's status is saved as last_http, so a 403 here makes the next plain run stop and
    // ask for staff.
    reply = SquadReply{error.status(), "unknown", "", "",
                       "Account or squad verification failed. The original request is retained.",
                       error.retry_after().value_or(0.0)};
  } catch (...) {
    // Nothing is rethrown, because the lease is already committed and the request may have reached
    // the server; "unknown" keeps the row open for a later check.
    reply = SquadReply{std::nullopt, "unknown", "", "",
                       "No final receipt arrived. Check this original saved request.", 0.0};
  }
  const std::string saved_transaction = saved.get<std::string>("transaction_id");
  // Once a transaction ID is saved, a different one cannot replace it. A reply without an ID is
  // accepted, and the saved ID is written back below.
  if (!saved_transaction.empty() && !reply.transaction_id.empty() &&
      reply.transaction_id != saved_transaction)
    reply = SquadReply{reply.http, "unknown", "", "",
                       "The transaction reference changed. Contact staff.", 0.0};

  const double base = journal_rules::BANK_BACKOFF.after(attempts);
  // NaN must be removed before std::max, which would return it when given as the first argument.
  // With a wait of 120 and a backoff of 30, the delay is 120.
  const double retry_after = std::isfinite(reply.retry_after) ? reply.retry_after : 0.0;
  const double delay = std::max(retry_after, base);

  // Record: only while the row still carries this run's lease (its attempt count) and is not
  // final, so a reply that outlived its lease neither reopens a settled row nor overwrites a
  // newer attempt; a lost write returns the row as stored.
  store::Connection db = open(identity);
  const double moment = now();
  // If the claim read 2 attempts, the row now holds 3 and the write expects 3; a later claim would
  // have made it 4, and this write would then match nothing.
  journal_rules::record_outcome(
      db, journal(), local_id,
      store::Expected{journal_rules::active_states(), {{"attempts", attempts + 1}}},
      {{"state", reply.state},
       {"transaction_id", reply.transaction_id.empty() ? saved_transaction : reply.transaction_id},
       {"server_state", reply.server_state},
       {"last_http", reply.http},
       {"last_error", reply.message},
       {"not_before", moment + delay},
       {"updated_at", moment}});
  return *journal_rules::row_at(db, journal(), local_id);
}

}  // namespace wendral::bank
