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
#include <vector>

#include "api/account_identity.h"
#include "api/http_test_route.h"
#include "api/zone_client.h"
#include "core/build_hosts.h"
#include "core/clock.h"
#include "phone/phone_text_size.h"
#include "shop/purchase_history.h"
#include "store/connection.h"
#include "support/eventually.h"
#include "support/fake_host.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "tk/fonts.h"
#include "tk/interp.h"
#include "tk/widgets.h"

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

// The first label below `root` whose text holds `needle`.
inline std::optional<tk::Widget> label_holding(tk::Interp& interp, const std::string& root,
                                               const std::string& needle) {
  std::vector<std::string> paths{root};
  while (!paths.empty()) {
    const std::string path = paths.back();
    paths.pop_back();
    const tk::Widget widget(interp, path);
    if (interp.call({"winfo", "class", path}).to_string() == "Label" &&
        widget.cget("-text").to_string().find(needle) != std::string::npos) {
      return widget;
    }
    for (const std::string& child : interp.call({"winfo", "children", path}).to_string_list())
      paths.push_back(child);
  }
  return std::nullopt;
}

// `label` shows `message` with line breaks only right after a path's separators, and each cut
// piece that holds more than one name fits the label's wrap length in its font at the phone's
// largest text size: Tk has no name of the path to cut (a single name wider than the line it
// must).
inline void expect_path_kept_whole(const tk::Widget& label, const std::string& message) {
  const std::string text = label.cget("-text").to_string();
  std::string joined;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\n') {
      joined += text[at];
    } else {
      EXPECT_TRUE(at > 0 && (text[at - 1] == '/' || text[at - 1] == '\\')) << text;
    }
  }
  EXPECT_EQ(joined, message);
  std::vector<tk::Obj> font = label.cget("-font").to_list();
  font.at(1) = tk::Obj::from_int(
      phone::scaled_font_size(static_cast<int>(font.at(1).to_int()), phone::MAX_PERCENT));
  const tk::Obj largest = tk::Obj::from_list(font);
  const double wrap = label.cget("-wraplength").to_double();
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    const std::string line = text.substr(start, end - start);
    const std::string piece = line.substr(line.find_last_of(' ') + 1);  // npos + 1 is 0
    if (piece.find_first_of("/\\") < piece.size() - 1) {
      EXPECT_LE(tk::font_measure(label.interp(), largest, piece), wrap) << piece << " of " << text;
    }
    start = end + 1;
  }
}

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
