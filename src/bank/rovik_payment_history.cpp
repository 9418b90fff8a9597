#include "bank/rovik_payment_history.h"

#include <algorithm>
#include <cmath>

#include "bank/journal_rules.h"
#include "bank/rovik_receipts.h"
#include "bank/squad_bank_history.h"
#include "bank/wendral_features.h"
#include "core/json_values.h"
#include "core/uuid.h"
#include "store/journal_table.h"
#include "store/schema.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

// The columns of `rovik_payments`. `packet_ride` is empty except on a driver's copy that a
// payment packet alone made, for a ride this phone did not accept: it holds the ride the packet
// named. Such a copy holds none of the keys of the phone's own rides (one row per ride and rider,
// one per server reservation), so that nobody's packet can stand in for a ride's real row. Riders
// choose ride IDs, so a ride is its ID and its rider everywhere: nobody else's ride under the
// same ID is the same ride.
constexpr std::string_view PAYMENT_COLUMNS = R"sql((
  local_id INTEGER PRIMARY KEY,
  ride_id TEXT NOT NULL,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  role TEXT NOT NULL,
  rider_steam_id TEXT NOT NULL,
  driver_steam_id TEXT NOT NULL,
  amount INTEGER NOT NULL,
  request_body TEXT NOT NULL DEFAULT '',
  request_key TEXT NOT NULL DEFAULT '',
  rovik_id TEXT NOT NULL DEFAULT '',
  state TEXT NOT NULL,
  server_state TEXT NOT NULL DEFAULT '',
  final_action TEXT NOT NULL DEFAULT '',
  last_response TEXT NOT NULL DEFAULT '{}',
  last_http INTEGER,
  last_error TEXT NOT NULL DEFAULT '',
  reserve_attempts INTEGER NOT NULL DEFAULT 0,
  final_attempts INTEGER NOT NULL DEFAULT 0,
  lease_until REAL NOT NULL DEFAULT 0,
  not_before REAL NOT NULL DEFAULT 0,
  created_at REAL NOT NULL,
  updated_at REAL NOT NULL,
  packet_ride TEXT NOT NULL DEFAULT ''
);
)sql";

constexpr std::string_view INDEXES = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS rovik_one_rider_payment ON rovik_payments(account_discord_id)
  WHERE role='rider' AND state NOT IN ('settled','refunded','rejected');
CREATE INDEX IF NOT EXISTS rovik_account_history ON rovik_payments(account_discord_id, local_id);
CREATE UNIQUE INDEX IF NOT EXISTS rovik_one_ride_rider_payment
  ON rovik_payments(ride_id, account_discord_id, account_steam_id, rider_steam_id)
  WHERE packet_ride='';
CREATE UNIQUE INDEX IF NOT EXISTS rovik_one_server_reservation
  ON rovik_payments(account_discord_id, account_steam_id, rovik_id)
  WHERE rovik_id<>'' AND packet_ride='';
CREATE UNIQUE INDEX IF NOT EXISTS rovik_one_packet_ride
  ON rovik_payments(ride_id, account_discord_id, account_steam_id, rider_steam_id)
  WHERE packet_ride<>'';
CREATE UNIQUE INDEX IF NOT EXISTS rovik_one_packet_reservation
  ON rovik_payments(account_discord_id, account_steam_id, rider_steam_id, rovik_id)
  WHERE packet_ride<>'';
)sql";

// The columns of `rovik_sessions`. `rider` is the rider handle of the saved ride, empty for a
// session whose rider could not be read when the store was migrated (it never matches a ride).
// It comes last, so that the earlier columns keep their places.
constexpr std::string_view SESSION_COLUMNS = R"sql((
  ride_id TEXT NOT NULL,
  account_discord_id TEXT NOT NULL,
  account_steam_id TEXT NOT NULL,
  snapshot TEXT NOT NULL,
  updated_at REAL NOT NULL,
  rider TEXT NOT NULL DEFAULT '',
  PRIMARY KEY(ride_id, rider, account_discord_id, account_steam_id)
);
)sql";

// A store of the layout before last: `rovik_payments` had no `packet_ride` and its table
// constraint UNIQUE(ride_id, account) held for every row, which SQLite cannot drop in place. The
// table is built again under its own name with every row and local ID, and a driver's copy whose
// session is still the recovery session that a packet wrote is marked with that ride.
constexpr std::string_view COPY_ROWS = R"sql(
INSERT INTO rovik_payments_migrated (local_id, ride_id, account_discord_id, account_steam_id,
  role, rider_steam_id, driver_steam_id, amount, request_body, request_key, rovik_id, state,
  server_state, final_action, last_response, last_http, last_error, reserve_attempts,
  final_attempts, lease_until, not_before, created_at, updated_at)
SELECT local_id, ride_id, account_discord_id, account_steam_id, role, rider_steam_id,
  driver_steam_id, amount, request_body, request_key, rovik_id, state, server_state,
  final_action, last_response, last_http, last_error, reserve_attempts, final_attempts,
  lease_until, not_before, created_at, updated_at FROM rovik_payments;
DROP TABLE rovik_payments;
ALTER TABLE rovik_payments_migrated RENAME TO rovik_payments;
)sql";

constexpr std::string_view MARK_PACKET_ROWS = R"sql(
UPDATE rovik_payments SET packet_ride = (SELECT s.snapshot FROM rovik_sessions s
  WHERE s.ride_id = rovik_payments.ride_id
    AND s.account_discord_id = rovik_payments.account_discord_id
    AND s.account_steam_id = rovik_payments.account_steam_id)
