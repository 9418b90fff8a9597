/*
 * Keeps each transfer in a SQLite journal so that a crash, a lost reply or a repeated click cannot
 * turn one payment into two. `prepare` saves the request with a fresh key while nothing else is
 * unresolved, and `run` later sends that saved request in three steps: it commits a lease, calls
 * the sender with no transaction open, then stores the outcome. The attempt count ties the outcome
 * to its lease, and `not_before` serves both as the lease's end and as the cooldown. Each
 * operation opens its own connection; the mutex in `run` covers one ledger object, while the
 * database guards against others.
 */
#include "bank/bank_history.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "api/phone_address.h"
#include "bank/journal_rules.h"
#include "bank/ride_payment_probes.h"
#include "bank/squad_bank_history.h"
#include "bank/wendral_features.h"
#include "core/json_values.h"
#include "core/uuid.h"
#include "store/damaged_file.h"
#include "store/journal_table.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

// The partial unique index is the last line of defence for one open transfer per Discord account:
// a second unresolved row fails to insert even if a check was missed. Its state list has to match
// the journal's non-final states, because a state left out would no longer block. Completed and
// rejected rows fall outside it, so any number of them may exist.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS bank_transactions (
  local_id INTEGER PRIMARY KEY,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  operation TEXT NOT NULL,
  idempotency_key TEXT UNIQUE NOT NULL,
  request_body TEXT NOT NULL,
  created_at REAL NOT NULL,
  local_state TEXT NOT NULL,
  server_operation_id TEXT NOT NULL DEFAULT '',
  server_state TEXT NOT NULL DEFAULT '',
  last_http_status INTEGER,
  last_error TEXT NOT NULL DEFAULT '',
  updated_at REAL NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  not_before REAL NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS bank_one_unresolved ON bank_transactions(account_discord_id)
  WHERE local_state IN ('prepared', 'submitting', 'unknown', 'pending', 'review_required');
)sql";

constexpr const char* HISTORY_UNAVAILABLE =
    "Could not read bank history. Transfers are paused until the store is available.";
constexpr const char* INVALID_RECEIPT =
    "A saved bank receipt is invalid. Transfers are paused; contact support.";
constexpr const char* INTERRUPTED =
    "The previous request did not leave a final receipt. Check its saved request or contact staff.";
constexpr const char* NOT_SAVED = "Could not save the transfer. Nothing was sent.";
constexpr const char* BUSY = "A bank request is already running.";
constexpr const char* NO_ROW = "Select the original account to check this transfer.";
constexpr const char* NO_RETRY =
    "This receipt needs no automatic retry. Contact support for review outcomes.";
constexpr const char* PAUSED =
    "Recovery is paused for this response. Contact support with the saved reference.";
constexpr const char* LIMIT =
    "The recovery limit was reached. Contact support with the saved reference.";
constexpr const char* COOLING =
    "A request is running or cooling down. Wait before checking its saved result.";
constexpr const char* INVALID_TRANSFER = "The saved transfer is invalid. Contact support.";
constexpr const char* DISPATCH_NOT_SAVED = "Could not save transfer dispatch. Nothing was sent.";
constexpr const char* RECEIPT_NOT_SAVED =
    "The receipt could not be saved. Keep the original transfer reference and contact support.";
constexpr const char* SERVICE_FAILED =
    "Account verification or service access failed. The saved transfer is retained.";
constexpr const char* RESULT_UNKNOWN =
    "The result is unknown. Check this saved transfer before sending again.";
constexpr const char* NO_VALID_REPLY = "No valid transfer receipt arrived.";

constexpr double MAX_JITTER_SECONDS = 0.5;
constexpr int HISTORY_LIMIT = 50;

// Built once on first use and shared afterwards. The two listed states are the final ones; the
// helpers in `journal_rules` are given this table rather than names of their own.
const store::JournalTable& journal() {
  static const store::JournalTable table("bank_transactions", "local_id", "local_state",
                                         {"completed", "rejected"});
  return table;
}

double uniform_jitter() {
  // One engine per thread, because a shared one would be changed by several threads without a
  // lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, MAX_JITTER_SECONDS)(engine);
}

}  // namespace

namespace bank_history {

bool has_unresolved(store::Connection& db, std::string_view discord_id) {
  return journal_rules::has_active(db, journal(), discord_id);
}

}  // namespace bank_history

