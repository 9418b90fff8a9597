// What the casino tests share: an account, a loopback casino and community API with a stored
// token, and the access the casino client reads.
#pragma once

#include <string>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "bank/bank_client.h"
#include "core/build_hosts.h"
#include "platform/credential_store.h"
#include "support/https_server.h"

namespace wendral::casino::testing {

inline const std::string TOKEN = "GRNV_casino_token";
inline const std::string STEAM_ID = "76561198000000001";
inline const std::string OTHER_STEAM_ID = "76561198000000002";
inline const std::string ACCOUNT_PATH = "/api/v2/wendral/get_data";
inline const std::string CASINO_PATH = "/api/v2/wendral/casino/";

inline api::PlayerIdentity identity(std::string steam_id = STEAM_ID) {
  api::PlayerIdentity player;
  player.discord_id = "123";
  player.steam_id = std::move(steam_id);
  return player;
}

inline std::string account_reply(const std::string& steam_id = STEAM_ID) {
  return R"({"isActive": true, "discord_id": "123", "Player": {"IsLinked": true, "SteamID": )" +
         steam_id + "}}";
}

// Both hosts routed to one loopback server; the account check answers for STEAM_ID.
class CasinoServer {
 public:
  CasinoServer() {
    for (const auto host : {core::build_hosts::API_HOST, core::build_hosts::SERVICE_HOST}) {
      const auto route = server.route(host);
      api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    }
    store.write({"Pandrix", "token", TOKEN, ""});
    server.reply("GET", ACCOUNT_PATH, test_support::HttpReply::json(account_reply()));
  }
  ~CasinoServer() { api::test_route::clear_loopback_routes(); }
  CasinoServer(const CasinoServer&) = delete;
  CasinoServer& operator=(const CasinoServer&) = delete;

  bank::BankAccess access() {
    return bank::BankAccess{core::Json::object(), api::credential_store_reader(store)};
  }
  void casino(const std::string& method, const std::string& route, test_support::HttpReply reply) {
    server.reply(method, CASINO_PATH + route, std::move(reply));
  }
  // The requests that reached the casino (the account checks left out).
  std::vector<test_support::RecordedRequest> casino_requests() const {
    std::vector<test_support::RecordedRequest> out;
    for (auto& request : server.requests()) {
      if (request.path.starts_with(CASINO_PATH)) out.push_back(request);
    }
    return out;
  }

  test_support::HttpsServer server;
  platform::FakeCredentialStore store;
};

}  // namespace wendral::casino::testing
