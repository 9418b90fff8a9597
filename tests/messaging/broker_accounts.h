// Accounts of the messaging tests on the broker fixture, and the broker's access contract of one
// account (src/messaging/README.md) in mosquitto's syntax.
#pragma once

#include <string>

#include "api/account_identity.h"

namespace wendral::messaging {

struct Account {
  std::string steam;
  std::string number;
  std::string squad;
  std::string token;
  std::string username() const { return "c2_" + steam + "_" + std::string(64, token.back()); }
  std::string password() const { return "password-of-" + token + std::string(24, 'x'); }
  api::PlayerIdentity identity() const { return {"d" + token, steam, squad, {}, {}}; }
};

inline std::string account_acl(const Account& a) {
  const std::string root = "gvl/phone/v1/";
  return "user " + a.username() + "\n" +
         "topic write " + root + "inbox/+/" + a.number + "/+\n" +
         "topic write " + root + "location/+/" + a.number + "\n" +
         "topic write " + root + "squads/" + a.squad + "/locations/" + a.steam + "\n" +
         "topic read " + root + "inbox/" + a.number + "/+/+\n" +
         "topic read " + root + "location/" + a.number + "/+\n" +
         "topic read " + root + "app-notifications/" + a.steam + "/+\n" +
         "topic read " + root + "squads/" + a.squad + "/locations/+\n";
}

}  // namespace wendral::messaging
