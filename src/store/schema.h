// What migrations look at before they change a store: whether a table or a column exists.
// Schema texts themselves are applied with Connection::execute_script, verbatim.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/connection.h"

namespace wendral::store {

// Whether the main database has a table called `table` (views and indexes do not count).
bool has_table(Connection& db, std::string_view table);
// The table's columns in their order; empty when the table does not exist.
std::vector<std::string> column_names(Connection& db, std::string_view table);
bool has_column(Connection& db, std::string_view table, std::string_view column);

}  // namespace wendral::store
