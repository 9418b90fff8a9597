#include "api/mqtt_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/mqtt_test_route.h"
#include "support/mqtt_broker.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;

// The Paho client on the loopback broker, subscribed to its own topic; received messages are
// kept and acknowledged only when the test says so.
class PahoClientTest : public ::testing::Test {
 protected:
  PahoClientTest() {
    mqtt_test_route::route_to_loopback(std::string(BROKER_HOST), broker.port(),
                                       broker.ca_file().string());
  }
  ~PahoClientTest() override {
    if (client) client->disconnect();
    mqtt_test_route::clear_loopback_routes();
  }

  void connect_and_subscribe() {
    MqttCallbacks callbacks;
    callbacks.connected = [this](bool accepted) { note([&] { connected = accepted; }); };
    callbacks.subscribed = [this](int, std::vector<bool>) { note([&] { subscribed = true; }); };
    callbacks.message = [this](const MqttMessage& message) {
      note([&] { received.push_back(message); });
    };
    callbacks.keep_waiting = [] { return true; };
    MqttSettings settings;
    settings.client_id = "ack-wait-test";
    settings.username = "phone";
    settings.password = "secret";
    client = paho_mqtt_client();
    client->connect(*transport, settings, callbacks);
    ASSERT_TRUE(wait_until([&] { return connected; })) << broker.log();
    client->subscribe({{"t/in", 1}});
    ASSERT_TRUE(wait_until([&] { return subscribed; })) << broker.log();
  }

  template <typename Change>
  void note(Change change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  template <typename Done>
  bool wait_until(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, done);
  }

  test_support::MqttBroker broker{{{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n"};
  std::unique_ptr<MqttTransport> transport = configure_transport(core::Json::object());
  std::unique_ptr<MqttClient> client;
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  bool subscribed = false;
  std::vector<MqttMessage> received;
};

// The library writes a message's PUBACK when its callback returns, so the client holds the
// delivery until ack(): the broker hears nothing before. Meanwhile the library's lock is held; a
// publish from the thread that will acknowledge must return at once, or neither ever happens.
TEST_F(PahoClientTest, ThePubackWaitsForAckAndAPublishMeanwhileReturns) {
  connect_and_subscribe();
  const std::string puback = "Received PUBACK from ack-wait-test";
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();

  auto publish = std::async(std::launch::async,
                            [&] { return client->publish("t/out", "two", 1, false); });
  const bool returned = publish.wait_for(1s) == std::future_status::ready;
  EXPECT_EQ(broker.log().find(puback), std::string::npos) << "acknowledged before ack()";
  client->ack(received[0].id, 1);
  ASSERT_TRUE(returned) << "the publish waited for the acknowledgement it holds up";
  const PublishTicket ticket = publish.get();
  ASSERT_EQ(ticket.rc, 0);
  EXPECT_TRUE(client->wait_for_publish(ticket.mid, 10));  // sent once the hold ended
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (broker.log().find(puback) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(broker.log().find(puback), std::string::npos) << broker.log();

  // The next message is delivered as usual.
  ASSERT_EQ(client->publish("t/in", "three", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; })) << broker.log();
  EXPECT_EQ(received[1].payload, "three");
  client->ack(received[1].id, 1);
}

}  // namespace
}  // namespace wendral::api
