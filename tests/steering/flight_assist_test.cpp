/*
 * Checks the flight assist from its pure command functions up to arming, engaging and stopping.
 * The fixture writes a plane record into the fake host, and the assist reads it through observe(),
 * toggle() or poll(). Two input workers, one for bank and one for elevator, run on separate
 * scripted backends, so a test can engage one axis without the other. Time moves only when a test
 * sets a manual clock or gives a record a later stamp. Results are read from the status, the
 * host's notices and the recorded chimes.
 */
#include "steering/flight_assist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fake_steering_backend.h"
#include "gps/gps_fixture.h"

namespace wendral::steering {
namespace {

using test::BackendScript;
using test::ManualClock;

constexpr platform::WindowHandle GAME = 42;

TEST(FlightCommands, BankAndAltitudeTables) {
  struct Bank {
    double error, roll, yaw_rate, roll_rate;
    std::optional<int> key;
    double desired;
  };
  // The rows fit a target bank of 0.35 x heading error - 0.8 x yaw rate, held within 15 degrees:
  // 30 gives 10.5, while 60 would give 21 and is cut to 15. A gap of 2 degrees between target and
  // roll presses nothing, but the same gap with the roll moving away at -4 does.
  const Bank banks[] = {
      {30, 0, 0, 0, KEY_D, 10.5},        {60, 0, 0, 0, KEY_D, 15.0},
      {-90, 0, 0, 0, KEY_A, -15.0},      {0, 0, 5, 0, KEY_A, -4.0},
      {10, 3, 0, 0, std::nullopt, 3.5},  {20, 5, 0, 0, std::nullopt, 7.0},
      {20, 5, 0, -4, KEY_D, 7.0},
  };
  for (const Bank& b : banks) {
    const Command command = bank_command(b.error, b.roll, b.yaw_rate, b.roll_rate);
    EXPECT_EQ(command.first, b.key) << b.error;
    EXPECT_NEAR(command.second, b.desired, 1e-9) << b.error;
  }
  struct Altitude {
    double height, pitch, climb, pitch_rate, speed, trim;
    std::optional<int> key;
    double desired;
  };
  // The rows fit a climb of 0.2 m/s per metre of height error, capped at 4 m/s and turned into an
  // angle by the speed: 20 m at 50 m/s gives atan(4/50) = 4.574 degrees. At 10 m/s the angle would
  // be 21.8 and is held to 8. Within 1 m of the hold the target is the trim. In the last row the
  // present climb of 4 m/s takes 2 degrees off, so a pitch of 4 is too high and W is pressed.
  const Altitude altitudes[] = {
      {0.5, 2, 0, 0, 50, 2, std::nullopt, 2.0}, {1.0, 0, 0, 0, 50, 0, std::nullopt, 0.0},
      {20, 0, 0, 0, 50, 0, KEY_S, 4.574},       {20, 0, 0, 0, 10, 0, KEY_S, 8.0},
      {-40, 0, 0, 0, 50, 0, KEY_W, -4.574},     {20, 4, 4, 0, 50, 0, KEY_W, 2.574},
  };
  for (const Altitude& a : altitudes) {
    const Command command =
        altitude_command(a.height, a.pitch, a.climb, a.pitch_rate, a.speed, a.trim);
    EXPECT_EQ(command.first, a.key) << a.height;
    EXPECT_NEAR(command.second, a.desired, 1e-3) << a.height;
  }
  // The first angle minus the second, wrapped into [-180, 180): 10 - 350 = -340 becomes 20. A half
  // turn comes out as -180 from either side.
  EXPECT_DOUBLE_EQ(angle_delta(10, 350), 20);
  EXPECT_DOUBLE_EQ(angle_delta(350, 10), -20);
  EXPECT_DOUBLE_EQ(angle_delta(180, 0), -180);
  EXPECT_DOUBLE_EQ(angle_delta(0, 180), -180);
}

class FlightAssistTest : public gps::test::GpsFixture {
 protected:
  FlightAssistTest() {
    // The game is not in front until a test says so: the workers engage only when told.
    for (const auto& each : {script, pitch_script}) {
      // Any front value other than GAME would do; 7 is simply another window.
      each->game = GAME;
      each->front = 7;
    }
    host.game_hwnd = GAME;
    host.age = 0.2;
    make();
    gps->state_for_test().mode = "air";
    fly(0, 0, 300000, 90, 0.0);
  }
  // The sound callback writes to chimes through this fixture, so the assist is destroyed while the
  // fixture is still whole.
  ~FlightAssistTest() override { assist.reset(); }

