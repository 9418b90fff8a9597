// The squad bank journal's answer to the one-unresolved-request rule of the banking store. The
// journal itself lives beside it; this part only reads.
#pragma once

#include <string_view>

#include "store/connection.h"

namespace wendral::bank::squad_bank_history {

// Whether the account has a squad bank request in an unresolved state; false while the store has
// no squad bank table. Reads only, on the caller's connection and inside its transaction.
bool has_unresolved(store::Connection& db, std::string_view discord_id);

}  // namespace wendral::bank::squad_bank_history
