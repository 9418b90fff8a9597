#include "bank/rovik_receipts.h"

#include "bank/rovik_payments.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "store/schema.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

// `rider` is the ride's rider handle (a ride is its ID and its rider), added last so that the
// earlier columns keep their places; empty on a receipt whose rider could not be read when the
// store was migrated.
constexpr std::string_view COLUMNS =
    "(ride_id TEXT NOT NULL, account_discord_id TEXT NOT NULL, account_steam_id TEXT NOT NULL, "
    "role TEXT NOT NULL, outcome TEXT NOT NULL, peer_name TEXT NOT NULL, destination TEXT NOT "
    "NULL, fare TEXT NOT NULL, reason TEXT NOT NULL, created_at REAL NOT NULL, updated_at REAL "
    "NOT NULL, payment_state TEXT NOT NULL DEFAULT 'awaiting_settlement', rider TEXT NOT NULL "
    "DEFAULT '', PRIMARY KEY(ride_id,rider,account_discord_id,account_steam_id))";

// Receipts saved before they were keyed by their rider. A driver's receipt takes the rider of
// the account's only saved session of that ride ID (none when the store has no sessions); a
// rider's receipt is its own, set in code (the handle is a hash).
constexpr std::string_view COPY_RECEIPTS = R"sql(
INSERT INTO rovik_receipts_migrated (ride_id, account_discord_id, account_steam_id, role, outcome,
  peer_name, destination, fare, reason, created_at, updated_at, payment_state, rider)
SELECT r.ride_id, r.account_discord_id, r.account_steam_id, r.role, r.outcome, r.peer_name,
  r.destination, r.fare, r.reason, r.created_at, r.updated_at, r.payment_state, )sql";
constexpr std::string_view SESSION_RIDER = R"sql(
  CASE WHEN r.role = 'driver' AND (SELECT count(*) FROM rovik_sessions s
      WHERE s.ride_id = r.ride_id AND s.account_discord_id = r.account_discord_id
        AND s.account_steam_id = r.account_steam_id) = 1
    THEN COALESCE((SELECT CASE WHEN json_valid(s.snapshot) AND
        json_type(s.snapshot, '$.rider') = 'text' THEN json_extract(s.snapshot, '$.rider') END
      FROM rovik_sessions s WHERE s.ride_id = r.ride_id
        AND s.account_discord_id = r.account_discord_id
        AND s.account_steam_id = r.account_steam_id), '')
    ELSE '' END)sql";
constexpr std::string_view REPLACE_TABLE = R"sql(
FROM rovik_receipts r;
DROP TABLE rovik_receipts;
ALTER TABLE rovik_receipts_migrated RENAME TO rovik_receipts;
)sql";

// Creates the table, or moves a table of the earlier layout to this one in one transaction.
void schema(store::Connection& db) {
  if (store::has_table(db, "rovik_receipts") && !store::has_column(db, "rovik_receipts", "rider")) {
    store::Transaction migration(db);
    // Another connection may have moved the store on while this one waited for the lock.
    if (!store::has_column(db, "rovik_receipts", "rider")) {
      db.execute("CREATE TABLE rovik_receipts_migrated " + std::string(COLUMNS));
      db.execute_script(
          std::string(COPY_RECEIPTS) +
          (store::has_table(db, "rovik_sessions") ? std::string(SESSION_RIDER) : "''") +
          std::string(REPLACE_TABLE));
      for (const store::Row& own :
           db.query("SELECT DISTINCT account_steam_id FROM rovik_receipts WHERE role = 'rider'")) {
        std::string handle;
        try {
          handle = address(core::Json(own.get<std::string>("account_steam_id")));
        } catch (const std::exception&) {
          continue;  // no handle: the receipt keeps the empty rider
        }
        db.execute(
            "UPDATE rovik_receipts SET rider = ? WHERE role = 'rider' AND account_steam_id = ?",
            {handle, own.get<std::string>("account_steam_id")});
      }
      migration.commit();
      return;
    }
  }
  db.execute("CREATE TABLE IF NOT EXISTS rovik_receipts " + std::string(COLUMNS));
}

constexpr std::size_t MAX_PEER_NAME = 120;
constexpr std::size_t MAX_REASON = 500;

// Text as text, anything else in its JSON text form.
std::string text_form(const core::Json& value) { return core::json_text_form(value); }

}  // namespace

void RideReceipts::save(const api::PlayerIdentity& identity, std::string_view address,
                        const core::Json& ride) const {
  const auto found = [&](std::string_view key) { return ride.is_object() && ride.contains(key); };
  if (!found("trip_started") || !core::json_truthy(ride["trip_started"])) return;
  const core::Json& state = ride.at("state");
  if (state != "completed" && state != "ended_early" && state != "cancelled") return;
  const bool driver = found("driver") && ride["driver"] == address;
  std::string peer = "Your driver";
  if (driver) {
    peer = text_form(ride.at("rider_name"));
  } else if (found("peer_name")) {
    peer = text_form(ride["peer_name"]);
  }
  peer = core::cut_code_points(peer, MAX_PEER_NAME);
  store::Connection db = bank().db(identity);
  schema(db);
  store::Transaction transaction(db);
  const std::string reason = found("early_end_reason") && !ride["early_end_reason"].is_null()
                                 ? text_form(ride["early_end_reason"])
                                 : std::string();
  const double moment = now();
  db.execute(
      "INSERT INTO rovik_receipts(ride_id,account_discord_id,account_steam_id,role,outcome,"
      "peer_name,destination,fare,reason,created_at,updated_at,rider) "
      "VALUES(?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(ride_id,rider,account_discord_id,account_steam_id) DO UPDATE SET "
      "outcome=excluded.outcome,reason=excluded.reason,updated_at=excluded.updated_at",
      {text_form(ride.at("id")), identity.discord_id, identity.steam_id,
       driver ? "driver" : "rider", state.get<std::string>(), peer,
       text_form(ride.at("destination")),
       core::to_json_text(ride.at("fare"), core::JsonStyle{.sort_keys = true}),
       core::cut_code_points(reason, MAX_REASON), moment, moment,
       found("rider") ? text_form(ride["rider"]) : std::string()});
  transaction.commit();
}

std::vector<store::Row> RideReceipts::records(const api::PlayerIdentity& identity) const {
  store::Connection db = bank().db(identity);
  schema(db);
  return db.query(
      "SELECT * FROM rovik_receipts WHERE account_discord_id=? AND account_steam_id=? ORDER BY "
      "created_at DESC LIMIT 50",
      {identity.discord_id, identity.steam_id});
}

}  // namespace wendral::bank
