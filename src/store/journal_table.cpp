/*
 * Builds and runs guarded UPDATE statements in which the WHERE clause carries the state and column
 * values the writer last read. The comparison and the write are thus one statement, and the
 * changed-row count tells whether this writer won. Names are checked and quoted into the SQL text,
 * while values travel as bound parameters in the same order as their placeholders.
 */
#include "store/journal_table.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace wendral::store {
namespace {

// Compares ASCII ranges directly, so the locale has no say: "attempt_2" passes, "2nd" and an empty
// name do not.
bool plain_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Identifiers come from the code's own constants; checking them keeps the SQL built from them to
// names and placeholders only.
std::string sql_name(std::string_view name) {
  if (!plain_identifier(name))
    throw std::invalid_argument("Not a plain SQL identifier: " + std::string(name));
  return "\"" + std::string(name) + "\"";
}

JournalTable::JournalTable(std::string table, std::string key_column, std::string state_column,
                           std::vector<std::string> final_states)
    : table_(std::move(table)),
      key_column_(std::move(key_column)),
      state_column_(std::move(state_column)),
      final_states_(std::move(final_states)) {
  // Called only for their exception, so a bad name fails at construction and not at the first
  // write.
  sql_name(table_);
  sql_name(key_column_);
  sql_name(state_column_);
  if (final_states_.empty()) throw std::invalid_argument("A journal needs its final states");
}

bool JournalTable::is_final(std::string_view state) const {
  return std::find(final_states_.begin(), final_states_.end(), state) != final_states_.end();
}

bool JournalTable::update(Transaction& transaction, const Value& key, const Expected& expected,
                          const std::vector<ColumnValue>& changes) const {
  if (transaction.committed()) throw std::logic_error("A journal write needs an open transaction");
  if (expected.states.empty())
    throw std::invalid_argument("A journal write must name the state it expects");
  for (const auto& state : expected.states) {
    if (is_final(state))
      throw std::invalid_argument("A row in final state " + state + " is never changed");
  }
  if (changes.empty()) throw std::invalid_argument("A journal write needs a change");

  std::string sql = "UPDATE " + sql_name(table_) + " SET ";
  std::vector<Value> params;
  // These views point into `changes`, which stays alive and unmodified for the whole call.
  std::set<std::string_view> assigned;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& change = changes[i];
    if (change.column == key_column_)
      throw std::invalid_argument("A journal write never changes a row's key");
    if (!assigned.insert(change.column).second)
      throw std::invalid_argument("Column " + change.column + " is set twice");
    sql += (i == 0 ? "" : ",") + sql_name(change.column) + "=?";
    params.push_back(change.value);
  }
  // With key column "id", state column "state", one expected state and an expected "attempts", the
  // text ends: WHERE "id"=? AND "state" IN (?) AND "attempts" IS ?. The key, the state and the
  // count are pushed in that order after the SET values.
  sql += " WHERE " + sql_name(key_column_) + "=? AND " + sql_name(state_column_) + " IN (";
  params.push_back(key);
  for (std::size_t i = 0; i < expected.states.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    params.emplace_back(expected.states[i]);
  }
  sql += ")";
  for (const auto& condition : expected.columns) {
    // With "=" a column expected to be NULL would never match, and the write would always lose.
    sql += " AND " + sql_name(condition.column) + " IS ?";
    params.push_back(condition.value);
  }

  const std::int64_t changed = transaction.connection().execute(sql, params);
  // The rows are already changed at this point, so the exception has to reach the caller's
  // transaction for them to be rolled back.
  if (changed > 1) {
    throw std::logic_error("Journal key " + key_column_ + " of " + table_ + " names several rows");
  }
  // SQLite counts matched rows, so rewriting a row with the values it already holds still returns
  // true.
  return changed == 1;
}

}  // namespace wendral::store
