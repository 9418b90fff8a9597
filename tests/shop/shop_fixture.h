// What the shop tests share: an account, a journal on a temporary file with a hand-driven clock,
// and the loopback HTTPS server standing in for the community API; for the pages, a fake host
// with a phone screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "api/zone_client.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "shop/purchase_history.h"
#include "store/connection.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/path_labels.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "tk/interp.h"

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

// Sends the community API's calls to `server`.
inline void route_api_to(test_support::HttpsServer& server) {
  const auto route = server.route(core::build_hosts::API_HOST);
  api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
}

// A purchase journal of random bytes in a folder named like an account's, which no folded line
// holds: what a damaged journal's receipt shows.
struct DamagedAccountJournal {
  explicit DamagedAccountJournal(const std::filesystem::path& home)
      : folder(home / ".gvl-wendral" / "phones" / "76561197960265729") {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "purchases.sqlite3", std::ios::binary) << std::string(4096, 'Z');
  }
  std::filesystem::path folder;
  PurchaseCoordinator journal{{.path = folder / "purchases.sqlite3"}};
};

class ShopServerTest : public ::testing::Test {
 protected:
  void SetUp() override { route_api_to(server_); }
  void TearDown() override { api::test_route::clear_loopback_routes(); }

  test_support::HttpsServer server_;
};

// A shop page on a fake host: the loopback API, a journal in a folder of the test's own (named
// `folder`) on a hand-driven clock, and the host's token "gvl_test_token".
class ShopPageTest : public wendral::testing::TkTest {
 protected:
  explicit ShopPageTest(std::string_view folder) : dir_(folder) {}

  void SetUp() override {
    route_api_to(server_);
    host_.purchase_journal = &journal_;
    host_.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("gvl_test_token");
    };
  }
  void TearDown() override {
    api::test_route::clear_loopback_routes();
    wendral::testing::TkTest::TearDown();
  }

  // A phone screen of `width` x `height` on a toplevel of its own; the host's canvas.
  tk::Canvas phone(int width, int height) {
    tk::Toplevel window = tk::Toplevel::create(interp, ".phone");
    window.set_geometry(std::to_string(width) + "x" + std::to_string(height) + "+0+0");
    tk::Canvas screen = tk::Canvas::create(
        interp, ".phone.screen",
        {"-width", width, "-height", height, "-bg", "black", "-highlightthickness", 0});
    tk::pack(screen, {"-fill", "both", "-expand", 1});
    interp.update();
    host_.screen = screen;
    return screen;
  }

  // Polls like the host's tick until `done` or eight seconds.
  template <typename App, typename Done>
  bool settle(App& app, Done done) {
    return test_support::eventually(
        [&] {
          app.poll();
          interp.update();
          return done();
        },
        std::chrono::seconds(8));
  }

  test_support::HttpsServer server_;
  test_support::TempDir dir_;
  core::FakeClock clock_;
  PurchaseCoordinator journal_{{.path = dir_ / "purchases.sqlite3", .clock = &clock_}};
  wendral::testing::FakeHostBase host_{interp};
};

}  // namespace wendral::shop::testing
