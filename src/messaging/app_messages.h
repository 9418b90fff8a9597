// Bank transfer notices: the bank service publishes each transfer a player's account received or
// sent on the account's own notice topic (which only the bank service may publish, see
// README.md); the phone keeps each as a received message of the bank conversation COFFRA.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "messaging/phone_history.h"

namespace wendral::messaging {

inline constexpr std::string_view APP_ROOT = "gvl/phone/v1/app-notifications";

// APP_ROOT/owner/id.
std::string notice_topic(std::string_view owner, std::string_view id);

// The notice a payload carries for the account `owner` (a Steam ID), or an error (ValueError with
// the failed check) for any fault. The caller drops refused notices.
AppNotice decode_app_notification(std::string_view topic, std::string_view payload,
                                  std::string_view owner);

}  // namespace wendral::messaging
