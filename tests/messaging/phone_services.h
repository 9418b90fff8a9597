// The phone's messaging service as the broker tests start, watch and stop it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/json_text.h"
#include "messaging/broker_accounts.h"
#include "messaging/phone_mqtt.h"

namespace wendral::messaging {

// A service for `account` with its store at `path`, started and powered; `options` carries the
// rest (client, store hooks, clock). The store's folder holds the installation ID unless
// `options` names another.
inline std::unique_ptr<MessagingService> started_service(const Account& account,
                                                         std::filesystem::path path,
                                                         MessagingOptions options = {}) {
  if (!options.profile) options.profile = path.parent_path();
  options.path = std::move(path);
  options.credentials = [token = account.token](const std::string&, const std::string&) {
    return std::optional<std::string>(token);
  };
  auto s = std::make_unique<MessagingService>(core::Json::object(), core::Json::object(), true,
                                              std::move(options));
  s->start(account.identity());
  s->set_power(true);
  return s;
}

// Polls until `done` holds for the service's view; false after `timeout`.
inline bool wait_for_view(MessagingService& s,
                          const std::function<bool(const MessagingView&)>& done,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    s.poll();
    if (done(s.view())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits for the service to be connected to the broker.
inline bool connected_view(MessagingService& s) {
  return wait_for_view(s, [](const MessagingView& v) { return v.status == "Messaging connected"; });
}

// Stops the service, waits for its worker to finish and drops it.
inline void finish_service(std::unique_ptr<MessagingService>& s) {
  s->stop();
  EXPECT_TRUE(s->wait_stopped(10));
  s.reset();
}

}  // namespace wendral::messaging
