/*
 * Looks up each of the account's role ids in the fixed list and stops at the first match; an empty
 * role list yields false.
 */
#include "shop/premier_access.h"

#include <algorithm>

namespace wendral::shop {

bool can_use_premier(const std::optional<api::PlayerIdentity>& identity) {
  if (!identity) return false;
  return std::any_of(identity->role_ids.begin(), identity->role_ids.end(),
                     [](const std::string& role) {
                       return std::find(PREMIER_ROLE_IDS.begin(), PREMIER_ROLE_IDS.end(), role) !=
                              PREMIER_ROLE_IDS.end();
                     });
}

}  // namespace wendral::shop
