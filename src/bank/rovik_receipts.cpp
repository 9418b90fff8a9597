#include "bank/rovik_receipts.h"

#include "core/json_values.h"
#include "core/unicode_text.h"
#include "store/transaction.h"

namespace wendral::bank {
namespace {

constexpr std::string_view SCHEMA =
    "CREATE TABLE IF NOT EXISTS rovik_receipts (ride_id TEXT NOT NULL, account_discord_id TEXT "
    "NOT NULL, account_steam_id TEXT NOT NULL, role TEXT NOT NULL, outcome TEXT NOT NULL, "
    "peer_name TEXT NOT NULL, destination TEXT NOT NULL, fare TEXT NOT NULL, reason TEXT NOT "
    "NULL, created_at REAL NOT NULL, updated_at REAL NOT NULL, payment_state TEXT NOT NULL "
    "DEFAULT 'awaiting_settlement', PRIMARY KEY(ride_id,account_discord_id,account_steam_id))";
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
  db.execute(SCHEMA);
  store::Transaction transaction(db);
  const std::string reason = found("early_end_reason") && !ride["early_end_reason"].is_null()
                                 ? text_form(ride["early_end_reason"])
                                 : std::string();
  const double moment = now();
  db.execute(
      "INSERT INTO rovik_receipts(ride_id,account_discord_id,account_steam_id,role,outcome,"
      "peer_name,destination,fare,reason,created_at,updated_at) VALUES(?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(ride_id,account_discord_id,account_steam_id) DO UPDATE SET "
      "outcome=excluded.outcome,reason=excluded.reason,updated_at=excluded.updated_at",
      {text_form(ride.at("id")), identity.discord_id, identity.steam_id,
       driver ? "driver" : "rider", state.get<std::string>(), peer,
       text_form(ride.at("destination")),
       core::to_json_text(ride.at("fare"), core::JsonStyle{.sort_keys = true}),
       core::cut_code_points(reason, MAX_REASON), moment, moment});
  transaction.commit();
}

std::vector<store::Row> RideReceipts::records(const api::PlayerIdentity& identity) const {
  store::Connection db = bank().db(identity);
  db.execute(SCHEMA);
  return db.query(
      "SELECT * FROM rovik_receipts WHERE account_discord_id=? AND account_steam_id=? ORDER BY "
      "created_at DESC LIMIT 50",
      {identity.discord_id, identity.steam_id});
}

}  // namespace wendral::bank
