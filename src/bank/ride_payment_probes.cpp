#include "bank/ride_payment_probes.h"

#include "store/schema.h"

namespace wendral::bank {

bool ride_payment_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "rovik_payments")) return false;
  // A driver's copy that a payment packet made for a ride this phone had no session of is
  // excluded: anyone may name this account as the driver of a made-up ride, and its refund
  // takes no coins from this account whatever the bank answers.
  const std::string recovery =
      store::has_table(db, "rovik_sessions")
          ? " AND NOT (p.role = 'driver' AND EXISTS (SELECT 1 FROM rovik_sessions s WHERE "
            "s.ride_id = p.ride_id AND s.account_discord_id = p.account_discord_id AND "
            "s.account_steam_id = p.account_steam_id AND CASE WHEN json_valid(s.snapshot) THEN "
            "json_extract(s.snapshot, '$.state') END = 'recovery_required'))"
          : "";
  return db
      .query_row(
          "SELECT 1 FROM rovik_payments p WHERE p.account_discord_id = ? AND p.state IN "
          "('prepared', 'submitting', 'unknown', 'pending', 'review_required')" +
              recovery + " LIMIT 1",
          {discord_id})
      .has_value();
}

std::optional<std::string> settled_fare_driver(store::Connection& db, std::string_view discord_id,
                                               std::string_view steam_id,
                                               std::string_view rovik_id) {
  if (!store::has_table(db, "rovik_payments")) return std::nullopt;
  const auto row = db.query_row(
      "SELECT driver_steam_id FROM rovik_payments WHERE account_discord_id = ? AND "
      "account_steam_id = ? AND role = 'rider' AND rovik_id = ? AND state = 'settled' LIMIT 1",
      {discord_id, steam_id, rovik_id});
  if (!row) return std::nullopt;
  return row->get<std::optional<std::string>>("driver_steam_id");
}

}  // namespace wendral::bank