WHERE role = 'driver' AND EXISTS (SELECT 1 FROM rovik_sessions s
  WHERE s.ride_id = rovik_payments.ride_id
    AND s.account_discord_id = rovik_payments.account_discord_id
    AND s.account_steam_id = rovik_payments.account_steam_id
    AND json_valid(s.snapshot) AND json_extract(s.snapshot, '$.state') = 'recovery_required');
)sql";

// Sessions saved before they were keyed by their rider: each keeps its row under the rider its
// snapshot names, and learns whether this phone accepted the ride from what the snapshot shows
// of it (a state past the accept, a started trip or the rider's receipt on the ride).
constexpr std::string_view COPY_SESSIONS = R"sql(
INSERT INTO rovik_sessions_migrated (ride_id, account_discord_id, account_steam_id, snapshot,
  updated_at, rider)
SELECT ride_id, account_discord_id, account_steam_id,
  CASE WHEN NOT json_valid(snapshot) OR json_type(snapshot) <> 'object' THEN snapshot
    WHEN json_extract(snapshot, '$.state') IN ('accepting', 'reserving', 'assigned', 'on_trip',
        'completed', 'ended_early')
      OR json_type(snapshot, '$.trip_started') = 'true'
      OR json_type(snapshot, '$.payment') = 'object'
      THEN json_set(snapshot, '$.accepted', json('true'))
    ELSE json_set(snapshot, '$.accepted', json('false')) END,
  updated_at,
  CASE WHEN json_valid(snapshot) AND json_type(snapshot, '$.rider') = 'text'
    THEN json_extract(snapshot, '$.rider') ELSE '' END
FROM rovik_sessions;
DROP TABLE rovik_sessions;
ALTER TABLE rovik_sessions_migrated RENAME TO rovik_sessions;
)sql";

const std::string& schema_script() {
  static const std::string script = "CREATE TABLE IF NOT EXISTS rovik_payments " +
                                    std::string(PAYMENT_COLUMNS) + std::string(INDEXES) +
                                    "CREATE TABLE IF NOT EXISTS rovik_sessions " +
                                    std::string(SESSION_COLUMNS);
  return script;
}

const std::string& payments_migration() {
  static const std::string script = "CREATE TABLE rovik_payments_migrated " +
                                    std::string(PAYMENT_COLUMNS) + std::string(COPY_ROWS);
  return script;
}

const std::string& sessions_migration() {
  static const std::string script = "CREATE TABLE rovik_sessions_migrated " +
                                    std::string(SESSION_COLUMNS) + std::string(COPY_SESSIONS);
  return script;
}

constexpr const char* READ_FAILED =
    "Could not read ride payment history. New rides are paused; contact staff.";
constexpr const char* NOT_SAVED =
    "Could not save the fare reservation. Nothing was sent; resolve any unfinished ride first.";
constexpr const char* LAPSED =
    "The previous payment request has no final receipt. Check the saved request.";
constexpr const char* COOLING =
    "A payment request is running or cooling down. Wait before checking again.";
constexpr const char* HANDOFF_MISMATCH = "Reservation handoff did not match this ride.";
constexpr const char* ATTACHED =
    "This reservation is already attached to another local ride. Contact staff.";
constexpr const char* PACKET_SETTLE =
    "This reservation arrived without its ride on this phone; it can only be refunded.";
constexpr const char* PACKET_OWNED =
    "This reservation belongs to a ride on this phone. Finish that ride in Rovik.";
constexpr journal_rules::Backoff BACKOFF{6, 60.0};
constexpr int FINAL_LIMIT = 100;

const store::JournalTable& journal() {
  static const store::JournalTable table("rovik_payments", "local_id", "state",
                                         {RIDE_FINAL.begin(), RIDE_FINAL.end()});
  return table;
}

std::vector<std::string> open_states() { return {OPEN.begin(), OPEN.end()}; }

// A JSON integer (never a boolean, never 5.0) within 64 bits.
std::optional<std::int64_t> json_integer(const core::Json& value) {
  return core::json_int64(&value);
}

constexpr auto member_or_null = &core::json_member_or_null;

// The ride's fare total as the ride holds it (any JSON value).
const core::Json& fare_total(const core::Json& ride) {
  return member_or_null(member_or_null(ride, "fare"), "total");
}

// Checks one selected row; throws for anything that is not a valid saved payment.
void validate(const store::Row& row) {
  if (row.get<std::string>("role") == "rider") {
    const core::Json body = core::parse_json(row.get<std::string>("request_body"));
    if (!body.is_object() || body.size() != 3) throw PaymentError(READ_FAILED);
    const core::Json canonical = reserve_body(member_or_null(body, "steam_id"),
                                              member_or_null(body, "driver_id"),
                                              member_or_null(body, "amount"));
    if (!core::json_equal(canonical, body) ||
        body["steam_id"] != row.get<std::string>("account_steam_id") ||
        json_integer(body["amount"]) != row.get<std::int64_t>("amount") ||
        !valid_payment_key(row.get<std::string>("request_key")))
      throw PaymentError(READ_FAILED);
  }
  const std::string rovik_id = row.get<std::string>("rovik_id");
  if (!rovik_id.empty()) reservation_id(core::Json(rovik_id));
  row.get<std::string>("state");
  row.get<std::int64_t>("local_id");
}

