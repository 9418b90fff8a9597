/*
 * Saves feature requests of several kinds in the banking store and sends each one under its saved
 * id. `prepare` checks a request and commits it as a row; `run` leases that row, commits the
 * lease, calls the sender with no connection open, then stores the outcome and a cool-down.
 * `records` lists an account's rows and turns lapsed leases into "unknown", while `archive` hides
 * an unresolved row so that it no longer blocks new ones. `observe_sos` is separate from this
 * path: it remembers the highest revision seen of each SOS record. Money kinds are also checked
 * against the other journals in the same store.
 */
#include "bank/feature_ledger.h"

#include <algorithm>
#include <cmath>

#include "bank/journal_rules.h"
#include "bank/ride_payment_probes.h"
#include "bank/squad_bank_history.h"
#include "bank/wendral_records.h"
#include "core/json_values.h"
#include "core/uuid.h"
#include "store/journal_table.h"
#include "store/schema.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

using api::WendralError;

// `not_before` has two uses: while a row is "submitting" it is the end of the lease, afterwards
// the end of the cool-down. `attempts` also identifies a lease, since an outcome is stored only
// against the count its own run produced.
constexpr std::string_view CREATE_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS wendral_operations (
  id TEXT PRIMARY KEY,
  discord_id TEXT NOT NULL,
  steam_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  resource TEXT NOT NULL,
  body TEXT NOT NULL,
  state TEXT NOT NULL,
  receipt TEXT NOT NULL DEFAULT '{}',
  message TEXT NOT NULL DEFAULT '',
  http INTEGER,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  not_before REAL NOT NULL DEFAULT 0
)
)sql";
// New tables get these columns the same way as existing ones, straight after creation. Each needs
// its default, because SQLite refuses to add a NOT NULL column without a non-null one. The
// defaults carry meaning: `archived_at` 0 is a notice not cleared, and an empty method and URL
// mark a row saved without its route.
constexpr std::pair<std::string_view, std::string_view> ADDED_COLUMNS[] = {
    {"expected_driver",
     "ALTER TABLE wendral_operations ADD COLUMN expected_driver TEXT NOT NULL DEFAULT ''"},
    {"archived_at",
     "ALTER TABLE wendral_operations ADD COLUMN archived_at REAL NOT NULL DEFAULT 0"},
    {"http_method",
     "ALTER TABLE wendral_operations ADD COLUMN http_method TEXT NOT NULL DEFAULT ''"},
    {"request_url",
     "ALTER TABLE wendral_operations ADD COLUMN request_url TEXT NOT NULL DEFAULT ''"},
};
constexpr std::string_view CREATE_REVISIONS = R"sql(
CREATE TABLE IF NOT EXISTS wendral_sos_revisions (
  discord_id TEXT NOT NULL,
  steam_id TEXT NOT NULL,
  sos_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  PRIMARY KEY (discord_id, steam_id, sos_id)
)
)sql";
// The database's own guard against two open requests of these kinds for one Discord account,
// whichever Steam ID saved them. A final state or a non-zero `archived_at` takes a row out of the
// index. Changing the kinds here does not reach a store that already has the index, as
// `apply_schema` looks for just two fragments of its text.
constexpr std::string_view CREATE_INDEX =
    "CREATE UNIQUE INDEX IF NOT EXISTS wendral_one_pending ON wendral_operations(discord_id) WHERE "
    "archived_at=0 AND kind IN "
    "('tracking_activate','sos_create','sos_confirm','sos_cancel','sos_cancel_confirm','rovik_"
    "tip') AND state IN ('prepared','submitting','unknown','pending','review_required')";

constexpr const char* INTERRUPTED = "Interrupted request. Check the original saved request.";
constexpr const char* NOT_SAVED = "Could not save the request. Nothing was sent.";
// The lower bound holds even when the reply asks for no wait, so a saved request cannot be
// repeated at once.
constexpr double MIN_COOLDOWN_SECONDS = 3.0;
constexpr double MAX_COOLDOWN_SECONDS = 86'400.0;
constexpr int RECORDS_LIMIT = 100;

