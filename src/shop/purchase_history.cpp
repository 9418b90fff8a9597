/*
 * Keeps a per-account SQLite journal in which a purchase is committed before its request goes out
 * and its outcome is written back to the same row. The header's run template sets the order: begin
 * commits the row and returns its key, the send happens with no connection open, then record_reply
 * or record_failure stores the result. No state is shared in memory; each operation opens its own
 * connection and does its reads and writes in one transaction. Updates name the state they read,
 * and except for a reply also the attempt count, so a row that has moved on is left alone.
 */
#include "shop/purchase_history.h"

#include <algorithm>
#include <system_error>

#include "api/phone_address.h"
#include "api/wendral_api.h"
#include "core/json_text.h"
#include "core/unicode_text.h"
#include "core/unreadable_file.h"
#include "core/uuid.h"
#include "store/journal_table.h"
#include "store/store_error.h"
#include "store/transaction.h"

namespace wendral::shop {
namespace {

// The partial unique index lets the database itself hold an account to one unresolved row, so a
// second active insert fails even if it got past the check in begin. Rows in other states are
// outside the index and can pile up as history. The default of not_before matters because begin's
// INSERT leaves that column out.
constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS purchases (key TEXT PRIMARY KEY,account TEXT NOT NULL,"
    "operation TEXT NOT NULL,target TEXT NOT NULL,state TEXT NOT NULL,created REAL NOT NULL,"
    "attempted REAL NOT NULL,attempts INTEGER NOT NULL,response TEXT,error TEXT,"
    "not_before REAL NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS one_pending ON purchases(account) "
    "WHERE state IN ('pending','unknown')";

// Yields at most one row, thanks to one_pending. The state list has to stay the same here, in the
// index, in dismiss and in is_active.
constexpr std::string_view ACTIVE_ROW =
    "SELECT * FROM purchases WHERE account=? AND state IN ('pending','unknown')";

// Serves three waits: between two new purchases, between attempts of the same one, and after a
// failed send that brought no delay of its own.
constexpr double SPACING_SECONDS = 2.0;
constexpr double DISMISS_AFTER_SECONDS = 60.0;
// Counted in code points, not bytes.
constexpr std::size_t MAX_TARGET = 100;

// "rejected" and "response" are the server's last word and are never written again.
// "dismissed" only clears the local notice: a reply that arrives later is still recorded on it
// (the verdict of a failed send never is, see record_failure).
const store::JournalTable& journal() {
  static const store::JournalTable table("purchases", "key", "state", {"rejected", "response"});
  return table;
}

bool is_active(std::string_view state) { return state == "pending" || state == "unknown"; }

// Copies everything out of the row, so the result stays usable after the connection closes. The
// columns response and error are NULL until an outcome is written, and become empty optionals.
PurchaseRow to_row(const store::Row& row) {
  const auto optional_text = [&row](const char* name) -> std::optional<std::string> {
    const store::Value& value = row[name];
    if (value.is_null()) return std::nullopt;
    return value.text();
  };
  return PurchaseRow{
      .key = row.get<std::string>("key"),
      .account = row.get<std::string>("account"),
      .operation = row.get<std::string>("operation"),
      .target = row.get<std::string>("target"),
      .state = row.get<std::string>("state"),
      .created = row["created"].real(),
      .attempted = row["attempted"].real(),
      .attempts = row["attempts"].integer(),
      .response = optional_text("response"),
      .error = optional_text("error"),
      .not_before = row["not_before"].real(),
  };
}

// A database or file-system failure, which each operation replaces by its own message.
template <typename Body>
auto guarded(Body&& body, const std::string& message) {
  // A PurchaseError thrown by the body is none of the types caught here, so refusals worded for
  // the user pass through unchanged.
  try {
    return body();
  } catch (const store::StoreError&) {
    throw PurchaseError(message);
  } catch (const std::filesystem::filesystem_error&) {
    throw PurchaseError(message);
  } catch (const std::system_error&) {
    throw PurchaseError(message);
  }
}

// A restart does not mend a damaged file, so the text names the file and the way to get help.
std::string unreadable_text(const std::filesystem::path& path) {
  return core::unreadable_file_text("purchase history", path,
                                    "No purchase can be made while it cannot be read.");
}

}  // namespace

PurchaseCoordinator::PurchaseCoordinator(PurchaseOptions options) : options_(std::move(options)) {}

double PurchaseCoordinator::now() const {
  // Wall time, because the stored times are compared again after a restart and by other program
  // instances.
  return (options_.clock != nullptr ? *options_.clock : core::system_clock()).wall_seconds();
}

std::filesystem::path PurchaseCoordinator::path_for(const api::PlayerIdentity& identity) const {
  if (options_.path && !options_.path->empty()) return *options_.path;
  return api::history_path(identity.steam_id).replace_filename("purchases.sqlite3");
}

store::Connection PurchaseCoordinator::open(const std::filesystem::path& path) const {
  // A bare file name has no parent, so there is no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  store::Connection db(path, options_.open);
  db.execute_script(SCHEMA);
  return db;
}

std::optional<PurchaseRow> PurchaseCoordinator::pending(
    const api::PlayerIdentity& identity, std::optional<std::string_view> operation) const {
  if (!options_.enabled) return std::nullopt;
  const std::filesystem::path path = path_for(identity);
  return guarded(
      [&]() -> std::optional<PurchaseRow> {
        // Checked first because open would create both the directory and the file.
        if (!std::filesystem::exists(path)) return std::nullopt;
        store::Connection db = open(path);
        const std::optional<store::Row> row = db.query_row(ACTIVE_ROW, {identity.steam_id});
        if (!row) return std::nullopt;
        PurchaseRow found = to_row(*row);
        // The row is filtered after the query, so an empty result with an operation given does not
        // mean the account is free: an unresolved pack order still makes begin refuse a taxi.
        if (operation && found.operation != *operation) return std::nullopt;
        return found;
      },
      unreadable_text(path));
}

bool PurchaseCoordinator::dismiss(const api::PlayerIdentity& identity, std::string_view key,
                                  std::optional<std::string_view> operation) const {
  const std::filesystem::path path = path_for(identity);
  return guarded(
      [&] {
        store::Connection db = open(path);
        store::Transaction transaction(db);
        const std::optional<store::Row> row = db.query_row(
            "SELECT * FROM purchases WHERE key=? AND account=? AND state IN ('pending','unknown')",
            {std::string(key), identity.steam_id});
        if (!row) return false;
        const PurchaseRow found = to_row(*row);
        if (operation && found.operation != *operation) return false;
        // With attempted at 1000, a pending row is refused at 1045 and can be cleared from 1060
        // on. An unknown row has no wait, since its send has already ended.
        if (found.state == "pending" && now() - found.attempted < DISMISS_AFTER_SECONDS) {
          throw PurchaseError(
              "The purchase request is still running. Wait a moment before clearing it.");
        }
        // If a retry has raised attempts from 1 to 2 since the read, nothing matches and the
        // result is false, so the newer attempt keeps its notice.
        const bool won = journal().update(
            transaction, found.key,
            {.states = {found.state}, .columns = {{"attempts", found.attempts}}},
            {{"state", std::string("dismissed")}});
        transaction.commit();
        return won;
      },
      "Could not clear the saved purchase notice. Try again.");
}

std::string PurchaseCoordinator::begin(const api::PlayerIdentity& identity,
                                       std::string_view operation, const std::string& target,
                                       const std::optional<std::string>& retry_key) const {
  if (!options_.enabled) throw PurchaseError("Purchases are disabled in offline preview.");
  // Refused before the path is worked out or a file is touched.
  if ((operation != BUY_TAXI && operation != BUY_PACK) || target.empty() ||
      core::code_point_length(target) > MAX_TARGET) {
    throw PurchaseError("Invalid purchase selection.");
  }
  const std::filesystem::path path = path_for(identity);
  return guarded(
      [&] {
        store::Connection db = open(path);
        store::Transaction transaction(db);
        if (const std::optional<store::Row> row = db.query_row(ACTIVE_ROW, {identity.steam_id})) {
          const PurchaseRow active = to_row(*row);
          // An empty retry_key never equals the saved key, so a plain new purchase is refused here
          // as well. Operation and target must match too, so that a saved key is never sent with a
          // different order.
          if (retry_key != active.key || active.operation != operation ||
              active.target != target) {
            throw PurchaseError(
                "A previous purchase is pending or unknown. Retry its original request or "
                "contact staff with reference " +
                    active.key + ". A new purchase was not sent.",
                active.key, true);
          }
          // The later of the two limits counts: attempted 1000 with not_before 1030 waits until
          // 1030, while a row with not_before 0 waits until 1002.
          if (now() < std::max(active.not_before, active.attempted + SPACING_SECONDS)) {
            throw PurchaseError("Wait before retrying the original purchase. Reference: " +
                                    active.key,
                                active.key, true);
          }
          // error, not_before, created and target keep their values.
          const bool won = journal().update(
              transaction, active.key,
              {.states = {active.state}, .columns = {{"attempts", active.attempts}}},
              {{"state", std::string("pending")},
               {"attempted", now()},
               {"attempts", active.attempts + 1}});
          // Leaves before the commit and without returning a key, so run does not send.
          if (!won) throw store::DatabaseError("the purchase row moved", 1);
          transaction.commit();
          return active.key;
        }
        // Inserting here would give the retry a fresh key, and the server could take it for a
        // second order.
        if (retry_key) {
          throw PurchaseError("That purchase is no longer pending. No new request was sent.",
                              *retry_key, false);
        }
        const double at = now();
        // Covers rows in every state, so a rejected or dismissed purchase also starts the wait.
        // MAX over no rows still returns one row, holding NULL, hence the null test below.
        const std::optional<store::Row> latest = db.query_row(
            "SELECT MAX(attempted) AS latest FROM purchases WHERE account=?", {identity.steam_id});
        if (latest && !(*latest)["latest"].is_null() &&
            at - (*latest)["latest"].real() < SPACING_SECONDS) {
          throw PurchaseError("Please wait two seconds between purchases.");
        }
        std::string key = core::uuid4();
        db.execute(
            "INSERT INTO purchases(key,account,operation,target,state,created,attempted,attempts) "
            "VALUES(?,?,?,?,?,?,?,1)",
            {key, identity.steam_id, std::string(operation), target, std::string("pending"), at,
             at});
        // Must come before the key is returned: once run has the key it sends, and a crash after
        // that still finds the pending row.
        transaction.commit();
        return key;
      },
      "Could not save the purchase key. Nothing was sent.");
}

void PurchaseCoordinator::record_failure(const api::PlayerIdentity& identity,
                                         const std::string& key,
                                         std::exception_ptr failure) const {
  std::optional<int> status;
  std::optional<double> delay;
  std::string message =
      "The purchase reply did not arrive. Check the game or contact staff before retrying.";
  try {
    // Rethrown only to sort the failure by type. Anything but a WendralError leaves status empty,
    // which later counts as not refused.
    std::rethrow_exception(failure);
  } catch (const api::WendralError& error) {
    status = error.status();
    delay = error.retry_after();
    message = error.what();
  } catch (const core::ValueError& error) {
    message = error.what();
  } catch (...) {
  }
  // Whether the journal still holds this purchase as unresolved afterwards. A row the verdict
  // cannot be written to stays "pending" and counts as unresolved.
  bool unresolved = true;
  try {
    store::Connection db = open(path_for(identity));
    store::Transaction transaction(db);
    const std::optional<store::Row> row =
        db.query_row("SELECT state,attempts FROM purchases WHERE key=?", {key});
    if (row) {
      const std::string state = row->get<std::string>("state");
      const long long attempts = (*row)["attempts"].integer();
      // Statuses taken as a clear refusal. Others, such as 500, leave open whether the order went
      // through.
      const bool refused = status == 400 || status == 401 || status == 403 || status == 404;
      // Only a row that still holds what was read gets the verdict: a notice the user has
      // cleared meanwhile ("dismissed") stays cleared, and a newer attempt keeps its own state.
      if (is_active(state)) {
        // A delay of zero counts as none and becomes two seconds.
        const double wait = (delay && *delay != 0.0) ? *delay : SPACING_SECONDS;
        // A refusal settles the purchase only on the first attempt. If attempt 1 timed out and
        // attempt 2 gets 403, the first may still have been carried out, so the row stays unknown;
        // a 403 on attempt 1 gives rejected and frees the account.
        const bool won = journal().update(
            transaction, key, {.states = {state}, .columns = {{"attempts", attempts}}},
            {{"state", std::string(refused && attempts == 1 ? "rejected" : "unknown")},
             {"error", message},
             {"not_before", now() + wait}});
        transaction.commit();
        // Set only after the commit, so a verdict that was not stored still reports the purchase
        // as unresolved.
        if (won && refused && attempts == 1) unresolved = false;
      } else {
        unresolved = false;
      }
    }
  } catch (const store::StoreError&) {
    unresolved = true;
  } catch (const std::filesystem::filesystem_error&) {
    unresolved = true;
  }
  // Reached on every path, which run relies on: it has no receipt to go on with after a failed
  // send.
  throw PurchaseError(message + " Reference: " + key, key, unresolved);
}

void PurchaseCoordinator::record_reply(const api::PlayerIdentity& identity,
                                       const std::string& key, const core::Json& raw) const {
  const std::string unsaved = "A reply arrived but could not be saved. Contact staff with reference " +
                              key + " before making another purchase.";
  try {
    core::JsonStyle style;
    style.ensure_ascii = false;
    // Inside the try, so a reply that cannot be turned into text is reported as unsaved like a
    // database failure.
    const std::string text = core::to_json_text(raw, style);
    store::Connection db = open(path_for(identity));
    store::Transaction transaction(db);
    const std::optional<store::Row> row =
        db.query_row("SELECT state FROM purchases WHERE key=?", {key});
    if (row) {
      const std::string state = row->get<std::string>("state");
      // A late reply is recorded on a row whose notice was cleared, too: it is the server's
      // answer. A row that already holds an answer keeps it.
      if (!journal().is_final(state)) {
        (void)journal().update(transaction, key, {.states = {state}},
                               {{"state", std::string("response")},
                                {"response", text},
                                {"error", store::Value()}});
      }
    }
    transaction.commit();
  } catch (const store::StoreError&) {
    // The caller gets this error in place of the receipt, with the key to quote, although the
    // server did answer.
    throw PurchaseError(unsaved, key, true);
  } catch (const std::filesystem::filesystem_error&) {
    throw PurchaseError(unsaved, key, true);
  } catch (const core::ValueError&) {
    throw PurchaseError(unsaved, key, true);
  }
}

}  // namespace wendral::shop
