/*
 * Drives SteeringInput through a scripted backend and a clock set by hand, so leases, pulses and
 * focus changes fall at exact moments. A test arms a session for the game window, submits the key
 * it wants held and calls tick(), which checks the window and the deadlines and sends the key
 * changes. Results are read from the queued events, the held key and the backend's list of sends.
 * The worker shares the script, so tests change it under its mutex once a session has been armed.
 */
#include "steering/boat_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "fake_steering_backend.h"

namespace wendral::steering {
namespace {

using test::BackendScript;
using test::ManualClock;
using test::Sent;

constexpr platform::WindowHandle GAME = 42;

class SteeringInputTest : public ::testing::Test {
 protected:
  SteeringInputTest() {
    script->game = GAME;
    script->front = GAME;
  }

  // Each call replaces the worker but keeps the script and clock, so counts such as installs run
  // on across the workers of one test.
  SteeringInput& make(SteeringInputOptions options = {}) {
    options.backend_factory = test::fake_factory(script);
    options.clock = clock.function();
    worker.emplace(std::move(options));
    return *worker;
  }

  std::vector<SteeringEvent> drain() {
    std::vector<SteeringEvent> events;
    while (auto event = worker->next_event()) events.push_back(*event);
    return events;
  }

  std::shared_ptr<BackendScript> script = std::make_shared<BackendScript>();
  ManualClock clock;
  // Declared last and so destroyed first, while the script and clock handed to it still exist.
  std::optional<SteeringInput> worker;
};

TEST(SteeringInputArguments, RefusesKeySetsAndPulsesOutsideTheAxes) {
  struct Case {
    SteeringInputOptions options;
    const char* message;  // nullptr: accepted
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> list;
    // The workers are disabled and the refusals below still come, so the options are checked
    // whether or not input is enabled.
    auto with = [](auto change) {
      SteeringInputOptions options;
      options.enabled = false;
      change(options);
      return options;
    };
    const char* keys = "Manual takeover keys must be the known steering or flight controls";
    const char* axis = "Output must be one supported control axis with manual takeover";
    const char* pulse = "Input pulse must fit within the command lease";
    list.push_back({with([](auto& o) { o.manual_keys = {KEY_A}; }), keys});
    // The set must match a known one: A, D and W pass below, but T in place of W is refused,
    // although a press of T ends a session too.
    list.push_back({with([](auto& o) { o.manual_keys = {KEY_A, KEY_D, KEY_T}; }), keys});
    list.push_back({with([](auto& o) { o.manual_keys = {KEY_A, KEY_D, KEY_W}; }), nullptr});
    list.push_back({with([](auto& o) {
                      o.manual_keys = {KEY_A, KEY_D, KEY_W};
                      o.output_keys = ELEVATOR_KEYS;
                    }),
                    axis});
    list.push_back({with([](auto& o) {
                      o.manual_keys = FLIGHT_KEYS;
                      // FLIGHT_KEYS allow either axis, but one worker drives one axis: A pairs
                      // with D, not with W.
                      o.output_keys = {KEY_A, KEY_W};
                    }),
                    axis});
    // The allowed pulse is above 0 and up to 0.18 s with the limit included, so 0.18 passes and
    // 0.181 is refused.
    list.push_back({with([](auto& o) { o.pulse_seconds = 0.18; }), nullptr});
    list.push_back({with([](auto& o) { o.pulse_seconds = 0.0; }), pulse});
    list.push_back({with([](auto& o) { o.pulse_seconds = 0.181; }), pulse});
    return list;
  }();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    SteeringInputOptions options = cases[i].options;
    if (cases[i].message == nullptr) {
      EXPECT_NO_THROW(SteeringInput{options});
    } else {
      // The text is compared too, which EXPECT_THROW would not do, so a case cannot pass by
      // failing the wrong check.
      try {
        SteeringInput worker(options);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), cases[i].message);
      }
    }
  }
}

TEST_F(SteeringInputTest, ArmRefusesWithoutWindowDisabledOrClosedAndCountsSessions) {
  SteeringInputOptions disabled;
  disabled.enabled = false;
  make(std::move(disabled));
  EXPECT_EQ(worker->arm(GAME), std::nullopt);
  EXPECT_EQ(script->installs, 0);  // nothing started

  make();
  EXPECT_EQ(worker->arm(0), std::nullopt);
  EXPECT_EQ(script->installs, 0);
  EXPECT_EQ(worker->arm(GAME), 1);
  EXPECT_EQ(worker->arm(GAME), 2);  // replaces session 1 without an event
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{2, "engaged", ""}}));
  EXPECT_EQ(worker->thread_name(), "boat-steering-input");
  worker->close();
  EXPECT_EQ(worker->arm(GAME), std::nullopt);
  EXPECT_EQ(script->closes, 1);
}

