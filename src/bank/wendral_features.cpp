#include "bank/wendral_features.h"

#include "store/schema.h"

namespace wendral::bank::wendral_features {

bool has_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "wendral_operations")) return false;
  static constexpr std::string_view LIVE =
      "SELECT 1 FROM wendral_operations WHERE discord_id = ? AND kind IN ('tracking_activate', "
      "'sos_create', 'sos_confirm', 'sos_cancel', 'sos_cancel_confirm', 'rovik_tip') AND state IN "
      "('prepared', 'submitting', 'unknown', 'pending', 'review_required') AND archived_at = 0 "
      "LIMIT 1";
  static constexpr std::string_view ANY =
      "SELECT 1 FROM wendral_operations WHERE discord_id = ? AND kind IN ('tracking_activate', "
      "'sos_create', 'sos_confirm', 'sos_cancel', 'sos_cancel_confirm', 'rovik_tip') AND state IN "
      "('prepared', 'submitting', 'unknown', 'pending', 'review_required') LIMIT 1";
  const bool archivable = store::has_column(db, "wendral_operations", "archived_at");
  return db.query_row(archivable ? LIVE : ANY, {discord_id}).has_value();
}

}  // namespace wendral::bank::wendral_features
