// What the bank tests share: an account, its replies on the loopback HTTPS server, and the
// access (settings and credential store) that the bank client reads.
#pragma once

#include <string>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "bank/bank_client.h"
#include "core/build_hosts.h"
#include "platform/credential_store.h"
#include "support/https_server.h"

namespace wendral::bank::testing {

inline const std::string TOKEN = "GRNV_bank_token";
inline const std::string STEAM_ID = "76561198000000001";
inline const std::string OTHER_STEAM_ID = "76561198000000002";
inline const std::string ACCOUNT_PATH = "/api/v2/wendral/get_data";
inline const std::string BANK_PATH = "/api/v2/wendral/getbank";
inline const std::string TRANSFER_PATH = "/api/v2/wendral/transfer";

inline api::PlayerIdentity identity(std::string discord_id = "123",
                                    std::string steam_id = STEAM_ID) {
  api::PlayerIdentity player;
  player.discord_id = std::move(discord_id);
  player.steam_id = std::move(steam_id);
  return player;
}

inline std::string account_reply(const std::string& steam_id = STEAM_ID,
                                 const std::string& discord_id = "123") {
  return R"({"isActive": true, "discord_id": ")" + discord_id +
         R"(", "Player": {"IsLinked": true, "SteamID": )" + steam_id + "}}";
}

// A loopback bank with a stored token and an account reply for STEAM_ID.
class BankServer {
 public:
  BankServer() {
    const auto route = server.route(core::build_hosts::API_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    store.write({"Pandrix", "token", TOKEN, ""});
    server.reply("GET", ACCOUNT_PATH, test_support::HttpReply::json(account_reply()));
  }
  ~BankServer() { api::test_route::clear_loopback_routes(); }
  BankServer(const BankServer&) = delete;
  BankServer& operator=(const BankServer&) = delete;

  BankAccess access() {
    return BankAccess{core::Json::object(), api::credential_store_reader(store)};
  }

  test_support::HttpsServer server;
  platform::FakeCredentialStore store;
};

}  // namespace wendral::bank::testing
