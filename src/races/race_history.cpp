/*
 * Records race requests in a SQLite file, so that one with an unknown outcome can be repeated
 * under its first key and body. prepare finds or writes a pending row, result settles it or leaves
 * it pending, and recheck_finish makes a settled finish pending again. The pending lists show what
 * is still open, and finishes works out attempt times from the saved bodies. Each operation on the
 * rows opens its own connection and selects by account.
 */
#include "races/race_history.h"

#include <cmath>
#include <regex>

#include "api/phone_address.h"
#include "core/clock.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "core/uuid.h"
#include "races/race_client.h"
#include "store/damaged_file.h"
#include "store/journal_table.h"
#include "store/transaction.h"

namespace wendral::races {
namespace {

// Runs at every opening, so each statement must also work on an existing file. The unique indexes
// cover pending rows alone: an account may have one pending payment and one pending row per path,
// while settled rows may repeat a path.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS race_actions (key TEXT PRIMARY KEY, account TEXT NOT NULL, "
    "path TEXT NOT NULL, body TEXT NOT NULL, state TEXT NOT NULL, response TEXT, message TEXT "
    "NOT NULL DEFAULT '', created REAL NOT NULL);\n"
    "DROP INDEX IF EXISTS race_one_pending;\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS race_one_pending_payment ON race_actions(account) WHERE "
    "state='pending' AND (path='' OR path LIKE '%/attempts' OR path LIKE '%/start');\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS race_one_pending_path ON race_actions(account,path) WHERE "
    "state='pending';\n";

// action_of reads these by name, so a field added there must be listed here too.
constexpr std::string_view COLUMNS =
    "key, account, path, body, state, response, message, created";

// pending_actions compares this with the stored message, so only the exact text matches.
constexpr std::string_view ACTIVE_ATTEMPT = "Finish or abandon your active attempt first";

const store::JournalTable JOURNAL{"race_actions", "key", "state",
                                  {std::string(DONE_STATE), std::string(REJECTED_STATE)}};

RaceAction action_of(const store::Row& row) {
  return RaceAction{row.get<std::string>("key"),
                    row.get<std::string>("account"),
                    row.get<std::string>("path"),
                    row.get<std::string>("body"),
                    row.get<std::string>("state"),
                    row.get<std::optional<std::string>>("response"),
                    row.get<std::string>("message"),
                    row.get<double>("created")};
}

// The account is part of the lookup, so a key saved by another account reads as missing.
std::optional<RaceAction> read_action(store::Connection& db, std::string_view key,
                                      std::string_view account) {
  const auto row = db.query_row("SELECT " + std::string(COLUMNS) +
                                    " FROM race_actions WHERE key = ? AND account = ?",
                                {key, account});
  if (!row) return std::nullopt;
  return action_of(*row);
}

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (path.ends_with(ending)) return true;
  }
  return false;
}

// Compiled once, on first use. Group 1 is the race and group 2 the attempt.
const std::regex& finish_path() {
  static const std::regex pattern("/([0-9a-f]{32})/attempts/([0-9a-f]{32})/finish");
  return pattern;
}

// prepare compares bodies as text, so member order must not matter: {"b":1,"a":2} and
// {"a":2,"b":1} have to give the same string.
std::string canonical(const core::Json& body) {
  return core::to_json_text(body, core::JsonStyle{.sort_keys = true});
}

}  // namespace

// Must name the same paths as the SQL conditions in the payment index and in prepare; a payment
// path added in one place alone would break the rule of one pending payment.
bool is_payment_path(std::string_view path) {
  return path.empty() || ends_with_any(path, {"/attempts", "/start"});
}

RaceHistory::RaceHistory(std::optional<std::filesystem::path> path, store::OpenOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

// A path given to the constructor serves every account, and then the account column alone keeps
// their rows apart. Otherwise the file lies beside the player's history file.
std::filesystem::path RaceHistory::file(const api::PlayerIdentity& identity) const {
  if (path_) return *path_;
  return api::history_path(identity.steam_id).replace_filename("races.sqlite3");
}

std::optional<std::string> RaceHistory::damaged_text(const api::PlayerIdentity& identity) const {
  return store::damaged_file_text_of([&] { return file(identity); }, "race requests",
                                     "No race request can be made while it cannot be read.");
}

store::Connection RaceHistory::db(const api::PlayerIdentity& identity) const {
  const std::filesystem::path where = file(identity);
  // SQLite creates a missing file but not its directory. A bare file name has no parent to create.
  if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path());
  store::Connection connection(where, options_);
  connection.execute_script(SCHEMA);
  return connection;
}

