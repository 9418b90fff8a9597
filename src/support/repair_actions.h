// The casino spin repair: completes one pending saved spin from a verified support offer after
// exact checks against the saved request and a full backup of the account's casino journal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "api/account_identity.h"
#include "casino/casino_client.h"
#include "core/json_text.h"

namespace wendral::support {

inline constexpr std::string_view SPIN_ALREADY_REPAIRED = "This spin is already repaired.";
inline constexpr std::string_view SPIN_REPAIRED =
    "Completed spin repaired. A backup of your casino history was saved.";

// `offer` is what verify returned for a casino_receipt offer of this account. Returns one of the
// two texts above; throws RepairError for a mismatch, store and file errors unchanged.
std::string repair_spin(const api::PlayerIdentity& identity, const core::Json& offer,
                        const casino::Actions* actions = nullptr,
                        const std::optional<std::filesystem::path>& backup_root = std::nullopt);

}  // namespace wendral::support
