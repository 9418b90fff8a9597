// The service with a scripted MQTT client, for what the real broker never does: refuse a
// subscription, and deliver late callbacks of a client the service has already replaced.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "api/http_test_route.h"
#include "api/wendral_mqtt_auth.h"
#include "core/build_hosts.h"
#include "core/iso_time.h"
#include "messaging/phone_mqtt.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace wendral::messaging {
namespace {

using core::Json;
using namespace std::chrono_literals;

const api::PlayerIdentity ANA{"d", "76561197960265729", std::string("7"), {}, {}};

struct Script {
  std::mutex mutex;
  std::vector<api::MqttCallbacks> clients;  // callbacks of every client, in creation order
  std::vector<std::vector<std::string>> subscriptions;
  std::vector<int> acks;
  int disconnects = 0;
  int next_id = 100;
};

class ScriptedClient final : public api::MqttClient {
 public:
  explicit ScriptedClient(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void connect(const api::MqttTransport&, const api::MqttSettings&,
               api::MqttCallbacks callbacks) override {
    std::lock_guard lock(script_->mutex);
    script_->clients.push_back(std::move(callbacks));
  }
  api::PublishTicket publish(const std::string&, const std::string&, int, bool) override {
    std::lock_guard lock(script_->mutex);
    return {0, ++script_->next_id};
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    std::lock_guard lock(script_->mutex);
    std::vector<std::string> topics;
    for (const auto& f : filters) topics.push_back(f.first);
    script_->subscriptions.push_back(topics);
    return {0, ++script_->next_id};
  }
  int unsubscribe(const std::string&) override { return 0; }
  int ack(int id, int) override {
    std::lock_guard lock(script_->mutex);
    script_->acks.push_back(id);
    return 0;
  }
  bool wait_for_publish(int, double) override { return true; }
  void disconnect() override {
    std::lock_guard lock(script_->mutex);
    ++script_->disconnects;
  }

 private:
  std::shared_ptr<Script> script_;
};

class ScriptedTest : public ::testing::Test {
 protected:
  ScriptedTest() {
    const auto route = server.route(core::build_hosts::SERVICE_HOST);
    api::test_route::route_to_loopback(route.host, route.port, route.ca_file);
    server.handle("POST", std::string(api::CREDENTIALS_PATH), [](const auto&) {
      const double now = core::system_clock().wall_seconds();
      Json body{{"mqtt_username", "c2_" + ANA.steam_id + "_" + std::string(64, 'a')},
                {"mqtt", std::string(40, 'p')}, {"host", api::BROKER_HOST},
                {"port", api::BROKER_PORT}, {"tls", true}, {"expires_at", now + 120},
                {"refresh_after", 60}};
      auto reply = test_support::HttpReply::json(core::to_json_text(body));
      reply.headers.push_back({"Date", core::format_http_date(now)});
      return reply;
    });
    MessagingOptions options;
    options.path = dir / "messages.sqlite3";
    options.credentials = [](const std::string&, const std::string&) {
      return std::optional<std::string>("token");
    };
    options.client_factory = [script = script] { return std::make_unique<ScriptedClient>(script); };
    service.emplace(Json::object(), Json::object(), true, std::move(options));
    service->start(ANA);
  }
  ~ScriptedTest() override {
    service->stop();
    service->wait_stopped(5);
    api::test_route::clear_loopback_routes();
  }

  template <typename Predicate>
  bool eventually(Predicate done) {
    for (int i = 0; i < 3000; ++i) {  // up to 30 s on a loaded machine
      service->poll();
      {
        std::lock_guard lock(script->mutex);
        if (done()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  api::MqttCallbacks client(std::size_t index) {
    std::lock_guard lock(script->mutex);
    return script->clients.at(index);
  }

  test_support::TempDir dir{"wendral-msg-scripted"};
  test_support::HttpsServer server;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::optional<MessagingService> service;
};

TEST_F(ScriptedTest, RefusedLiveFilterAndStaleClients) {
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 1; }));
  client(0).connected(true);
  ASSERT_TRUE(eventually([&] { return script->subscriptions.size() == 2; }));
  EXPECT_EQ(script->subscriptions[0],
            (std::vector<std::string>{"gvl/phone/v1/inbox/0000000001/+/+",
                                      "gvl/phone/v1/location/0000000001/+",
                                      "gvl/phone/v1/app-notifications/" + ANA.steam_id + "/+"}));
  EXPECT_EQ(script->subscriptions[1],
            (std::vector<std::string>{"gvl/phone/v1/squads/7/locations/+"}));
  client(0).subscribed(101, {true, false, true});
  ASSERT_TRUE(eventually([&] {
    return service->view().status == "Messaging connected · Live location access denied";
  }));
  client(0).subscribed(102, {false});  // the squad filter refused
  ASSERT_TRUE(eventually([&] { return service->view().squad_status == "Squad access unavailable"; }));

  // Oversized squad packets are released at once and never reach the worker.
  api::MqttMessage big{"gvl/phone/v1/squads/7/locations/76561197960265730",
                       std::string(4097, 'x'), 55, 1, false};
  client(0).message(big);
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->acks, std::vector<int>{55});
  }

  // A reconnect retires the client: its late callbacks change nothing.
  ASSERT_TRUE(service->command("support_reconnect"));
  ASSERT_TRUE(eventually([&] { return script->clients.size() == 2; }));
  client(0).connected(true);
  client(0).message({"gvl/phone/v1/inbox/0000000001/0000000002/" + std::string(32, 'a'), "{}",
                     56, 1, false});
  std::this_thread::sleep_for(300ms);
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->subscriptions.size(), 2u);
  EXPECT_EQ(script->acks, std::vector<int>{55});  // the stale delivery is never released
  EXPECT_EQ(script->disconnects, 1);
}

TEST_F(ScriptedTest, CommandsCheckTheirInputAndBuildTheirTexts) {
  const std::string bo = "0000000002";
  ASSERT_TRUE(service->command("send", Json::array({bo, "hi"})));
  ASSERT_TRUE(eventually([&] {
    return service->view().error == "Turn your inventory phone on to send messages.";
  }));
  service->set_power(true);
  service->command("contact", Json::array({bo, "Bo"}));
  service->command("share_pin", Json::array({bo, 1000.0, 2000.0}));
  service->command("share_pin", Json::array({bo, 1.0, 2.0, "  Camp   one ", "tent"}));
  service->command("view", Json::array({bo}));
  ASSERT_TRUE(eventually([&] { return service->view().messages.size() == 2; }))
      << service->view().error;
  const auto& messages = service->view().messages;
  EXPECT_EQ(messages[0].message.rfind("Shared location \u00b7 ", 0), 0u) << messages[0].message;
  EXPECT_EQ(messages[0].location_icon, "dot");
  EXPECT_EQ(messages[1].message, "Shared waypoint: Camp one");
  EXPECT_EQ(messages[1].location_icon, "tent");
  EXPECT_EQ(messages[1].state, "queued");  // never published while offline

  service->command("position", Json::array({Json::array({1.0, 2.0, "north", 5.0})}));
  ASSERT_TRUE(eventually([&] { return service->view().error == "Invalid current location."; }));
  service->command("share_contact", Json::array({Json::array({bo}), "0000000009"}));
  ASSERT_TRUE(eventually([&] {
    return service->view().error == "Choose a saved, unblocked contact to share.";
  }));
  service->command("view", Json::array({""}));  // any handled item clears the error
  ASSERT_TRUE(eventually([&] { return service->view().error.empty() && !service->view().peer; }));
}

}  // namespace
}  // namespace wendral::messaging