bool stop_status(const std::optional<std::int64_t>& http) {
  return http && (*http == 400 || *http == 401 || *http == 403 || *http == 404 || *http == 409);
}

}  // namespace

core::Json row_object(const store::Row& row) {
  core::Json object = core::Json::object();
  for (std::size_t i = 0; i < row.names().size(); ++i) {
    const store::Value& value = row.at(i);
    core::Json& slot = object[row.names()[i]];
    switch (value.type()) {
      case store::ValueType::integer:
        slot = value.integer();
        break;
      case store::ValueType::real:
        slot = value.real();
        break;
      case store::ValueType::text:
        slot = value.text();
        break;
      default:
        slot = nullptr;
        break;
    }
  }
  return object;
}

namespace {

bool has_index(store::Connection& db, std::string_view name) {
  return db
      .query_row("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?",
                 {std::string(name)})
      .has_value();
}

// Whether the store holds a layout before this one: payments without `packet_ride`, the one-row-
// per-ride key of the last layout, or sessions without their rider.
bool earlier_layout(store::Connection& db) {
  return (store::has_table(db, "rovik_payments") &&
          (!store::has_column(db, "rovik_payments", "packet_ride") ||
           has_index(db, "rovik_one_ride_payment"))) ||
         (store::has_table(db, "rovik_sessions") &&
          !store::has_column(db, "rovik_sessions", "rider"));
}

// A driver row that the earlier layout let a ride of another rider under the same ride ID stand
// in for: its rider is not the rider of any session saved of its ride. It becomes a refund-only
// copy of its own sender, holding that ride as its sender named it (the saved ride with the
// sender as rider); a row that cannot become one without meeting another copy's key stays.
void repair_foreign_rows(store::Connection& db) {
  for (const store::Row& row :
       db.query("SELECT local_id, ride_id, account_discord_id, account_steam_id, rider_steam_id, "
                "rovik_id FROM rovik_payments WHERE role = 'driver' AND packet_ride = ''")) {
    const std::string rider = rider_handle(row);
    const std::vector<store::Row> sessions = db.query(
        "SELECT rider, snapshot FROM rovik_sessions WHERE ride_id = ? AND account_discord_id = ? "
        "AND account_steam_id = ? ORDER BY updated_at DESC",
        {row.get<std::string>("ride_id"), row.get<std::string>("account_discord_id"),
         row.get<std::string>("account_steam_id")});
    if (sessions.empty() || std::any_of(sessions.begin(), sessions.end(), [&](const auto& saved) {
          return !rider.empty() && saved.template get<std::string>("rider") == rider;
        }))
      continue;
    if (db.query_row(
            "SELECT 1 FROM rovik_payments WHERE packet_ride <> '' AND account_discord_id = ? AND "
            "account_steam_id = ? AND rider_steam_id = ? AND (ride_id = ? OR rovik_id = ?)",
            {row.get<std::string>("account_discord_id"), row.get<std::string>("account_steam_id"),
             row.get<std::string>("rider_steam_id"), row.get<std::string>("ride_id"),
             row.get<std::string>("rovik_id")}))
      continue;
    core::Json ride;
    try {
      ride = core::parse_json(sessions.front().get<std::string>("snapshot"));
    } catch (const std::exception&) {
      ride = nullptr;
    }
    if (!ride.is_object()) ride = core::Json{{"id", row.get<std::string>("ride_id")}};
    ride["rider"] = rider;
    db.execute("UPDATE rovik_payments SET packet_ride = ? WHERE local_id = ?",
               {core::to_json_text(ride), row.get<std::int64_t>("local_id")});
  }
}

}  // namespace

std::string rider_handle(const store::Row& row) {
  try {
    return address(core::Json(row.get<std::string>("rider_steam_id")));
  } catch (const std::exception&) {
    return "";
  }
}

bool session_accepted(const core::Json& session) {
  return session.is_object() && session.contains("accepted") && session["accepted"] == true;
}

std::optional<double> driver_silent_since(const store::Row& row,
                                          const std::optional<core::Json>& ride) {
  if (row.get<std::string>("role") != "rider" || row.get<std::string>("state") != "reserved")
    return std::nullopt;
  double since = row.get<double>("created_at");
  if (ride && ride->is_object()) {
    const core::Json& state = member_or_null(*ride, "state");
    // A ride still under way hears from its driver's phone, or ends on its own rules first.
    for (const char* busy : {"searching", "offered", "accepting", "reserving", "assigned", "on_trip"})
      if (state == busy) return std::nullopt;
    const core::Json& heard = member_or_null(*ride, "last_peer");
    if (heard.is_number() && std::isfinite(heard.get<double>()))
      since = std::max(since, heard.get<double>());
  }
  return since;
}

bool driver_silent(const store::Row& row, const std::optional<core::Json>& ride, double now) {
  const std::optional<double> since = driver_silent_since(row, ride);
  return since && now - *since >= DRIVER_SILENCE_SECONDS;
}