  // The tracked plane at (x, y, z) world units heading `yaw`, observed at `stamp`.
  void fly(double x, double y, double z, double yaw, double stamp, double pitch = 0,
           double roll = 0, std::string vehicle = "plane-1") {
    // Positions are in hundredths of a metre: 500 units are 5 m, and z = 300000 is 3000 m. Each
    // call replaces the whole player map, so a pointer from record() must not be kept across it.
    api::PlayerRecord record;
    record.x = x;
    record.y = y;
    record.z = z;
    record.yaw = yaw;
    record.pitch = pitch;
    record.roll = roll;
    record.mounted = true;
    record.mounted_readable = true;
    record.vehicle_kind = "plane";
    record.alive = true;
    record.attitude_readable = true;
    record.yaw_readable = true;
    record.vehicle_id = vehicle;
    record.freshness = api::Freshness{stamp, 0, std::nullopt, 0};
    host.tracked = "76561197960265729";
    api::PlayerMap players;
    players.insert_or_replace(*host.tracked, record);
    host.player_map = std::move(players);
  }
  const api::PlayerRecord* record() { return host.player_map.find(*host.tracked); }

  // A second call destroys the earlier assist, and references to it dangle from then on.
  FlightAssist& make_assist(bool enabled = true) {
    const auto worker = [&](bool elevator) {
      SteeringInputOptions options;
      options.enabled = enabled;
      // Both workers watch the full set of flight keys for manual input; only the keys they send
      // differ.
      options.manual_keys = FLIGHT_KEYS;
      options.pulse_seconds = 0.06;
      if (elevator) options.output_keys = ELEVATOR_KEYS;
      options.backend_factory = test::fake_factory(elevator ? pitch_script : script);
      options.clock = input_clock.function();
      return std::make_unique<SteeringInput>(std::move(options));
    };
    FlightAssistOptions options;
    options.enabled = enabled;
    options.inputs = worker(false);
    options.pitch_inputs = worker(true);
    options.clock = steer_clock.function();
    options.sound = [this](bool engaged) { chimes.push_back(engaged); };
    assist.emplace(host, std::move(options));
    return *assist;
  }
  // Two samples 0.1 s apart at 50 m/s eastward: the observer is ready.
  void cruise(FlightAssist& plane, double stamp = 10.0) {
    // A repeated call needs a stamp more than half a second past the last one. The first sample
    // then starts the measurement afresh, and its refusal is ignored here.
    fly(0, 0, 300000, 0, stamp);
    plane.observe(record(), steer_clock.get());
    fly(500, 0, 300000, 0, stamp + 0.1);
    plane.observe(record(), steer_clock.get());
  }

  static void bring_to_front(const std::shared_ptr<BackendScript>& backend) {
    std::lock_guard lock(backend->mutex);
    backend->front = GAME;
  }

  std::shared_ptr<BackendScript> script = std::make_shared<BackendScript>();
  std::shared_ptr<BackendScript> pitch_script = std::make_shared<BackendScript>();
  ManualClock steer_clock;
  ManualClock input_clock;
  std::vector<bool> chimes;
  std::optional<FlightAssist> assist;
};

TEST_F(FlightAssistTest, ObserverMeasuresAndRejects) {
  FlightAssist& plane = make_assist();
  fly(0, 0, 300000, 10, 10.0);
  EXPECT_EQ(plane.observe(record(), 0), std::nullopt);
  EXPECT_FALSE(plane.ready());
  fly(500, 0, 300000, 12, 10.1, 1, 2);
  EXPECT_EQ(plane.observe(record(), 0), std::nullopt);
  EXPECT_TRUE(plane.ready());
  // 500 units in 0.1 s is 5 m in 0.1 s.
  EXPECT_NEAR(plane.speed(), 50, 1e-9);
  EXPECT_NEAR(plane.yaw_rate(), 10, 1e-9);  // half of 20 deg/s
  EXPECT_EQ(plane.observe(record(), 0), std::nullopt);  // the same stamp: nothing changes
  EXPECT_TRUE(plane.ready());

  struct Case {
    double dx_m, dt, yaw;
    const char* reason;
  };
  // Each row is one step from a still plane with yaw 12. A 50 m step passes and 50.1 m does not.
  // The 500 m row breaks the distance and the time limit at once and must report the time, which
  // pins the order of the checks. The last row turns 50 degrees in 0.25 s, or 200 deg/s.
  const Case cases[] = {
      {50, 0.1, 12, nullptr},
      {50.1, 0.1, 12, "Plane position jumped"},
      {10, 0.51, 12, "Plane needs position updates at least twice per second"},
      {500, 0.6, 12, "Plane needs position updates at least twice per second"},
      {10, 0.25, 32, nullptr},  // 80 deg/s
      {10, 0.25, 62, "Plane attitude changed too quickly"},
  };
  double stamp = 20.0;
  double x = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx_m);
    fly(x, 0, 300000, 12, stamp);
    plane.observe(record(), 0);  // reference sample (may itself be a reset)
    // A second sample at the same place makes the observer ready, so the step that follows is
    // judged against a plane at rest.
    fly(x, 0, 300000, 12, stamp + 0.2);
    plane.observe(record(), 0);
    x += 100 * c.dx_m;
    stamp += 0.2 + c.dt;
    fly(x, 0, 300000, c.yaw, stamp);
    const auto reason = plane.observe(record(), 0);
    // The null case is mapped by hand because a std::string must not be built from a null pointer.
    EXPECT_EQ(reason, c.reason ? std::optional<std::string>(c.reason) : std::nullopt);
    // The long gap cuts this case off from the next one.
    stamp += 5;
  }

