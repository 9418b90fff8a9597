/*
 * Answers schema questions by querying SQLite's own catalogue, with the table name bound as a
 * parameter.
 */
#include "store/schema.h"

#include <algorithm>

namespace wendral::store {

bool has_table(Connection& db, std::string_view table) {
  // The main. prefix keeps temporary and attached tables out, and the comparison with `name` is
  // case-sensitive.
  return db
      .query_row("SELECT 1 FROM main.sqlite_master WHERE type='table' AND name=?",
                 {std::string(table)})
      .has_value();
}

std::vector<std::string> column_names(Connection& db, std::string_view table) {
  std::vector<std::string> names;
  // The table-valued form of the pragma takes the table's name as a bound parameter.
  for (const Row& row :
       db.query("SELECT name FROM pragma_table_info(?) ORDER BY cid", {std::string(table)})) {
    names.push_back(row.get<std::string>("name"));
  }
  return names;
}

bool has_column(Connection& db, std::string_view table, std::string_view column) {
  const std::vector<std::string> names = column_names(db, table);
  // An absent table yields an empty list, so the answer is false and not an error.
  return std::find(names.begin(), names.end(), column) != names.end();
}

}  // namespace wendral::store
