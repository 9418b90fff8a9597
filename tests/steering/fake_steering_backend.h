// A scriptable key backend for the steering tests: which window is in front, whether it is the
// game, physical key state, refused sends, and every key sent. Thread-safe: the worker thread and
// the test both reach it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/steering_keys.h"
#include "steering/boat_input.h"

namespace wendral::steering::test {

struct Sent {
  int key = 0;
  bool down = false;
  platform::WindowHandle window = 0;
  bool operator==(const Sent&) const = default;
};

// The test and the backend hold this through one shared_ptr, so a test can still read counts and
// sends after the backend is gone.
struct BackendScript {
  std::mutex mutex;
  platform::WindowHandle front = 0;
  platform::WindowHandle game = 0;
  bool manual_down = false;
  // Counts down by one per refusal. With 1, the first key-up throws and the second is recorded;
  // key-downs pass either way.
  int refuse_releases = 0;  // the next releases refused
  bool fail_install = false;
  bool fail_pump = false;
  std::vector<Sent> sent;
  // The bool is handed to the listener as its injected flag.
  std::vector<std::pair<int, bool>> pending;  // key-downs delivered at the next pump
  int installs = 0;
  int closes = 0;

  // Returns a copy taken under the lock, so a comparison is not disturbed by a worker still
  // appending.
  std::vector<Sent> sends() {
    std::lock_guard lock(mutex);
    return sent;
  }
};

class FakeSteeringBackend final : public platform::SteeringBackend {
 public:
  explicit FakeSteeringBackend(std::shared_ptr<BackendScript> script) : script_(std::move(script)) {}
  void install(KeyListener listener) override {
    std::lock_guard lock(script_->mutex);
    // Counted before the possible throw, so failed attempts count too.
    ++script_->installs;
    if (script_->fail_install) throw platform::SystemCallError(1, "hook refused");
    listener_ = std::move(listener);
  }
  void pump() override {
    std::vector<std::pair<int, bool>> pending;
    {
      std::lock_guard lock(script_->mutex);
      if (script_->fail_pump) throw platform::SystemCallError(2, "observer failed");
      // Taking the queue out under the lock lets the listener run without it. A listener that
      // called send() or foreground() with the mutex held would deadlock, as std::mutex is not
      // recursive.
      pending.swap(script_->pending);
    }
    for (const auto& [key, injected] : pending) listener_(key, injected);
  }
  platform::WindowHandle foreground() override {
    std::lock_guard lock(script_->mutex);
    return script_->front;
  }
  bool is_game(platform::WindowHandle window) override {
    std::lock_guard lock(script_->mutex);
    // Zero means no window. Without that check a fresh script, with front and game both 0, would
    // pass for the game.
    return window != 0 && window == script_->game;
  }
  bool steering_down() override {
    std::lock_guard lock(script_->mutex);
    return script_->manual_down;
  }
  void send(int key, bool down, platform::WindowHandle window) override {
    std::lock_guard lock(script_->mutex);
    if (!down && script_->refuse_releases > 0) {
      --script_->refuse_releases;
      throw platform::SystemCallError(5, "release refused");
    }
    script_->sent.push_back({key, down, window});
  }
  void close() override {
    std::lock_guard lock(script_->mutex);
    ++script_->closes;
  }

 private:
  std::shared_ptr<BackendScript> script_;
  KeyListener listener_;
};

// A clock the test moves by hand.
struct ManualClock {
  // Shared, so a function handed out earlier follows later set() calls and may outlive this
  // object.
  std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(100.0);
  SecondsClock function() const {
    return [now = now] { return now->load(); };
  }
  void set(double seconds) { now->store(seconds); }
  double get() const { return now->load(); }
};

// Backends made by repeated calls share one script, so their counts and sends add up.
inline BackendFactory fake_factory(const std::shared_ptr<BackendScript>& script) {
  return [script] { return std::make_unique<FakeSteeringBackend>(script); };
}

}  // namespace wendral::steering::test
