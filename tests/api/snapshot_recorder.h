// Collects what a SnapshotClient reports: statuses, snapshots, diagnostic events and faults.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/snapshot_client.h"

namespace wendral::api {

class SnapshotRecorder {
 public:
  struct Event {
    std::string name;
    core::Json fields;
  };
  struct Fault {
    std::string name;
    std::string message;
  };

  StreamDiagnostics diagnostics() {
    return StreamDiagnostics{[this](std::string_view name, const core::Json& fields) {
                               add([&] { events_.push_back({std::string(name), fields}); });
                             },
                             [this](std::string_view name, std::exception_ptr error) {
                               std::string message;
                               try {
                                 std::rethrow_exception(error);
                               } catch (const std::exception& e) {
                                 message = e.what();
                               } catch (...) {
                                 message = "?";
                               }
                               add([&] { faults_.push_back({std::string(name), message}); });
                             }};
  }
  SnapshotClient::OnStatus on_status() {
    return [this](const std::string& text) { add([&] { statuses_.push_back(text); }); };
  }
  SnapshotClient::OnSnapshot on_snapshot() {
    return [this](const core::Json& snapshot) { add([&] { snapshots_.push_back(snapshot); }); };
  }

  std::vector<std::string> statuses() const { return locked(statuses_); }
  std::vector<core::Json> snapshots() const { return locked(snapshots_); }
  std::vector<Fault> faults() const { return locked(faults_); }
  // The fields of every event of that name, in order.
  std::vector<core::Json> events(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<core::Json> out;
    for (const Event& event : events_) {
      if (event.name == name) out.push_back(event.fields);
    }
    return out;
  }
  std::vector<std::string> event_names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Event& event : events_) out.push_back(event.name);
    return out;
  }

  // Waits (in real time, bounded) until `done` holds for this recorder.
  template <typename Done>
  bool wait_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

  bool has_status(std::string_view text) const {
    const auto all = statuses();
    return std::find(all.begin(), all.end(), text) != all.end();
  }

 private:
  template <typename Change>
  void add(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }
  template <typename T>
  T locked(const T& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> statuses_;
  std::vector<core::Json> snapshots_;
  std::vector<Event> events_;
  std::vector<Fault> faults_;
};

}  // namespace wendral::api