  api::PlayerRecord boat = *record();
  boat.vehicle_kind = "boat";
  EXPECT_EQ(plane.observe(&boat, 0), "Enter a plane to use flight assist");
  // A refused vehicle also drops the samples gathered so far, so they cannot mix with those of a
  // later plane.
  EXPECT_EQ(plane.motion_size(), 0U);
  api::PlayerRecord broken = *record();
  broken.pitch.reset();
  EXPECT_EQ(plane.observe(&broken, 0), "Plane attitude or vehicle identity is unavailable");
  // Restores the pitch, so that the empty vehicle id is the only cause left.
  broken = *record();
  broken.vehicle_id = "";
  EXPECT_EQ(plane.observe(&broken, 0), "Plane attitude or vehicle identity is unavailable");
}

TEST_F(FlightAssistTest, RefusalsAndArming) {
  FlightAssist& off = make_assist(false);
  cruise(off);
  EXPECT_FALSE(off.toggle());
  EXPECT_EQ(host.notices.back(), "Flight assist is unavailable");
  EXPECT_FALSE(off.poll());

  FlightAssist& plane = make_assist();
  fly(0, 0, 123456, 0, 10.0);
  // toggle() takes the sample itself: no observe() comes before it, and one sample is too few to
  // measure a speed.
  EXPECT_FALSE(plane.toggle());
  EXPECT_EQ(host.notices.back(), "Waiting for fast, fresh plane updates");
  // 100 units in 0.1 s is 10 m/s, or 36 km/h, under the minimum of 15 m/s, or 54 km/h.
  fly(100, 0, 123456, 0, 10.1);  // 10 m/s
  EXPECT_FALSE(plane.toggle());
  EXPECT_EQ(host.notices.back(),
            "Plane movement reads 36 km/h \u00b7 Flight assist needs at least 54 km/h");
  fly(600, 0, 123456, 0, 10.2);  // fast again over the window
  EXPECT_EQ(plane.observe(record(), steer_clock.get()), std::nullopt);
  api::PlayerRecord tilted = *record();
  const std::pair<double, double> attitudes[] = {{30, 0}, {0, 20.5}};
  for (const auto& [pitch, roll] : attitudes) {
    tilted.pitch = pitch;
    tilted.roll = roll;
    EXPECT_EQ(plane.eligibility(&tilted, steer_clock.get(), true),
              "Level the plane and fly manually");
  }
  // Both limits are inclusive: 25 degrees of pitch and 20 of roll still pass.
  tilted.pitch = 25;
  tilted.roll = 20;
  EXPECT_EQ(plane.eligibility(&tilted, steer_clock.get(), true), std::nullopt);

  fly(1100, 0, 123456, 0, 10.3, 0);
  ASSERT_TRUE(plane.toggle()) << host.notices.back();
  // The hold is the altitude at arming: 123456 units are 1234.56 m, shown rounded.
  EXPECT_EQ(host.notices.back(),
            "Flight armed \u00b7 Hold 1235 m \u00b7 Return to SCUM within 5s \u00b7 Throttle manual");
  EXPECT_EQ(plane.status(), "Flight armed \u00b7 Return to SCUM");
  bring_to_front(script);
  // Ticking by hand lets this worker see its new front window before poll() asks for the state.
  plane.inputs().tick();
  EXPECT_TRUE(plane.poll());
  EXPECT_FALSE(plane.engaged());  // one axis only
  EXPECT_TRUE(chimes.empty());
  bring_to_front(pitch_script);
  plane.pitch_inputs().tick();
  EXPECT_TRUE(plane.poll());
  EXPECT_EQ(plane.status(), "Flight ON \u00b7 heading hold \u00b7 ALT 1235 m");
  // One chime for the pair, sounded only once both axes are engaged.
  EXPECT_EQ(chimes, std::vector<bool>{true});
  // Switching off returns true as well; false is kept for a refusal.
  ASSERT_TRUE(plane.toggle());
  EXPECT_EQ(host.notices.back(), "Flight assist OFF \u00b7 Switched off");
  EXPECT_EQ(chimes, (std::vector<bool>{true, false}));
}

