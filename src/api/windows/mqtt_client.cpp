#include "api/mqtt_client.h"

namespace wendral::api {

namespace {

// The Windows build has no MQTT library wired in yet: the client takes every call and never
// connects, so the services stay in their "connecting" state and nothing is sent or lost.
class UnconnectedMqttClient final : public MqttClient {
 public:
  void connect(const MqttTransport&, const MqttSettings&, MqttCallbacks) override {}
  PublishTicket publish(const std::string&, const std::string&, int, bool) override {
    return {NOT_CONNECTED, 0};
  }
  SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>&) override {
    return {NOT_CONNECTED, 0};
  }
  int unsubscribe(const std::string&) override { return NOT_CONNECTED; }
  int ack(int, int) override { return 0; }
  bool wait_for_publish(int, double) override { return false; }
  void disconnect() override {}

 private:
  static constexpr int NOT_CONNECTED = -3;
};

}  // namespace

std::unique_ptr<MqttClient> paho_mqtt_client() { return std::make_unique<UnconnectedMqttClient>(); }

}  // namespace wendral::api