const store::JournalTable& journal() {
  static const store::JournalTable table("wendral_operations", "id", "state",
                                         {FINAL.begin(), FINAL.end()});
  return table;
}

// Runs on every `open`, so each step must be harmless when repeated. The single transaction means
// a failure part way leaves the earlier schema as it was.
void apply_schema(store::Connection& db) {
  store::Transaction transaction(db);
  db.execute(CREATE_TABLE);
  const std::vector<std::string> columns = store::column_names(db, "wendral_operations");
  for (const auto& [column, statement] : ADDED_COLUMNS)
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) db.execute(statement);
  db.execute(CREATE_REVISIONS);
  // IF NOT EXISTS compares the name alone, so an index with the same name but without the kind or
  // archive condition has to be dropped before CREATE_INDEX can take effect. If existing rows
  // break the uniqueness rule, creating the index fails and the drop is not committed either.
  const auto index = db.query_row(
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = 'wendral_one_pending'");
  if (index) {
    const std::string sql = index->get<std::optional<std::string>>("sql").value_or("");
    if (sql.find("kind IN") == std::string::npos || sql.find("archived_at=0") == std::string::npos)
      db.execute("DROP INDEX wendral_one_pending");
  }
  db.execute(CREATE_INDEX);
  transaction.commit();
}

// A row with one column replaced.
store::Row with(const store::Row& row, std::string_view column, store::Value value) {
  // Works on a copy of the values; a column name the row does not have leaves the result equal to
  // the input.
  std::vector<store::Value> values = row.values();
  for (std::size_t i = 0; i < row.names().size(); ++i)
    if (row.names()[i] == column) values[i] = std::move(value);
  return store::Row(row.names(), std::move(values));
}

constexpr auto member = &core::json_member_or_null;

}  // namespace

// The base class is initialised before `operation_`, so the message reads the body before the row
// is moved away. Keep the lambda in the base initialiser for that reason. A body that does not
// parse yields the "off" wording instead of a second exception.
PendingAlertPreference::PendingAlertPreference(store::Row operation)
    : api::WendralError([&] {
        bool on = false;
        try {
          on = member(core::parse_json(operation.get<std::string>("body")), "receive_alerts") ==
               true;
        } catch (const std::exception&) {
          on = false;
        }
        return std::string("A previous request to turn SOS alerts ") + (on ? "on" : "off") +
               " is unfinished. Retry that saved setting first, then change it.";
      }()),
      operation_(std::move(operation)) {}

// `db` puts the bank table in place first, so the bank check in `prepare_row` can use this same
// connection.
store::Connection FeatureLedger::open(const api::PlayerIdentity& identity) const {
  store::Connection db = bank().db(identity);
  apply_schema(db);
  return db;
}

