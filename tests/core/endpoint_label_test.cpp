/*
 * Checks how a URL is reduced to a label that is fit for the log. Requests to the known hosts keep
 * the fixed words of the API path, other segments become "{id}", and the rest collapses to
 * "other_service", "external" or "unknown".
 */
#include "core/endpoint_label.h"

#include <gtest/gtest.h>

#include "core/build_hosts.h"

namespace wendral::core::diagnostics {
namespace {

std::string on(std::string_view host, std::string_view rest) {
  return "https://" + std::string(host) + std::string(rest);
}

TEST(EndpointLabel, KeepsOnlyTheApisStaticWords) {
  const std::string api(build_hosts::API_HOST);
  const std::string service(build_hosts::SERVICE_HOST);
  const std::string radio(build_hosts::RADIO_HOST);
  // Hosts must match exactly, so a subdomain is external, while port, user part, query and
  // fragment are ignored. Path words are compared as written: "/API" is not the API, and
  // "get%62ank" is not decoded to "getbank". The unclosed bracket makes a URL that cannot be
  // parsed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {on(api, "/api/v2/wendral/players/server1/stream?since=5"),
       "api/v2/wendral/players/server1/stream"},
      {on(service, ":9443/api/v2/wendral/casino/tables/blackjack-3/join"),
       "api/v2/wendral/casino/tables/{id}/join"},
      {on(service, ":9443/api/v2/wendral/support/repairs"), "api/v2/wendral/{id}/{id}"},
      {on(service, "/api/v2/wendral/mqtt/credentials"), "api/v2/wendral/mqtt/credentials"},
      {on(service, "/static/downloads/phone/setup.exe"), "other_service"},
      {on(radio, "/api/stations"), "other_service"},
      {on("elsewhere.example", "/api/v2/wendral/getbank"), "external"},
      {on("sub." + api, "/api/v2/wendral/getbank"), "external"},
      {"/api/v2/wendral/getbank", "external"},
      {on(api, "/API/v2/wendral/getbank"), "other_service"},
      {on(api, "/api/v2/wendral//getbank/"), "api/v2/wendral/getbank"},
      {on(api, "/api/v2/wendral/get%62ank"), "api/v2/wendral/{id}"},
      {"https://user:pw@" + api + ":443/api/v2/wendral/getbank#frag", "api/v2/wendral/getbank"},
      {"https://[::1/api/v2/wendral", "unknown"},
      {on(api, "/api/v2"), "other_service"},
  };
  for (const auto& [url, label] : cases) EXPECT_EQ(endpoint_label(url), label) << url;

  std::string many = on(api, "/api/v2/wendral");
  for (int i = 0; i < 40; ++i) many += "/x" + std::to_string(i);
  std::string label = endpoint_label(many);
  // The full label would have 14 + 40 * 5 = 214 characters; it is cut at 100, even inside a
  // segment.
  EXPECT_EQ(label.size(), 100u);
  EXPECT_TRUE(label.starts_with("api/v2/wendral/{id}/{id}"));
}

}  // namespace
}  // namespace wendral::core::diagnostics
