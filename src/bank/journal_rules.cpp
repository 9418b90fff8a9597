/*
 * Turns a journal's own table and column names into the shared lookups and guarded state changes,
 * next to small checks on states, bodies and IDs. A send passes through here twice: take_lease
 * marks the row inside the caller's transaction, and record_outcome later stores the reply in a
 * transaction of its own. Between them, lapse_leases may turn a row whose lease ran out into
 * "unknown". No state is held here; competing writers are told apart by the expected values passed
 * to the journal's update.
 */
#include "bank/journal_rules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "bank/journal_states.h"
#include "core/json_text.h"

namespace wendral::bank {

namespace journal_rules {

using store::sql_name;

bool is_active(std::string_view state) {
  return std::find(ACTIVE.begin(), ACTIVE.end(), state) != ACTIVE.end();
}

std::vector<std::string> active_states() { return {ACTIVE.begin(), ACTIVE.end()}; }

bool valid_state(std::string_view state) {
  // Seven words pass in all, the two final ones here and the five of ACTIVE, compared exactly and
  // case-sensitively.
  return state == "completed" || state == "rejected" || is_active(state);
}

bool valid_outcome(std::string_view state) {
  return valid_state(state) && state != "prepared" && state != "submitting";
}

std::string stored_body(const core::Json& body) {
  // Sorting gives equal bodies equal text whatever order their members were added in: b=1, a=2 is
  // stored as {"a": 2, "b": 1}.
  return core::to_json_text(body, core::JsonStyle{.sort_keys = true});
}

bool steam_id_text(std::string_view text) {
  // The length test also rejects empty text, for which all_of alone would be true.
  return text.size() == 17 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double Backoff::after(std::int64_t exponent) const {
  // With BANK_BACKOFF, 3 gives 8 seconds and 4 gives 16, while 5 gives 32, cut to 30. Larger
  // counts are held at 5 first, which keeps the power small.
  return std::min(max_seconds,
                  std::pow(2.0, static_cast<double>(std::min(max_exponent, exponent))));
}

std::optional<store::Row> row_at(store::Connection& db, const store::JournalTable& journal,
                                 std::int64_t key) {
  return db.query_row("SELECT * FROM " + sql_name(journal.table()) + " WHERE " +
                          sql_name(journal.key_column()) + " = ?",
                      {key});
}

std::optional<store::Row> owned_row(store::Connection& db, const store::JournalTable& journal,
                                    std::int64_t key, const api::PlayerIdentity& identity) {
  // The owner is part of the condition, so a caller cannot tell another player's row from a
  // missing one.
  return db.query_row("SELECT * FROM " + sql_name(journal.table()) + " WHERE " +
                          sql_name(journal.key_column()) +
                          " = ? AND account_discord_id = ? AND account_steam_id = ?",
                      {key, identity.discord_id, identity.steam_id});
}

std::vector<store::Row> final_rows(store::Connection& db, const store::JournalTable& journal,
                                   std::string_view discord_id, std::int64_t limit) {
  std::string sql = "SELECT * FROM " + sql_name(journal.table()) +
                    " WHERE account_discord_id = ? AND " + sql_name(journal.state_column()) +
                    " IN (";
  std::vector<store::Value> params = {discord_id};
  for (const std::string& state : journal.final_states()) {
    // The account ID is already in params, so size 1 marks the first state, which takes no comma.
    // Two final states give "(?,?)", and the values must stay in placeholder order: account,
    // states, limit.
    sql += params.size() == 1 ? "?" : ",?";
    params.emplace_back(state);
  }
  sql += ") ORDER BY " + sql_name(journal.key_column()) + " DESC LIMIT ?";
  params.emplace_back(limit);
  return db.query(sql, params);
}

bool has_active(store::Connection& db, const store::JournalTable& journal,
                std::string_view discord_id) {
  // ACTIVE_SQL must list the same words as ACTIVE, or this query and is_active would disagree
  // about which rows block an account.
  return db
      .query_row("SELECT 1 FROM " + sql_name(journal.table()) +
                     " WHERE account_discord_id = ? AND " + sql_name(journal.state_column()) +
                     " IN " + std::string(ACTIVE_SQL) + " LIMIT 1",
                 {discord_id})
      .has_value();
}

void lapse_leases(store::Connection& db, const store::JournalTable& journal,
                  std::string_view lease_column, std::string_view message,
                  const std::string& discord_id, double moment) {
  const std::string state = sql_name(journal.state_column());
  // The new state is "unknown" and not "rejected" because the request may have gone out; it still
  // counts as active.
  const std::string sql = "UPDATE " + sql_name(journal.table()) + " SET " + state +
                          " = 'unknown', last_error = ?, updated_at = ? "
                          "WHERE account_discord_id = ? AND " +
                          state + " = 'submitting' AND " + sql_name(lease_column) + " <= ?";
  store::Transaction expiry(db);
  // The moment is bound twice, as the update time and as the lease bound. A lease taken at 1000
  // runs to 1090 and lapses at exactly 1090.
  db.execute(sql, {std::string(message), moment, discord_id, moment});
  expiry.commit();
}

void cancel_unsent(store::Connection& db, const store::JournalTable& journal, std::int64_t key,
                   const api::PlayerIdentity& identity, std::vector<store::ColumnValue> never_sent,
                   std::string_view message, const core::Clock& clock) {
  store::Transaction transaction(db);
  // The identity joins the expected values, so a key that belongs to another player changes
  // nothing.
  never_sent.insert(never_sent.begin(), {{"account_discord_id", identity.discord_id},
                                         {"account_steam_id", identity.steam_id}});
  // A request that was sent, or is gone, keeps what it holds: the write simply does not apply.
  static_cast<void>(journal.update(transaction, key,
                                   store::Expected{{"prepared"}, std::move(never_sent)},
                                   {{journal.state_column(), "rejected"},
                                    {"last_error", std::string(message)},
                                    {"updated_at", clock.wall_seconds()}}));
  transaction.commit();
}

bool take_lease(store::Transaction& transaction, const store::JournalTable& journal,
                const store::Value& key, const std::string& state, const std::string& counter,
                std::int64_t count, const std::string& lease_column, double lease, double moment,
                std::vector<store::ColumnValue> also) {
  std::vector<store::ColumnValue> changes = {{journal.state_column(), "submitting"},
                                             {counter, count + 1},
                                             {lease_column, moment + LEASE_SECONDS},
                                             {"updated_at", moment}};
  changes.insert(changes.end(), std::make_move_iterator(also.begin()),
                 std::make_move_iterator(also.end()));
  // Of two runs that both read count 2, the first writes 3 and a new lease; the second's expected
  // values no longer match and it gets false. Committing is left to the caller.
  return journal.update(transaction, key,
                        store::Expected{{state}, {{counter, count}, {lease_column, lease}}},
                        changes);
}

void record_outcome(store::Connection& db, const store::JournalTable& journal,
                    const store::Value& key, const store::Expected& expected,
                    const std::vector<store::ColumnValue>& changes, store::TransactionKind kind) {
  store::Transaction transaction(db, kind);
  // The caller is not told whether the write won; it must read the row again to know.
  if (journal.update(transaction, key, expected, changes)) transaction.commit();
}

}  // namespace journal_rules
}  // namespace wendral::bank
