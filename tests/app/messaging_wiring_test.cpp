// The host with the live messaging service on a real broker: a contact's live pin labelled with
// the saved name, a squadmate fed by the broker instead of the snapshot, and the unread badge.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <thread>

#include "api/mqtt_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "app/host_fixture.h"
#include "messaging/messages_app.h"
#include "messaging/phone_mqtt.h"
#include "store/connection.h"
#include "support/broker_lease.h"
#include "support/mqtt_broker.h"
#include "support/page_probe.h"

namespace wendral::app {
namespace {

using core::Json;
using namespace std::chrono_literals;

// ME (from the fixture) has phone 0039734273.
const std::string MATE = "76561198000000002";  // phone 0039734274, squad 12
const std::string CY = "76561198000000003";    // phone 0039734275, another squad

std::string user(const std::string& steam) { return "c2_" + steam + "_" + std::string(64, 'e'); }
std::string password(const std::string& steam) { return "secret-" + steam + "-0123456789abcdef"; }

// The access contract of src/messaging/README.md for one account.
std::string acl(const std::string& steam, const std::string& squad) {
  const std::string n = api::phone_number(steam);
  const std::string r = "gvl/phone/v1/";
  return "user " + user(steam) + "\ntopic write " + r + "inbox/+/" + n + "/+\ntopic write " + r +
         "location/+/" + n + "\ntopic write " + r + "squads/" + squad + "/locations/" + steam +
         "\ntopic read " + r + "inbox/" + n + "/+/+\ntopic read " + r + "location/" + n +
         "/+\ntopic read " + r + "app-notifications/" + steam + "/+\ntopic read " + r + "squads/" +
         squad + "/locations/+\n";
}

class MessagingWiringTest : public LiveHostFixture {
 protected:
  void SetUp() override {
    LiveHostFixture::SetUp();
    use_own_home();
    write_map(2000, 1500);
    write("config.json", CONFIG.dump());
    route_to_server(core::build_hosts::SERVICE_HOST);
    api::mqtt_test_route::route_to_loopback(std::string(api::BROKER_HOST), broker.port(),
                                            broker.ca_file().string());
    server.reply("GET", "/api/v2/wendral/get_data", test_support::HttpReply::json(ACCOUNT));
    const double now = core::system_clock().wall_seconds();
    server.reply("GET", "/api/v2/wendral/players/server1",
                 test_support::HttpReply::json(
                     Json{{"timestampUnix", now},
                          {"players", Json::array({test_support::player_entry(ME, 500000, 400000,
                                                                              "Ansel")})}}
                         .dump()));
    stream = server.stream("GET", "/api/v2/wendral/players/server1/stream", 200,
                           {{"Content-Type", "text/event-stream"}});
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto& request) {
      const std::string token = request.header("x-api-key").value_or("");
      const std::string steam = token == TOKEN ? ME : token;
      return test_support::broker_lease(user(steam), password(steam));
    });
  }

  void TearDown() override {
    for (auto* peer : {&mate, &cy}) {
      if (*peer) {
        (*peer)->stop();
        (*peer)->wait_stopped(10);
        peer->reset();  // its store closed before the test's folder goes
      }
    }
    if (host) {
      host->close();
      if (auto* service = host->messaging()) service->wait_stopped(10);
    }
    api::mqtt_test_route::clear_loopback_routes();
    LiveHostFixture::TearDown();
  }

  std::unique_ptr<messaging::MessagingService> peer(const std::string& steam,
                                                    const std::string& squad) {
    messaging::MessagingOptions options;
    options.path = dir / "peers" / steam / "messages.sqlite3";
    options.profile = dir / "peers" / steam;
    options.credentials = [steam](const std::string&, const std::string&) {
      return std::optional<std::string>(steam);
    };
    auto service = std::make_unique<messaging::MessagingService>(Json::object(), Json::object(),
                                                                 true, std::move(options));
    service->start({"d" + steam, steam, squad, {}, {}});
    service->set_power(true);
    return service;
  }

