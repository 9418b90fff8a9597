// The race actions journal: every race request that changes something on the server (a new race,
// buying, starting, finishing or abandoning an attempt) is written here with a fresh key before it
// is sent, and is only ever sent again as that saved row. One SQLite file per account beside its
// message history; a connection per call, so the Tk thread and the races worker may both call.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/account_identity.h"
#include "api/wendral_api.h"
#include "core/json_text.h"
#include "store/connection.h"

namespace wendral::races {

// One row of `race_actions`.
struct RaceAction {
  std::string key;
  std::string account;
  std::string path;
  std::string body;  // canonical JSON text: keys sorted, spaced, ASCII
  std::string state;  // "pending", "done" or "rejected"
  std::optional<std::string> response;  // JSON text of the latest reply envelope
  std::string message;  // the error text of the latest send, "" after a reply
  double created = 0.0;

  bool operator==(const RaceAction&) const = default;
};

// The newest saved finish of an attempt, with its time and whether the server confirmed it.
struct SavedFinish {
  RaceAction action;
  std::int64_t elapsed_ms = 0;
  bool acknowledged = false;
};

inline constexpr std::string_view PENDING_STATE = "pending";
inline constexpr std::string_view DONE_STATE = "done";
inline constexpr std::string_view REJECTED_STATE = "rejected";

class RaceHistory {
 public:
  // With a path, that one file serves every account; without, each account has its own
  // races.sqlite3 beside its message history. `options` is the store's test seam.
  explicit RaceHistory(std::optional<std::filesystem::path> path = std::nullopt,
                       store::OpenOptions options = {});

  // An open connection to the account's file, schema in place.
  store::Connection db(const api::PlayerIdentity& identity) const;

  // The account's pending rows, newest first, after the repair of refused starts.
  std::vector<RaceAction> pending_actions(const api::PlayerIdentity& identity) const;
  std::optional<RaceAction> pending(const api::PlayerIdentity& identity) const;

  // The row to send for `path` and `body`: a new pending row, or the pending row of the same
  // route with the same body. Throws RaceError for another body on a route with a pending row and
  // for a second pending payment; core::ValueError for a body that is not strict JSON.
  RaceAction prepare(const api::PlayerIdentity& identity, std::string_view path,
                     const core::Json& body) const;

  // Records the outcome of one send of `row` (its reply, or the error raised instead) and returns
  // the row's state. Only a pending row changes: a late outcome never rewrites a final row.
  std::string result(const api::PlayerIdentity& identity, const RaceAction& row,
                     const std::optional<core::Json>& response,
                     const api::WendralError* error = nullptr) const;

  // The newest saved finish of each attempt of `race` (a race reference), by attempt ID.
  std::map<std::string, SavedFinish> finishes(const api::PlayerIdentity& identity,
                                              std::string_view race) const;

  // Sets a saved finish back to pending, body and key unchanged.
  RaceAction recheck_finish(const api::PlayerIdentity& identity, std::string_view key) const;

  // The file of an account.
  std::filesystem::path file(const api::PlayerIdentity& identity) const;
  // What the races page shows once the account's file proves damaged (no database, malformed
  // pages): the file named, since no retry or restart mends it. None while the file is sound,
  // missing or only locked. Reads only.
  std::optional<std::string> damaged_text(const api::PlayerIdentity& identity) const;

 private:
  std::optional<std::filesystem::path> path_;
  store::OpenOptions options_;
};

// Whether `path` is a payment route: a new race, buying an attempt or starting one.
bool is_payment_path(std::string_view path);

}  // namespace wendral::races
