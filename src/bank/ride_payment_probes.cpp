#include "bank/ride_payment_probes.h"

#include "bank/journal_rules.h"
#include "store/schema.h"

namespace wendral::bank {

bool ride_payment_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "rovik_payments")) return false;
  // Only a rider's fare: a driver's settle or refund never takes the driver's coins, so its
  // unknown outcome risks nothing of the driver's, and any rider (or anyone naming a ride) could
  // otherwise freeze any driver's money.
  return db
      .query_row(
          "SELECT 1 FROM rovik_payments WHERE account_discord_id = ? AND role = 'rider' AND "
          "state IN " +
              std::string(journal_rules::ACTIVE_SQL) + " LIMIT 1",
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
