// What the shop tests share: an account, a journal on a temporary file with a hand-driven clock,
// and the loopback HTTPS server standing in for the community API.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "api/zone_client.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "shop/purchase_history.h"
#include "store/connection.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace wendral::shop::testing {

inline api::PlayerIdentity account(std::string steam_id = "76561197960265729",
                                   std::string discord_id = "111") {
  api::PlayerIdentity identity;
  identity.discord_id = std::move(discord_id);
  identity.steam_id = std::move(steam_id);
  return identity;
}

inline api::CredentialReader token(std::optional<std::string> value) {
  return [value](const std::string&, const std::string&) { return value; };
}

// Reads a row from a connection of its own, as another program would.
inline std::optional<store::Row> journal_row(const std::filesystem::path& path,
                                             const std::string& key) {
  store::Connection db(path);
  return db.query_row("SELECT * FROM purchases WHERE key=?", {key});
}

class ShopServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto route = server_.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  void TearDown() override { api::test_route::clear_loopback_routes(); }

  test_support::HttpsServer server_;
};

}  // namespace wendral::shop::testing
