/*
 * Flies a plane's heading and altitude hold as a feedback loop that polling drives. Each poll
 * first drains the events of two key workers, then passes the tracked player's record through a
 * motion observer and a list of eligibility checks, and finally turns the heading and height
 * errors into at most one key per axis. The observer also runs while the hold is off, because
 * arming needs speed and rates built from at least two snapshots. A reason text returned by either
 * check while the hold is active ends it through the same stop routine, which disarms both
 * workers. Arming freezes altitude, trim, heading, account and navigation, and the later polls
 * compare against those values.
 */
#include "steering/flight_assist.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/errors.h"
#include "core/numbers.h"
#include "gps/gps_controller.h"
#include "host/host.h"

namespace wendral::steering {
namespace {

// One command goes out at most every 0.2 s and asks for a 0.06 s pulse, so a key is requested for
// up to 30 percent of the time.
constexpr double PULSE_SECONDS = 0.06;
constexpr double COMMAND_PERIOD = 0.2;
constexpr double MIN_INTERVAL = 0.02;
const char* const OFF_PREFIX = "Flight assist OFF \u00b7 ";

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// Rounds halves to the even neighbour before formatting, so 152.5 shows as "152".
std::string whole(double value) {
  return core::fixed_text(core::round_half_even(value), 0);
}

// Both workers get the same manual keys, so either axis watches the full set; the elevator one
// differs just in its output keys.
SteeringInputOptions flight_worker(bool enabled, bool elevator) {
  SteeringInputOptions options;
  options.enabled = enabled;
  options.manual_keys = FLIGHT_KEYS;
  options.pulse_seconds = PULSE_SECONDS;
  if (elevator) options.output_keys = ELEVATOR_KEYS;
  return options;
}

}  // namespace

// Turns a heading error into a wanted bank, then compares it with where the roll is heading.
// Example with zero yaw rate: an error of 20 degrees wants 7 degrees of bank. At roll 0 and no
// roll rate the error is 7, so D; at roll 6, rolling at 8 degrees per second, it is 7 - 6 - 2 =
// -1, inside the 2 degree dead band, so no key.
Command bank_command(double heading_error, double roll, double yaw_rate, double roll_rate) {
  const double desired = std::clamp(heading_error * 0.35 - yaw_rate * 0.8, -MAX_BANK, MAX_BANK);
  const double error = desired - roll - roll_rate * 0.25;
  if (std::abs(error) <= 2) return {std::nullopt, desired};
  return {error > 0 ? KEY_D : KEY_A, desired};
}

// Works in stages: height error to a climb rate of at most 4 m/s, climb rate to a path angle, path
// angle plus trim to a wanted pitch. Example: 20 m too low at 40 m/s gives a climb of 4 and a path
// of about 5.7 degrees. With trim 1 and no climb yet, the wanted pitch is about 6.7; at pitch 2
// with no pitch rate the error is about 4.7, so S. Within 1 m of the target no climb is asked for.
Command altitude_command(double height_error, double pitch, double climb_rate, double pitch_rate,
                         double speed, double trim) {
  const double climb = std::abs(height_error) <= 1.0 ? 0.0 : std::clamp(height_error * 0.25, -4.0, 4.0);
  // The speed floor keeps a low reading from producing a steep path angle.
  const double path = degrees(std::atan2(climb, std::max(MIN_SPEED, speed)));
  const double desired = std::clamp(trim + path - climb_rate * 0.5, -MAX_HOLD_PITCH, MAX_HOLD_PITCH);
  const double error = desired - pitch - pitch_rate * 0.3;
  if (std::abs(error) <= 0.75) return {std::nullopt, desired};
  return {error > 0 ? KEY_S : KEY_W, desired};
}

FlightAssist::FlightAssist(host::Host& app, FlightAssistOptions options)
    : app_(app),
      enabled_(options.enabled),
      inputs_(options.inputs ? std::move(options.inputs)
                             : std::make_unique<SteeringInput>(flight_worker(options.enabled, false))),
      pitch_inputs_(options.pitch_inputs
                        ? std::move(options.pitch_inputs)
                        : std::make_unique<SteeringInput>(flight_worker(options.enabled, true))),
      clock_(options.clock ? std::move(options.clock) : SecondsClock(monotonic_seconds)),
      sound_(options.sound ? std::move(options.sound)
                           : SoundHook([&app](bool engaged) {
                               play_autopilot_sound(app.sound(), engaged);
                             })) {}

FlightAssist::~FlightAssist() = default;

// World units per metre, 100 when there is no GPS controller. Distances, heights and speeds are
// divided by this before they meet a limit in metres.
double FlightAssist::units() const {
  const gps::GPSController* gps = app_.gps();
  return gps != nullptr ? gps->units() : 100.0;
}

const api::PlayerRecord* FlightAssist::tracked() const {
  const auto& id = app_.tracked_id();
  return id ? app_.players().find(*id) : nullptr;
}

// A comparable snapshot of the route. The pin carries its coordinates as well as its id, so a
// destination that moves under the same id still counts as a change.
FlightAssist::Navigation FlightAssist::navigation() const {
  const gps::GPSController* gps = app_.gps();
  if (gps == nullptr) return {};
  Navigation result{gps->state().generation, std::nullopt};
  if (const auto& destination = gps->state().destination) {
    result.second = Pin{destination->id, destination->x, destination->y};
  }
  return result;
}

std::string FlightAssist::status() const {
  if (!active_) return "";
  if (!engaged_) return "Flight armed \u00b7 Return to SCUM";
  return std::string("Flight ON \u00b7 ") + (navigation_.second ? "GPS" : "heading hold") +
         " \u00b7 ALT " + whole(altitude_.value_or(0)) + " m";
}

// Restarts the speed baseline at this sample, so that speed and climb are not averaged across a
// jump, a gap or a change of plane.
void FlightAssist::restart_window(const Sample& sample) {
  motion_.clear();
  motion_.push_back({sample.stamp, {sample.values[0], sample.values[1], sample.values[2]}});
}

// Takes one snapshot into the motion estimate. No reason does not mean ready: a first sample
// returns none but leaves ready_ false, and eligibility then reports the wait. A rejected sample
// still becomes previous_, so the next one is measured from the new place and can be accepted.
std::optional<std::string> FlightAssist::observe(const api::PlayerRecord* player, double now) {
  if (player == nullptr || !player->mounted || player->vehicle_kind != "plane") {
    previous_.reset();
    ready_ = false;
    motion_.clear();
    return "Enter a plane to use flight assist";
  }
  // Missing values become NaN here and in the array below, so one finiteness test covers absent
  // and broken numbers alike.
  const double stamp = player->freshness && player->freshness->position_observed
                           ? *player->freshness->position_observed
                           : NAN;
  const Values values{player->x,           player->y,
                      player->z.value_or(NAN), player->yaw,
                      player->pitch.value_or(NAN), player->roll.value_or(NAN)};
  const bool finite = std::all_of(values.begin(), values.end(),
                                  [](double value) { return std::isfinite(value); });
  if (!player->attitude_readable || !player->vehicle_id || player->vehicle_id->empty() ||
      !finite || !std::isfinite(stamp) || stamp <= 0) {
    ready_ = false;
    previous_.reset();
    motion_.clear();
    return "Plane attitude or vehicle identity is unavailable";
  }
  const Sample sample{stamp, values};
  const std::pair<std::optional<std::string>, std::string> identity{app_.tracked_id(),
                                                                    *player->vehicle_id};
  // A new plane or tracked player starts from zero rates. It counts as a change just when a
  // previous sample exists; after leaving a plane previous_ is empty, so entering another is a
  // fresh start.
  if (!previous_ || identity != vehicle_) {
    const bool changed = previous_.has_value();
    previous_ = sample;
    ++samples_taken_;
    vehicle_ = identity;
    last_update_ = now;
    ready_ = false;
    speed_ = yaw_rate_ = roll_rate_ = climb_rate_ = pitch_rate_ = 0.0;
    restart_window(sample);
    if (changed && active_) return "Plane changed";
    return std::nullopt;
  }
  // The same snapshot seen again. last_update_ stays as it was, so repeated old data ages out in
  // eligibility after MAX_UPDATE_INTERVAL.
  if (sample.stamp == previous_->stamp) return std::nullopt;
  const double dt = sample.stamp - previous_->stamp;
  // Too short a step would magnify noise in the divided rates. previous_ is kept, so the next
  // sample is measured over the longer gap.
  if (dt > 0 && dt < MIN_INTERVAL) return std::nullopt;
  const Sample before = *previous_;
  previous_ = sample;
  ++samples_taken_;
  last_update_ = now;
  ready_ = false;
  std::optional<std::string> reason;
  // Also catches a stamp that runs backwards, since a negative dt fails the lower bound.
  if (!(dt >= MIN_INTERVAL && dt <= MAX_UPDATE_INTERVAL)) {
    reason = "Plane needs position updates at least twice per second";
  }
  const double moved = std::sqrt(std::pow(values[0] - before.values[0], 2) +
                                 std::pow(values[1] - before.values[1], 2) +
                                 std::pow(values[2] - before.values[2], 2)) /
                       units();
  // The limit is 50 m up to a dt of 0.25 s and 200 m/s beyond it, for example 80 m at 0.4 s.
  if (!reason && moved > std::max(50.0, 200.0 * dt)) reason = "Plane position jumped";
  if (reason) {
    restart_window(sample);
    speed_ = 0.0;
    return reason;
  }
  // angle_delta keeps a turn across the wrap small: from 179 to -179 degrees in 0.1 s is 20
  // degrees per second, not -3580.
  const double yaw = angle_delta(values[3], before.values[3]) / dt;
  const double pitch = angle_delta(values[4], before.values[4]) / dt;
  const double roll = angle_delta(values[5], before.values[5]) / dt;
  if (std::abs(yaw) > 90 || std::abs(pitch) > 90 || std::abs(roll) > 150) {
    restart_window(sample);
    speed_ = 0.0;
    return "Plane attitude changed too quickly";
  }
  motion_.push_back({sample.stamp, {values[0], values[1], values[2]}});
  // Drops the front while the second entry is already half a second old, so the baseline spans at
  // least SPEED_WINDOW once enough samples exist. With samples every 0.2 s from 10.0, the one at
  // 10.8 drops 10.0 and measures from 10.2. The newest two entries stay, which keeps the span
  // above zero.
  while (motion_.size() > 2 && motion_[1].first <= sample.stamp - SPEED_WINDOW) {
    motion_.pop_front();
  }
  const auto& [start, first] = motion_.front();
  const double span = sample.stamp - start;
  speed_ = std::hypot(values[0] - first[0], values[1] - first[1]) / units() / span;
  climb_rate_ = (values[2] - first[2]) / units() / span;
  // Equal-weight smoothing: a steady 10 degrees per second reads 5, 7.5, then 8.75 after a reset.
  pitch_rate_ = 0.5 * pitch_rate_ + 0.5 * pitch;
  yaw_rate_ = 0.5 * yaw_rate_ + 0.5 * yaw;
  roll_rate_ = 0.5 * roll_rate_ + 0.5 * roll;
  ready_ = true;
  return std::nullopt;
}

// Returns the first obstacle, or none. Not a pure query: it starts and clears the low-speed timer,
// which poll reads to hold back keys. `starting` applies the stricter limits for arming.
std::optional<std::string> FlightAssist::eligibility(const api::PlayerRecord* player, double now,
                                                     bool starting) {
  if (!enabled_ || app_.closed()) return "Flight assist is unavailable";
  if (!app_.map_available() || app_.phone_boot_active()) {
    return "Turn your phone on to use flight assist";
  }
  if (app_.phone_app() != "maps" || app_.placement_active() || app_.map_animating()) {
    return "Open Maps to use flight assist";
  }
  if (player == nullptr || !player->mounted || !player->mounted_readable ||
      player->vehicle_kind != "plane" || !(player->alive.is_boolean() && player->alive.get<bool>())) {
    return "Your plane or player is unavailable";
  }
  if (!player->attitude_readable || !player->yaw_readable) return "Plane attitude is unavailable";
  const std::optional<double> age = app_.position_age();
  if (!age || *age > MAX_AGE || player->position_current == false) {
    return "Plane position updates are stale";
  }
  if (!ready_ || !last_update_ || now - *last_update_ > MAX_UPDATE_INTERVAL) {
    return "Waiting for fast, fresh plane updates";
  }
  if (speed_ < MIN_SPEED) {
    if (!low_speed_since_) low_speed_since_ = now;
    // The grace period is for a running hold; arming below 15 m/s (54 km/h) is refused at once.
    if (starting || !active_ || now - *low_speed_since_ >= LOW_SPEED_GRACE) {
      return "Plane movement reads " + whole(speed_ * 3.6) +
             " km/h \u00b7 Flight assist needs at least " + whole(MIN_SPEED * 3.6) + " km/h";
    }
  } else {
    low_speed_since_.reset();
  }
  const double pitch = player->pitch.value_or(0);
  const double roll = player->roll.value_or(0);
  if (std::abs(pitch) > (starting ? 25 : 40) || std::abs(roll) > (starting ? 20 : 35)) {
    return "Level the plane and fly manually";
  }
  const gps::GPSController* gps = app_.gps();
  if (gps != nullptr && gps->state().destination && gps->state().mode != "air") {
    return "Waiting for flight navigation";
  }
  // The active_ test matters because stop leaves altitude_ set, and an old hold must not block a
  // new one.
  if (active_ && altitude_ && std::abs(player->z.value_or(0) / units() - *altitude_) > 100) {
    return "Altitude diverged \u00b7 Fly manually";
  }
  return std::nullopt;
}

bool FlightAssist::toggle() {
  if (active_) {
    stop("Switched off");
    return true;
  }
  const double now = clock_();
  const api::PlayerRecord* player = tracked();
  std::optional<std::string> reason = observe(player, now);
  if (!reason) reason = eligibility(player, now, true);
  if (reason) {
    app_.show_notice(*reason);
    return false;
  }
  // Both workers are armed for the same window.
  const WindowHandle window = app_.game_window();
  std::optional<int> session;
  try {
    session = inputs_->arm(window);
  } catch (const core::OsError&) {
    stop("Flight input is unavailable", false);
    app_.show_notice("Flight input is unavailable");
    return false;
  }
  if (!session) {
    const std::string error = inputs_->error();
    app_.show_notice(error.empty() ? "Flight input is unavailable" : error);
    return false;
  }
  // Stored before the elevator is armed, so that a failure there lets stop disarm the bank worker.
  // active_ is still false then, so stop makes no chime and the notice comes from here.
  session_ = session;
  std::optional<int> pitch_session;
  try {
    pitch_session = pitch_inputs_->arm(window);
  } catch (const core::OsError&) {
    stop("Elevator input is unavailable", false);
    app_.show_notice("Elevator input is unavailable");
    return false;
  }
  if (!pitch_session) {
    stop("Elevator input is unavailable", false);
    const std::string error = pitch_inputs_->error();
    app_.show_notice(error.empty() ? "Elevator input is unavailable" : error);
    return false;
  }
  pitch_session_ = pitch_session;
  active_ = true;
  engaged_ = false;
  engaged_axes_.clear();
  altitude_ = player->z.value_or(0) / units();
  // The present pitch serves as the level-flight estimate, limited to 5 degrees so that arming in
  // a climb does not build the climb into the hold.
  trim_ = std::clamp(player->pitch.value_or(0), -5.0, 5.0);
  low_speed_since_.reset();
  reference_ = player->yaw;
  account_ = app_.tracked_id();
  navigation_ = navigation();
  next_pulse_ = now;
  app_.show_notice("Flight armed \u00b7 Hold " + whole(*altitude_) +
                   " m \u00b7 Return to SCUM within 5s \u00b7 Throttle manual");
  return true;
}

// Handles one worker's queue. Events of another session are discarded, and after a stop the loop
// goes on so that the rest of the queue is emptied too.
bool FlightAssist::drain(SteeringInput& worker, std::optional<int> session, const char* axis) {
  bool changed = false;
  while (const std::optional<SteeringEvent> event = worker.next_event()) {
    if (!active_ || event->session != session) continue;
    changed = true;
    if (event->kind == "stopped") {
      stop(event->detail);
    } else if (event->kind == "engaged") {
      engaged_axes_.insert(axis);
      // Holding counts as on once both axes have reported; a repeated event from one axis does not
      // raise the set's size.
      if (engaged_axes_.size() == 2 && !engaged_) {
        engaged_ = true;
        sound_(true);
        app_.show_notice(
            "Flight ON \u00b7 Heading + altitude hold \u00b7 Flight keys cancel \u00b7 Throttle "
            "manual");
      }
    }
  }
  return changed;
}

bool FlightAssist::poll() {
  if (!enabled_) return false;
  const std::optional<int> bank_session = session_;
  const std::optional<int> elevator_session = pitch_session_;
  bool changed = drain(*inputs_, bank_session, "roll");
  // The call stands left of || so that a change on the bank worker cannot skip draining the
  // elevator.
  changed = drain(*pitch_inputs_, elevator_session, "pitch") || changed;
  const double now = clock_();
  const api::PlayerRecord* player = tracked();
  const std::uint64_t taken = samples_taken_;
  std::optional<std::string> reason = observe(player, now);
  // Compares the counter because observe returns no reason for a repeated snapshot too. Keys are
  // computed just for new data.
  const bool fresh = samples_taken_ != taken;
  if (!active_) return changed;
  if (!reason) reason = eligibility(player, now);
  // Any difference from the state at arming ends the hold, including a destination set or cleared
  // in flight.
  if (!reason && (account_ != app_.tracked_id() || navigation_ != navigation())) {
    reason = "Navigation or account changed";
  }
  if (reason) {
    stop(*reason);
    return true;
  }
  double desired = reference_;
  if (const auto& pin = navigation_.second) {
    const auto& [id, x, y] = *pin;
    const double distance = std::hypot(x - player->x, y - player->y) / units();
    const gps::GPSController* gps = app_.gps();
    if (gps != nullptr && distance <= gps->radius()) {
      stop("GPS destination reached \u00b7 Fly manually");
      return true;
    }
    desired = degrees(std::atan2(y - player->y, x - player->x));
  }
  std::optional<int> key;
  std::optional<int> pitch_key;
  if (fresh && !low_speed_since_ && now >= next_pulse_) {
    key = bank_command(angle_delta(desired, player->yaw), player->roll.value_or(0), yaw_rate_,
                       roll_rate_)
              .first;
    pitch_key = altitude_command(*altitude_ - player->z.value_or(0) / units(),
                                 player->pitch.value_or(0), climb_rate_, pitch_rate_, speed_, trim_)
                    .first;
    // Counted from now rather than from the missed deadline, so a late poll does not cause a burst
    // of commands.
    next_pulse_ = now + COMMAND_PERIOD;
  }
  // Submitted on each poll that gets this far, even without a key, so a worker that no longer
  // accepts the session is noticed promptly.
  if (!inputs_->submit(*session_, key)) {
    stop("Flight input stopped");
    return true;
  }
  if (!pitch_inputs_->submit(*pitch_session_, pitch_key)) {
    stop("Elevator input stopped");
    return true;
  }
  return changed;
}

// Can be called in any state: it disarms both workers even when the hold was not active, but
// chimes and shows a notice just when it was.
void FlightAssist::stop(const std::string& reason, bool notify) {
  const bool was_active = active_;
  active_ = false;
  engaged_ = false;
  std::string shown = reason;
  for (auto [worker, session] : {std::pair{inputs_.get(), session_},
                                 std::pair{pitch_inputs_.get(), pitch_session_}}) {
    // Caught per worker, so a failure to release one does not keep the other from being disarmed.
    try {
      worker->disarm(session);
    } catch (const core::OsError&) {
      shown = "Could not release flight input";
    }
  }
  session_.reset();
  pitch_session_.reset();
  engaged_axes_.clear();
  low_speed_since_.reset();
  if (!was_active) return;
  sound_(false);
  if (notify && !app_.closed()) app_.show_notice(OFF_PREFIX + shown);
}

// Disarms before closing the workers. The notice is suppressed, but an active hold still sounds
// its off chime.
void FlightAssist::close() {
  stop("App closed", false);
  inputs_->close();
  pitch_inputs_->close();
}

}  // namespace wendral::steering