// Lapsed leases are committed in a transaction of their own, so a bad row that stops the read
// afterwards does not undo them. Rows are selected by Discord account alone and may therefore
// belong to another Steam ID.
std::vector<store::Row> FeatureLedger::records(const api::PlayerIdentity& identity,
                                               bool include_archived) const {
  store::Connection db = open(identity);
  {
    // Not journal_rules::lapse_leases: this table names its own columns, and an interrupted
    // request keeps the time it was last written.
    store::Transaction expiry(db);
    // A lease ending exactly now counts as lapsed, matching `run` and `archive`, which refuse only
    // while `not_before` is later than now.
    db.execute(
        "UPDATE wendral_operations SET state = 'unknown', message = ? WHERE discord_id = ? AND "
        "state = 'submitting' AND not_before <= ?",
        {INTERRUPTED, identity.discord_id, now()});
    expiry.commit();
  }
  // Deferred, because this is normally a plain read; it takes the write lock only if a row below
  // needs its route filled in.
  store::Transaction transaction(db, store::TransactionKind::deferred);
  std::vector<store::Row> rows = db.query(
      include_archived
          ? "SELECT * FROM wendral_operations WHERE discord_id = ? ORDER BY created_at DESC LIMIT ?"
          : "SELECT * FROM wendral_operations WHERE discord_id = ? AND archived_at = 0 ORDER BY "
            "created_at DESC LIMIT ?",
      {identity.discord_id, RECORDS_LIMIT});
  // The route is worked out again from the saved kind, body and resource, and compared with the
  // one stored. One failing row ends the whole read, and routes filled in earlier in the loop are
  // then not committed.
  for (store::Row& row : rows) {
    const FeatureRoute route =
        spec(row.get<std::string>("kind"), core::parse_json(row.get<std::string>("body")),
             row.get<std::string>("resource"));
    identifier(row.get<std::string>("id"));
    const std::string url = request_url(route);
    const std::string method = row.get<std::string>("http_method");
    const std::string stored_url = row.get<std::string>("request_url");
    // With both columns empty there is nothing to compare, so the current route is adopted. The
    // row in memory is patched too, so the caller sees what the table now holds. If just one of
    // them is empty, the row falls through to the mismatch error.
    if (method.empty() && stored_url.empty()) {
      db.execute("UPDATE wendral_operations SET http_method = ?, request_url = ? WHERE id = ?",
                 {route.method, url, row["id"]});
      row = with(with(row, "http_method", route.method), "request_url", url);
    } else if (method != route.method || stored_url != url) {
      throw WendralError("A saved request route changed. Contact staff before retrying.");
    }
  }
  transaction.commit();
  return rows;
}

// Clears the notice without settling the request: the state stays as it is, and `run` refuses the
// row from then on. Both IDs must match the account that saved it. Clearing an already cleared row
// returns quietly.
void FeatureLedger::archive(const api::PlayerIdentity& identity, std::string_view uid) const {
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  const auto row = db.query_row(
      "SELECT * FROM wendral_operations WHERE id = ? AND discord_id = ? AND steam_id = ?",
      {uid, identity.discord_id, identity.steam_id});
  if (!row) throw WendralError("Sign in to the original account to clear this notice.");
  if (row->get<double>("archived_at") != 0.0) return;
  const std::string state = row->get<std::string>("state");
  if (journal().is_final(state)) throw WendralError("This operation already has a final receipt.");
  const double moment = now();
  if (state == "submitting" && row->get<double>("not_before") > moment)
    throw WendralError("This request is still running. Wait before clearing its notice.");
  // The update applies only if the state, attempt count and archive mark are still those just
  // read; otherwise nothing is committed and no error is raised. The floor of 1.0 keeps the mark
  // non-zero even with a clock at 0, since 0 means not archived.
  const bool archived = journal().update(
      transaction, uid,
      store::Expected{{state},
                      {{"attempts", row->get<std::int64_t>("attempts")}, {"archived_at", 0.0}}},
      {{"archived_at", std::max(1.0, moment)}});
  if (archived) transaction.commit();
}

// Guards against an older copy of a record arriving after a newer one. With revision 7 stored, an
// incoming 5 comes back as a copy with no allowed actions and `_stale_revision` set, 7 comes back
// unchanged without a write, and 8 is stored and returned.
core::Json FeatureLedger::observe_sos(const api::PlayerIdentity& identity,
                                      const core::Json& record) const {
  // Must come first: the two reads below assume `revision` and `id` are present with the right
  // types.
  sos_record(record);
  const std::int64_t revision = record["revision"].get<std::int64_t>();
  const std::string id = record["id"].get<std::string>();
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  const auto stored = db.query_row(
      "SELECT revision FROM wendral_sos_revisions WHERE discord_id = ? AND steam_id = ? AND sos_id "
      "= ?",
      {identity.discord_id, identity.steam_id, id});
  if (stored && stored->get<std::int64_t>("revision") > revision) {
    core::Json stale = record;
    stale["allowed_actions"] = core::Json::array();
    stale["_stale_revision"] = true;
    return stale;
  }
  // The same revision again: nothing to write (every refresh observes the whole list).
  if (stored && stored->get<std::int64_t>("revision") == revision) return record;
  // Inserts the first sighting or raises the stored number; `max` keeps the statement itself from
  // ever lowering it.
  db.execute(
      "INSERT INTO wendral_sos_revisions (discord_id, steam_id, sos_id, revision) VALUES (?, ?, ?, "
      "?) "
      "ON CONFLICT (discord_id, steam_id, sos_id) DO UPDATE SET revision = "
      "max(revision, excluded.revision)",
      {identity.discord_id, identity.steam_id, id, revision});
  transaction.commit();
  return record;
}

