/*
 * Turns fixed host names into loopback routes and formats a route for curl.
 */
#include "support/http_test_route.h"

#include "core/build_hosts.h"

namespace wendral::test_support {

std::string curl_connect_to(const HttpTestRoute& route) {
  return route.host + ":443:127.0.0.1:" + std::to_string(route.port);
}

std::vector<HttpTestRoute> fixed_host_routes(int port, const std::string& ca_file) {
  using namespace core::build_hosts;
  std::vector<HttpTestRoute> routes;
  for (std::string_view host : {API_HOST, SERVICE_HOST, DOWNLOAD_HOST, BROKER_HOST}) {
    // The loop variable is only a view; the route gets a string of its own.
    routes.push_back({std::string(host), port, ca_file});
  }
  return routes;
}

}  // namespace wendral::test_support
