#include "bank/squad_bank_history.h"

#include "store/schema.h"

namespace wendral::bank::squad_bank_history {

bool has_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "squad_bank_requests")) return false;
  return db
      .query_row(
          "SELECT 1 FROM squad_bank_requests WHERE account_discord_id = ? AND state IN "
          "('prepared', 'submitting', 'unknown', 'pending', 'review_required') LIMIT 1",
          {discord_id})
      .has_value();
}

}  // namespace wendral::bank::squad_bank_history
