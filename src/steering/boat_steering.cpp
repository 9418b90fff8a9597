/*
 * Steers a boat along the GPS water route by choosing between A, D and no key on each poll. toggle
 * checks eligibility, arms a SteeringInput session and remembers the route and account it was
 * armed for. poll then drains the worker's events, repeats the checks, tests the boat's movement
 * for jumps, picks a point ahead that is reachable over water and submits a key, which also renews
 * the worker's lease, so it must run more often than the lease lasts. Every ending goes through
 * stop, which releases the key, plays the chime and shows the reason. A stop for lack of clear
 * water is also written to a small log.
 */
#include "steering/boat_steering.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <set>
#include <system_error>

#include "api/player_records.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/wendral_storage.h"
#include "core/worker.h"
#include "gps/gps_controller.h"
#include "host/host.h"
#include "phone/phone_notifications.h"

namespace wendral::steering {
namespace {

// Steering strength is the share of this period during which the key is down, as a key itself is
// either down or up.
constexpr double PWM_PERIOD = 0.28;
constexpr double DEAD_BAND_DEGREES = 4;
constexpr double MAX_DISTANCE_TO_ROUTE_M = 40;
constexpr double MAX_SPEED_MPS = 50;
constexpr std::uintmax_t LOG_LIMIT_BYTES = 64000;
const char* const OFF_PREFIX = "Steering assist OFF \u00b7 ";

// Unlike std::fmod, the result is not negative for a positive divisor: -10 modulo 360 gives 350.
double floor_mod(double value, double divisor) {
  return value - divisor * std::floor(value / divisor);
}

double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Null when nobody is tracked or the tracked player has no record; eligibility turns both into a
// reason not to steer.
const api::PlayerRecord* tracked_record(const host::Host& app) {
  const auto& id = app.tracked_id();
  if (!id) return nullptr;
  return app.players().find(*id);
}

}  // namespace

// The shortest signed turn from b to a, from -180 up to but not including 180. For a = 10 and b =
// 350, -340 + 180 = -160 wraps to 200, and less 180 that is 20.
double angle_delta(double a, double b) { return floor_mod(a - b + 180.0, 360.0) - 180.0; }

// A positive result means the target lies towards greater yaw, which steering_key answers with D.
double heading_error(double yaw, double dx, double dy) {
  return angle_delta(degrees(std::atan2(dy, dx)), yaw);
}

// Walks the route from its first point. units is the number of map units in a metre. With units 1
// and points (0,0), (10,0), (10,10), 15 metres use up the first leg and leave 5 on the second,
// giving (10,5). Beyond the end it returns the last point.
Point ahead_point(std::span<const map::RoutePoint> points, double meters, double units) {
  if (points.empty()) return {};
  double remaining = meters * units;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Point a{points[i][0], points[i][1]};
    const Point b{points[i + 1][0], points[i + 1][1]};
    const double length = distance(a, b);
    // Repeated points make a leg of length zero, which would divide zero by zero when nothing
    // remains to walk.
    if (length != 0 && length >= remaining) {
      const double share = remaining / length;
      return {a.x + (b.x - a.x) * share, a.y + (b.y - a.y) * share};
    }
    remaining -= length;
  }
  return {points.back()[0], points.back()[1]};
}