std::optional<core::Json> trip_as_fare(const store::Row& row, const core::Json& ride) {
  if (row.get<std::string>("role") != "driver" || is_packet_row(row) || !ride.is_object() ||
      member_or_null(ride, "trip_started") != true || !member_or_null(ride, "state").is_string())
    return std::nullopt;
  const std::string fare = row.get<std::string>("state");
  const std::string state = ride["state"].get<std::string>();
  core::Json ended = ride;
  if (fare == "settled" && state == "cancelled") {
    ended["state"] = "ended_early";
    ended["early_end_reason"] = std::string(SETTLED_TRIP_REASON);
    return ended;
  }
  // Only a settle finds a driven trip's fare refunded: this phone never refunds a started trip.
  if (fare == "refunded" && row.get<std::string>("final_action") == "settle" &&
      !(state == "cancelled" &&
        member_or_null(ride, "early_end_reason") == std::string(REFUNDED_TRIP_REASON))) {
    ended["state"] = "cancelled";
    ended["early_end_reason"] = std::string(REFUNDED_TRIP_REASON);
    return ended;
  }
  return std::nullopt;
}

void PaymentLedger::schema(store::Connection& db) {
  if (earlier_layout(db)) {
    store::Transaction migration(db);
    // Another connection may have moved the store on while this one waited for the lock.
    if (earlier_layout(db)) {
      const bool payments = store::has_table(db, "rovik_payments");
      if (payments && !store::has_column(db, "rovik_payments", "packet_ride")) {
        db.execute_script(payments_migration());
        if (store::has_table(db, "rovik_sessions")) db.execute_script(MARK_PACKET_ROWS);
      }
      db.execute("DROP INDEX IF EXISTS rovik_one_ride_payment");
      if (store::has_table(db, "rovik_sessions") &&
          !store::has_column(db, "rovik_sessions", "rider"))
        db.execute_script(sessions_migration());
      db.execute_script(schema_script());
      if (payments) repair_foreign_rows(db);
      migration.commit();
      return;
    }
  }
  db.execute_script(schema_script());
}

store::Connection PaymentLedger::open(const api::PlayerIdentity& identity) const {
  store::Connection db = bank().db(identity);
  schema(db);
  return db;
}

std::vector<store::Row> PaymentLedger::records(const api::PlayerIdentity& identity) const {
  try {
    store::Connection db = open(identity);
    journal_rules::lapse_leases(db, journal(), "lease_until", LAPSED, identity.discord_id, now());
    std::vector<store::Row> rows = db.query(
        "SELECT * FROM rovik_payments WHERE account_discord_id = ? AND state NOT IN "
        "('settled','refunded','rejected') ORDER BY local_id DESC",
        {identity.discord_id});
    for (store::Row& row :
         journal_rules::final_rows(db, journal(), identity.discord_id, FINAL_LIMIT))
      rows.push_back(std::move(row));
    std::stable_sort(rows.begin(), rows.end(), [](const store::Row& a, const store::Row& b) {
      return a.get<std::int64_t>("local_id") > b.get<std::int64_t>("local_id");
    });
    for (const store::Row& row : rows) validate(row);
    return rows;
  } catch (const std::exception&) {
    throw PaymentError(READ_FAILED);
  }
}

store::Row PaymentLedger::prepare(const api::PlayerIdentity& identity, const core::Json& ride,
                                  const core::Json& driver,
                                  const core::Json& driver_steam_id) const {
  const core::Json body = reserve_body(core::Json(identity.steam_id), driver, fare_total(ride));
  const core::Json& steam_driver =
      driver_steam_id.is_null() || (driver_steam_id.is_string() && driver_steam_id.empty())
          ? driver
          : driver_steam_id;
  bool matches = false;
  try {
    matches = core::Json(address(steam_driver)) == member_or_null(ride, "driver") &&
              core::Json(address(core::Json(identity.steam_id))) == member_or_null(ride, "rider");
  } catch (const PaymentError&) {
    matches = false;
  }
  if (!matches) throw PaymentError("The ride and linked payment accounts do not match.");
  records(identity);
  const std::string ride_id = ride.at("id").get<std::string>();
  try {
    store::Connection db = open(identity);
    store::Transaction transaction(db);
    if (wendral_features::has_unresolved(db, identity.discord_id))
      throw PaymentError("Check your unfinished Wendral payment in Coffra History first.");
    // The phone's own ride as its rider: a row of the same ride ID that this phone drove for
    // someone else is another ride.
    const auto saved = db.query_row(
        "SELECT * FROM rovik_payments WHERE ride_id = ? AND account_discord_id = ? AND "
        "account_steam_id = ? AND rider_steam_id = ? AND packet_ride = ''",
        {ride_id, identity.discord_id, identity.steam_id, identity.steam_id});
    if (saved) {
      core::Json saved_body;
      try {
        saved_body = core::parse_json(saved->get<std::string>("request_body"));
      } catch (const core::ValueError&) {
        saved_body = nullptr;
      }
      if (saved_body.is_object() && core::json_equal(saved_body, body)) return *saved;
      throw PaymentError("The saved fare or driver changed. Contact staff.");
    }
    if (bank_history::has_unresolved(db, identity.discord_id))
      throw PaymentError("Resolve your pending Bank transfer before booking a ride.");
    if (squad_bank_history::has_unresolved(db, identity.discord_id))
      throw PaymentError("Resolve your saved squad bank request before booking a ride.");
    const double moment = now();
    db.execute(
        "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
        "rider_steam_id, driver_steam_id, amount, request_body, request_key, state, created_at, "
        "updated_at) VALUES (?, ?, ?, 'rider', ?, ?, ?, ?, ?, 'prepared', ?, ?)",
        {ride_id, identity.discord_id, identity.steam_id, identity.steam_id,
         core::json_text_form(steam_driver), *json_integer(body["amount"]),
         journal_rules::stored_body(body), core::uuid4(), moment, moment});
    const auto row = journal_rules::row_at(db, journal(), db.last_insert_rowid());
    transaction.commit();
    return *row;
  } catch (const PaymentError&) {
    throw;
  } catch (const std::exception&) {
    // A locked store or a second open rider row of the account (rovik_one_rider_payment).
    throw PaymentError(NOT_SAVED);
  }
}

