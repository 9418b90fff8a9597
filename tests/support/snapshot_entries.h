// Player entries of a community-server snapshot, as tests feed them to the live session.
#pragma once

#include <optional>
#include <string>

#include "core/json_text.h"

namespace wendral::test_support {

// One player: online, in squad 12 with rank 1, carrying a phone that is on at 70 %.
inline core::Json player_entry(const std::string& user_id, double x, double y,
                               const std::optional<std::string>& profile_name = std::nullopt) {
  core::Json entry{{"userId", user_id}};
  if (profile_name) entry["profileName"] = *profile_name;
  entry["location"] = {{"x", x}, {"y", y}};
  entry["isLoggedIn"] = true;
  entry["squadLookupComplete"] = true;
  entry["squad"] = {{"squadId", 12}, {"rank", 1}};
  entry["inventoryItems"] = core::Json::array(
      {{{"phone", {{"batteryInstalled", true}, {"batteryPercent", 70}, {"usageRate", 1}}}}});
  return entry;
}

}  // namespace wendral::test_support