BankLedger::BankLedger(std::optional<std::filesystem::path> path, LedgerOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

const core::Clock& BankLedger::clock() const {
  return options_.clock ? *options_.clock : core::system_clock();
}

std::filesystem::path BankLedger::store_path(const api::PlayerIdentity& identity) const {
  // An explicit path wins for every identity, so accounts may share one file. This is why the
  // queries filter by Discord ID instead of relying on the location.
  if (path_) return *path_;
  // history_path is <profile>/phones/<account>/messages.sqlite3: the store is three levels up.
  return api::history_path(identity.steam_id).parent_path().parent_path().parent_path() /
         "banking.sqlite3";
}

std::optional<std::string> BankLedger::damaged_text(const api::PlayerIdentity& identity) const {
  return store::damaged_file_text_of([&] { return store_path(identity); }, "bank history",
                                     "No transfer or payment can be made while it cannot be read.");
}

// Runs on every access, so a new profile or a deleted file gets its folder and tables without a
// separate setup step. The script only creates what is absent, and the transaction keeps a table
// from appearing without its unique index.
store::Connection BankLedger::open(const std::filesystem::path& file) const {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  store::Connection db(file, options_.open);
  store::Transaction schema(db);
  db.execute_script(SCHEMA);
  schema.commit();
  return db;
}

store::Connection BankLedger::db(const api::PlayerIdentity& identity) const {
  return open(store_path(identity));
}

std::vector<store::Row> BankLedger::records(const api::PlayerIdentity& identity) const {
  std::vector<store::Row> rows;
  try {
    store::Connection connection = db(identity);
    // Must come before the SELECT, so that a dispatch which ended without storing an outcome is
    // returned in its updated form rather than as still running.
    journal_rules::lapse_leases(connection, journal(), "not_before", INTERRUPTED,
                                identity.discord_id, clock().wall_seconds());
    rows = connection.query(
        "SELECT * FROM bank_transactions WHERE account_discord_id = ? ORDER BY local_id DESC "
        "LIMIT ?",
        {identity.discord_id, HISTORY_LIMIT});
    // One bad row fails the whole list instead of being skipped. A hidden row might be an
    // unresolved transfer, and leaving it out would make the account look free to send again. Only
    // the newest 50 rows are read, so older ones are not examined here.
    for (const store::Row& row : rows) {
      const core::Json body = core::parse_json(row.get<std::string>("request_body"));
      const std::string steam_id = row.get<std::string>("account_steam_id");
      const bool valid = body.is_object() && body.size() == 2 &&
                         row.get<std::string>("endpoint") == "/transfer" &&
                         row.get<std::string>("operation") == "transfer" &&
                         journal_rules::valid_state(row.get<std::string>("local_state")) &&
                         journal_rules::steam_id_text(steam_id) &&
                         valid_transfer_key(row.get<std::string>("idempotency_key"));
      // Thrown as a BankError so that it keeps its message through the handler below. A failure
      // while parsing the JSON is another exception type and is reported as unavailable history.
      if (!valid) throw BankError(INVALID_RECEIPT);
      if (!core::json_equal(saved_transfer_body(body, steam_id), body))
        throw BankError(INVALID_RECEIPT);
    }
  } catch (const BankError&) {
    throw;
  } catch (const std::exception&) {
    throw BankError(HISTORY_UNAVAILABLE);
  }
  return rows;
}

store::Row BankLedger::prepare(const api::PlayerIdentity& identity, const core::Json& recipient,
                               const core::Json& amount, bool account) const {
  // The body is built before the file is touched, so a bad recipient or amount is reported in its
  // own words and leaves no trace on disk.
  const core::Json body = account ? account_transfer_body(recipient, amount)
                                  : transfer_body(recipient, amount, identity.steam_id);
  // A Steam ID the default location refuses passes with its own message.
  const std::filesystem::path file = store_path(identity);
  try {
    store::Connection connection = open(file);
    store::Transaction transaction(connection);
    // All four kinds of payment are checked on the connection and in the transaction that also
    // insert the row, so another payment cannot be saved between the check and the insert. Each
    // check has its own message because the player has to finish a different page.
    if (wendral_features::has_unresolved(connection, identity.discord_id))
      throw BankError("Check your unfinished Wendral payment in Coffra History first.");
    if (ride_payment_unresolved(connection, identity.discord_id))
      throw BankError(
          "A ride payment is unresolved. Check its Bank receipt before sending another transfer.");
    if (squad_bank_history::has_unresolved(connection, identity.discord_id))
      throw BankError("Resolve your saved squad bank request before sending a transfer.");
    if (bank_history::has_unresolved(connection, identity.discord_id))
      throw BankError("A saved transfer is unresolved. Open its receipt before sending another.");
    const double moment = clock().wall_seconds();
    // The columns left out take their defaults: no attempts and a `not_before` of 0, so the first
    // `run` is not held back by a cooldown. The UUID key is made once here and reused for each
    // later send; its 36 characters fit the 16 to 128 that `valid_transfer_key` demands.
    connection.execute(
        "INSERT INTO bank_transactions (account_discord_id, account_steam_id, endpoint, operation, "
        "idempotency_key, request_body, created_at, updated_at, local_state) "
        "VALUES (?, ?, '/transfer', 'transfer', ?, ?, ?, ?, 'prepared')",
        {identity.discord_id, identity.steam_id, core::uuid4(), journal_rules::stored_body(body),
         moment, moment});
    // Read back before the commit, so a row that cannot be found again is never committed and
    // "Nothing was sent" stays true.
    const auto row = journal_rules::row_at(connection, journal(), connection.last_insert_rowid());
    if (!row) throw BankError(NOT_SAVED);
    transaction.commit();
    return *row;
  } catch (const BankError&) {
    throw;
  } catch (const std::exception&) {
    throw BankError(NOT_SAVED);
  }
}

// Borrows the ledger: `own_` stays empty, so the caller must keep `bank` alive for as long as this
// object.
StoreJournal::StoreJournal(BankLedger& bank) : bank_(&bank) {}

StoreJournal::StoreJournal(std::shared_ptr<BankLedger> bank)
    : own_(std::move(bank)), bank_(own_.get()) {}

StoreJournal::StoreJournal() : own_(std::make_shared<BankLedger>()), bank_(own_.get()) {}

double StoreJournal::now() const { return bank_->clock().wall_seconds(); }

// Returns the stored row, whatever the outcome. It throws before the send when the row may not
// run, and after it only when the outcome cannot be saved or read back; a failed send is itself an
// outcome.
store::Row BankLedger::run(const api::PlayerIdentity& identity, std::int64_t local_id,
                           const TransferSender& send, bool resume_auth, bool support_check) {
  // Tries the lock instead of waiting, since the holder keeps it through the whole network call. A
  // second click gets an answer at once rather than queueing another send.
  std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
  if (!held.owns_lock()) throw BankError(BUSY);

  // Lease phase: checks and the lease in one immediate transaction, committed before the send.
  core::Json body;
  std::string key;
  std::int64_t attempts = 0;
  try {
    store::Connection connection = db(identity);
    store::Transaction transaction(connection);
    const auto row = journal_rules::owned_row(connection, journal(), local_id, identity);
    if (!row) throw BankError(NO_ROW);
    const std::string state = row->get<std::string>("local_state");
    const auto status = row->get<std::optional<std::int64_t>>("last_http_status");
    attempts = row->get<std::int64_t>("attempts");
    const double not_before = row->get<double>("not_before");
    // `support_check` opens `review_required` but never a completed or rejected row.
    if (state == "completed" || state == "rejected" ||
        (state == "review_required" && !support_check))
      throw BankError(NO_RETRY);
    // 400, 404 and 409 wait for a staff check, while 401 and 403 wait for verified access; neither
    // flag stands in for the other. A row with a stored 403 stays paused under `support_check`
    // alone. A row without a status, such as a new one or one whose reply was lost, passes.
    if (status && (((*status == 400 || *status == 404 || *status == 409) && !support_check) ||
                   ((*status == 401 || *status == 403) && !resume_auth)))
      throw BankError(PAUSED);
    if (attempts >= journal_rules::ATTEMPT_LIMIT && !support_check) throw BankError(LIMIT);
    const double moment = clock().wall_seconds();
    // Applies to every caller, support checks included, because the time may be the lease of a
    // request that is still running. With `not_before` at 112.5, a call at 112.4 is refused and
    // one at 112.5 goes on.
    if (moment < not_before) throw BankError(COOLING);
    body = core::parse_json(row->get<std::string>("request_body"));
    if (row->get<std::string>("endpoint") != "/transfer" ||
        row->get<std::string>("operation") != "transfer")
      throw BankError(INVALID_TRANSFER);
    // The stored text is checked again at the moment of use, as the file may have changed since
    // `prepare`. The body sent is the saved one, so a retry repeats the same request under the
    // same key.
    if (!core::json_equal(saved_transfer_body(body, identity.steam_id), body) || body.size() != 2)
      throw BankError(INVALID_TRANSFER);
    key = row->get<std::string>("idempotency_key");
    // Passes the state, attempt count and time just read, so the lease can be tied to the row as
    // it was judged here.
    const bool leased =
        journal_rules::take_lease(transaction, journal(), local_id, state, "attempts", attempts,
                                  "not_before", not_before, moment);
    if (!leased) throw BankError(COOLING);  // cannot happen under the write lock; refuse safely
    // The commit has to precede the send. If the program stops during the request, the row already
    // shows that an attempt was made.
    transaction.commit();
  } catch (const BankError&) {
    throw;
  } catch (const std::exception&) {
    throw BankError(DISPATCH_NOT_SAVED);
  }

  // Send phase: no connection or transaction is open.
  BankReply outcome;
  try {
    outcome = send(body, key);
    // A sender may return any text, and an unrecognised state written to the row would make
    // `records()` reject the whole history. Such a reply is reduced to "unknown".
    if (!journal_rules::valid_outcome(outcome.state))
      outcome = BankReply{std::nullopt, "unknown", "", "", NO_VALID_REPLY, 0.0};
  } catch (const api::WendralError& error) {
    // The error's status is stored because the checks above read it on the next run: a 403 from
    // the identity check pauses the transfer until access is verified. The state is still
    // "unknown", so the row stays open.
    outcome = BankReply{
        error.status(), "unknown", "", "", SERVICE_FAILED, error.retry_after().value_or(0.0)};
  } catch (...) {
    // Catches everything, because leaving here would skip the outcome phase and the row would keep
    // its lease without a result.
    outcome = BankReply{std::nullopt, "unknown", "", "", RESULT_UNKNOWN, 0.0};
  }

  const double base = journal_rules::BANK_BACKOFF.after(attempts);
  const double jitter =
      std::clamp(options_.jitter ? options_.jitter() : uniform_jitter(), 0.0, MAX_JITTER_SECONDS);
  // A NaN or infinite value would otherwise enter the stored time; an infinite `not_before` would
  // never be reached and would block the transfer for good.
  const double retry_after = std::isfinite(outcome.retry_after) ? outcome.retry_after : 0.0;
  // The longer wait wins. If the base were 5 seconds with 0.3 of jitter, a bank request for 30
  // gives 30, and no request gives 5.3.
  const double delay = std::max(retry_after, base + jitter);

  // Outcome phase. The outcome is stored only while the row still carries this dispatch's lease
  // (its attempt count) and is not final: a reply that outlived its lease must not reopen a row
  // another dispatch finished, nor overwrite a newer attempt. A lost write keeps the stored row.
  try {
    store::Connection connection = db(identity);
    // The clock is read again, so the cooldown starts when the reply has been handled and not when
    // the request began; a slow call would otherwise use up part of it.
    const double moment = clock().wall_seconds();
    journal_rules::record_outcome(
        connection, journal(), local_id,
        store::Expected{journal_rules::active_states(), {{"attempts", attempts + 1}}},
        {{"local_state", outcome.state},
         {"server_operation_id", outcome.operation_id},
         {"server_state", outcome.server_state},
         {"last_http_status", outcome.http},
         {"last_error", outcome.message},
         {"updated_at", moment},
         {"not_before", moment + delay}});
    // Read back rather than assembled from `outcome`, so the caller gets what the journal really
    // holds, including a newer result when the write above did not apply.
    const auto row = journal_rules::row_at(connection, journal(), local_id);
    if (!row) throw BankError(RECEIPT_NOT_SAVED);
    return *row;
  } catch (const std::exception&) {
    // The request may already have been carried out by now, so this message, unlike the earlier
    // ones, does not say that nothing was sent.
    throw BankError(RECEIPT_NOT_SAVED);
  }
}

}  // namespace wendral::bank
