// The bank's transfer notices as its service publishes them, for the messaging load test and its
// benchmark (header only).
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "core/json_text.h"
#include "core/uuid.h"
#include "messaging/app_messages.h"

namespace wendral::messaging::load {

// A fresh notice id: a version 4 UUID's 32 hexadecimal digits.
inline std::string notice_id() {
  std::string id = core::uuid4();
  id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
  return id;
}

// A transfer notice `id` for `steam`: its topic and payload.
inline std::pair<std::string, std::string> bank_notice(const std::string& steam,
                                                       const std::string& id) {
  const core::Json notice{{"version", 1},
                          {"app", "coffra"},
                          {"id", id},
                          {"recipient_steam_id", steam},
                          {"type", "bank.transfer_received"},
                          {"amount", 1500},
                          {"from_account", "12345"},
                          {"to_account", "67890"},
                          {"created_at", "2026-01-01T00:00:00Z"},
                          {"transfer_id", "T-" + id}};
  return {notice_topic(steam, id), notice.dump()};
}

}  // namespace wendral::messaging::load