// Callers see WendralError for every standard exception. The bare rethrow keeps the derived type,
// so a PendingAlertPreference arrives with its saved row intact. Other failures, such as a breach
// of the unique index, become NOT_SAVED.
store::Row FeatureLedger::prepare(const api::PlayerIdentity& identity, std::string_view kind,
                                  const core::Json& body, std::string_view resource) const {
  try {
    return prepare_row(identity, kind, body, std::string(resource));
  } catch (const WendralError&) {
    throw;
  } catch (const std::exception&) {
    throw WendralError(NOT_SAVED);
  }
}

// The checks and the insert share one transaction, and any throw before the commit leaves no new
// row.
store::Row FeatureLedger::prepare_row(const api::PlayerIdentity& identity, std::string_view kind,
                                      const core::Json& body, std::string resource) const {
  const FeatureRoute route = spec(kind, body, resource);
  // The resource is rebuilt per recipient, so the search for an earlier request blocks a repeat to
  // the same person but not a share with someone else. Subscription "a1" and recipient "42" give
  // "a1_42".
  if (kind == "tracking_share") {
    if (!body.contains("subscription_id"))
      throw WendralError("Refresh tracking before creating a new share.");
    resource = body["subscription_id"].get<std::string>() + "_" +
               body["recipient_steam_id"].get<std::string>();
  }
  // The ride's id becomes the resource, which is what the completed-tip and settled-fare lookups
  // below search by.
  if (kind == "rovik_tip") resource = body["rovik_id"].get<std::string>();
  const bool money = is_money_kind(kind);

  store::Connection db = open(identity);
  store::Transaction transaction(db);
  if (money && wendral_features::has_unresolved(db, identity.discord_id))
    throw WendralError("Check your unfinished request in Coffra History before starting another.");
  // Matches on the Discord account without the Steam ID, so an open request saved under another
  // Steam ID also blocks this one.
  const auto earlier = db.query_row(
      "SELECT * FROM wendral_operations WHERE discord_id = ? AND kind = ? AND resource = ? AND "
      "archived_at = 0 AND state IN " +
          std::string(journal_rules::ACTIVE_SQL) + " ORDER BY created_at LIMIT 1",
      {identity.discord_id, kind, resource});
  if (earlier) {
    // Alert preferences are the one kind where an open request may be handed back. The same body
    // returns the saved row, so a repeated click continues that request; a different body throws
    // with the row attached, so the caller can offer to retry it.
    if (kind != "sos_preferences")
      throw WendralError("Check the original saved request for this action first.");
    if (earlier->get<std::string>("steam_id") != identity.steam_id)
      throw WendralError("Sign in to the original account to check the saved SOS alert setting.");
    const core::Json saved = core::parse_json(earlier->get<std::string>("body"));
    const FeatureRoute saved_route =
        spec(earlier->get<std::string>("kind"), saved, earlier->get<std::string>("resource"));
    identifier(earlier->get<std::string>("id"));
    const std::string method = earlier->get<std::string>("http_method");
    const std::string url = earlier->get<std::string>("request_url");
    if (!(method.empty() && url.empty()) &&
        (method != saved_route.method || url != request_url(saved_route)))
      throw WendralError("The saved alert setting route changed. Contact staff before retrying.");
    if (core::json_equal(saved, body)) return *earlier;
    throw PendingAlertPreference(*earlier);
  }
  // These journals live in the same store, so their checks run on this connection and inside this
  // transaction. Together with the check above they keep an account to one unresolved money
  // request.
  if (money) {
    if (bank_history::has_unresolved(db, identity.discord_id))
      throw WendralError("Check your unfinished bank transfer first.");
    if (squad_bank_history::has_unresolved(db, identity.discord_id))
      throw WendralError("Check your unfinished squad bank request first.");
    if (ride_payment_unresolved(db, identity.discord_id))
      throw WendralError("Check your unfinished ride payment first.");
  }
  std::string expected_driver;
  if (kind == "rovik_tip") {
    if (db.query_row("SELECT 1 FROM wendral_operations WHERE discord_id = ? AND steam_id = ? AND "
                     "kind = 'rovik_tip' AND resource = ? AND state = 'completed' LIMIT 1",
                     {identity.discord_id, identity.steam_id, resource}))
      throw WendralError("A tip has already been sent for this ride.");
    // The driver is fixed now, from the settled fare, and saved with the row; `run` later accepts
    // a tip receipt only if it names this driver.
    const auto driver = settled_fare_driver(db, identity.discord_id, identity.steam_id, resource);
    if (!driver) throw WendralError("The original fare is not confirmed as settled.");
    expected_driver = *driver;
  }
  const std::string id = core::uuid4();
  const double moment = now();
  // `attempts` and `not_before` take their default of 0, so the row can be run at once. The id
  // made here is the one handed to the sender on every attempt.
  db.execute(
      "INSERT INTO wendral_operations (id, discord_id, steam_id, kind, resource, body, state, "
      "created_at, updated_at, expected_driver, http_method, request_url) "
      "VALUES (?, ?, ?, ?, ?, ?, 'prepared', ?, ?, ?, ?, ?)",
      {id, identity.discord_id, identity.steam_id, kind, resource, journal_rules::stored_body(body),
       moment, moment, expected_driver, route.method, request_url(route)});
  // The new row as saved, read inside the transaction: what other rows hold cannot fail a
  // request that was saved.
  const auto row = db.query_row("SELECT * FROM wendral_operations WHERE id = ?", {id});
  if (!row) throw WendralError(NOT_SAVED);
  transaction.commit();
  return *row;
}

