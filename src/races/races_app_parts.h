// What the races app's source files share among themselves; not for other areas.
#pragma once

#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::races::parts {

inline constexpr std::string_view OVERLAY_TAG = "race_overlay";
inline constexpr std::string_view SCREEN_TAG = "phone_races";

// A record's member as text ("" when absent or null); other values in their JSON text.
std::string text_member(const core::Json& record, std::string_view name);
// Like text_member, with `fallback` for an absent or null member.
std::string shown_member(const core::Json& record, std::string_view name,
                         std::string_view fallback);

}  // namespace wendral::races::parts
