// The registered-vehicle stream of the signed-in account: the current snapshot, then the server's
// event stream of complete snapshots, with status texts and reconnection with back-off. Every
// snapshot replaces the previous view; the owner turns it into markers (vehicle_tracking.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/event_stream.h"
#include "api/snapshot_client.h"
#include "core/json_text.h"

namespace wendral::features {

inline constexpr std::string_view VEHICLES_CONNECTED = "Vehicle tracking connected";
inline constexpr std::string_view VEHICLES_RECOVERING =
    "Vehicle tracking unavailable; waiting for recovery";
inline constexpr std::string_view VEHICLES_UNAVAILABLE = "Vehicle tracking unavailable";
inline constexpr std::string_view VEHICLES_NOT_CONFIGURED =
    "Vehicle tracking could not read your token or server selection.";
inline constexpr std::string_view VEHICLES_ENDED = "Vehicle stream ended; reconnecting";
inline constexpr std::string_view VEHICLES_INTERRUPTED =
    "Vehicle tracking interrupted; reconnecting";

// One server-sent event: its name (possibly empty) and its data lines joined by LF.
struct VehicleEvent {
  std::string name;
  std::string data;
  bool operator==(const VehicleEvent&) const = default;
};

// Frames text lines into vehicle events: "snapshot_error" is an event even without data; "",
// "message" and "vehicle_snapshot" with at least one data line are events; anything else, and an
// event whose closing empty line never came, is dropped. An event beyond `max_event_bytes` fails
// with core::ValueError so that the stream reconnects.
class VehicleEvents {
 public:
  explicit VehicleEvents(api::LineSource lines, api::ShouldStop should_stop = {},
                         std::size_t max_event_bytes = api::MAX_STREAM_EVENT_BYTES);
  std::optional<VehicleEvent> next();

 private:
  api::LineSource lines_;
  api::ShouldStop should_stop_;
  std::size_t max_event_bytes_;
  std::string name_;
  std::string data_;
  bool has_data_ = false;
};

inline VehicleEvents iter_vehicle_events(api::LineSource lines, api::ShouldStop should_stop = {}) {
  return VehicleEvents(std::move(lines), std::move(should_stop));
}

// {"vehicles": [], "unavailable": true}, built fresh for every use.
core::Json unavailable_vehicle_snapshot();

// The snapshot of one event: the parsed object when its "vehicles" is an array (NaN and the
// infinities read as null), else the unavailable snapshot. Never fails.
core::Json decode_vehicle_event(const VehicleEvent& event);

class VehicleClient : public api::SnapshotClient {
 public:
  using api::SnapshotClient::SnapshotClient;
  ~VehicleClient() override;

  // Throws core::ValueError "Expected vehicle snapshot" unless `snapshot` is an object with a
  // "vehicles" array; passes it on unless stopped.
  void deliver(const core::Json& snapshot) override;
  // Hands the unavailable snapshot on, so that the consumer shows no vehicles.
  void clear();

 protected:
  void run() override;

 private:
  // The back-off factor from 0.8 to 1.2 (the options' one when a test sets it); worker only.
  double jitter();
  std::function<double()> jitter_;
};

}  // namespace wendral::features