namespace {

// What a reservation receipt hands over, checked against the ride it names.
struct Handover {
  std::string ride_id;
  std::string rovik_id;
  std::string rider;
  std::int64_t amount = 0;
};

Handover check_handover(const api::PlayerIdentity& identity, const core::Json& ride,
                        const core::Json& receipt) {
  const std::string rovik_id = reservation_id(member_or_null(receipt, "rovik_id"));
  const core::Json& driver = member_or_null(receipt, "driver_steam_id");
  const core::Json& rider = member_or_null(receipt, "rider_steam_id");
  const core::Json& amount = member_or_null(receipt, "amount");
  if (driver != identity.steam_id || core::Json(address(driver)) != member_or_null(ride, "driver") ||
      core::Json(address(rider)) != member_or_null(ride, "rider") || !json_integer(amount) ||
      !json_integer(fare_total(ride)) || *json_integer(amount) != *json_integer(fare_total(ride)))
    throw PaymentError(HANDOFF_MISMATCH);
  reserve_body(rider, driver, amount);
  return {ride.at("id").get<std::string>(), rovik_id, rider.get<std::string>(),
          *json_integer(amount)};
}

// `saved` when it holds this very reservation, none without a row; another one is refused.
std::optional<store::Row> repeat_of(const std::optional<store::Row>& saved,
                                    const Handover& handover) {
  if (!saved) return std::nullopt;
  if (saved->get<std::string>("rovik_id") == handover.rovik_id &&
      saved->get<std::string>("rider_steam_id") == handover.rider &&
      saved->get<std::int64_t>("amount") == handover.amount)
    return saved;
  throw PaymentError("Conflicting reservation reference. Contact staff.");
}

store::Row insert_driver_row(store::Connection& db, store::Transaction& transaction,
                             const api::PlayerIdentity& identity, const Handover& handover,
                             const std::string& packet_ride, double moment) {
  db.execute(
      "INSERT INTO rovik_payments (ride_id, account_discord_id, account_steam_id, role, "
      "rider_steam_id, driver_steam_id, amount, rovik_id, state, server_state, created_at, "
      "updated_at, packet_ride) VALUES (?, ?, ?, 'driver', ?, ?, ?, ?, 'reported_reserved', "
      "'reported_reserved', ?, ?, ?)",
      {handover.ride_id, identity.discord_id, identity.steam_id, handover.rider, identity.steam_id,
       handover.amount, handover.rovik_id, moment, moment, packet_ride});
  const auto row = journal_rules::row_at(db, journal(), db.last_insert_rowid());
  transaction.commit();
  return *row;
}

// The row of this phone's own ride `ride_id` of `rider` (never a packet's copy), none without
// one.
std::optional<store::Row> own_ride_row(store::Connection& db, const api::PlayerIdentity& identity,
                                       const Handover& handover) {
  return db.query_row(
      "SELECT * FROM rovik_payments WHERE ride_id = ? AND account_discord_id = ? AND "
      "account_steam_id = ? AND rider_steam_id = ? AND packet_ride = ''",
      {handover.ride_id, identity.discord_id, identity.steam_id, handover.rider});
}

bool reference_taken(store::Connection& db, const api::PlayerIdentity& identity,
                     const std::string& rovik_id) {
  return db
      .query_row(
          "SELECT 1 FROM rovik_payments WHERE account_discord_id = ? AND account_steam_id = ? AND "
          "rovik_id = ? AND packet_ride = '' LIMIT 1",
          {identity.discord_id, identity.steam_id, rovik_id})
      .has_value();
}

}  // namespace

PacketBoundError::PacketBoundError()
    : PaymentError("Too many open reservations from this sender.") {}

store::Row PaymentLedger::handoff(const api::PlayerIdentity& identity, const core::Json& ride,
                                  const core::Json& receipt) const {
  const Handover handover = check_handover(identity, ride, receipt);
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  if (const auto repeat = repeat_of(own_ride_row(db, identity, handover), handover)) return *repeat;
  if (reference_taken(db, identity, handover.rovik_id))
    throw PaymentError(ATTACHED);
  const double moment = now();
  // A copy that a packet made before this phone accepted the ride becomes the ride's row, but
  // only when it is this ride's rider's and this reservation's; any other copy stays as it is.
  if (const auto copy = db.query_row(
          "SELECT * FROM rovik_payments WHERE ride_id = ? AND account_discord_id = ? AND "
          "account_steam_id = ? AND packet_ride <> '' AND rider_steam_id = ? AND rovik_id = ? AND "
          "amount = ? AND state NOT IN ('settled','refunded','rejected')",
          {handover.ride_id, identity.discord_id, identity.steam_id, handover.rider,
           handover.rovik_id, handover.amount})) {
    const std::int64_t local_id = copy->get<std::int64_t>("local_id");
    if (journal().update(transaction, local_id,
                         store::Expected{{copy->get<std::string>("state")},
                                         {{"packet_ride", copy->get<std::string>("packet_ride")}}},
                         {{"packet_ride", std::string()}, {"updated_at", moment}})) {
      const auto row = journal_rules::row_at(db, journal(), local_id);
      transaction.commit();
      return *row;
    }
  }
  return insert_driver_row(db, transaction, identity, handover, "", moment);
}