std::vector<RaceAction> RaceHistory::pending_actions(const api::PlayerIdentity& identity) const {
  store::Connection connection = db(identity);
  // A start the server refused because another attempt runs is settled: it never goes through.
  connection.execute(
      "UPDATE race_actions SET state = 'rejected' WHERE account = ? AND state = 'pending' AND "
      "path LIKE '%/start' AND response IS NULL AND message = ?",
      {identity.steam_id, ACTIVE_ATTEMPT});
  std::vector<RaceAction> actions;
  for (const store::Row& row : connection.query(
           "SELECT " + std::string(COLUMNS) +
               " FROM race_actions WHERE account = ? AND state = 'pending' ORDER BY created DESC",
           {identity.steam_id})) {
    actions.push_back(action_of(row));
  }
  return actions;
}

// Also settles refused starts, since it goes through pending_actions. The front is the newest row.
std::optional<RaceAction> RaceHistory::pending(const api::PlayerIdentity& identity) const {
  std::vector<RaceAction> actions = pending_actions(identity);
  if (actions.empty()) return std::nullopt;
  return std::move(actions.front());
}

// Repeating a pending request with the same body returns its row, and so its key. A different body
// on that path throws, and otherwise a new pending row is written.
RaceAction RaceHistory::prepare(const api::PlayerIdentity& identity, std::string_view path,
                                const core::Json& body) const {
  store::Connection connection = db(identity);
  // The checks and the insert form one transaction; the unique indexes hold the same rules in the
  // file itself.
  store::Transaction transaction(connection);
  const std::string text = canonical(body);
  const auto same_route = connection.query_row(
      "SELECT " + std::string(COLUMNS) +
          " FROM race_actions WHERE account = ? AND path = ? AND state = 'pending'",
      {identity.steam_id, path});
  if (same_route) {
    RaceAction existing = action_of(*same_route);
    if (existing.body == text) return existing;
    throw RaceError("Retry the original saved request for this action.", 400);
  }
  // Comes after the same-path check, so an unchanged retry of a pending payment gets its row back
  // and not this error.
  if (is_payment_path(path) &&
      connection.query_row("SELECT key FROM race_actions WHERE account = ? AND state = 'pending' "
                           "AND (path = '' OR path LIKE '%/attempts' OR path LIKE '%/start')",
                           {identity.steam_id})) {
    throw RaceError(
        "Check your saved entry or funding request before authorizing another payment. You can "
        "still finish or abandon an attempt.",
        400);
  }
  // The text of a UUID, hex digits and hyphens, meets is_request_key.
  const std::string key = core::uuid4();
  connection.execute(
      "INSERT INTO race_actions (key, account, path, body, state, response, message, created) "
      "VALUES (?, ?, ?, ?, 'pending', NULL, '', ?)",
      {key, identity.steam_id, path, text, core::SystemClock().wall_seconds()});
  transaction.commit();
  return *read_action(connection, key, identity.steam_id);
}

// 400, 404 and 422 reject the request. A 409 does so only for insufficient funds or on a start,
// finish or abandon path; on other paths the row stays pending. It also stays pending after an
// error without a status, such as an unreachable service, because the request may have arrived.
std::string RaceHistory::result(const api::PlayerIdentity& identity, const RaceAction& row,
                                const std::optional<core::Json>& response,
                                const api::WendralError* error) const {
  std::string state(PENDING_STATE);
  if (error != nullptr) {
    const std::optional<int> status = error->status();
    // Null for errors of other types, which carry no code; those are judged by status and path
    // alone.
    const auto* race_error = dynamic_cast<const RaceError*>(error);
    const bool no_funds = race_error != nullptr && race_error->code() &&
                          *race_error->code() == "insufficient_funds";
    if (status == 400 || status == 404 || status == 422 ||
        (status == 409 &&
         (no_funds || ends_with_any(row.path, {"/start", "/finish", "/abandon"})))) {
      state = REJECTED_STATE;
    }
  }
  // A 202 leaves the row pending, since HTTP uses it for work accepted but not completed. A
  // rejection decided above is not overturned by a response.
  if (state == PENDING_STATE && response && response->is_object() &&
      response->contains("http") && (*response)["http"] == 200) {
    state = DONE_STATE;
  }
  // An empty response is stored as NULL like a missing one; pending_actions and finishes both test
  // for that.
  const store::Value stored_response =
      response && !response->empty()
          ? store::Value(core::to_json_text(*response))
          : store::Value();

  store::Connection connection = db(identity);
  store::Transaction transaction(connection);
  // Also written when the state stays pending, so the row holds the latest message and response.
  const bool won = JOURNAL.update(
      transaction, row.key,
      store::Expected{{std::string(PENDING_STATE)}, {{"account", identity.steam_id}}},
      {{"state", state},
       {"response", stored_response},
       {"message", error != nullptr ? std::string(error->what()) : std::string()}});
  if (!won) {
    // Settled meanwhile (or never this account's): what the row holds stands.
    const std::optional<RaceAction> current = read_action(connection, row.key, identity.steam_id);
    return current ? current->state : row.state;
  }
  transaction.commit();
  return state;
}

