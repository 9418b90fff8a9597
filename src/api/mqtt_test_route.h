// Test-only seam of the MQTT client: connections to a fixed broker host go to a loopback broker
// and trust only the test CA. Product code never calls these; no setting, environment variable or
// file reaches them.
#pragma once

#include <optional>
#include <string>

#include "api/loopback_routes.h"

namespace wendral::api::mqtt_test_route {

// Connections for `host` go to 127.0.0.1:`port`, and the broker's certificate is checked against
// `ca_file` instead of the CA bundle.
void route_to_loopback(const std::string& host, int port, const std::string& ca_file);
void clear_loopback_routes();

// The route the MQTT clients look up for `host` when they connect; none outside the tests.
std::optional<LoopbackRoute> loopback_route(const std::string& host);

}  // namespace wendral::api::mqtt_test_route
