// The transport to the maker's support-repairs service and the local journal of the player's
// decisions and repair results. Every exchange carries the account's re-checked headers and the
// installation ID, follows no redirect, and is bounded in size; the journal keeps each offer's
// last state until the service has heard of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/json_text.h"
#include "store/connection.h"

namespace wendral::support {

inline constexpr std::size_t MAX_SUPPORT_REPLY_BYTES = 2'000'000;

// "https://<service host>:9443/api/v2/wendral/support/repairs"
std::string repairs_base();

// One exchange: lists the offers (no `offer_id`) or posts {"decision", "result"} for one offer.
// Returns the reply's JSON object (numbers kept for the canonical form). Throws RepairError with
// a fixed message; errors of the account check and the transport pass through.
core::Json request(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                   std::string_view installation,
                   std::optional<std::string_view> offer_id = std::nullopt,
                   std::optional<std::string_view> decision = std::nullopt,
                   std::string_view result = "");

struct JournalEntry {
  std::string state;
  std::string result;
  bool operator==(const JournalEntry&) const = default;
};

struct UnreportedEntry {
  std::string id;
  std::string state;
  std::string result;
  bool operator==(const UnreportedEntry&) const = default;
};

// The repair journal: one row per account and offer in repairs/repair-history.sqlite3 of the
// profile folder. Every operation opens its own connection.
class RepairJournal {
 public:
  explicit RepairJournal(std::optional<std::filesystem::path> path = std::nullopt);

  store::Connection connect() const;
  std::optional<JournalEntry> state(std::string_view owner, std::string_view offer_id) const;
  // Inserts or overwrites the row; every save sets it back to unreported.
  void save(std::string_view owner, std::string_view offer_id, std::string_view state,
            std::string_view result = "") const;
  // Rows of `owner` in "completed", "failed" or "declined" not yet reported.
  std::vector<UnreportedEntry> unreported(std::string_view owner) const;
  void reported(std::string_view owner, std::string_view offer_id) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wendral::support
