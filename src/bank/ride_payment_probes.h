// What the bank's journals read of the ride payment journal's table `rovik_payments`, which that
// journal creates in the banking store and which may be absent. Reads only, on the caller's
// connection and inside its transaction.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/connection.h"

namespace wendral::bank {

// Whether the account has a rider's fare in an unresolved state; false without the table. A
// driver's row never counts, whoever made it.
bool ride_payment_unresolved(store::Connection& db, std::string_view discord_id);

// The driver's Steam ID of the account's own settled rider fare for the ride `rovik_id`; none
// without the table or such a row.
std::optional<std::string> settled_fare_driver(store::Connection& db, std::string_view discord_id,
                                               std::string_view steam_id,
                                               std::string_view rovik_id);

}  // namespace wendral::bank
