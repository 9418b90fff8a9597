// The journal rule. A journal row is committed before its request is sent. Every later write
// names what the writer read from the row (its state, and its attempt count, lease or other
// version columns) and applies only while the row still holds exactly that; "no row changed"
// means another writer settled it first, and the loser changes nothing. Rows in a final state
// are never reopened or overwritten: no write may expect a final state.
//
// A writer typically
//   1. inserts the row and commits (nothing is sent before the commit returns);
//   2. takes a lease: in a BEGIN IMMEDIATE transaction it reads the row, checks its gates and
//      moves it from what it read to "submitting" with attempts + 1, and commits;
//   3. sends the saved body with the saved key, with no connection open;
//   4. stores the outcome, expecting "submitting" and the attempt count of its own lease. When
//      that write loses, the row was expired or re-leased meanwhile and keeps what the other
//      writer stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/transaction.h"
#include "store/value.h"

namespace wendral::store {

struct ColumnValue {
  std::string column;
  Value value;
};

// What a writer read from a row and expects it still to hold.
struct Expected {
  // The row's state is one of these (none of them final).
  std::vector<std::string> states;
  // Each column holds its value (compared with IS, so NULL matches NULL): attempts, lease...
  std::vector<ColumnValue> columns = {};
};

// `name` quoted as an SQL identifier; std::invalid_argument unless it is a plain one (letters,
// digits and "_", not starting with a digit). For the code's own table and column names only.
std::string sql_name(std::string_view name);

class JournalTable {
 public:
  // Names are the code's own constants, plain SQL identifiers, never data. `final_states` are
  // the states a row never leaves.
  JournalTable(std::string table, std::string key_column, std::string state_column,
               std::vector<std::string> final_states);

  // Applies `changes` to the row whose key is `key` if it still holds `expected`; true when
  // this write won, false when the row had moved on or does not exist (nothing changed).
  // Runs inside the caller's transaction, which commits or rolls back the write. Throws
  // std::invalid_argument when `expected` names a final state or `changes` is empty or touches
  // the key, and std::logic_error (failing the transaction) if the key names several rows.
  [[nodiscard]] bool update(Transaction& transaction, const Value& key, const Expected& expected,
                            const std::vector<ColumnValue>& changes) const;

  bool is_final(std::string_view state) const;
  const std::string& table() const noexcept { return table_; }
  const std::string& key_column() const noexcept { return key_column_; }
  const std::string& state_column() const noexcept { return state_column_; }
  const std::vector<std::string>& final_states() const noexcept { return final_states_; }

 private:
  std::string table_;
  std::string key_column_;
  std::string state_column_;
  std::vector<std::string> final_states_;
};

}  // namespace wendral::store
