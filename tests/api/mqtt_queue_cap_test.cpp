// The clients' bound on publishes handed over and not yet completed (`max_queued`), against the
// loopback broker behind a relay that can swallow what the client sends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "api/mqtt_client.h"
#include "api/mqtt_test_route.h"
#include "support/mqtt_broker.h"
#include "support/tcp_relay.h"

namespace wendral::api {
namespace {

using namespace std::chrono_literals;

struct Library {
  const char* name;
  MqttClientFactory make;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the library's name in
// failures instead of the struct's raw bytes.
void PrintTo(const Library& library, std::ostream* out) { *out << library.name; }

std::vector<Library> libraries() {
  std::vector<Library> out = {{"mosquitto", [] { return mosquitto_mqtt_client(); }}};
#if !defined(_WIN32)
  out.push_back({"paho", [] { return paho_mqtt_client(); }});
#endif
  return out;
}

// Runs the test once per client library. Callbacks arrive on the client's side and change
// `connected` and `published` through note(); the test thread waits for them in wait_until().
class QueueCapTest : public ::testing::TestWithParam<Library> {
 protected:
  // The client is sent to the relay's port, but the CA file is the broker's, whose certificate it
  // has to verify.
  QueueCapTest() {
    mqtt_test_route::route_to_loopback(std::string(BROKER_HOST), relay.port(),
                                       broker.ca_file().string());
  }
  // Disconnects while the mutex and condition variable still exist: they are declared after
  // `client`, so they are destroyed before it, and the callbacks use them. The pointer is null if
  // the test never made a client.
  ~QueueCapTest() override {
    if (client) client->disconnect();
    mqtt_test_route::clear_loopback_routes();
  }

  // `done` runs with the mutex held, so it may read the shared fields but must not lock. Returns
  // false after 15 seconds.
  template <typename Done>
  bool wait_until(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 15s, done);
  }
  void note(bool is_connected, int completed) {
    {
      std::lock_guard lock(mutex);
      // Latches: the published callback passes false here and must not undo an earlier connection.
      connected = connected || is_connected;
      published += completed;
    }
    changed.notify_all();
  }

  test_support::MqttBroker broker{{{"phone", "secret"}}, "user phone\ntopic readwrite t/#\n"};
  // Reads the broker's port, so it must stay declared after the broker.
  test_support::TcpRelay relay{broker.port()};
  std::unique_ptr<MqttTransport> transport = configure_transport(core::Json::object());
  std::unique_ptr<MqttClient> client;
  std::mutex mutex;
  std::condition_variable changed;
  bool connected = false;
  int published = 0;
};

// 32 publishes completed make room for 32 more; while none of those can complete (the broker
// never sees them), the 33rd is refused at once.
TEST_P(QueueCapTest, ThirtyTwoPublishesWaitAndTheThirtyThirdIsRefused) {
  MqttCallbacks callbacks;
  callbacks.connected = [this](bool accepted) { note(accepted, 0); };
  callbacks.published = [this](int, bool delivered) { note(false, delivered ? 1 : 0); };
  callbacks.message = [](const MqttMessage&) {};
  MqttSettings settings;
  settings.client_id = "queue-cap-test";
  settings.username = "phone";
  settings.password = "secret";
  settings.max_queued = 32;
  // Well below max_queued, so the bound of 32 also has to cover publishes still waiting for their
  // turn to be sent.
  settings.max_inflight = 8;
  client = GetParam().make();
  client->connect(*transport, settings, callbacks);
  ASSERT_TRUE(wait_until([&] { return connected; })) << broker.log();

  for (int i = 0; i < 32; ++i) {
    ASSERT_EQ(client->publish("t/out", "first " + std::to_string(i), 1, false).rc, 0) << i;
  }
  // Every slot must be free again before the second batch, or one of its publishes could be
  // refused early.
  ASSERT_TRUE(wait_until([&] { return published == 32; })) << published;

  relay.drop_upstream(true);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(client->publish("t/out", "second " + std::to_string(i), 1, false).rc, 0) << i;
  }
  EXPECT_NE(client->publish("t/out", "one too many", 1, false).rc, 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(published, 32);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Libraries, QueueCapTest, ::testing::ValuesIn(libraries()),
                         [](const auto& library) { return std::string(library.param.name); });

}  // namespace
}  // namespace wendral::api