std::map<std::string, SavedFinish> RaceHistory::finishes(const api::PlayerIdentity& identity,
                                                         std::string_view race) const {
  // Throws unless the text is 32 hex digits, which keeps the wildcards % and _ out of the LIKE
  // pattern below.
  const std::string race_ref = race_id(std::string(race));
  std::vector<RaceAction> rows;
  {
    // The connection lives only in this block and is closed before the rows are parsed.
    store::Connection connection = db(identity);
    for (const store::Row& row :
         connection.query("SELECT " + std::string(COLUMNS) +
                              " FROM race_actions WHERE account = ? AND path LIKE ? "
                              "ORDER BY created DESC",
                          {identity.steam_id, "/" + race_ref + "/attempts/%/finish"})) {
      rows.push_back(action_of(row));
    }
  }
  std::map<std::string, SavedFinish> saved;
  for (RaceAction& row : rows) {
    std::smatch match;
    // LIKE lets anything stand in the attempt's place, so the exact form is checked here, and the
    // attempt is taken from it.
    if (!std::regex_match(row.path, match, finish_path()) || match[1] != race_ref) continue;
    const std::string attempt = match[2];
    // Rows come newest first, so the newest usable one wins. A newer row that was skipped as
    // unusable leaves the place to an older one.
    if (saved.contains(attempt)) continue;
    try {
      const core::Json body = core::parse_json(row.body);
      if (!body.is_object() || body.size() != 2 || !body.contains("started_at") ||
          !body.contains("finished_at"))
        continue;
      const double seconds = timestamp(body["finished_at"]) - timestamp(body["started_at"]);
      // Rounding removes the floating-point error of the subtraction: from 12:00:00.000Z to
      // 12:01:30.250Z is 90.25 seconds, so 90250 ms. A finish before its start is dropped.
      const double rounded = core::round_half_even(seconds * 1000.0);
      if (rounded < 0.0) continue;
      const auto elapsed = static_cast<std::int64_t>(rounded);
      core::Json data = core::Json::object();
      // Without a response `data` stays empty, so the finish is still listed, but not as
      // acknowledged.
      if (row.response) {
        const core::Json reply = core::parse_json(*row.response);
        if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_object()) continue;
        data = reply["data"];
      }
      auto equals = [&](std::string_view name, const core::Json& expected) {
        const auto found = data.find(name);
        return found != data.end() && core::json_equal(*found, expected);
      };
      // The service must have confirmed this very attempt with the same milliseconds as computed
      // here; a different time leaves the finish unacknowledged.
      const bool acknowledged = row.state == DONE_STATE && equals("status", "complete") &&
                                equals("race_id", race_ref) && equals("attempt_id", attempt) &&
                                equals("elapsed_ms", elapsed);
      saved.emplace(attempt, SavedFinish{std::move(row), elapsed, acknowledged});
    } catch (const std::exception&) {
      continue;  // an unreadable saved row is left out
    }
  }
  return saved;
}

RaceAction RaceHistory::recheck_finish(const api::PlayerIdentity& identity,
                                       std::string_view key) const {
  store::Connection connection = db(identity);
  store::Transaction transaction(connection);
  const std::optional<RaceAction> row = read_action(connection, key, identity.steam_id);
  if (!row || !std::regex_match(row->path, finish_path()))
    throw RaceError("The saved finish request is unavailable.", 400);
  // The unique index would refuse a second pending row for this path anyway; asking first gives
  // the user a readable message. The row's own key is excluded, so a finish that is already
  // pending passes.
  if (connection.query_row("SELECT key FROM race_actions WHERE account = ? AND path = ? AND "
                           "state = 'pending' AND key <> ?",
                           {identity.steam_id, row->path, key}))
    throw RaceError("Retry the existing saved finish request for this attempt.", 400);
  // A finish is the one row a user may send again after it settled: reopening it is its own
  // transition, so it does not go through the journal's no-reopen update.
  connection.execute("UPDATE race_actions SET state = 'pending' WHERE key = ? AND account = ?",
                     {key, identity.steam_id});
  transaction.commit();
  // The update changed the state alone, so the returned row still carries the response and message
  // of its earlier outcome.
  return *read_action(connection, key, identity.steam_id);
}

}  // namespace wendral::races
