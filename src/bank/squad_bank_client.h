// The squad bank's side of the community API: the squad balance and permissions, the recent squad
// history, the three squad operations' bodies and the send of one saved operation with the strict
// judging of its reply. Membership and permissions belong to the server; this only refuses replies
// that do not match what it asked. Stateless; the network calls block, so they run on workers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bank/bank_client.h"

namespace wendral::bank {

inline constexpr std::array<std::string_view, 3> OPERATIONS = {"addcoins", "removecoins",
                                                               "setrank"};

struct SquadBalance {
  std::int64_t squad_id = 0;
  std::int64_t balance = 0;
  int rank_allowed_modify = 1;
  bool can_modify = false;
  std::string pending_transaction_id;

  bool operator==(const SquadBalance&) const = default;
};

// The outcome of one squad operation: "completed", "pending", "review_required", "rejected" or
// "unknown". Every state but "unknown" came from a receipt that matched the request.
struct SquadReply {
  std::optional<int> http;
  std::string state;
  std::string transaction_id;
  std::string server_state;
  std::string message;
  double retry_after = 0.0;

  bool operator==(const SquadReply&) const = default;
};

// The squad root of every squad call: the API base followed by "/squad".
std::string squad_root();

// A squad ID: a JSON integer above 0; else BankError "Squad membership could not be verified.".
std::int64_t squad_id(const core::Json& value);
// A checked copy of an operation body; BankError (no status) naming the first broken rule.
core::Json request_body(std::string_view operation, const core::Json& body);
// The checkbalance reply as a record; BankError for a bad one.
SquadBalance parse_balance(const core::Json& payload);
// Balance and permissions only (the account check, then checkbalance).
SquadBalance fetch_squad_balance(const BankAccess& access, const api::PlayerIdentity& identity);
// Balance, permissions and up to 100 history rows of twelve keys each, read together.
std::pair<SquadBalance, std::vector<core::Json>> fetch_squad(const BankAccess& access,
                                                             const api::PlayerIdentity& identity);
// The verdict on one operation reply (`payload` none for a body that is not JSON). Never throws.
SquadReply parse_reply(const std::optional<core::Json>& payload, std::optional<int> http,
                       std::string_view operation, const core::Json& body,
                       std::int64_t expected_squad);
// Sends a saved operation once with its saved key. Raises only before the POST; afterwards it
// always returns a reply.
SquadReply send_squad(const BankAccess& access, const api::PlayerIdentity& identity,
                      std::string_view operation, const core::Json& body, std::string_view key,
                      const core::Json& expected_squad);

}  // namespace wendral::bank