TEST_F(SteeringInputTest, LeaseAndEngageWindowEndSessionsAtTheirEdges) {
  make();
  script->front = 7;  // the game is not in front yet
  const int session = *worker->arm(GAME);
  const double start = clock.get();
  clock.set(start + LEASE_SECONDS);  // exactly the deadline: still alive
  worker->tick();
  EXPECT_TRUE(drain().empty());
  clock.set(start + LEASE_SECONDS + 0.001);
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{session, "stopped", "Steering updates paused"}}));
  EXPECT_FALSE(worker->submit(session, std::nullopt));

  const int waiting = *worker->arm(GAME);
  const double armed = clock.get();
  // Each submit() renews the lease, even with no key, so only the engage window can run out here.
  // The loop's sum of 0.1 steps may end a little short of ARM_SECONDS, which is why the exact edge
  // is set again below.
  for (double t = 0.1; t <= ARM_SECONDS; t += 0.1) {
    clock.set(armed + t);
    ASSERT_TRUE(worker->submit(waiting, std::nullopt));
  }
  clock.set(armed + ARM_SECONDS);
  ASSERT_TRUE(worker->submit(waiting, std::nullopt));
  worker->tick();
  EXPECT_TRUE(drain().empty());
  clock.set(armed + ARM_SECONDS + 0.01);
  ASSERT_TRUE(worker->submit(waiting, std::nullopt));
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{
                         {waiting, "stopped", "Return to SCUM to engage steering"}}));
}

TEST_F(SteeringInputTest, KeysChangeReleaseFirstAndFocusAndGameChecksStop) {
  make();
  const int session = *worker->arm(GAME);
  // W is not an output key of a boat worker, so it throws, unlike a stale session, which returns
  // false.
  EXPECT_THROW(worker->submit(session, KEY_W), std::invalid_argument);
  ASSERT_TRUE(worker->submit(session, KEY_A));
  worker->tick();
  worker->tick();  // a press is not repeated
  ASSERT_TRUE(worker->submit(session, KEY_D));
  worker->tick();
  ASSERT_TRUE(worker->submit(session, std::nullopt));
  worker->tick();
  // Four ticks give 1, 0, 2 and 1 sends: A down, nothing, A up before D down, D up. Releasing
  // first keeps opposite keys from being down together.
  EXPECT_EQ(script->sends(), (std::vector<Sent>{{KEY_A, true, GAME},
                                                {KEY_A, false, GAME},
                                                {KEY_D, true, GAME},
                                                {KEY_D, false, GAME}}));
  EXPECT_FALSE(worker->submit(session + 1, KEY_A));  // stale session: nothing changes
  ASSERT_TRUE(worker->submit(session, KEY_A));
  worker->tick();
  {
    std::lock_guard lock(script->mutex);
    script->front = 9;
  }
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{session, "engaged", ""},
                                                 {session, "stopped", "SCUM lost focus"}}));
  EXPECT_EQ(worker->held(), std::nullopt);

  {
    std::lock_guard lock(script->mutex);
    script->front = GAME;
    script->manual_down = true;
  }
  // The manual key is already down, so the tick stops the session before it engages and no engaged
  // event is posted.
  const int pressed = *worker->arm(GAME);
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{pressed, "stopped", "Manual steering"}}));
  {
    std::lock_guard lock(script->mutex);
    script->manual_down = false;
    script->game = 0;
  }
  // arm() still gives a session for the old handle; the next tick finds the window gone and ends
  // it.
  const int gone = *worker->arm(GAME);
  worker->tick();
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{gone, "stopped", "SCUM is unavailable"}}));
}

TEST_F(SteeringInputTest, PulsesPressOncePerChangeOfKey) {
  SteeringInputOptions options;
  options.manual_keys = FLIGHT_KEYS;
  options.pulse_seconds = 0.06;
  make(std::move(options));
  EXPECT_EQ(worker->thread_name(), "flight-bank-input");
  const int session = *worker->arm(GAME);
  const double start = clock.get();
  ASSERT_TRUE(worker->submit(session, KEY_A));
  worker->tick();
  EXPECT_EQ(worker->held(), KEY_A);
  // The 0.06 s pulse is still running at 0.05 and over at exactly 0.06.
  clock.set(start + 0.05);
  ASSERT_TRUE(worker->submit(session, KEY_A));  // unchanged: no new pulse
  worker->tick();
  EXPECT_EQ(worker->held(), KEY_A);
  clock.set(start + 0.06);
  worker->tick();
  EXPECT_EQ(worker->held(), std::nullopt);
  clock.set(start + 0.10);
  ASSERT_TRUE(worker->submit(session, KEY_A));
  worker->tick();
  EXPECT_EQ(worker->held(), std::nullopt);
  // The empty submit counts as a change of key although no tick comes between the two calls, so A
  // is pressed a second time.
  ASSERT_TRUE(worker->submit(session, std::nullopt));
  ASSERT_TRUE(worker->submit(session, KEY_A));
  worker->tick();
  EXPECT_EQ(worker->held(), KEY_A);
  const auto sends = script->sends();
  EXPECT_EQ(std::count(sends.begin(), sends.end(), Sent{KEY_A, true, GAME}), 2);
}