store::Row PaymentLedger::handoff_packet(const api::PlayerIdentity& identity,
                                         const core::Json& ride, const core::Json& receipt,
                                         const std::string& packet_ride) const {
  const Handover handover = check_handover(identity, ride, receipt);
  if (packet_ride.empty()) throw PaymentError(HANDOFF_MISMATCH);
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  if (const auto repeat = repeat_of(own_ride_row(db, identity, handover), handover)) return *repeat;
  // The sender is the rider the receipt names: its copies are kept apart from everyone else's.
  if (const auto repeat = repeat_of(
          db.query_row(
              "SELECT * FROM rovik_payments WHERE ride_id = ? AND account_discord_id = ? AND "
              "account_steam_id = ? AND rider_steam_id = ? AND packet_ride <> ''",
              {handover.ride_id, identity.discord_id, identity.steam_id, handover.rider}),
          handover))
    return *repeat;
  if (reference_taken(db, identity, handover.rovik_id) ||
      db.query_row("SELECT 1 FROM rovik_payments WHERE account_discord_id = ? AND "
                   "account_steam_id = ? AND rider_steam_id = ? AND rovik_id = ? AND "
                   "packet_ride <> '' LIMIT 1",
                   {identity.discord_id, identity.steam_id, handover.rider, handover.rovik_id}))
    throw PaymentError(ATTACHED);
  const auto open_copies = db.query_row(
      "SELECT count(*) AS copies FROM rovik_payments WHERE account_discord_id = ? AND "
      "account_steam_id = ? AND rider_steam_id = ? AND packet_ride <> '' AND state NOT IN "
      "('settled','refunded','rejected')",
      {identity.discord_id, identity.steam_id, handover.rider});
  if (open_copies->get<std::int64_t>("copies") >= MAX_OPEN_PACKET_ROWS) throw PacketBoundError();
  return insert_driver_row(db, transaction, identity, handover, packet_ride, now());
}

void PaymentLedger::abandon(const api::PlayerIdentity& identity, std::int64_t local_id) const {
  store::Connection db = open(identity);
  journal_rules::cancel_unsent(db, journal(), local_id, identity,
                               {{"role", "rider"}, {"reserve_attempts", 0}, {"lease_until", 0.0}},
                               "Unsent reservation cancelled; no fare was reserved.",
                               bank().clock());
}

