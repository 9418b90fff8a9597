// Opt-in plane heading and altitude hold of the staff edition. Rudder and throttle remain manual.
// Short A/D (bank) and W/S (elevator) pulses through two key output workers hold the heading at
// switching on, or turn toward the GPS destination, at the altitude of switching on. A motion
// observer turns each snapshot into speed, climb and turn rates and says when the data cannot be
// trusted.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "api/player_records.h"
#include "steering/boat_input.h"
#include "steering/boat_steering.h"

namespace wendral::host {
class Host;
}

namespace wendral::steering {

inline constexpr double MAX_AGE = 0.75;
inline constexpr double MAX_UPDATE_INTERVAL = 0.5;
inline constexpr double MIN_SPEED = 15.0;
inline constexpr double SPEED_WINDOW = 0.5;
inline constexpr double LOW_SPEED_GRACE = 1.0;
inline constexpr double MAX_BANK = 15.0;
inline constexpr double MAX_HOLD_PITCH = 8.0;

// A key (or none) and the commanded bank or pitch in degrees.
using Command = std::pair<std::optional<int>, double>;
Command bank_command(double heading_error, double roll, double yaw_rate, double roll_rate);
Command altitude_command(double height_error, double pitch, double climb_rate, double pitch_rate,
                         double speed, double trim);

struct FlightAssistOptions {
  bool enabled = true;
  std::unique_ptr<SteeringInput> inputs;        // none: the bank worker (A/D pulses)
  std::unique_ptr<SteeringInput> pitch_inputs;  // none: the elevator worker (W/S pulses)
  SecondsClock clock;                           // none: the monotonic clock
  SoundHook sound;                              // none: the chime through the host's sound output
};

class FlightAssist {
 public:
  FlightAssist(host::Host& app, FlightAssistOptions options = {});
  ~FlightAssist();
  FlightAssist(const FlightAssist&) = delete;
  FlightAssist& operator=(const FlightAssist&) = delete;

  bool active() const { return active_; }
  bool engaged() const { return engaged_; }
  std::string status() const;
  bool toggle();
  bool poll();
  void stop(const std::string& reason, bool notify = true);
  void close();
  std::optional<std::string> eligibility(const api::PlayerRecord* player, double now,
                                         bool starting = false);
  // One observation of the tracked player's record: a reason, or none.
  std::optional<std::string> observe(const api::PlayerRecord* player, double now);

  // Telemetry of the observer.
  bool ready() const { return ready_; }
  double speed() const { return speed_; }
  double climb_rate() const { return climb_rate_; }
  double yaw_rate() const { return yaw_rate_; }
  double pitch_rate() const { return pitch_rate_; }
  double roll_rate() const { return roll_rate_; }
  std::size_t motion_size() const { return motion_.size(); }
  std::optional<double> held_altitude() const { return altitude_; }
  SteeringInput& inputs() { return *inputs_; }
  SteeringInput& pitch_inputs() { return *pitch_inputs_; }

 private:
  using Values = std::array<double, 6>;  // x, y, z, yaw, pitch, roll
  using Pin = std::tuple<std::string, double, double>;
  using Navigation = std::pair<std::uint64_t, std::optional<Pin>>;
  struct Sample {
    double stamp = 0;
    Values values{};
  };
  Navigation navigation() const;
  double units() const;
  const api::PlayerRecord* tracked() const;
  void restart_window(const Sample& sample);
  bool drain(SteeringInput& worker, std::optional<int> session, const char* axis);

  host::Host& app_;
  bool enabled_;
  std::unique_ptr<SteeringInput> inputs_;
  std::unique_ptr<SteeringInput> pitch_inputs_;
  SecondsClock clock_;
  SoundHook sound_;
  bool active_ = false;
  bool engaged_ = false;
  std::optional<int> session_;
  std::optional<int> pitch_session_;
  std::set<std::string> engaged_axes_;
  // The observer.
  std::optional<Sample> previous_;
  std::uint64_t samples_taken_ = 0;
  std::optional<std::pair<std::optional<std::string>, std::string>> vehicle_;
  std::optional<double> last_update_;
  bool ready_ = false;
  double speed_ = 0;
  double yaw_rate_ = 0;
  double roll_rate_ = 0;
  double climb_rate_ = 0;
  double pitch_rate_ = 0;
  std::deque<std::pair<double, std::array<double, 3>>> motion_;
  // The activation.
  std::optional<double> altitude_;
  std::optional<double> low_speed_since_;
  double trim_ = 0;
  double reference_ = 0;
  Navigation navigation_;
  std::optional<std::string> account_;
  double next_pulse_ = 0;
};

}  // namespace wendral::steering