// Refusals are thrown before anything is sent. Once the sender is called, its failures become an
// "unknown" reply. If storing that reply fails, the row stays "submitting" until its lease lapses,
// when `records` marks it "unknown" and it can be run again.
store::Row FeatureLedger::run(const api::PlayerIdentity& identity, std::string_view uid,
                              const FeatureSender& sender, bool reviewed) const {
  // Declared outside the block so they outlive the connection, which closes before the send.
  std::string kind;
  std::string resource;
  std::string expected_driver;
  core::Json body;
  std::int64_t attempts = 0;
  {
    store::Connection db = open(identity);
    store::Transaction transaction(db);
    const auto row = db.query_row(
        "SELECT * FROM wendral_operations WHERE id = ? AND discord_id = ? AND steam_id = ?",
        {uid, identity.discord_id, identity.steam_id});
    if (!row) throw WendralError("Sign in to the original account to check this request.");
    kind = row->get<std::string>("kind");
    resource = row->get<std::string>("resource");
    expected_driver = row->get<std::string>("expected_driver");
    body = core::parse_json(row->get<std::string>("body"));
    const FeatureRoute route = spec(kind, body, resource);
    if (row->get<double>("archived_at") != 0.0)
      throw WendralError("This local notice was cleared. Its saved request will not be sent.");
    const std::string method = row->get<std::string>("http_method");
    const std::string url = request_url(route);
    if (!method.empty() && (method != route.method || row->get<std::string>("request_url") != url))
      throw WendralError("The saved request route changed. Contact staff before retrying.");
    const std::string state = row->get<std::string>("state");
    if (journal().is_final(state))
      throw WendralError("This operation already has a final receipt.");
    const double moment = now();
    const double not_before = row->get<double>("not_before");
    if (not_before > moment)
      throw WendralError("A request is running or cooling down. Wait before checking again.");
    attempts = row->get<std::int64_t>("attempts");
    // `reviewed` lifts this gate alone; archived, final and cooling rows are still refused.
    if ((state == "review_required" || attempts >= journal_rules::ATTEMPT_LIMIT) && !reviewed)
      throw WendralError("Contact staff with the request reference before another check.");
    std::vector<store::ColumnValue> route_columns;
    if (method.empty()) route_columns = {{"http_method", route.method}, {"request_url", url}};
    const bool leased =
        journal_rules::take_lease(transaction, journal(), std::string(uid), state, "attempts",
                                  attempts, "not_before", not_before, moment, route_columns);
    if (!leased)
      throw WendralError("A request is running or cooling down. Wait before checking again.");
    // The lease must be on disk before the send, so that a crash in between leaves a row showing
    // that an attempt was begun.
    transaction.commit();
  }

  FeatureReply outcome;
  try {
    outcome = sender(kind, body, std::string(uid), resource);
    if (!journal_rules::valid_outcome(outcome.state))
      outcome = FeatureReply{"unknown", core::Json::object(), "No valid receipt arrived.",
                             std::nullopt, 0.0};
  } catch (...) {
    // A throw does not tell whether the request got through. "unknown" keeps the row active, so
    // the next check reuses the saved id and does not start a second request.
    outcome = FeatureReply{"unknown", core::Json::object(),
                           "The response is unknown. Check the original saved request.",
                           std::nullopt, 0.0};
  }
  // The receipt may give the driver as a string or an integer, so both are compared as text. An
  // empty `expected_driver` matches nothing. On a mismatch the receipt is replaced by an empty
  // object and the tip stays unresolved.
  if (kind == "rovik_tip" && outcome.state == "completed") {
    const core::Json driver = member(outcome.payload, "driver_steam_id");
    const bool same = (driver.is_string() || driver.is_number_integer()) &&
                      core::json_text_form(driver) == expected_driver && !expected_driver.empty();
    if (!same)
      outcome = FeatureReply{"unknown", core::Json::object(),
                             "The tip receipt did not match the recorded driver. Contact staff.",
                             std::nullopt, 0.0};
  }
  // A wait of 0 becomes 3 s, 120 stays 120 and 200000 is cut to 86400. Without the finite check,
  // NaN and positive infinity would both end up as the full day.
  const double retry_after = std::isfinite(outcome.retry_after) ? outcome.retry_after : 0.0;
  const double cooldown =
      std::max(MIN_COOLDOWN_SECONDS, std::min(MAX_COOLDOWN_SECONDS, retry_after));

  // The outcome is stored only while the row still carries this run's lease (its attempt count)
  // and is not final; a run that outlived its lease keeps the row as another writer left it.
  store::Connection db = bank().db(identity);
  // Read again after the send, so the cool-down counts from the reply and not from the start of
  // the lease.
  const double moment = now();
  // If `attempts` was 2 when read, the lease made it 3, and the outcome is written only while the
  // row still says 3. `not_before` changes here from lease end to cool-down end.
  journal_rules::record_outcome(
      db, journal(), std::string(uid),
      store::Expected{journal_rules::active_states(), {{"attempts", attempts + 1}}},
      {{"state", outcome.state},
       {"receipt",
        core::to_json_text(outcome.payload.is_object() ? outcome.payload : core::Json::object())},
       {"message", outcome.message},
       {"http", outcome.http},
       {"updated_at", moment},
       {"not_before", moment + cooldown}});
  // Read back by id, so the caller gets the stored row even when this run's outcome was not the
  // one kept.
  const auto row = db.query_row("SELECT * FROM wendral_operations WHERE id = ?", {uid});
  if (!row) throw WendralError("Sign in to the original account to check this request.");
  return *row;
}

}  // namespace wendral::bank