TEST_F(SteeringInputTest, TakeoversEndTheSessionAndLeaveThePlayersKeyDown) {
  make();
  struct Case {
    int key;
    bool injected;
    const char* reason;  // nullptr: ignored
    bool key_up;
  };
  const Case cases[] = {
      {KEY_D, false, "Manual steering", false},  // the player's press now holds D
      {KEY_A, false, "Manual steering", true},
      {KEY_ESCAPE, false, "Game menu or chat", true},
      {KEY_T, false, "Game menu or chat", true},
      {KEY_D, true, nullptr, false},  // injected input never ends a session
      {KEY_W, false, nullptr, false},  // not listened for by a boat worker
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const int session = *worker->arm(GAME);
    ASSERT_TRUE(worker->submit(session, KEY_D));
    worker->tick();
    ASSERT_EQ(worker->held(), KEY_D);
    // manual() acts at once, without a tick; counting from here leaves only the sends it caused.
    const std::size_t before = script->sends().size();
    worker->manual(c.key, c.injected);
    const auto events = drain();
    const auto sends = script->sends();
    if (c.reason == nullptr) {
      EXPECT_EQ(events, (std::vector<SteeringEvent>{{session, "engaged", ""}}));
      // The session is still running, and disarm() posts nothing, so the next case starts with an
      // empty queue.
      worker->disarm();
      continue;
    }
    EXPECT_EQ(events, (std::vector<SteeringEvent>{{session, "engaged", ""},
                                                  {session, "stopped", c.reason}}));
    EXPECT_EQ(worker->held(), std::nullopt);
    // The worker held D. After the player's own D no release is sent, since it would also lift the
    // player's key; after A, Escape or T one is sent.
    EXPECT_EQ(sends.size() - before, c.key_up ? 1U : 0U);
  }
}

TEST_F(SteeringInputTest, FlightWorkersNameTheirTakeovers) {
  SteeringInputOptions options;
  options.manual_keys = FLIGHT_KEYS;
  options.output_keys = ELEVATOR_KEYS;
  options.pulse_seconds = 0.06;
  make(std::move(options));
  EXPECT_EQ(worker->thread_name(), "flight-elevator-input");
  const int session = *worker->arm(GAME);
  // The test has not ticked yet, so the stop comes without an engaged event.
  worker->manual(KEY_Q, false);
  EXPECT_EQ(drain(), (std::vector<SteeringEvent>{{session, "stopped", "Manual flight input"}}));
}

TEST_F(SteeringInputTest, ReleasesRetryThenLatchAndDisarmChecksItsSession) {
  make();
  int session = *worker->arm(GAME);
  ASSERT_TRUE(worker->submit(session, KEY_D));
  worker->tick();
  {
    std::lock_guard lock(script->mutex);
    script->refuse_releases = 2;  // the third attempt passes
  }
  worker->disarm(session + 7);  // another session: nothing happens
  EXPECT_EQ(worker->held(), KEY_D);
  worker->disarm();
  EXPECT_EQ(worker->held(), std::nullopt);
  EXPECT_TRUE(drain().size() == 1);  // the engage only: disarm posts nothing

  session = *worker->arm(GAME);
  ASSERT_TRUE(worker->submit(session, KEY_D));
  worker->tick();
  {
    std::lock_guard lock(script->mutex);
    script->refuse_releases = 1000;
  }
  worker->manual(KEY_A, false);
  // The listener latches its text; a later pass that fails again ends the worker.
  EXPECT_FALSE(worker->error().empty());
  // held() keeps reporting D, as its release never went through, and a worker with an error arms
  // no new session.
  EXPECT_EQ(worker->held(), KEY_D);
  EXPECT_EQ(worker->arm(GAME), std::nullopt);
  {
    std::lock_guard lock(script->mutex);
    script->refuse_releases = 0;
  }
}

TEST_F(SteeringInputTest, ObserverFailureEndsTheWorkerForGood) {
  make();
  const int session = *worker->arm(GAME);
  {
    std::lock_guard lock(script->mutex);
    script->fail_pump = true;
  }
  std::vector<SteeringEvent> events;
  // The worker's own thread meets the failure, so the test waits in real time: at most 200 rounds
  // of 5 ms, about one second. An engaged event may come first and is passed over.
  for (int i = 0; i < 200 && (events.empty() || events.back().kind != "stopped"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (auto event = worker->next_event()) events.push_back(*event);
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(),
            (SteeringEvent{session, "stopped", "Steering input unavailable; assist stopped."}));
  EXPECT_EQ(worker->arm(GAME), std::nullopt);
}

#if !defined(_WIN32)  // Windows sends keys (tests/platform_windows)
TEST(SteeringInputSystem, ThisBuildsBackendRefusesToArm) {
  SteeringInput worker;
  // The handle is not zero, so it is the build's own backend that refuses, and error() tells why.
  EXPECT_EQ(worker.arm(42), std::nullopt);
  EXPECT_EQ(worker.error(), "Steering input unavailable; assist stopped.");
}
#endif

}  // namespace
}  // namespace wendral::steering
