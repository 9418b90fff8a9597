// The route table behind the test-only seams of the HTTP and MQTT layers: fixed hosts sent to a
// loopback port, trusting only the test CA. Each layer keeps its own table; product code never
// fills one.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendral::api {

struct LoopbackRoute {
  int port = 0;
  std::string ca_file;
};

class LoopbackRoutes {
 public:
  void add(const std::string& host, int port, const std::string& ca_file) {
    std::lock_guard lock(mutex_);
    ports_[host] = port;
    ca_file_ = ca_file;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    ports_.clear();
    ca_file_.clear();
  }
  // The route of `host`, if it has one.
  std::optional<LoopbackRoute> find(const std::string& host) const {
    std::lock_guard lock(mutex_);
    const auto it = ports_.find(host);
    if (it == ports_.end()) return std::nullopt;
    return LoopbackRoute{it->second, ca_file_};
  }
  // Every routed host and port, and the CA file they share.
  std::pair<std::vector<std::pair<std::string, int>>, std::string> all() const {
    std::lock_guard lock(mutex_);
    return {{ports_.begin(), ports_.end()}, ca_file_};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> ports_;  // host -> loopback port
  std::string ca_file_;
};

}  // namespace wendral::api
