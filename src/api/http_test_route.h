// Test-only seam of the HTTP layer: sends requests for a fixed service host to a loopback server
// and trusts only the test CA. Product code never calls these; no setting, environment variable
// or file reaches them.
#pragma once

#include <string>

namespace wendral::api::test_route {

// Requests for `host` on any port connect to 127.0.0.1:`port`, and server certificates are
// checked against `ca_file` instead of the system bundle.
void route_to_loopback(const std::string& host, int port, const std::string& ca_file);
void clear_loopback_routes();

}  // namespace wendral::api::test_route
