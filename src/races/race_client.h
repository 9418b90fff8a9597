// Player-scoped race API. No direct bank commands or Admin routes.
//
// The one way the program talks to the race service (`request`), the reference and time
// converters, and the record rules every course and new race must pass before anything is sent.
// Stateless; `request` blocks on the network and runs on the races worker, never on the Tk thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/account_identity.h"
#include "api/wendral_api.h"
#include "bank/bank_client.h"
#include "core/json_text.h"

namespace wendral::races {

// The race client's error. The message is written for the user and shown unchanged.
class RaceError : public api::WendralError {
 public:
  explicit RaceError(const std::string& message, std::optional<int> status = std::nullopt,
                     std::optional<double> retry_after = std::nullopt,
                     std::optional<core::Json> code = std::nullopt)
      : api::WendralError(message, status, retry_after), code_(std::move(code)) {}

  // The "error" member of the server's error reply, when it had one.
  const std::optional<core::Json>& code() const { return code_; }

 private:
  std::optional<core::Json> code_;
};

// A race or attempt reference: exactly 32 characters of 0-9 and a-f.
bool is_reference(std::string_view text);
// One of the six request paths below "/races" (the empty path included).
bool is_request_path(std::string_view path);
// A saved request key: 16 to 128 of A-Z, a-z, 0-9, "_" and "-".
bool is_request_key(std::string_view key);

struct RaceCall {
  // The JSON body to POST; none for a read.
  std::optional<core::Json> body;
  // The saved request key; required with a body.
  std::optional<std::string> key;
  // The race list's status filter; sent only with the list.
  std::string status = "open";
};

// Sends one race call and returns the envelope {"http": 200 or 202, "data": <reply object>}.
// Throws RaceError; the errors of the account check (bank::account_headers) and of
// api::server_name pass unchanged.
core::Json request(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                   std::string_view path, const RaceCall& call = {});

// The value itself when it is a reference; else RaceError "The race service returned an
// invalid reference." without a status.
std::string race_id(const core::Json& value);
// The reference of a race ("race") or attempt ("attempt") record: `<kind>_id`, else "id".
std::string row_id(const core::Json& row, std::string_view kind = "race");
// Unix seconds of a server time stamp, which must end in "Z".
double timestamp(const core::Json& value);
// "2024-05-01T12:00:00.500Z": microseconds rounded, milliseconds truncated.
std::string utc_time(double seconds);

// ---- Records and course rules ----

// The validated course of `row`["checkpoints"]: 2 to 200 gates of {"x", "y", "radius"}.
core::Json course_points(const core::Json& row);

struct BestTimes {
  std::optional<std::int64_t> global;
  std::optional<std::int64_t> own;
  bool operator==(const BestTimes&) const = default;
};
// The race's best time over all players and the player's own best, in milliseconds.
BestTimes best_times(const core::Json& row);

// The builder's form texts by field name: "type", "initial_pot", "buy_in", "attempt_limit",
// "laps", "hours", "name", "info". A missing field throws std::out_of_range.
using FormValues = std::map<std::string, std::string, std::less<>>;
// The body that creates a race, checked field by field; `now` in Unix seconds.
core::Json creation_body(const FormValues& values, const core::Json& points, std::string_view server,
                         double now);

}  // namespace wendral::races