store::Row PaymentLedger::run(const api::PlayerIdentity& identity, std::int64_t local_id,
                              std::string_view action, const PaymentSender& send,
                              bool support_check) const {
  if (action != "reserve" && action != "settle" && action != "refund")
    throw PaymentError("Invalid ride payment action.");
  const bool reserve = action == "reserve";
  const std::string counter = reserve ? "reserve_attempts" : "final_attempts";

  // Claim: the gates and the lease in one immediate transaction, committed before the send.
  store::Row saved;
  core::Json body;
  std::int64_t phase = 0;
  double leased_until = 0.0;
  {
    store::Connection db = open(identity);
    store::Transaction transaction(db);
    const auto row = journal_rules::owned_row(db, journal(), local_id, identity);
    if (!row) throw PaymentError("Sign in to the original account to check this ride payment.");
    saved = *row;
    const std::string role = saved.get<std::string>("role");
    const std::string state = saved.get<std::string>("state");
    const std::string final_action = saved.get<std::string>("final_action");
    if (role != (reserve ? "rider" : "driver"))
      throw PaymentError("Only the recorded participant can perform this action.");
    if (is_final_payment(state))
      throw PaymentError("This payment is already finalized. No new payment was sent.");
    if (!reserve && (saved.get<std::string>("rovik_id").empty() ||
                     (!final_action.empty() && final_action != action)))
      throw PaymentError("This reservation already has a different final action. Contact staff.");
    // A copy that a packet alone made names a ride this phone never had: nothing was delivered
    // to settle, and a reservation that one of this phone's own rides holds is that ride's.
    if (is_packet_row(saved)) {
      if (action == "settle") throw PaymentError(PACKET_SETTLE);
      if (reference_taken(db, identity, saved.get<std::string>("rovik_id")))
        throw PaymentError(PACKET_OWNED);
    }
    if (state == "review_required" && !support_check)
      throw PaymentError("Contact staff before checking this review outcome.");
    if (stop_status(saved.get<std::optional<std::int64_t>>("last_http")) && !support_check)
      throw PaymentError("Check your account or contact staff before retrying this payment.");
    phase = saved.get<std::int64_t>(counter);
    if (phase >= journal_rules::ATTEMPT_LIMIT && !support_check)
      throw PaymentError("Payment recovery limit reached. Contact staff with the reference.");
    const double moment = now();
    const double lease_until = saved.get<double>("lease_until");
    const double not_before = saved.get<double>("not_before");
    if (std::max(lease_until, not_before) > moment) throw PaymentError(COOLING);
    if (reserve) {
      const core::Json decoded = core::parse_json(saved.get<std::string>("request_body"));
      if (!decoded.is_object()) throw PaymentError("The saved reservation is invalid.");
      const core::Json canonical =
          reserve_body(core::Json(identity.steam_id), member_or_null(decoded, "driver_id"),
                       core::Json(saved.get<std::int64_t>("amount")));
      if (decoded.size() != 3 || !core::json_equal(decoded, canonical))
        throw PaymentError("The saved reservation is invalid.");
      body = decoded;
    } else {
      body = core::Json::object();
      body["rovik_id"] = reservation_id(core::Json(saved.get<std::string>("rovik_id")));
    }
    std::vector<store::ColumnValue> also;
    if (!reserve) also.push_back({"final_action", std::string(action)});
    const bool leased =
        journal_rules::take_lease(transaction, journal(), local_id, state, counter, phase,
                                  "lease_until", lease_until, moment, std::move(also));
    if (!leased) throw PaymentError(COOLING);
    transaction.commit();
    leased_until = moment + journal_rules::LEASE_SECONDS;
  }

  // Send: no connection is open.
  PaymentReply reply;
  try {
    reply = send(saved, body);
  } catch (const api::WendralError& error) {
    reply = PaymentReply{};
    reply.http = error.status();
    reply.state = "unknown";
    reply.message = "Account access or the service is unavailable. The original request is retained.";
    reply.retry_after = error.retry_after().value_or(0.0);
  } catch (...) {
    reply = PaymentReply{};
    reply.state = "unknown";
    reply.message = "No final payment receipt arrived. Check the saved request.";
  }
  const std::string saved_reference = saved.get<std::string>("rovik_id");
  if (!reply.rovik_id.empty() &&
      (reply.rider_steam_id != saved.get<std::string>("rider_steam_id") ||
       reply.driver_steam_id != saved.get<std::string>("driver_steam_id") ||
       reply.amount != saved.get<std::int64_t>("amount") ||
       (!saved_reference.empty() && reply.rovik_id != saved_reference))) {
    PaymentReply mismatch;
    mismatch.http = reply.http;
    mismatch.state = "unknown";
    mismatch.message = "The receipt does not match this saved ride. Contact staff.";
    reply = mismatch;
  }
  if (!reserve && reply.state == "rejected") {
    reply.state = "review_required";
    reply.message =
        "The final action was rejected. Its choice is retained; contact staff before checking "
        "again.";
  }
  // A re-check of a reservation that the bank answers unchanged (the driver's notice that set it
  // off was wrong) is recorded without spending one of the row's attempts, so that no number of
  // such notices keeps the rider from learning the bank's final answer; it cools the row down
  // for the longest back-off instead, so that they cost the bank one read a minute at most.
  const bool unchanged = reserve && saved.get<std::string>("state") == "reserved" &&
                         reply.state == "reserved" && !saved_reference.empty() &&
                         reply.rovik_id == saved_reference;
  const double server_delay = std::isfinite(reply.retry_after) ? reply.retry_after : 0.0;
  const double backoff = unchanged ? BACKOFF.max_seconds : BACKOFF.after(phase + 1);
  const double delay = std::max(server_delay, backoff);
  const core::Json response = reply.response.is_object() && !reply.response.empty()
                                  ? reply.response
                                  : reply.receipt();

  // Record: only while the row still carries this run's lease (its phase counter and lease time)
  // and is open, so a reply that outlived its lease neither reopens a final row nor overwrites a
  // newer attempt, even one that handed its attempt back; a lost write returns the row as stored.
  store::Connection db = open(identity);
  const double moment = now();
  journal_rules::record_outcome(
      db, journal(), local_id,
      store::Expected{open_states(), {{counter, phase + 1}, {"lease_until", leased_until}}},
      {{counter, unchanged ? phase : phase + 1},
       {"state", reply.state},
       {"server_state", reply.server_state},
       {"rovik_id", reply.rovik_id.empty() ? saved_reference : reply.rovik_id},
       {"last_response", journal_rules::stored_body(response)},
       {"last_http", reply.http},
       {"last_error", reply.message},
       {"lease_until", 0.0},
       {"not_before", moment + delay},
       {"updated_at", moment}},
      store::TransactionKind::deferred);
  return *journal_rules::row_at(db, journal(), local_id);
}

std::optional<core::Json> PaymentLedger::session(const api::PlayerIdentity& identity) const {
  store::Connection db = open(identity);
  const auto row = db.query_row(
      "SELECT snapshot FROM rovik_sessions WHERE account_discord_id=? AND account_steam_id=? "
      "ORDER BY updated_at DESC LIMIT 1",
      {identity.discord_id, identity.steam_id});
  if (!row) return std::nullopt;
  return core::parse_json(row->get<std::string>("snapshot"));
}

std::optional<core::Json> PaymentLedger::session(const api::PlayerIdentity& identity,
                                                 std::string_view ride_id,
                                                 std::string_view rider) const {
  // An empty rider is a session whose rider could not be read: it is nobody's ride.
  if (ride_id.empty() || rider.empty()) return std::nullopt;
  store::Connection db = open(identity);
  const auto row = db.query_row(
      "SELECT snapshot FROM rovik_sessions WHERE account_discord_id=? AND account_steam_id=? "
      "AND ride_id=? AND rider=?",
      {identity.discord_id, identity.steam_id, std::string(ride_id), std::string(rider)});
  if (!row) return std::nullopt;
  return core::parse_json(row->get<std::string>("snapshot"));
}

