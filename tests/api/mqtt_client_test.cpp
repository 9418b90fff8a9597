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
using Clock = std::chrono::steady_clock;

// The build's client (Paho on Linux, libmosquitto on Windows) on the loopback broker, subscribed to
// its own topic; received messages are kept, with the time each arrived, and acknowledged only
// when the test says so.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    mqtt_test_route::route_to_loopback(std::string(BROKER_HOST), broker.port(),
                                       broker.ca_file().string());
  }
  ~ClientTest() override {
    if (client) client->disconnect();
    mqtt_test_route::clear_loopback_routes();
  }

  // `hold_seconds`: the client's limit on a held delivery.
  void connect_and_subscribe(double hold_seconds = 10) {
    MqttCallbacks callbacks;
    callbacks.connected = [this](bool accepted) { note([&] { connected = accepted; }); };
    callbacks.subscribed = [this](int, std::vector<bool>) { note([&] { subscribed = true; }); };
    callbacks.message = [this](const MqttMessage& message) {
      note([&] {
        received.push_back(message);
        arrived.push_back(Clock::now());
      });
    };
    callbacks.keep_waiting = [this] {
      std::lock_guard lock(mutex);
      return receiver_present;
    };
    MqttSettings settings;
    settings.client_id = "ack-wait-test";
    settings.username = "phone";
    settings.password = "secret";
    settings.max_hold_seconds = hold_seconds;
    client = default_mqtt_client();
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
  bool wait_until(Done done, std::chrono::milliseconds timeout = 15s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, done);
  }
  MqttMessage message(std::size_t index) {
    std::lock_guard lock(mutex);
    return received.at(index);
  }
  Clock::duration between(std::size_t first, std::size_t second) {
    std::lock_guard lock(mutex);
    return arrived.at(second) - arrived.at(first);
  }

  test_support::MqttBroker broker{{{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n"};
  std::unique_ptr<MqttTransport> transport = configure_transport(core::Json::object());
  std::unique_ptr<MqttClient> client;
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  bool subscribed = false;
  bool receiver_present = true;
  std::vector<MqttMessage> received;
  std::vector<Clock::time_point> arrived;
};

#if !defined(_WIN32)
// Paho writes a message's PUBACK when its callback returns, so the client holds the delivery until
// ack(): the broker hears nothing before. Meanwhile the library's lock is held; a publish from the
// thread that will acknowledge must return at once, or neither ever happens. (libmosquitto has
// sent the PUBACK before it calls the program: README.md.)
TEST_F(ClientTest, ThePubackWaitsForAckAndAPublishMeanwhileReturns) {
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
#endif

// A held QoS 1 delivery keeps the library's thread until its ack, its time limit, a receiver that
// is gone or the client's disconnect, on both systems; QoS 0 is not held.
TEST_F(ClientTest, AHeldDeliveryEndsWithItsAckItsTimeLimitOrItsReceiver) {
  connect_and_subscribe(1.5);
  // Never acknowledged: the next message comes only once the hold has run out.
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();
  ASSERT_EQ(client->publish("t/in", "two", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 2; }, 10s)) << broker.log();
  EXPECT_GE(between(0, 1), 1400ms) << "the hold ended before its time limit";
  EXPECT_EQ(message(1).payload, "two");
  client->ack(message(0).id, 1);  // too late: releases nothing, holds nothing up
  client->ack(message(1).id, 1);

  // QoS 0 is never held: the next message follows without an ack.
  ASSERT_EQ(client->publish("t/in", "zero", 0, false).rc, 0);
  ASSERT_EQ(client->publish("t/in", "three", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 4; }, 1s)) << broker.log();
  EXPECT_EQ(message(2).qos, 0);
  client->ack(message(3).id, 1);

  // A receiver that is gone ends the hold without waiting for the time limit.
  note([&] { receiver_present = false; });
  ASSERT_EQ(client->publish("t/in", "four", 1, false).rc, 0);
  ASSERT_EQ(client->publish("t/in", "five", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 6; }, 1s)) << broker.log();
}

// The client's disconnect ends a hold at once, so a stop never waits for the time limit.
TEST_F(ClientTest, DisconnectEndsAHoldAtOnce) {
  connect_and_subscribe(10);
  ASSERT_EQ(client->publish("t/in", "one", 1, false).rc, 0);
  ASSERT_TRUE(wait_until([&] { return received.size() == 1; })) << broker.log();
  const auto began = Clock::now();
  client->disconnect();
  EXPECT_LT(Clock::now() - began, 5s);
  client.reset();
}

}  // namespace
}  // namespace wendral::api
