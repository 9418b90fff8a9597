/*
 * Runs manual_proxy_for over a table of server lists, bypass lists, schemes and hosts, comparing
 * the proxy address it returns. An empty result means a direct connection, either because the host
 * is bypassed or because no entry serves the scheme.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace wendral::platform {
namespace {

// The Windows form of a manual proxy set-up, read on any system.
TEST(ManualProxy, ServerListAndBypassList) {
  struct Case {
    std::string servers;
    std::string bypass;
    std::string scheme;
    std::string host;
    std::string proxy;
  };
  const Case cases[] = {
      {"proxy.corp:8080", "", "https", "api.example", "http://proxy.corp:8080"},
      {"http=h1:80;https=h2:3128", "", "https", "api.example", "http://h2:3128"},
      {"http=h1:80;https=h2:3128", "", "http", "api.example", "http://h1:80"},
      {"HTTPS = https://h2:443 ", "", "https", "api.example", "https://h2:443"},
      {"http=h1:80", "", "https", "api.example", ""},  // no entry for https: direct
      {"http=h1:80;socks=s:1080", "", "https", "api.example", "socks4://s:1080"},
      {"https=h2:3128;socks=s:1080", "", "https", "api.example", "http://h2:3128"},
      {"", "", "https", "api.example", ""},
      {"p:1", "*.corp.example; 10.*", "https", "API.Corp.Example", ""},
      {"p:1", "*.corp.example; 10.*", "https", "10.1.2.3", ""},
      {"p:1", "*.corp.example", "https", "corp.example.evil", "http://p:1"},  // the whole host
      {"p:1", "srv?.lan", "https", "srv1.lan", ""},
      {"p:1", "srv?.lan", "https", "srv12.lan", "http://p:1"},
      {"p:1", "<local>", "https", "intranet", ""},
      {"p:1", "<local>", "https", "intranet.example", "http://p:1"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as all rows share one check.
    SCOPED_TRACE(c.servers + " | " + c.bypass + " | " + c.scheme + "://" + c.host);
    EXPECT_EQ(manual_proxy_for({c.servers, c.bypass}, c.scheme, c.host), c.proxy);
  }
}

}  // namespace
}  // namespace wendral::platform
