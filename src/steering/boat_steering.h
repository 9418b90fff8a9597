// The boat autopilot of the staff edition: experimental water-route steering. Throttle always
// belongs to the player. While the tracked player sits in a boat on a GPS water route it pulses
// A and D through one key output worker, gives way at once to the player and stops with a stated
// reason whenever the boat, the route, the positions or the key output stop being trustworthy.
// The module also holds the engage and disengage chimes and the local log of water-check stops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"
#include "map/route_point.h"
#include "platform/sound_output.h"
#include "steering/boat_input.h"

namespace wendral::host {
class Host;
}

namespace wendral::steering {

// The oldest boat position the autopilot accepts, seconds.
inline constexpr double MAX_STEERING_AGE = 1.5;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// a - b brought into [-180, 180) with a floor remainder.
double angle_delta(double a, double b);
// SCUM yaw increases clockwise on the map: positive error steers D.
double heading_error(double yaw, double dx, double dy);
// The point `meters` along the polyline (world units, `units` per metre).
Point ahead_point(std::span<const map::RoutePoint> points, double meters, double units = 100);

// Whether open water joins two world positions.
using WaterCheck = std::function<bool(Point from, Point to)>;
// Find a visible target, including nearby bends and a safe route rejoin.
std::optional<Point> clear_target(Point position, std::span<const map::RoutePoint> points,
                                  double lookahead, double units, const WaterCheck& is_water);
// D, A or no key for a heading error at clock time `now` (pulse width over a 0.28 s period).
std::optional<int> steering_key(double error, double now);

// The complete WAV file of the engage (true) or disengage (false) chime; built once, then the same
// bytes every time.
const std::vector<std::uint8_t>& autopilot_wav(bool engaged);
// Plays the chime on a short-lived thread of its own, which shares `output`; never blocks and never
// fails audibly.
void play_autopilot_sound(std::shared_ptr<platform::SoundOutput> output, bool engaged);

// The local log of water-check stops: home/.gvl-wendral/logs/boat-steering.log.
std::filesystem::path water_stop_log_path();
// Appends one record (the caller's members, then "time" and "check") to `log` as one CR LF
// terminated JSON line, after moving a log over 64,000 bytes aside; non-finite numbers are
// written as NaN, Infinity and -Infinity. `details` is a mapping or a list of name and value
// pairs, else core::TypeError. File-system failures end the call quietly; text that is not UTF-8
// throws core::ValueError and writes nothing.
void record_water_stop(const core::Json& details, const std::filesystem::path& log,
                       double wall_seconds);
void record_water_stop(const core::Json& details);

using SoundHook = std::function<void(bool engaged)>;
using DiagnosticHook = std::function<void(const core::Json& record)>;

struct BoatSteeringOptions {
  bool enabled = true;
  std::unique_ptr<SteeringInput> inputs;  // none: its own A/D worker
  SoundHook sound;                        // none: the chime through the host's sound output
  SecondsClock clock;                     // none: the monotonic clock
  DiagnosticHook diagnostic;              // none: record_water_stop
};

class BoatSteering {
 public:
  BoatSteering(host::Host& app, BoatSteeringOptions options = {});
  ~BoatSteering();
  BoatSteering(const BoatSteering&) = delete;
  BoatSteering& operator=(const BoatSteering&) = delete;

  bool active() const { return active_; }
  bool engaged() const { return engaged_; }
  // The HUD's text: "" when off.
  std::string status() const;
  // The first reason steering cannot run now, or none.
  std::optional<std::string> eligibility() const;
  // Off when active (true); else arms (true) or shows why not (false).
  bool toggle();
  // Ends steering; shows "Steering assist OFF · <reason>" when `notify` and the host is open.
  void stop(const std::string& reason, bool notify = true);
  // Once per host tick: true when what the HUD or map shows changed.
  bool poll();
  // Stops without a notice and closes the worker.
  void close();

  SteeringInput& inputs() { return *inputs_; }
  double speed() const { return speed_; }
  double yaw_rate() const { return yaw_rate_; }

 private:
  struct Sample {
    double x = 0;
    double y = 0;
    double yaw = 0;
    bool operator==(const Sample&) const = default;
  };
  std::pair<std::uint64_t, std::uint64_t> route_key() const;
  std::optional<std::string> motion_stop(double now, const Sample& sample, double units);

  host::Host& app_;
  bool enabled_;
  std::unique_ptr<SteeringInput> inputs_;
  SoundHook sound_;
  SecondsClock clock_;
  DiagnosticHook diagnostic_;
  bool active_ = false;
  bool engaged_ = false;
  std::optional<int> session_;
  std::pair<std::uint64_t, std::uint64_t> route_key_{};
  std::optional<std::string> account_;
  std::optional<std::pair<double, Sample>> last_sample_;
  double yaw_rate_ = 0;
  double speed_ = 0;
};

}  // namespace wendral::steering