  template <class Pred>
  bool wait_for(Pred done, std::chrono::seconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      for (auto* p : {&mate, &cy}) {
        if (*p) (*p)->poll();
      }
      interp.update();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::vector<std::string> texts(const tk::Canvas& canvas, const std::string& tag) const {
    std::vector<std::string> out;
    for (const tk::ItemId& item : canvas.find_withtag(tag)) {
      if (canvas.type(item) == "text") out.push_back(canvas.itemcget(item, "-text").to_string());
    }
    return out;
  }

  // The host on the map page, connected, with Cy saved as "Cyra".
  void start_host() {
    host = std::make_unique<Zorazar>(interp, live_options());
    // The phone opens on the launcher; the pins and squadmates show on the map page.
    host->set_phone_app("maps");
    host->place_window({0, 0, 300, 620});
    ASSERT_TRUE(wait_for([&] {
      return host->messaging() && host->messaging()->view().status == "Messaging connected";
    })) << (host->messaging() ? host->messaging()->view().status : "no service");
    ASSERT_TRUE(
        host->messaging()->command("contact", Json::array({api::phone_number(CY), "Cyra"})));
  }

  std::vector<std::string> badge() const {
    return texts(host->phone_shell()->frame_canvas(), "phone_notifications");
  }

  // The texts of every label and button under `path`.
  std::vector<std::string> widget_texts(const std::string& path) {
    std::vector<std::string> out;
    const std::string kind = interp.call({"winfo", "class", path}).to_string();
    if (kind == "Label" || kind == "Button" || kind == "Message") {
      out.push_back(interp.call({path, "cget", "-text"}).to_string());
    }
    for (const std::string& child : interp.call({"winfo", "children", path}).to_string_list()) {
      for (std::string& text : widget_texts(child)) out.push_back(std::move(text));
    }
    return out;
  }

  test_support::MqttBroker broker{{{user(ME), password(ME)},
                                   {user(MATE), password(MATE)},
                                   {user(CY), password(CY)}},
                                  acl(ME, "12") + acl(MATE, "12") + acl(CY, "40")};
  std::shared_ptr<test_support::HttpStream> stream;
  std::unique_ptr<messaging::MessagingService> mate;
  std::unique_ptr<messaging::MessagingService> cy;
};

TEST_F(MessagingWiringTest, PinSquadmateAndBadgeComeFromTheBroker) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const std::string cy_number = api::phone_number(CY);
  const std::string me_number = api::phone_number(ME);

  mate = peer(MATE, "12");
  cy = peer(CY, "40");
  const double now = core::system_clock().wall_seconds();
  mate->set_squad("12", Json{{"name", "Brin"}, {"phone_on", true}});
  mate->set_location(Json::array({501000.0, 401000.0, 45.0, now}));
  cy->command("contact", Json::array({me_number, "Ansel"}));
  cy->command("share_live", Json::array({me_number, true}));
  cy->set_location(Json::array({499000.0, 399000.0, 0.0, now}));
  cy->command("send", Json::array({me_number, "On my way"}));

  ASSERT_TRUE(wait_for([&] {
    return host->players().find(MATE) != nullptr &&
           !texts(host->canvas(), "shared_location").empty() &&
           !texts(host->phone_shell()->frame_canvas(), "phone_notifications").empty();
  })) << host->messaging()->view().squad_status;
  EXPECT_TRUE(host->players().find(MATE)->is_squadmate);
  EXPECT_EQ(texts(host->canvas(), "shared_location"), (std::vector<std::string>{"Cyra", "Cyra"}));
  EXPECT_EQ(texts(host->phone_shell()->frame_canvas(), "phone_notifications"),
            std::vector<std::string>{"1"});
  if (const char* shot = std::getenv("WENDRAL_SHOT")) {
    interp.update();
    std::system((std::string("xwd -root -silent | convert xwd:- ") + shot).c_str());
  }
}

