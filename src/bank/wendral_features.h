// The feature operation journal of the banking store.
#pragma once

#include <array>
#include <string_view>

#include "store/connection.h"

namespace wendral::bank {

// The feature operations that move coins; at most one of them may be unresolved per account,
// across every money journal of the store.
inline constexpr std::array<std::string_view, 6> MONEY = {"tracking_activate",  "sos_create",
                                                          "sos_confirm",        "sos_cancel",
                                                          "sos_cancel_confirm", "rovik_tip"};

}  // namespace wendral::bank

namespace wendral::bank::wendral_features {

// Whether the account has a live (not archived) feature request of a money kind in an unresolved
// state; false while the store has no feature table. A store that predates `archived_at` counts
// every such row. Reads only, on the caller's connection and inside its transaction.
bool has_unresolved(store::Connection& db, std::string_view discord_id);

}  // namespace wendral::bank::wendral_features
