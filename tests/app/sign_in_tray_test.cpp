// Where no tray holds the program's icon, the sign-in page, which covers the phone's notices, names
// the quit shortcut itself, and the phone's own notice of it waits for the signed-in phone. Where
// a tray holds the icon, the page names nothing. The X11 tray only: Windows' shell always has one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/host_fixture.h"
#include "support/tray_host.h"

namespace wendral::app {
namespace {

using test_support::HttpReply;

const std::string NOTICE = "Tray icon unavailable - Ctrl+Alt+Q to quit";

class SignInTrayTest : public SignedOutHostFixture {
 protected:
  void SetUp() override {
    SignedOutHostFixture::SetUp();
    // The signed-in phone's services answer, so that no notice of theirs takes the tray's place.
    server.reply("GET", INITIAL_PATH, HttpReply::json(R"({"players": []})"));
    players = server.stream("GET", STREAM_PATH, 200, {{"Content-Type", "text/event-stream"}});
    server.reply("GET", "/api/v2/wendral/vehicles/server1", HttpReply::json(R"({"vehicles": []})"));
    vehicles = server.stream("GET", "/api/v2/wendral/vehicles/server1/stream", 200,
                             {{"Content-Type", "text/event-stream"}});
  }

  void TearDown() override {
    players->finish();
    vehicles->finish();
    SignedOutHostFixture::TearDown();
  }

  Zorazar& start() {
    ZorazarOptions options = signed_out_options();
    options.enable_tray = true;
    options.clock = &clock;
    host = std::make_unique<Zorazar>(interp, std::move(options));
    host->place_window({0, 0, 300, 620});
    interp.update();
    return *host;
  }

  // The page's line about the tray, empty when it shows none.
  std::string page_notice() {
    const std::string& path = host->token_login()->widgets().tray_notice;
    return path.empty() ? std::string() : tk::Widget(interp, path).cget("-text").to_string();
  }
  bool form_shown() { return host->token_login()->view() == SignInView::form; }

  std::shared_ptr<test_support::HttpStream> players;
  std::shared_ptr<test_support::HttpStream> vehicles;

  static std::string display() {
    const char* name = std::getenv("DISPLAY");
    return name != nullptr ? name : "";
  }
};

// The test's display runs no tray.
TEST_F(SignInTrayTest, WithoutATrayThePageNamesTheQuitShortcutAndThePhoneOnceSignedIn) {
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return form_shown() && page_notice() == NOTICE; }));
  // The phone's notice, which the page would cover, is kept for later; the page's Quit stays.
  EXPECT_EQ(z.hud_values().notice, std::nullopt);
  EXPECT_TRUE(tk::Widget(interp, z.token_login()->widgets().quit_button).exists());
  save_screen("signed_out");

  server.reply("GET", ACCOUNT_PATH, HttpReply::json(ACCOUNT));
  tk::Widget(interp, z.token_login()->widgets().entry).call({"insert", "end", TOKEN});
  tk::Widget(interp, z.token_login()->widgets().submit_button).call({"invoke"});
  ASSERT_TRUE(wait_for([&] { return z.token_login()->authorized(); }));
  ASSERT_TRUE(wait_for([&] { return z.hud_values().notice == NOTICE; }))
      << z.notice().value_or("no notice");
  save_screen("signed_in");
  // Once: gone after its six seconds, and not shown again.
  clock.advance(6.0);
  for (int tick = 0; tick < 5; ++tick) {
    interp.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  EXPECT_EQ(z.hud_values().notice, std::nullopt);
}

TEST_F(SignInTrayTest, WithATrayThePageNamesNoQuitShortcut) {
  test_support::TrayHost tray(display());
  ASSERT_TRUE(tray.started());
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return z.tray()->hosted() && form_shown(); }));
  interp.update();
  EXPECT_EQ(z.tray()->error(), "");
  EXPECT_EQ(page_notice(), "");
  save_screen();
}

// A tray that starts after the page named the shortcut holds the icon: the line goes.
TEST_F(SignInTrayTest, ATrayStartedLaterTakesTheLineOffThePage) {
  Zorazar& z = start();
  ASSERT_TRUE(wait_for([&] { return form_shown() && page_notice() == NOTICE; }));
  test_support::TrayHost tray(display());
  ASSERT_TRUE(tray.started());
  ASSERT_TRUE(wait_for([&] { return z.tray()->hosted(); }));
  EXPECT_TRUE(wait_for([&] { return page_notice().empty(); }));
  EXPECT_TRUE(form_shown());
  save_screen();
}

}  // namespace
}  // namespace wendral::app
