// How a test sends one of the build's fixed hosts to a loopback test server. The HTTP layer's
// test seam feeds these to curl (CURLOPT_CONNECT_TO and CURLOPT_CAINFO): the client still asks
// for the fixed host by name and checks the server's certificate against it, only the TCP
// connection goes to 127.0.0.1. Product code never sees a route.
#pragma once

#include <string>
#include <vector>

namespace wendral::test_support {

struct HttpTestRoute {
  std::string host;     // the fixed host the client asks for
  int port = 0;         // the loopback port that answers for it
  std::string ca_file;  // the CA file that replaces the system's trust anchors
  bool operator==(const HttpTestRoute&) const = default;
};

// "HOST:443:127.0.0.1:PORT", an entry for curl's CURLOPT_CONNECT_TO list.
std::string curl_connect_to(const HttpTestRoute& route);

// One route for each fixed host of the build (API, service, download, broker) to `port`.
std::vector<HttpTestRoute> fixed_host_routes(int port, const std::string& ca_file);

}  // namespace wendral::test_support
