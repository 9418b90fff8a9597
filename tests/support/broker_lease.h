// The credential service's answer to a client asking for its broker login: a lease of that login
// for `lifetime` seconds from now, renewed after `refresh_after`, with the service's Date header.
// For the programs that link the API library (header only).
#pragma once

#include <string>

#include "api/mqtt_security.h"
#include "core/clock.h"
#include "core/iso_time.h"
#include "core/json_text.h"
#include "support/https_server.h"

namespace wendral::test_support {

inline HttpReply broker_lease(const std::string& username, const std::string& password,
                              int refresh_after = 60, int lifetime = 120) {
  const double now = core::system_clock().wall_seconds();
  auto reply = HttpReply::json(core::to_json_text(core::Json{{"host", api::BROKER_HOST},
                                                             {"port", api::BROKER_PORT},
                                                             {"tls", true},
                                                             {"expires_at", now + lifetime},
                                                             {"refresh_after", refresh_after},
                                                             {"mqtt_username", username},
                                                             {"mqtt", password}}));
  reply.headers.push_back({"Date", core::format_http_date(now)});
  return reply;
}

}  // namespace wendral::test_support