// New messages redraw what shows them: the chrome's badge at once, and the whole screen only on
// a page that draws the new state (the launcher's tile, the messages app), never the map.
TEST_F(MessagingWiringTest, ANewMessageRedrawsOnlyThePagesThatShowIt) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const std::string me_number = api::phone_number(ME);
  cy = peer(CY, "40");
  cy->command("contact", Json::array({me_number, "Ansel"}));
  cy->command("share_live", Json::array({me_number, true}));
  cy->set_location(Json::array({499000.0, 399000.0, 0.0, core::system_clock().wall_seconds()}));
  cy->command("send", Json::array({me_number, "first"}));
  ASSERT_TRUE(wait_for([&] {
    return !texts(host->canvas(), "shared_location").empty() &&
           badge() == std::vector<std::string>{"1"};
  }));

  struct Step {
    const char* page;
    const char* text;
    bool renders;
  };
  const Step steps[] = {{"maps", "second", false},
                        {"home", "third", true},
                        {"maps", "fourth", false},
                        {"messages", "fifth", true}};
  long long unread = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.page);
    ASSERT_TRUE(host->open_phone_app(step.page));
    // The page change's own redraws settle first.
    const auto settled = std::chrono::steady_clock::now() + 300ms;
    wait_for([&] { return std::chrono::steady_clock::now() > settled; });
    const int renders = host->screen_renders();
    cy->command("send", Json::array({me_number, step.text}));
    ++unread;
    ASSERT_TRUE(wait_for([&] { return badge() == std::vector<std::string>{std::to_string(unread)}; }));
    interp.update();
    EXPECT_EQ(host->screen_renders() > renders, step.renders);
    if (std::string(step.page) == "maps") {
      EXPECT_EQ(texts(host->canvas(), "shared_location"),
                (std::vector<std::string>{"Cyra", "Cyra"}));
    } else if (std::string(step.page) == "home") {
      const std::vector<std::string> tile = texts(host->canvas(), "launch_messages");
      EXPECT_NE(std::find(tile.begin(), tile.end(), std::to_string(unread)), tile.end());
    } else {
      const auto frame = host->phone_app_handles().messages->widget("frame");
      ASSERT_TRUE(frame);
      // The inbox row of the conversation ends with its newest message.
      const std::vector<std::string> shown = widget_texts(frame->path());
      EXPECT_NE(std::find_if(shown.begin(), shown.end(),
                             [&](const std::string& text) { return text.ends_with(step.text); }),
                shown.end())
          << ::testing::PrintToString(shown);
    }
  }
}

// On the map a contact's pin that moves is drawn again with the markers alone, where the contact
// now is and in the stacking order a full render gives.
TEST_F(MessagingWiringTest, AMovingPinRedrawsOnlyTheMarkers) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  const std::string me_number = api::phone_number(ME);
  cy = peer(CY, "40");
  cy->command("contact", Json::array({me_number, "Ansel"}));
  cy->command("share_live", Json::array({me_number, true}));
  // Where the pin's picture stands, when there is one.
  const auto pin = [&]() -> std::optional<std::pair<double, double>> {
    for (const tk::ItemId& item : host->canvas().find_withtag("shared_location")) {
      if (host->canvas().type(item) != "image") continue;
      const tk::Coords at = host->canvas().coords(item);
      return std::pair{at.at(0), at.at(1)};
    }
    return std::nullopt;
  };
  for (const double x : {499000.0, 499600.0}) {
    SCOPED_TRACE(x);
    // The first pin's own redraws settle first.
    const auto settled = std::chrono::steady_clock::now() + 300ms;
    wait_for([&] { return std::chrono::steady_clock::now() > settled; });
    const int renders = host->screen_renders();
    const int redraws = host->marker_redraws();
    cy->set_location(Json::array({x, 399000.0, 0.0, core::system_clock().wall_seconds()}));
    ASSERT_TRUE(wait_for([&] {
      const auto at = pin();
      return at && std::abs(at->first - host->world_pixel(x, 399000.0).first) < 0.5;
    }));
    interp.update();
    if (x == 499000.0) continue;  // the pin appearing may come with the squad's first redraw
    EXPECT_EQ(host->screen_renders(), renders);
    EXPECT_GT(host->marker_redraws(), redraws);
    EXPECT_EQ(texts(host->canvas(), "shared_location"), (std::vector<std::string>{"Cyra", "Cyra"}));
    const std::vector<std::string> shown = testing::display_list(host->canvas());
    host->render();
    EXPECT_EQ(shown, testing::display_list(host->canvas()));
  }
}

// At quit the host waits for the messaging worker's shutdown, but for 3.5 s at most: a worker
// stuck in a write that another process keeps locked (up to the store's 5 s busy time-out) holds
// the close no longer than that.
TEST_F(MessagingWiringTest, CloseWaitsForAStuckMessagingWorkerNoLongerThanItsBound) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  store::Connection other(api::history_path(ME));
  other.execute("BEGIN IMMEDIATE");
  ASSERT_TRUE(host->messaging()->command("contact", Json::array({api::phone_number(MATE), "Brin"})));
  std::this_thread::sleep_for(300ms);  // the worker is in the write, waiting for the lock
  save_screen("before_close");
  const auto closing = std::chrono::steady_clock::now();
  host->close();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - closing;
  EXPECT_GE(took.count(), messaging::SHUTDOWN_SECONDS - 0.1);
  EXPECT_LT(took.count(), messaging::SHUTDOWN_SECONDS + 0.8);
  EXPECT_FALSE(host->messaging()->wait_stopped(0)) << "the worker was not stuck after all";
  other.execute("ROLLBACK");
  EXPECT_TRUE(host->messaging()->wait_stopped(10));
}

}  // namespace
}  // namespace wendral::app
