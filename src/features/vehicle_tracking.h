// The signed-in player's registered vehicles on the phone's map: the checked vehicle records of a
// snapshot, the newest-wins hand-over from the stream's threads, and the tracker that owns the
// stream client, takes its results on the Tk thread and draws one marker per vehicle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/account_identity.h"
#include "api/snapshot_client.h"
#include "core/clock.h"
#include "core/json_text.h"
#include "core/mailbox.h"

namespace wendral::host {
class Host;
}

namespace wendral::features {

class VehicleClient;

struct Vehicle {
  std::string id;    // 1 to 24 ASCII digits, not all zeros
  std::string name;  // 1 to 60 characters
  std::string kind;  // a vehicle kind; "car" when unknown
  double x = 0.0;    // world units, |x| <= 10,000,000
  double y = 0.0;
  double yaw = 0.0;  // degrees, 0 <= yaw < 360
  bool operator==(const Vehicle&) const = default;
};

// Vehicles in the order of first appearance in their snapshot (the drawing order), one per id.
class VehicleMap {
 public:
  // Replaces the record with the same id in its place, or appends.
  void put(Vehicle vehicle);
  const Vehicle* find(std::string_view id) const;
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const VehicleMap&) const = default;

 private:
  std::vector<Vehicle> items_;
};

// The safe marker fields of a snapshot's "vehicles"; every element that fails a check is dropped
// on its own, and a snapshot that is unusable as a whole (or "unavailable") gives an empty map.
// Pure; any thread; never throws for bad data.
VehicleMap parse_vehicles(const core::Json& snapshot);

// Puts `value` on `channel` without waiting, dropping the oldest waiting value when the queue is
// full: with a one-slot queue only the newest value waits.
template <typename T>
void latest(core::BoundedQueue<T>& channel, T value) {
  channel.push_dropping_oldest(std::move(value));
}

struct VehicleTrackingOptions {
  // Options of each stream client; the host gives its credential reader.
  api::SnapshotClientOptions client;
  const core::Clock* clock = &core::system_clock();
};

// Tk thread only, except `publish`, which the stream client's threads call.
class VehicleTracking {
 public:
  // Seconds after the last snapshot taken over that the vehicles still show.
  static constexpr double MAX_AGE_SECONDS = 30.0;
  // How far (pixels) a marker's centre may lie outside the canvas and still be drawn.
  static constexpr double DRAW_MARGIN = 18.0;

  VehicleTracking(host::Host& app, bool enabled = true, VehicleTrackingOptions options = {});
  ~VehicleTracking();
  VehicleTracking(const VehicleTracking&) = delete;
  VehicleTracking& operator=(const VehicleTracking&) = delete;

  // Stops, then (when enabled and an identity is given) starts a stream client of the next
  // generation. The stream authenticates with the stored token; the identity is only tested.
  void start(const std::optional<api::PlayerIdentity>& identity);
  // Raises the generation (so that nothing of the old client is applied), stops the client
  // without waiting, forgets the vehicles and removes the markers.
  void stop();
  // Takes the newest snapshot and status over, shows problems as notices, expires old vehicles
  // and asks for a render when the shown set changed on the map page.
  void poll();
  // Draws the markers (labels too on the unfolded phone); call after the host removed the items
  // tagged "owned_vehicle" and before it draws the player markers.
  void draw();

  // From the stream client's threads: hands (generation, value) over unless stale.
  void publish(std::uint64_t generation, VehicleMap value);
  void publish(std::uint64_t generation, std::string status);

  bool enabled() const { return enabled_; }
  bool running() const { return client_ != nullptr; }
  std::uint64_t generation() const { return generation_; }
  const VehicleMap& vehicles() const { return vehicles_; }
  // Monotonic seconds at which the shown vehicles were taken over; none before the first.
  const std::optional<double>& received() const { return received_; }
  const std::string& status() const { return status_; }
  const std::optional<std::string>& last_problem() const { return last_problem_; }

 private:
  bool fresh(double now) const;

  host::Host& app_;
  const bool enabled_;
  VehicleTrackingOptions options_;
  std::unique_ptr<VehicleClient> client_;
  // Stopped clients whose threads may still be ending; dropped once they have.
  std::vector<std::unique_ptr<VehicleClient>> retired_;
  std::uint64_t generation_ = 0;
  std::mutex lock_;
  core::BoundedQueue<std::pair<std::uint64_t, VehicleMap>> events_{1};
  core::BoundedQueue<std::pair<std::uint64_t, std::string>> status_events_{1};
  VehicleMap vehicles_;
  std::optional<double> received_;
  std::string status_ = "Vehicle tracking disconnected";
  std::optional<std::string> last_problem_;
};

}  // namespace wendral::features
