// The holds of received QoS 1 messages, shared by the build's MQTT clients (mqtt_client.h): a
// delivery keeps the library's thread until the program's ack(), until the receiver is gone, the
// client stops, or its time limit passes. Every call is made under the owning client's mutex.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace wendral::api {

class DeliveryHolds {
 public:
  void set_limit(double seconds) { limit_ = std::chrono::duration<double>(seconds); }

  // ack(): ends the hold of `id`; one that already ran out keeps nothing.
  void release(int id) {
    if (late_.erase(id) == 0) released_.insert(id);
  }

  // Waits, `lock` held on entry and on return, until `id` is released, `stopping` is set,
  // `keep_waiting` answers false (asked every 200 ms, without the lock), or the limit passes (the
  // hold's own `most_seconds` where that is shorter). A release that lands while `keep_waiting`
  // runs ends the wait at once: the wait looks at the released set before it sleeps, not only
  // when woken. True when ack() ended it.
  bool hold(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, int id,
            const bool& stopping, const std::function<bool()>& keep_waiting,
            std::optional<double> most_seconds = std::nullopt) {
    using std::chrono::steady_clock;
    const std::chrono::duration<double> limit =
        most_seconds ? std::min(limit_, std::chrono::duration<double>(*most_seconds)) : limit_;
    const auto give_up =
        steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(limit);
    const auto done = [&] { return stopping || released_.contains(id); };
    while (!done()) {
      lock.unlock();
      const bool keep = !keep_waiting || keep_waiting();
      lock.lock();
      if (!keep || done()) break;
      const auto now = steady_clock::now();
      if (now >= give_up) {
        late_.insert(id);
        break;
      }
      changed.wait_until(lock, std::min<steady_clock::time_point>(now + LOOK_AGAIN, give_up), done);
    }
    return released_.erase(id) > 0;
  }

 private:
  static constexpr std::chrono::milliseconds LOOK_AGAIN{200};
  std::set<int> released_;
  std::set<int> late_;  // holds that ran out: their ack() has nothing left to release
  std::chrono::duration<double> limit_{10.0};
};

}  // namespace wendral::api
