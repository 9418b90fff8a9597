// Client-side Premier eligibility from the token-bound Wendral account response.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "api/account_identity.h"

namespace wendral::shop {

// The community server's premium Discord roles, fixed at build time.
inline constexpr std::array<std::string_view, 3> PREMIER_ROLE_IDS{
    "918273645501928374", "918273645501928375", "1182736455019283746"};

// True when the account holds one of the premium roles, compared as whole text; false before
// sign-in.
bool can_use_premier(const std::optional<api::PlayerIdentity>& identity);

}  // namespace wendral::shop
