// The rules the money journals of the banking store share (personal transfers, squad requests,
// ride payments, feature operations): the stored form of a body, the unresolved states, lapsed
// leases, the back-off and the outcome fence (see store/journal_table.h). Each journal keeps its
// own columns, gates and texts; `table` and column names are the journals' own constants, never
// data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "store/connection.h"
#include "store/journal_table.h"
#include "store/statement.h"
#include "store/transaction.h"

namespace wendral::bank {

namespace journal_rules {

// How long a run's lease keeps its row "submitting"; a read after that counts it unknown.
inline constexpr double LEASE_SECONDS = 90.0;
// Sends of one saved request (per phase) before only a check after staff review may send it.
inline constexpr std::int64_t ATTEMPT_LIMIT = 6;

// ACTIVE as an SQL list, for a query's `state IN ...`.
inline constexpr std::string_view ACTIVE_SQL =
    "('prepared', 'submitting', 'unknown', 'pending', 'review_required')";

bool is_active(std::string_view state);
std::vector<std::string> active_states();
// A state a saved row may hold: unresolved, "completed" or "rejected".
bool valid_state(std::string_view state);
// A reply's state that may be stored as it came: "completed", "rejected", "unknown", "pending" or
// "review_required". A reply never leaves a row unsent or leased ("prepared", "submitting").
bool valid_outcome(std::string_view state);
// The stored form of a request body: sorted keys, ", " and ": ".
std::string stored_body(const core::Json& body);
// A Steam ID as the journals save it: 17 ASCII digits.
bool steam_id_text(std::string_view text);
// A back-off: 2 to the power of an attempt count (at most `max_exponent`) seconds, at most
// `max_seconds`.
struct Backoff {
  std::int64_t max_exponent;
  double max_seconds;
  // The seconds before the next try after `exponent`.
  double after(std::int64_t exponent) const;
};
// The bank's own requests: personal transfers and squad requests.
inline constexpr Backoff BANK_BACKOFF{5, 30.0};

// The row whose key is `key`, none without one.
std::optional<store::Row> row_at(store::Connection& db, const store::JournalTable& journal,
                                 std::int64_t key);
// The row `key` when `identity` (both IDs) saved it, none otherwise.
std::optional<store::Row> owned_row(store::Connection& db, const store::JournalTable& journal,
                                    std::int64_t key, const api::PlayerIdentity& identity);
// The Discord account's `limit` newest rows in a final state, newest first.
std::vector<store::Row> final_rows(store::Connection& db, const store::JournalTable& journal,
                                   std::string_view discord_id, std::int64_t limit);
// Whether the Discord account has a row in an unresolved state; the table must exist.
bool has_active(store::Connection& db, const store::JournalTable& journal,
                std::string_view discord_id);

// The account's rows still "submitting" whose `lease_column` ran out by `moment` become "unknown"
// with `message` as their last error; committed.
void lapse_leases(store::Connection& db, const store::JournalTable& journal,
                  std::string_view lease_column, std::string_view message,
                  const std::string& discord_id, double moment);
// Cancels a saved request of `identity` that was never sent (still "prepared", with `never_sent`
// as saved) as "rejected" with `message`; changes nothing otherwise. Committed.
void cancel_unsent(store::Connection& db, const store::JournalTable& journal, std::int64_t key,
                   const api::PlayerIdentity& identity, std::vector<store::ColumnValue> never_sent,
                   std::string_view message, const core::Clock& clock);
// Takes a run's lease inside the claim's transaction: the row moves from `state` to "submitting"
// with `counter` one up and `lease_column` at `moment` + LEASE_SECONDS (and `also`), only while
// it still holds `state`, `count` and `lease` as read; false when another writer came first.
[[nodiscard]] bool take_lease(store::Transaction& transaction, const store::JournalTable& journal,
                              const store::Value& key, const std::string& state,
                              const std::string& counter, std::int64_t count,
                              const std::string& lease_column, double lease, double moment,
                              std::vector<store::ColumnValue> also = {});
// Stores a send's outcome: `changes` apply only while the row still holds `expected` (the run's
// lease and an open state), and only a write that won is committed. A reply that outlived its
// lease neither reopens a final row nor overwrites a newer attempt.
void record_outcome(store::Connection& db, const store::JournalTable& journal,
                    const store::Value& key, const store::Expected& expected,
                    const std::vector<store::ColumnValue>& changes,
                    store::TransactionKind kind = store::TransactionKind::immediate);

}  // namespace journal_rules
}  // namespace wendral::bank
