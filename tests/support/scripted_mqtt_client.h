// An MQTT client whose broker is the test: it keeps the callbacks of every client built, records
// subscriptions, publications, acknowledgements and disconnects, and answers every call at once.
// The test plays the library's network thread by calling the kept callbacks.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/mqtt_client.h"

namespace wendral::test_support {

struct MqttScript {
  struct Publication {
    std::string topic;
    std::string payload;
    bool retain = false;
  };
  std::mutex mutex;
  std::vector<api::MqttCallbacks> clients;  // callbacks of every client, in creation order
  std::vector<api::MqttSettings> settings;
  std::vector<std::vector<std::string>> subscriptions;
  std::vector<Publication> publications;
  std::vector<int> acks;
  int disconnects = 0;
  int next_id = 100;

  // A copy of the callbacks of client `index`, taken under the lock.
  api::MqttCallbacks callbacks(std::size_t index) {
    std::lock_guard lock(mutex);
    return clients.at(index);
  }
  std::size_t client_count() {
    std::lock_guard lock(mutex);
    return clients.size();
  }
};

class ScriptedMqttClient final : public api::MqttClient {
 public:
  explicit ScriptedMqttClient(std::shared_ptr<MqttScript> script) : script_(std::move(script)) {}
  void connect(const api::MqttTransport&, const api::MqttSettings& settings,
               api::MqttCallbacks callbacks) override {
    std::lock_guard lock(script_->mutex);
    script_->clients.push_back(std::move(callbacks));
    script_->settings.push_back(settings);
  }
  api::PublishTicket publish(const std::string& topic, const std::string& payload, int,
                             bool retain) override {
    std::lock_guard lock(script_->mutex);
    script_->publications.push_back({topic, payload, retain});
    return {0, ++script_->next_id};
  }
  api::SubscribeTicket subscribe(const std::vector<std::pair<std::string, int>>& filters) override {
    std::lock_guard lock(script_->mutex);
    std::vector<std::string> topics;
    for (const auto& filter : filters) topics.push_back(filter.first);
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
  std::shared_ptr<MqttScript> script_;
};

}  // namespace wendral::test_support