std::optional<core::Json> PaymentLedger::restorable_session(
    const api::PlayerIdentity& identity) const {
  // An offer this phone never took as its driver is passed over too: anyone may offer one. So
  // is a session whose rider could not be read: it is nobody's ride.
  const std::string own = address(core::Json(identity.steam_id));
  store::Connection db = open(identity);
  const auto row = db.query_row(
      "SELECT snapshot FROM rovik_sessions WHERE account_discord_id=? AND account_steam_id=? AND "
      "rider<>'' AND COALESCE(CASE WHEN json_valid(snapshot) THEN "
      "json_extract(snapshot, '$.state') END, '') <> 'recovery_required' AND "
      "NOT COALESCE(CASE WHEN json_valid(snapshot) THEN "
      "json_extract(snapshot, '$.driver') = ? AND COALESCE(json_type(snapshot, '$.accepted'), "
      "'') <> 'true' END, 0) ORDER BY updated_at DESC LIMIT 1",
      {identity.discord_id, identity.steam_id, own});
  if (!row) return std::nullopt;
  return core::parse_json(row->get<std::string>("snapshot"));
}

std::map<RideKey, core::Json> PaymentLedger::payment_sessions(
    const api::PlayerIdentity& identity) const {
  store::Connection db = open(identity);
  std::map<RideKey, core::Json> sessions;
  // Narrowed by ride ID in SQL; the caller pairs each row with its rider's session.
  for (const store::Row& row : db.query(
           "SELECT ride_id, rider, snapshot FROM rovik_sessions WHERE account_discord_id=? AND "
           "account_steam_id=? AND rider<>'' AND ride_id IN (SELECT ride_id FROM rovik_payments "
           "WHERE account_discord_id=? AND account_steam_id=?)",
           {identity.discord_id, identity.steam_id, identity.discord_id, identity.steam_id}))
    sessions.emplace(RideKey{row.get<std::string>("ride_id"), row.get<std::string>("rider")},
                     core::parse_json(row.get<std::string>("snapshot")));
  return sessions;
}

void PaymentLedger::save_session(const api::PlayerIdentity& identity, const core::Json& ride,
                                 const RideLink& rides) const {
  core::Json snapshot = rides.wire_ride(ride);
  snapshot["state"] = ride.at("state");
  snapshot["trip_started"] = core::json_truthy(member_or_null(ride, "trip_started"));
  const auto text_or_empty = [&](std::string_view key) {
    const core::Json& value = member_or_null(ride, key);
    return value.is_null() ? core::Json("") : value;
  };
  snapshot["peer_name"] = text_or_empty("peer_name");
  snapshot["early_end_reason"] = text_or_empty("early_end_reason");
  const double moment = now();
  const core::Json& last_peer = member_or_null(ride, "last_peer");
  snapshot["last_peer"] = last_peer.is_null() ? core::Json(moment) : last_peer;
  const core::Json& tried = member_or_null(ride, "tried");
  snapshot["tried"] = tried.is_null() ? core::Json::array() : tried;
  snapshot["payment"] = member_or_null(ride, "payment");
  snapshot["payment_driver"] = member_or_null(ride, "payment_driver");
  // The words of a rider's trip that waits for its driver's phone, shown again after a restart.
  if (const core::Json& words = member_or_null(ride, "waiting_message"); words.is_string())
    snapshot["waiting_message"] = words;
  // Once a ride got past this phone's accept it stays accepted, whatever ends it.
  const core::Json state = snapshot["state"];
  snapshot["accepted"] = core::json_truthy(member_or_null(ride, "accepted")) ||
                         state == "accepting" || state == "assigned" || state == "on_trip" ||
                         state == "completed" || state == "ended_early";
  const std::string ride_id = ride.at("id").get<std::string>();
  const std::string rider = snapshot.at("rider").get<std::string>();
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  db.execute(
      "INSERT INTO rovik_sessions(ride_id,account_discord_id,account_steam_id,snapshot,"
      "updated_at,rider) VALUES(?,?,?,?,?,?) ON "
      "CONFLICT(ride_id,rider,account_discord_id,account_steam_id) DO UPDATE SET "
      "snapshot=excluded.snapshot,updated_at=excluded.updated_at",
      {ride_id, identity.discord_id, identity.steam_id, core::to_json_text(snapshot), moment,
       rider});
  transaction.commit();
}

void PaymentLedger::end_trip_as_fare(const api::PlayerIdentity& identity,
                                     const store::Row& row) const {
  if (row.get<std::string>("account_steam_id") != identity.steam_id) return;
  const std::string ride_id = row.get<std::string>("ride_id");
  const std::string rider = rider_handle(row);
  const std::optional<core::Json> session = this->session(identity, ride_id, rider);
  if (!session || !session->is_object()) return;
  const std::optional<core::Json> ended = trip_as_fare(row, *session);
  if (!ended) return;
  // The receipt first: a failure leaves both records as they were, and a later result (the bank
  // page's, the ride app's) finds the session still as it was.
  RideReceipts(bank()).save(identity, address(core::Json(identity.steam_id)), *ended);
  store::Connection db = open(identity);
  store::Transaction transaction(db);
  // Its save time stays: a later ride's session is still the newest.
  db.execute(
      "UPDATE rovik_sessions SET snapshot=? WHERE account_discord_id=? AND account_steam_id=? "
      "AND ride_id=? AND rider=? AND json_extract(snapshot, '$.state')=?",
      {core::to_json_text(*ended), identity.discord_id, identity.steam_id, ride_id, rider,
       member_or_null(*session, "state").get<std::string>()});
  transaction.commit();
}

}  // namespace wendral::bank
