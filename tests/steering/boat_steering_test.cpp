/*
 * Checks the boat autopilot from its small functions up to a whole run on a fake GPS host. The
 * first tests call the geometry and key choice directly, then the chime bytes and the water stop
 * log. The rest build BoatSteering, mostly over a SteeringInput with a scripted backend: toggle()
 * arms the worker, the worker's tick() engages or stops, and poll() takes up that result, checks
 * the boat's motion and route, and submits the next key. So a test calls tick() before the poll()
 * that should show its effect.
 */
#include "steering/boat_steering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/os_calls.h"
#include "fake_steering_backend.h"
#include "gps/gps_fixture.h"
#include "map/water_router.h"
#include "platform/scoped_environment.h"

namespace wendral::steering {
namespace {

using test::BackendScript;
using test::ManualClock;

constexpr platform::WindowHandle GAME = 42;

// ---- The module's geometry and key choice ----

TEST(BoatGeometry, HeadingErrorAndKeyChoice) {
  // The target lies at (-1, 0), a bearing of 180 degrees, and the error is bearing minus yaw,
  // wrapped: 180 - 170 is 10, and 180 + 170 = 350 becomes -10. The wrap gives -180, not 180, for a
  // target straight behind.
  EXPECT_DOUBLE_EQ(heading_error(170, -1, 0), 10);
  EXPECT_DOUBLE_EQ(heading_error(-170, -1, 0), -10);
  EXPECT_DOUBLE_EQ(heading_error(0, -1, 0), -180);  // straight behind steers A
  EXPECT_DOUBLE_EQ(angle_delta(-190, 0), 170);
  struct Case {
    double error;
    double now;
    std::optional<int> key;
  };
  // Errors up to 4 degrees get no key. Above that a small error gets short presses in a repeating
  // period of 0.28 s: 10 degrees presses at 0.05 and not at 0.1, and 0.33 is the 0.05 case one
  // period on. An error of 50 still presses at 0.27, near the end of the period. The clock value
  // -0.25 falls at phase 0.03.
  const Case cases[] = {
      {4, 0, std::nullopt},     {4, 0.1, std::nullopt}, {4.01, 0, KEY_D},
      {-50, 0.27, KEY_A},       {10, 0.1, std::nullopt}, {10, 0.05, KEY_D},
      {10, 0.28 + 0.05, KEY_D}, {-4.5, -0.25, KEY_A},  // floor phase for negative clocks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(steering_key(c.error, c.now), c.key) << c.error << " at " << c.now;
  }
}

TEST(BoatGeometry, PointsAlongTheRoute) {
  // At 100 units per metre the legs are 0, 10 and 5 m long. 12 m ahead is the whole 10 m leg and 2
  // m of the next, so (1000, 200); 99 m runs past the end and gives the last point. The doubled
  // first point has to be passed over, as a leg of length 0 has no direction.
  const std::vector<map::RoutePoint> points{{0, 0}, {0, 0}, {1000, 0}, {1000, 500}};
  EXPECT_EQ(ahead_point(points, 0), (Point{0, 0}));
  EXPECT_EQ(ahead_point(points, 5), (Point{500, 0}));  // over the zero-length segment
  EXPECT_EQ(ahead_point(points, 12), (Point{1000, 200}));
  EXPECT_EQ(ahead_point(points, 99), (Point{1000, 500}));
  EXPECT_EQ(ahead_point(std::vector<map::RoutePoint>{{3, 4}}, 10), (Point{3, 4}));
}

TEST(BoatGeometry, TargetSearchTriesFarthestFirstAndRejoins) {
  // 1 unit per metre; a straight route 30 m east with a corner at 10 m.
  const std::vector<map::RoutePoint> points{{0, 0}, {10, 0}, {30, 0}};
  std::vector<double> tried;
  // Refuses each candidate, so the search runs to its end and tried holds the full order: from 20
  // m ahead down to the cut point at 0, with the corner at 10 among them.
  const auto record = [&](Point, Point to) {
    tried.push_back(to.x);
    return false;
  };
  EXPECT_EQ(clear_target({0, 5}, points, 20, 1, record), std::nullopt);
  EXPECT_EQ(tried, (std::vector<double>{20, 14, 10, 8, 4, 2, 0}));

  // Only the cut point is reachable: the boat rejoins there.
  const auto only_start = [](Point, Point to) { return to == Point{0, 0}; };
  EXPECT_EQ(clear_target({0, 5}, points, 20, 1, only_start), (Point{0, 0}));
  // Never a target closer than one metre, even the cut point.
  EXPECT_EQ(clear_target({0, 0.5}, points, 20, 1, only_start), std::nullopt);
}

// ---- Chimes and the stop log ----

std::int16_t frame(const std::vector<std::uint8_t>& wav, std::size_t index) {
  // Samples follow a 44-byte WAV header as 16-bit little-endian values; the cast turns a set top
  // bit back into a negative number.
  const std::size_t at = 44 + 2 * index;
  return static_cast<std::int16_t>(wav[at] | (wav[at + 1] << 8));
}

TEST(AutopilotChime, BothChimesHaveTheirLengthAndSilences) {
  for (const bool engaged : {true, false}) {
    const auto& wav = autopilot_wav(engaged);
    // 44 header bytes and 9261 frames of 2 bytes make 18566; at 22050 frames a second that is 0.42
    // s.
    ASSERT_EQ(wav.size(), 18566U);
    EXPECT_EQ(&wav, &autopilot_wav(engaged));
    EXPECT_EQ(frame(wav, 0), 0);
    // 0.40 s is frame 8820 and 0.32 s is frame 7056, so the engage chime may still sound at its
    // last frame and the other may not.
    const std::size_t silent_from = engaged ? 8821 : 7056;  // past 0.40 s / from 0.32 s
    for (std::size_t i = silent_from; i < 9261; ++i) ASSERT_EQ(frame(wav, i), 0) << i;
    int loudest = 0;
    for (std::size_t i = 0; i < 9261; ++i) loudest = std::max(loudest, std::abs(frame(wav, i)));
    EXPECT_GT(loudest, 3000);
    EXPECT_LE(loudest, 0.4 * 32767);  // two notes at most, never clamped
  }
  EXPECT_NE(autopilot_wav(true), autopilot_wav(false));
  // The second disengage note starts from silence at 0.16 s.
  EXPECT_EQ(frame(autopilot_wav(false), 3528), 0);
}

class WaterStopLog : public ::testing::Test {
 protected:
  std::vector<std::string> lines(const std::filesystem::path& file) {
    // Binary mode keeps the carriage return that the expected lines below end with; a missing file
    // reads as no lines.
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  test_support::TempDir dir{"steering-log"};
  std::filesystem::path log = dir.path() / "logs" / "boat-steering.log";
  std::filesystem::path previous = dir.path() / "logs" / "boat-steering.previous.log";
};

// A mapping, or a list of name and value pairs read as one (a later pair of a name replaces the
// value in the first one's place); numbers that are not finite are written bare.
TEST_F(WaterStopLog, RecordsOneAsciiLineWithTimeAndCheckLast) {
  const double inf = std::numeric_limits<double>::infinity();
  core::Json details = core::Json::object();
  // The log sets check and time itself: the caller's check is replaced but keeps its first place,
  // while time, not given, goes to the end.
  details["check"] = "mine";
  details["position"] = {1.5, 2};
  details["name"] = "B\u00e5t";
  record_water_stop(details, log, 1'700'000'000.25);
  record_water_stop(core::Json::object(), log, 1'700'000'001.0);
  record_water_stop(
      core::Json::array(
          {core::Json::array({"yaw", 1}), core::Json::array({"speed_mps", std::nan("")}),
           core::Json::array({"position", {inf, -inf}}), core::Json::array({"yaw", 2.5})}),
      log, 1'700'000'000.0);
  record_water_stop(core::Json::array(), log, 1'700'000'000.0);
  EXPECT_EQ(lines(log),
            (std::vector<std::string>{
                "{\"check\": \"native-water-v1\", \"position\": [1.5, 2], \"name\": \"B\\u00e5t\", "
                "\"time\": \"2023-11-14T22:13:20.250000+00:00\"}\r",
                "{\"time\": \"2023-11-14T22:13:21+00:00\", \"check\": \"native-water-v1\"}\r",
                "{\"yaw\": 2.5, \"speed_mps\": NaN, \"position\": [Infinity, -Infinity], "
                "\"time\": \"2023-11-14T22:13:20+00:00\", \"check\": \"native-water-v1\"}\r",
                "{\"time\": \"2023-11-14T22:13:20+00:00\", \"check\": \"native-water-v1\"}\r"}));
}

TEST_F(WaterStopLog, RotatesOnlyPastTheLimitAndFailsQuietly) {
  std::filesystem::create_directories(log.parent_path());
  const auto fill = [&](std::size_t bytes) {
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(bytes, 'x');
  };
  // The size is checked before the line is added: 64000 bytes still take another line, while 64001
  // are moved aside first, leaving the new line alone in the log.
  fill(64000);
  record_water_stop(core::Json::object(), log, 0);
  EXPECT_FALSE(std::filesystem::exists(previous));
  std::ofstream(previous) << "old";
  fill(64001);
  record_water_stop(core::Json::object(), log, 0);
  EXPECT_EQ(std::filesystem::file_size(previous), 64001U);
  EXPECT_EQ(lines(log).size(), 1U);

  core::Json bad = core::Json::object();
  bad["name"] = "\xff";  // no JSON form: text that is not UTF-8
  EXPECT_THROW(record_water_stop(bad, log, 0), core::ValueError);
  EXPECT_EQ(lines(log).size(), 1U);
  // Neither null nor a number is a mapping, a bare string is not a pair, and a pair's name must be
  // text. Each gives TypeError, unlike the blocked folder below, which is passed over in silence.
  for (const core::Json& refused : {core::Json(), core::Json(3), core::Json::array({"yaw"}),
                                    core::Json::array({core::Json::array({1, 2})})}) {
    EXPECT_THROW(record_water_stop(refused, log, 0), core::TypeError) << refused.dump();
  }
  EXPECT_EQ(lines(log).size(), 1U);

  // A file where the folder should be: nothing written, nothing thrown.
  const auto blocked = dir.path() / "blocked";
  std::ofstream(blocked) << "file";
  EXPECT_NO_THROW(record_water_stop(core::Json::object(), blocked / "boat-steering.log", 0));
}

// ---- The autopilot on a host with a GPS water route ----

class BoatSteeringTest : public gps::test::GpsFixture {
 protected:
  BoatSteeringTest() {
    script->game = GAME;
    script->front = GAME;
    host.game_hwnd = GAME;
    host.age = 0.2;
    make();
    // A 300 m square lake, one cell per metre, with a wall across x = 150..152, y < 200.
    std::vector<std::string> rows(300, std::string(300, '~'));
    // With 100 world units to a cell the wall fills x 15000 to 15300 for y below 20000; the
    // blocked routes further down are placed against it.
    for (int y = 0; y < 200; ++y) rows[y].replace(150, 3, "...");
    cv::Mat1b lake(300, 300);
    for (int r = 0; r < 300; ++r)
      for (int c = 0; c < 300; ++c) lake(r, c) = rows[r][c] == '.' ? 0 : 1;
    water = std::make_shared<map::WaterNetwork>(
        lake, map::MapCalibration{"x", "y", 0, 30000, 0, 30000}, 100);
    set_route({{1000, 10000}, {14000, 10000}});
    board(1000, 10000, 0);
  }
  // The autopilot goes before the members its hooks write to, and before the host it was built on.
  ~BoatSteeringTest() override { steering.reset(); }

  // Writes the route straight into the GPS state, with no router run. Each call makes a new route
  // object and raises the serial, so even the same points count as a new route and stop a running
  // autopilot. final_leg and needs_reroute are left as they are.
  void set_route(std::vector<map::RoutePoint> points, double distance_m = 0) {
    gps::GpsState& state = gps->state_for_test();
    state.mode = "water";
    state.water_network = water;
    state.route = std::make_shared<map::RoadRoute>();
    state.route_serial += 1;
    state.route_points = points;
    map::ProgressState progress;
    progress.remaining_points = points;
    progress.distance_to_route_m = distance_m;
    state.progress_state = progress;
  }
  // Puts the tracked player in a boat, then marks mount and yaw as readable, as eligibility() asks
  // for both. place_player() comes first, since the tracked player's record is read right after
  // it.
  void board(double x, double y, double yaw) {
    place_player(x, y, "boat");
    api::PlayerRecord record = *host.player_map.find(*host.tracked);
    record.mounted_readable = true;
    record.yaw_readable = true;
    record.yaw = yaw;
    host.player_map.insert_or_replace(*host.tracked, record);
  }
  void move(double x, double y, double yaw, double seconds) {
    steer_clock.set(steer_clock.get() + seconds);
    board(x, y, yaw);
  }

  // `default_log`: the stops go to the autopilot's own log in the home folder.
  BoatSteering& autopilot(bool enabled = true, bool default_log = false) {
    SteeringInputOptions input;
    input.enabled = enabled;
    input.backend_factory = test::fake_factory(script);
    input.clock = input_clock.function();  // the lease never lapses by itself here
    BoatSteeringOptions options;
    options.enabled = enabled;
    options.inputs = std::make_unique<SteeringInput>(std::move(input));
    options.sound = [this](bool engaged) { chimes.push_back(engaged); };
    options.clock = steer_clock.function();
    if (!default_log) {
      options.diagnostic = [this](const core::Json& record) { records.push_back(record); };
    }
    steering.emplace(host, std::move(options));
    return *steering;
  }

  std::shared_ptr<BackendScript> script = std::make_shared<BackendScript>();
  ManualClock steer_clock;
  ManualClock input_clock;
  std::shared_ptr<const map::WaterNetwork> water;
  std::vector<bool> chimes;
  std::vector<core::Json> records;
  std::optional<BoatSteering> steering;
};

TEST_F(BoatSteeringTest, EligibilityReasonsInOrder) {
  BoatSteering& boat = autopilot();
  EXPECT_EQ(boat.eligibility(), std::nullopt);
  struct Step {
    std::function<void()> change;
    const char* reason;
  };
  // The steps act on the live state and are not undone. By the last one all the faults are present
  // together, and the closed check still comes out first. An age of 1.5 s keeps the reason of the
  // step before, so the limit itself passes and 1.51 is stale.
  gps::GpsState& state = gps->state_for_test();
  // Applied from the last check backwards, so each reason shows while the earlier ones pass.
  const std::vector<Step> steps = {
      {[&] { set_route(state.route_points, 40); }, nullptr},  // exactly 40 m passes
      {[&] { set_route(state.route_points, 40.5); }, "Boat is too far from the water route"},
      {[&] { state.final_leg = true; }, "Water route finished"},
      {[&] { state.needs_reroute = true; }, "Water route is being recalculated"},
      {[&] { state.route_points.resize(1); }, "Choose a destination and wait for a water route"},
      {[&] { host.age = 1.5; }, "Choose a destination and wait for a water route"},
      {[&] { host.age = 1.51; }, "Boat position updates are stale"},
      {[&] {
         api::PlayerRecord r = *host.player_map.find(*host.tracked);
         r.yaw_readable = false;
         host.player_map.insert_or_replace(*host.tracked, r);
       },
       "Boat heading is unavailable"},
      {[&] {
         api::PlayerRecord r = *host.player_map.find(*host.tracked);
         r.alive = false;
         host.player_map.insert_or_replace(*host.tracked, r);
       },
       "Your player is unavailable"},
      {[&] {
         api::PlayerRecord r = *host.player_map.find(*host.tracked);
         r.mounted_readable = false;
         host.player_map.insert_or_replace(*host.tracked, r);
       },
       "Enter a boat to use steering assist"},
      {[&] { host.animating = true; }, "Open Maps to use steering assist"},
      {[&] { host.booting = true; }, "Turn your phone on to use steering assist"},
      {[&] { host.closed_flag = true; }, "Steering assist is unavailable"},
  };
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(boat.eligibility(), step.reason ? std::optional<std::string>(step.reason)
                                              : std::nullopt);
  }
}

TEST_F(BoatSteeringTest, RefusalsShowTheReasonAndChangeNothing) {
  BoatSteering& boat = autopilot(false);
  EXPECT_FALSE(boat.toggle());
  EXPECT_EQ(host.notices.back(), "Steering assist is unavailable");
  EXPECT_EQ(script->installs, 0);  // the public edition starts no thread

  host.game_hwnd = 0;
  BoatSteering& no_window = autopilot();
  EXPECT_FALSE(no_window.toggle());
  EXPECT_EQ(host.notices.back(), "SCUM window or steering input is unavailable");
  EXPECT_EQ(no_window.status(), "");
  EXPECT_TRUE(chimes.empty());
}

#if !defined(_WIN32)  // Windows sends keys (tests/platform_windows)
TEST_F(BoatSteeringTest, ThisBuildsKeyOutputRefusesWithItsOwnText) {
  BoatSteeringOptions options;
  options.sound = [this](bool engaged) { chimes.push_back(engaged); };
  // No inputs are given, so the autopilot uses a worker with the build's own backend. That
  // worker's error text is shown in place of the general notice about the window.
  steering.emplace(host, std::move(options));
  EXPECT_FALSE(steering->toggle());
  EXPECT_EQ(host.notices.back(), "Steering input unavailable; assist stopped.");
  EXPECT_FALSE(steering->active());
}
#endif

TEST_F(BoatSteeringTest, ArmsEngagesSteersAndStopsOnTheWorkersReason) {
  BoatSteering& boat = autopilot();
  ASSERT_TRUE(boat.toggle());
  EXPECT_EQ(host.notices.back(),
            "Steering armed \u00b7 Return to SCUM within 5s \u00b7 Throttle is manual");
  EXPECT_EQ(boat.status(), "Steering armed \u00b7 Return to SCUM");
  boat.inputs().tick();  // the game is in front: the worker engages
  // poll() turns the worker's event into status, notice and chime and returns true because
  // something shown has changed. The chime belongs to engaging: arming alone makes no sound.
  EXPECT_TRUE(boat.poll());
  EXPECT_EQ(boat.status(), "Steering ON \u00b7 A/D cancels");
  EXPECT_EQ(host.notices.back(), "Steering assist ON \u00b7 A/D cancels \u00b7 Throttle is manual");
  EXPECT_EQ(chimes, std::vector<bool>{true});

  // Heading south (yaw 90) with the route to the east: the target lies anticlockwise, so A.
  steer_clock.set(0.0);
  move(1000, 10000, 90, 0);
  // Yaw 90 against a bearing of 0 is an error of -90. poll() submits A but returns false, as
  // nothing shown changes; the key goes down at the worker's next tick.
  EXPECT_FALSE(boat.poll());
  boat.inputs().tick();
  EXPECT_EQ(boat.inputs().held(), KEY_A);

  {
    std::lock_guard lock(script->mutex);
    script->front = 7;
  }
  boat.inputs().tick();
  EXPECT_TRUE(boat.poll());
  EXPECT_FALSE(boat.active());
  EXPECT_EQ(host.notices.back(), "Steering assist OFF \u00b7 SCUM lost focus");
  EXPECT_EQ(chimes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(boat.poll());  // nothing further
}

TEST_F(BoatSteeringTest, MotionChecksStopWithTheirReasons) {
  struct Case {
    double dx_m, dy_m, yaw, dt;
    const char* reason;  // nullptr: steering goes on
  };
  // Distances are metres here and 100 units each on the map. The jump limit grows with time: 30 m
  // in 0.1 s passes and 30.5 does not, while 100 m in 2 s does. Backwards, 4 m in 2 s is 2 m/s and
  // passes; 4.5 m is 2.25 m/s and stops.
  const Case cases[] = {
      {30, 0, 0, 0.1, nullptr},
      {30.5, 0, 0, 0.1, "Boat position jumped"},
      {100, 0, 0, 2.0, nullptr},
      {-4, 0, 0, 2.0, nullptr},  // exactly 2 m/s backwards is allowed
      {-4.5, 0, 0, 2.0, "Reverse movement \u00b7 steer manually"},
      {1, 0, 46, 0.1, "Boat heading jumped"},
      {80, 0, 0, 0.01, nullptr},  // too soon after the last sample: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx_m);
    board(2000, 10000, 0);
    BoatSteering& boat = autopilot();
    ASSERT_TRUE(boat.toggle());
    steer_clock.set(10.0);
    // This first poll takes the sample that the next one measures distance, speed and turn
    // against.
    ASSERT_FALSE(boat.poll());
    move(2000 + 100 * c.dx_m, 10000 + 100 * c.dy_m, c.yaw, c.dt);
    boat.poll();
    if (c.reason == nullptr) {
      EXPECT_TRUE(boat.active()) << host.notices.back();
    } else {
      EXPECT_FALSE(boat.active());
      EXPECT_EQ(host.notices.back(), std::string("Steering assist OFF \u00b7 ") + c.reason);
    }
    boat.close();
  }
}

TEST_F(BoatSteeringTest, RouteChangesAndBlockedWaterStop) {
  BoatSteering& boat = autopilot();
  ASSERT_TRUE(boat.toggle());
  set_route({{1000, 10000}, {14000, 10000}});  // a recalculated route is a new route
  EXPECT_TRUE(boat.poll());
  EXPECT_EQ(host.notices.back(), "Steering assist OFF \u00b7 Route or account changed");

  // Behind the wall, with the route running through it: no clear water ahead.
  board(14000, 5000, 180);
  set_route({{14000, 5000}, {16000, 5000}, {16000, 6000}});
  board(14800, 5000, 180);
  // The boat is at x 14800, 2 m short of the wall, and the route starts in the wall and ends at
  // 15600 behind it. Each line from the boat to a route point meets the wall, so there is no
  // target.
  set_route({{15000, 5000}, {15600, 5000}});
  ASSERT_TRUE(boat.toggle());
  EXPECT_TRUE(boat.poll());
  EXPECT_EQ(host.notices.back(), "Steering assist OFF \u00b7 No clear mapped water ahead");
  // Two stops have happened, but only the one for blocked water leaves a record.
  ASSERT_EQ(records.size(), 1U);
  std::vector<std::string> keys;
  for (const auto& [key, value] : records[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"position", "yaw", "route_start", "next_corner",
                                            "speed_mps", "lookahead_m", "distance_to_route_m",
                                            "on_water", "detailed"}));
  EXPECT_EQ(records[0]["lookahead_m"], 20.0);
  EXPECT_EQ(records[0]["on_water"], true);
}

// A stop whose record holds a number that is not finite is still logged, and the tick goes on.
TEST_F(BoatSteeringTest, AWaterStopWithANonFiniteDistanceIsLoggedByTheDefaultHook) {
  test_support::TempDir home{"steering-home"};
  platform::testing::ScopedEnvironment environment;
  environment.set(core::os::HOME_VARIABLE, home.path().string());
  BoatSteering& boat = autopilot(true, true);
  board(14800, 5000, 180);
  // NaN passes the 40 m check, since an ordered comparison with it is false, so toggle() still
  // arms and the value reaches the record.
  set_route({{15000, 5000}, {15600, 5000}}, std::nan(""));
  ASSERT_TRUE(boat.toggle());
  EXPECT_TRUE(boat.poll());
  EXPECT_EQ(host.notices.back(), "Steering assist OFF \u00b7 No clear mapped water ahead");
  std::ifstream in(home.path() / ".gvl-wendral" / "logs" / "boat-steering.log", std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\"distance_to_route_m\": NaN, \"on_water\": "), std::string::npos) << line;
  EXPECT_FALSE(std::getline(in, line));
}

TEST_F(BoatSteeringTest, CloseChimesWithoutNoticeAndAStopWhileOffIsSilent) {
  BoatSteering& boat = autopilot();
  boat.stop("Switched off");
  EXPECT_TRUE(chimes.empty());
  EXPECT_TRUE(host.notices.empty());
  ASSERT_TRUE(boat.toggle());
  const std::size_t notices = host.notices.size();
  boat.close();
  // The worker was armed but not engaged, and closing still chimes.
  EXPECT_EQ(chimes, std::vector<bool>{false});
  EXPECT_EQ(host.notices.size(), notices);
  // close() is final: a later toggle() is refused.
  EXPECT_FALSE(boat.toggle());
}

}  // namespace
}  // namespace wendral::steering
