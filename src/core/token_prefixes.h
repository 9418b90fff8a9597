// The fixed texts with which account tokens begin. Sign-in accepts the first two; the diagnostics
// treat any text holding any of the four, in any letter case, as a credential. They are build
// configuration shared by the sign-in and the diagnostics: four capital letters (five for the
// longer variant) and an underscore.
#pragma once

#include <array>
#include <string_view>

namespace wendral::core::token_prefixes {

inline constexpr std::string_view STAFF_TOKEN_PREFIX = "TLVR_";   // the maker's staff tokens
inline constexpr std::string_view PLAYER_TOKEN_PREFIX = "GRNV_";  // the community's player tokens
inline constexpr std::string_view PLAYER_TOKEN_LONG_PREFIX =
    "GRNVL_";  // the longer player-token variant
inline constexpr std::string_view BOT_API_TOKEN_PREFIX = "BRMZ_";  // the outside bot service's API

inline constexpr std::array<std::string_view, 4> ALL = {
    STAFF_TOKEN_PREFIX, PLAYER_TOKEN_PREFIX, PLAYER_TOKEN_LONG_PREFIX, BOT_API_TOKEN_PREFIX};

}  // namespace wendral::core::token_prefixes