std::optional<Point> clear_target(Point position, std::span<const map::RoutePoint> points,
                                  double lookahead, double units, const WaterCheck& is_water) {
  // Sorted from far to near with duplicates merged, so the farthest usable point wins. A lookahead
  // of 20 gives 20, 14, 8, 4, 2 and 0. Distance 0 is the start of the route, which can help when
  // the boat is beside it.
  std::set<double, std::greater<>> distances{lookahead, 0.7 * lookahead, 0.4 * lookahead,
                                             8.0,       4.0,               2.0,
                                             0.0};
  double walked = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    walked += std::hypot(points[i + 1][0] - points[i][0], points[i + 1][1] - points[i][1]) / units;
    if (walked > lookahead) break;
    // Route corners are candidates too. Where land cuts off the points beyond a bend, the corner
    // itself may still be reachable in a straight line.
    distances.insert(walked);
  }
  for (const double meters : distances) {
    const Point candidate = ahead_point(points, meters, units);
    // A point less than one metre away gives no useful heading. The water test covers the straight
    // line from the boat, not the route's own legs.
    if (distance(candidate, position) >= units && is_water(position, candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<int> steering_key(double error, double now) {
  const double size = std::abs(error);
  if (size <= DEAD_BAND_DEGREES) return std::nullopt;
  // An error of 18 degrees gives a duty of 0.4, so the key is down for the first 0.112 of each
  // 0.28 seconds. From 45 degrees on it stays down, and small errors are raised to 0.18, about
  // 0.05 seconds, so that a press is not too short.
  const double duty = std::min(1.0, std::max(0.18, size / 45.0));
  // The phase comes from the clock alone, so no state is kept between calls, but now must come
  // from one steadily advancing clock.
  if (floor_mod(now, PWM_PERIOD) >= PWM_PERIOD * duty) return std::nullopt;
  return error > 0 ? KEY_D : KEY_A;
}

// ---- Chimes ----

namespace {

struct Note {
  double onset;
  double frequency;
};

// Adds up decaying sine notes in a buffer of 0.42 seconds. A note lasts 0.16 seconds, so an onset
// after 0.26 would be cut off at the end of the buffer.
std::vector<std::uint8_t> build_chime(std::span<const Note> notes) {
  constexpr double NOTE_SECONDS = 0.16;
  constexpr double ATTACK = 0.006;
  constexpr double RELEASE = 0.02;
  constexpr double GAIN = 0.2;
  const int rate = phone::WAV_FRAMES_PER_SECOND;
  const auto frames = static_cast<std::size_t>(0.42 * rate);
  std::vector<double> samples(frames, 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double value = 0;
    for (const Note& note : notes) {
      const double age = t - note.onset;
      if (age < 0 || age >= NOTE_SECONDS) continue;
      // The short ramps at both ends bring the note from and to silence, which avoids clicks.
      const double envelope = std::min(1.0, age / ATTACK) * std::exp(-age * 15.0) *
                              std::min(1.0, (NOTE_SECONDS - age) / RELEASE);
      value += GAIN * envelope * std::sin(2 * std::numbers::pi * note.frequency * age);
    }
    samples[i] = value;
  }
  return phone::wav_from_samples(samples);
}

}  // namespace

const std::vector<std::uint8_t>& autopilot_wav(bool engaged) {
  // Built on first use and kept for the life of the program, so the returned reference stays valid
  // on the chime threads. C++ guards this initialization when two threads arrive together.
  static const std::vector<std::uint8_t> engage = [] {
    const Note notes[] = {{0.0, 660}, {0.12, 880}, {0.24, 1100}};
    return build_chime(notes);
  }();
  static const std::vector<std::uint8_t> disengage = [] {
    const Note notes[] = {{0.0, 880}, {0.16, 440}};
    return build_chime(notes);
  }();
  return engaged ? engage : disengage;
}

void play_autopilot_sound(std::shared_ptr<platform::SoundOutput> output, bool engaged) {
  // A thread of its own keeps chime building and playback off the caller. It holds a share of the
  // output, which therefore outlives the playback.
  core::start_thread("boat-steering-chime", [output = std::move(output), engaged] {
    output->play(autopilot_wav(engaged), platform::WhenBusy::interrupt);
  });
}

// ---- The log of water-check stops ----

std::filesystem::path water_stop_log_path() {
  return core::wendral_storage::profile_directory() / "logs" / "boat-steering.log";
}

namespace {

// The caller's members: a mapping as it stands, or a sequence of (name, value) pairs read as one
// (a later pair of a name replaces the value and keeps the first one's place). Throws TypeError
// for anything else.
core::Json water_stop_mapping(const core::Json& details) {
  if (details.is_object()) return details;
  if (!details.is_array()) throw core::TypeError("A water stop record must be a mapping");
  core::Json mapping = core::Json::object();
  for (const core::Json& pair : details) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
      throw core::TypeError(
          "A water stop record must be a mapping or a list of name and value pairs");
    }
    mapping[pair[0].get<std::string>()] = pair[1];
  }
  return mapping;
}

}  // namespace

void record_water_stop(const core::Json& details, const std::filesystem::path& log,
                       double wall_seconds) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(log.parent_path(), error);
  if (error) return;
  const auto size = fs::file_size(log, error);
  // A missing log sets error and skips the rotation. Otherwise a log above the limit becomes
  // boat-steering.previous.log, replacing an earlier one, so at most two files are kept.
  if (!error && size > LOG_LIMIT_BYTES) {
    fs::path previous = log;
    previous.replace_extension(".previous.log");
    fs::rename(log, previous, error);
    if (error) return;
  }
  core::Json record = water_stop_mapping(details);
  // Written after the caller's members, so a "time" or "check" of theirs is replaced.
  record["time"] = core::format_iso_utc(wall_seconds, core::IsoFraction::microseconds_if_nonzero,
                                        core::UtcDesignator::offset);
  record["check"] = "native-water-v1";
  std::ofstream file(log, std::ios::binary | std::ios::app);
  if (!file) return;
  core::JsonStyle style = core::SPACED_JSON;
  style.allow_nan = true;
  // The file is opened in binary mode, so this line ending is written as it stands on every
  // platform.
  const std::string line = core::to_json_text(record, style) + "\r\n";
  file.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void record_water_stop(const core::Json& details) {
  std::filesystem::path log;
  try {
    log = water_stop_log_path();
  } catch (const core::OsError&) {
    return;  // no home folder: nowhere to keep the log
  }
  // Wall time for the log's readers; the steering itself uses clock_.
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  record_water_stop(details, log, now);
}

// ---- The autopilot ----

namespace {

// The A/D worker at its defaults, on or off with the autopilot.
SteeringInputOptions input_options(bool enabled) {
  SteeringInputOptions options;
  options.enabled = enabled;
  return options;
}

}  // namespace

BoatSteering::BoatSteering(host::Host& app, BoatSteeringOptions options)
    : app_(app),
      enabled_(options.enabled),
      inputs_(options.inputs ? std::move(options.inputs)
                             : std::make_unique<SteeringInput>(input_options(options.enabled))),
      sound_(options.sound ? std::move(options.sound)
                           : SoundHook([&app](bool engaged) {
                               play_autopilot_sound(app.sound(), engaged);
                             })),
      clock_(options.clock ? std::move(options.clock) : SecondsClock(monotonic_seconds)),
      diagnostic_(options.diagnostic
                      ? std::move(options.diagnostic)
                      : DiagnosticHook([](const core::Json& record) { record_water_stop(record); })) {}

BoatSteering::~BoatSteering() = default;

std::string BoatSteering::status() const {
  if (!active_) return "";
  return engaged_ ? "Steering ON \u00b7 A/D cancels" : "Steering armed \u00b7 Return to SCUM";
}

// Changes with either counter, which lets poll notice that the route is no longer the one armed
// for. Without a GPS both numbers are zero.
std::pair<std::uint64_t, std::uint64_t> BoatSteering::route_key() const {
  const gps::GPSController* gps = app_.gps();
  if (gps == nullptr) return {};
  return {gps->state().generation, gps->state().route_serial};
}

// Returns the first reason against steering, or none. The order matters: later checks use the GPS
// and the record that earlier ones found present, and poll relies on the same guarantees after a
// pass without a reason.
std::optional<std::string> BoatSteering::eligibility() const {
  const gps::GPSController* gps = app_.gps();
  // A scale that is not a positive number makes every distance meaningless.
  if (!enabled_ || app_.closed() || gps == nullptr || !(std::isfinite(gps->units()) && gps->units() > 0)) {
    return "Steering assist is unavailable";
  }
  if (!app_.map_available() || app_.phone_boot_active()) {
    return "Turn your phone on to use steering assist";
  }
  if (app_.phone_app() != "maps" || app_.placement_active() || app_.map_animating()) {
    return "Open Maps to use steering assist";
  }
  const api::PlayerRecord* record = tracked_record(app_);
  if (record == nullptr || !record->mounted || !record->mounted_readable ||
      record->vehicle_kind != "boat") {
    return "Enter a boat to use steering assist";
  }
  // Only an explicit false counts; a value that is not a boolean does not block steering.
  if (record->alive.is_boolean() && !record->alive.get<bool>()) return "Your player is unavailable";
  if (!record->yaw_readable) return "Boat heading is unavailable";
  const std::optional<double> age = app_.position_age();
  if (!age || *age > MAX_STEERING_AGE || record->position_current == false) {
    return "Boat position updates are stale";
  }
  const gps::GpsState& state = gps->state();
  if (state.mode != "water" || !state.route || state.route_points.size() < 2 ||
      !state.progress_state) {
    return "Choose a destination and wait for a water route";
  }
  if (state.route_loading || state.needs_reroute || state.error) {
    return "Water route is being recalculated";
  }
  if (state.final_leg || (state.info && state.info->arrived)) return "Water route finished";
  if (state.progress_state->distance_to_route_m > MAX_DISTANCE_TO_ROUTE_M) {
    return "Boat is too far from the water route";
  }
  return std::nullopt;
}

bool BoatSteering::toggle() {
  if (active_) {
    stop("Switched off");
    return true;
  }
  if (const auto reason = eligibility()) {
    app_.show_notice(*reason);
    return false;
  }
  // Starts the lease, so poll must submit a key soon after this returns.
  const std::optional<int> session = inputs_->arm(app_.game_window());
  if (!session) {
    const std::string error = inputs_->error();
    app_.show_notice(error.empty() ? "SCUM window or steering input is unavailable" : error);
    return false;
  }
  active_ = true;
  engaged_ = false;
  session_ = session;
  route_key_ = route_key();
  account_ = app_.tracked_id();
  // Forgets the last run's motion, otherwise the first sample could look like a jump. With speed 0
  // the first lookahead is 20 metres.
  last_sample_.reset();
  yaw_rate_ = 0;
  speed_ = 0;
  app_.show_notice("Steering armed \u00b7 Return to SCUM within 5s \u00b7 Throttle is manual");
  return true;
}

void BoatSteering::stop(const std::string& reason, bool notify) {
  const bool was_active = active_;
  active_ = false;
  engaged_ = false;
  std::string shown = reason;
  try {
    // disarm posts no event, so the chime and the notice come from here. After a "stopped" event
    // the session is already gone, and this just makes sure that no key stays down.
    inputs_->disarm(session_);
  } catch (const core::OsError&) {
    shown = "Could not release steering input";
  }
  session_.reset();
  // A call while inactive, as from close, still releases the input but stays silent.
  if (!was_active) return;
  sound_(false);
  if (notify && !app_.closed()) app_.show_notice(OFF_PREFIX + shown);
}

// Returns a reason when the movement since the last sample is implausible or backwards; otherwise
// updates speed_ and yaw_rate_ for poll.
std::optional<std::string> BoatSteering::motion_stop(double now, const Sample& sample,
                                                     double units) {
  if (!last_sample_) {
    last_sample_ = {now, sample};
    return std::nullopt;
  }
  const auto& [then, previous] = *last_sample_;
  if (sample == previous) {
    // No new position has arrived, so the turn rate fades. The old sample and its time stay, so
    // the next change is measured over the whole interval.
    yaw_rate_ *= 0.8;
    return std::nullopt;
  }
  const double dt = now - then;
  // Too short an interval would blow up the rates. The baseline stays, so the movement counts in a
  // later pass.
  if (dt <= 0.02) return std::nullopt;
  const double dx = sample.x - previous.x;
  const double dy = sample.y - previous.y;
  const double moved = std::hypot(dx, dy) / units;
  // Allows 30 metres or 50 metres per second, whichever is more: 30 for half a second, 50 for a
  // full one.
  if (moved > std::max(30.0, 50.0 * dt)) return "Boat position jumped";
  speed_ = std::min(MAX_SPEED_MPS, moved / dt);
  const double yaw = sample.yaw * std::numbers::pi / 180.0;
  // The movement projected on the boat's heading, in metres per second; negative means it travels
  // backwards.
  const double forward = (dx * std::cos(yaw) + dy * std::sin(yaw)) / units / dt;
  if (speed_ > 2 && forward < -1) return "Reverse movement \u00b7 steer manually";
  const double turn = angle_delta(sample.yaw, previous.yaw);
  if (std::abs(turn) > std::max(45.0, 120.0 * dt)) return "Boat heading jumped";
  // Averages the old rate with the new one to calm noisy headings. From a rate of 0, a turn of 10
  // degrees in half a second is 20 per second and gives 10.
  yaw_rate_ = 0.5 * yaw_rate_ + 0.5 * std::clamp(turn / dt, -90.0, 90.0);
  // Comes last because then and previous refer into last_sample_.
  last_sample_ = {now, sample};
  return std::nullopt;
}

bool BoatSteering::poll() {
  bool changed = false;
  while (const std::optional<SteeringEvent> event = inputs_->next_event()) {
    // Events of earlier sessions are dropped. After a stop inside this loop the rest of the queue
    // is still drained but ignored.
    if (!active_ || event->session != session_) continue;
    changed = true;
    if (event->kind == "stopped") {
      stop(event->detail);
    } else if (event->kind == "engaged") {
      engaged_ = true;
      sound_(true);
      app_.show_notice("Steering assist ON \u00b7 A/D cancels \u00b7 Throttle is manual");
    }
  }
  if (!active_) return changed;
  std::optional<std::string> reason = eligibility();
  // A new route or account ends the session even if steering would be allowed there, so the player
  // has to switch it on again.
  if (!reason && (app_.tracked_id() != account_ || route_key() != route_key_)) {
    reason = "Route or account changed";
  }
  if (reason) {
    stop(*reason);
    return true;
  }
  const api::PlayerRecord& record = *tracked_record(app_);
  const gps::GPSController& gps = *app_.gps();
  const double now = clock_();
  const Sample sample{record.x, record.y, record.yaw};
  if (!std::isfinite(sample.x) || !std::isfinite(sample.y) || !std::isfinite(sample.yaw)) {
    stop("Boat heading is unavailable");
    return true;
  }
  const double units = gps.units();
  if (const auto jump = motion_stop(now, sample, units)) {
    stop(*jump);
    return true;
  }
  const map::ProgressState& progress = *gps.state().progress_state;
  const std::vector<map::RoutePoint>& points = progress.remaining_points;
  if (points.size() < 2) {
    stop("Water route finished");
    return true;
  }
  // Looks farther ahead at speed: 38 metres at 10 metres per second, and the full 60 from about
  // 22.
  const double lookahead = std::min(60.0, std::max(20.0, 20.0 + 1.8 * speed_));
  const std::shared_ptr<const map::WaterNetwork> network = gps.state().water_network;
  const Point position{sample.x, sample.y};
  const WaterCheck is_water = [&network](Point from, Point to) {
    // Without a water network nothing counts as water, so no target is found and the assist stops.
    if (!network) return false;
    const double a[] = {from.x, from.y};
    const double b[] = {to.x, to.y};
    return network->segment_is_water(a, b);
  };
  const std::optional<Point> target = clear_target(position, points, lookahead, units, is_water);
  if (!target) {
    // The key is released before the record is built and written, so slow file access cannot
    // prolong a press.
    stop("No clear mapped water ahead");
    core::Json details = core::Json::object();
    details["position"] = {position.x, position.y};
    details["yaw"] = sample.yaw;
    details["route_start"] = {points[0][0], points[0][1]};
    details["next_corner"] = {points[1][0], points[1][1]};
    details["speed_mps"] = speed_;
    details["lookahead_m"] = lookahead;
    details["distance_to_route_m"] = progress.distance_to_route_m;
    details["on_water"] = is_water(position, position);
    details["detailed"] = network && network->detail_mask().has_value();
    diagnostic_(details);
    return true;
  }
  // Uses the heading expected a quarter of a second from now to reduce overshoot. With the target
  // 15 degrees away and a turn of 20 degrees per second towards it, the error counts as 10.
  const double error =
      heading_error(sample.yaw + 0.25 * yaw_rate_, target->x - position.x, target->y - position.y);
  // Submitted even when no key is wanted, as this call renews the lease. False means the worker
  // has already ended the session; its own event, if it comes later, no longer matches and is
  // ignored.
  if (inputs_->submit(*session_, steering_key(error, now))) return changed;
  stop("Steering input stopped");
  return true;
}

void BoatSteering::close() {
  stop("App closed", false);
  inputs_->close();
}

}  // namespace wendral::steering
