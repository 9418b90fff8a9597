// Whether this computer alerts the signed-in player to new SOS requests: a local choice per
// account, kept apart from the server's request and payment state. Also the helper registration,
// the repeatable request the server's helper eligibility looks for.
#pragma once

#include <filesystem>
#include <optional>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::features {

// The error of the alert setting; its message is written for the player.
class PreferenceError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
};

class SosPreferences {
 public:
  // Without `path`, "sos_preferences.json" in the account's folder beside its message history.
  explicit SosPreferences(std::optional<std::filesystem::path> path = std::nullopt);

  // The saved choice; false when none is saved or the file belongs to another account.
  bool load(const std::optional<api::PlayerIdentity>& identity) const;
  // Saves the choice (a JSON boolean) in one rename step; a failure leaves the earlier file and no
  // temporary file.
  void save(const std::optional<api::PlayerIdentity>& identity, const core::Json& enabled) const;

  // The file for `identity`. PreferenceError without one; history_path's errors pass.
  std::filesystem::path file(const std::optional<api::PlayerIdentity>& identity) const;

 private:
  std::optional<std::filesystem::path> path_;
};

// The helper registration: PUT sos/preferences with receive_alerts true under a fresh key.
// Returns only when the server confirmed it; throws api::WendralError otherwise.
void enable_helper(const bank::BankAccess& access, const api::PlayerIdentity& identity);

}  // namespace wendral::features
