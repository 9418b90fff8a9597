// An MQTT client that hands every call to another: the base of a test's client that watches or
// holds some calls of the real (or scripted) client it wraps and overrides only those.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/mqtt_client.h"

namespace wendral::test_support {

class ForwardingMqttClient : public api::MqttClient {
 public:
  explicit ForwardingMqttClient(std::unique_ptr<api::MqttClient> inner)
      : inner_(std::move(inner)) {}
  void connect(const api::MqttTransport& transport, const api::MqttSettings& settings,
               api::MqttCallbacks callbacks) override {
    inner_->connect(transport, settings, std::move(callbacks));
  }
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int qos,
                             bool retain) override {
    return inner_->publish(topic, payload, qos, retain);
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    return inner_->subscribe(filters);
  }
  int unsubscribe(const std::string& filter) override { return inner_->unsubscribe(filter); }
  int ack(int id, int qos) override { return inner_->ack(id, qos); }
  bool wait_for_publish(int mid, double timeout_seconds) override {
    return inner_->wait_for_publish(mid, timeout_seconds);
  }
  void disconnect() override { inner_->disconnect(); }

 private:
  std::unique_ptr<api::MqttClient> inner_;
};

}  // namespace wendral::test_support