TEST_F(FlightAssistTest, ElevatorRefusalDisarmsTheBankWorker) {
  FlightAssist& plane = make_assist();
  cruise(plane);
  plane.pitch_inputs().close();  // a closed worker never arms
  EXPECT_FALSE(plane.toggle());
  EXPECT_EQ(host.notices.back(), "Elevator input is unavailable");
  // An empty status shows that the assist did not stay half armed on the bank axis. There is no
  // off chime either, since arming never completed.
  EXPECT_EQ(plane.status(), "");
  EXPECT_TRUE(chimes.empty());
}

TEST_F(FlightAssistTest, StopsOnDivergenceNavigationAndLowSpeed) {
  FlightAssist& plane = make_assist();
  cruise(plane);
  ASSERT_TRUE(plane.toggle());
  // 100 m below the hold passes; farther does not (checked only while active).
  api::PlayerRecord lower = *record();
  // The hold is 300000, so this is exactly 100 m below it; 289950 is 100.5 m below.
  lower.z = 290000;
  EXPECT_EQ(plane.eligibility(&lower, steer_clock.get()), std::nullopt);
  lower.z = 289950;
  EXPECT_EQ(plane.eligibility(&lower, steer_clock.get()), "Altitude diverged \u00b7 Fly manually");
  plane.stop("Switched off");

  cruise(plane, 20.0);
  ASSERT_TRUE(plane.toggle());
  gps->state_for_test().generation += 1;
  // The poll that stops the assist still returns true, so the notice is what tells the two apart.
  EXPECT_TRUE(plane.poll());
  EXPECT_EQ(host.notices.back(), "Flight assist OFF \u00b7 Navigation or account changed");

  // Hovering after a fast start: the window's speed falls under the minimum, the assist keeps
  // going for the grace second without commands and then stops.
  cruise(plane, 30.0);
  ASSERT_TRUE(plane.toggle());
  double slow_since = -1;
  // The bound ends the loop after 29 ticks, about 3.6 s, even if the assist never stops.
  for (int i = 1; i < 30 && plane.active(); ++i) {
    steer_clock.set(steer_clock.get() + 0.125);  // exact in binary: the grace ends on a tick
    // The position stays the same while the stamp advances, so the updates remain fresh and only
    // the measured speed falls.
    fly(500, 0, 300000, 0, 30.1 + 0.125 * i);
    plane.poll();
    // Keeps the first tick below the minimum, from which the grace is counted.
    if (slow_since < 0 && plane.speed() < MIN_SPEED) slow_since = steer_clock.get();
  }
  ASSERT_GE(slow_since, 0);
  EXPECT_FALSE(plane.active());
  EXPECT_NEAR(steer_clock.get() - slow_since, LOW_SPEED_GRACE, 1e-6);
  EXPECT_TRUE(host.notices.back().starts_with("Flight assist OFF \u00b7 Plane movement reads "));
}

TEST_F(FlightAssistTest, CloseChimesWithoutNotice) {
  FlightAssist& plane = make_assist();
  cruise(plane);
  ASSERT_TRUE(plane.toggle());
  const std::size_t notices = host.notices.size();
  plane.close();
  // The off chime sounds although the assist was only armed, never engaged.
  EXPECT_EQ(chimes, std::vector<bool>{false});
  EXPECT_EQ(host.notices.size(), notices);
}

}  // namespace
}  // namespace wendral::steering
