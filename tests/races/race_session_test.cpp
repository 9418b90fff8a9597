/*
 * Checks the countdown, the gate geometry, the progress of a run and the race tones. The countdown
 * and the runs get their clock values as arguments, so those tests never wait. A run takes
 * position samples with two times: the source time decides whether a sample is new, and the local
 * time decides whether the step from the last one is continuous and when the run ends. Each
 * counted gate moves the run to the next until finish_body can give the start and finish times.
 * The playback test does wait, since tones are played on other threads.
 */
#include "races/race_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include "core/errors.h"
#include "races/race_client.h"
#include "races/race_sounds.h"

namespace wendral::races {
namespace {

using core::Json;

TEST(RaceCountdown, CountsOnlyContinuousPresence) {
  RaceCountdown countdown;
  const double t = 100.0;
  // update returns a value only when the number changes, so a caller can show or sound each one
  // once; half a second later it returns nothing.
  EXPECT_EQ(countdown.update(true, t), 3);
  EXPECT_EQ(countdown.update(true, t + 0.5), std::nullopt);
  EXPECT_EQ(countdown.update(true, t + 1), 2);
  EXPECT_EQ(countdown.update(false, t + 1.5), std::nullopt);  // left: reset
  EXPECT_EQ(countdown.deadline(), std::nullopt);
  // Coming back starts a full count with its end at t + 7, so 2, 1 and GO fall on t + 5, t + 6 and
  // t + 7.
  EXPECT_EQ(countdown.update(true, t + 4), 3);
  EXPECT_EQ(countdown.update(true, t + 5), 2);
  EXPECT_EQ(countdown.update(true, t + 6), 1);
  EXPECT_EQ(countdown.update(true, t + 6.99), std::nullopt);
  EXPECT_EQ(countdown.update(true, t + 7), GO);
  EXPECT_TRUE(countdown.started());
  // After GO, leaving no longer resets the countdown, and coming back does not start another.
  EXPECT_EQ(countdown.update(false, t + 8), std::nullopt);
  EXPECT_EQ(countdown.update(true, t + 20), std::nullopt);
  EXPECT_EQ(countdown_text(GO), "GO");
  EXPECT_EQ(countdown_text(2), "2");
}

TEST(RaceGeometry, SegmentsMeasureFromTheirNearestPoint) {
  const Json gate{{"x", 0}, {"y", 0}, {"radius", 10}};
  EXPECT_TRUE(intersects({10, 0}, {10, 0}, gate));  // on the circle, a = b
  EXPECT_FALSE(intersects({10.01, 0}, {10.01, 0}, gate));
  // Both ends lie about 50 units away, but the line passes the centre at 5, inside the radius of
  // 10.
  EXPECT_TRUE(intersects({-50, 5}, {50, 5}, gate));
  EXPECT_FALSE(intersects({20, 0}, {50, 0}, gate));  // nearest beyond the start: 20 away
  EXPECT_EQ(distance({3, 4}, gate), 5.0);
}

// Gate i stands at x = i * 1000 with radius 50, so neighbouring gates do not overlap.
Json line_course(std::string type, int gates, int laps = 1) {
  Json points = Json::array();
  for (int i = 0; i < gates; ++i) points.push_back(Json{{"x", i * 1000}, {"y", 0}, {"radius", 50}});
  return Json{{"type", std::move(type)}, {"laps", laps}, {"checkpoints", points}};
}

TEST(RaceRun, AcceptsOnlyNewerFiniteSamples) {
  RaceRun run(line_course("checkpoint", 3), 10.0, 1000.0);
  EXPECT_FALSE(run.sample(500, 0, std::nullopt, 11));
  EXPECT_FALSE(run.sample(500, 0, 5.0, 11));  // first sample: no segment, not inside
  EXPECT_FALSE(run.sample(1000, 0, 5.0, 12));  // not newer
  EXPECT_FALSE(run.sample(1000, 0, 4.0, 12));
  EXPECT_FALSE(run.sample(std::nan(""), 0, 6.0, 12));
  EXPECT_FALSE(run.sample(1000, 0, std::numeric_limits<double>::infinity(), 12));
  // A run starts at gate 1, as gate 0 is the start.
  EXPECT_EQ(run.next(), 1U);
  // Source time 6.0 is accepted although the NaN position carried it too: a refused sample does
  // not move the last accepted time.
  EXPECT_TRUE(run.sample(1000, 0, 6.0, 12));
  EXPECT_EQ(run.next(), 2U);
}

TEST(RaceRun, GatesBetweenSamplesCountOnlyForContinuousSteps) {
  struct Case {
    double seconds;
    double from_x;
    double to_x;
    bool counts;
  };
  // Gate 1 stands at x = 1000, radius 50; the samples pass through it along y = 0.
  const std::vector<Case> cases = {
      {5.0, 900, 1100, true},
      {5.01, 900, 1100, false},
      {5.01, 900, 1040, true},  // the second position is itself inside
      {1.0, 1060 - 100'000, 1060, true},  // a step of exactly 100,000 units
      {1.0, 1060 - 100'001, 1060, false},
  };
  for (const Case& item : cases) {
    RaceRun run(line_course("checkpoint", 3), 0.0, 0.0);
    run.sample(item.from_x, 0, 1.0, 1.0);
    EXPECT_EQ(run.sample(item.to_x, 0, 2.0, 1.0 + item.seconds), item.counts)
        << item.seconds << " " << item.from_x;
  }
}

TEST(RaceRun, AGateHitWhileDisarmedIsNotCounted) {
  // Gates 1 and 2 overlap: crossing gate 1 inside gate 2 leaves the run disarmed for gate 2.
  Json course = line_course("checkpoint", 3);
  // Gate 2 now covers 1010 to 1110 and gate 1 covers 950 to 1050, so x = 1030 is inside both.
  course["checkpoints"][2]["x"] = 1060;
  RaceRun run(course, 0.0, 0.0);
  EXPECT_TRUE(run.sample(1030, 0, 1.0, 1.0));
  EXPECT_FALSE(run.armed());
  EXPECT_FALSE(run.sample(1050, 0, 2.0, 2.0));  // inside gate 2, still disarmed
  EXPECT_FALSE(run.sample(1110, 0, 3.0, 3.0));  // exactly on the circle: not yet re-armed
  EXPECT_FALSE(run.armed());
  // At 51 from the centre the run is armed again, but this same sample is no hit, although its
  // path begins on the circle.
  EXPECT_FALSE(run.sample(1111, 0, 4.0, 4.0));
  EXPECT_TRUE(run.armed());
  EXPECT_TRUE(run.sample(1110, 0, 5.0, 5.0));  // on the circle is a hit
  EXPECT_TRUE(run.finished());
}

TEST(RaceRun, CircuitLapsAndFinish) {
  RaceRun run(line_course("circuit", 4, 3), 10.0, 1714564800.0);
  EXPECT_THROW(run.finish_body(), core::ValueError);
  double source = 0;
  std::vector<int> laps;
  for (int lap = 0; lap < 3; ++lap) {
    // Gate 0 closes each lap, so it comes last. The jump from gate 3 back to 0 passes gates 2 and
    // 1, which do not count because only the next gate is tested.
    for (const int gate : {1, 2, 3, 0}) {
      // The lap is read before the sample, so gate 0 still belongs to the lap it closes.
      laps.push_back(run.lap());
      ++source;
      ASSERT_TRUE(run.sample(gate * 1000, 0, source, 10.0 + source));
    }
  }
  EXPECT_EQ(laps, (std::vector<int>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
  EXPECT_EQ(run.finished(), 22.0);
  EXPECT_EQ(run.gate(), nullptr);
  EXPECT_FALSE(run.sample(1000, 0, 100, 100));
  // Once finished, the time stays at 22 - 10 = 12 seconds, whatever clock value is passed.
  EXPECT_EQ(run.elapsed(500.0), 12.0);
  EXPECT_EQ(run.finish_body(), (Json{{"started_at", "2024-05-01T12:00:00.000Z"},
                                     {"finished_at", "2024-05-01T12:00:12.000Z"}}));

  RaceRun sprint(line_course("point_to_point", 2), 100.0, 1714564800.0);
  // A clock value before the start gives zero, not -50.
  EXPECT_EQ(sprint.elapsed(50.0), 0.0);
  EXPECT_EQ(sprint.laps(), 1);
  // 183.25 - 100 is 83.25 seconds; added to the wall-clock start of 12:00:00 it gives
  // 12:01:23.250.
  EXPECT_TRUE(sprint.sample(1000, 0, 1.0, 183.25));
  EXPECT_EQ(sprint.finish_body()["finished_at"], "2024-05-01T12:01:23.250Z");
  EXPECT_THROW(RaceRun(Json{{"type", "circuit"}, {"laps", "2"}, {"checkpoints",
                                                                line_course("x", 2)["checkpoints"]}},
                       0, 0),
               core::ValueError);
}

// memcpy reads the field without needing the offset to be aligned.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The samples are 16 bits wide and start after the 44-byte header.
std::int16_t sample_at(const std::vector<std::uint8_t>& wav, std::size_t index) {
  std::int16_t value = 0;
  std::memcpy(&value, wav.data() + 44 + index * 2, 2);
  return value;
}

TEST(RaceSounds, TonesHaveTheirSizesAndLevels) {
  // The size is 44 + 2 bytes per sample at 22,050 samples a second: 0.12 s of countdown is 2,646
  // samples, or 5,336 bytes.
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"countdown", 5336}, {"GO", 12392}, {"checkpoint", 6658}, {"finish", 35324}};
  for (const auto& [cue, size] : sizes) {
    const auto wav = event_wav(cue);
    ASSERT_EQ(wav.size(), size) << cue;
    // The size at byte 4 leaves out the first 8 bytes of the file, and the one at byte 40 leaves
    // out the whole header.
    EXPECT_EQ(u32_at(wav, 4), size - 8);
    EXPECT_EQ(u32_at(wav, 40), size - 44);
    EXPECT_EQ(sample_at(wav, 0), 0);
    int peak = 0;
    for (std::size_t i = 0; i < (size - 44) / 2; ++i)
      peak = std::max(peak, std::abs(static_cast<int>(sample_at(wav, i))));
    // The level of 0.32 * 32767 is 10,485.44, cut to 10,485.
    EXPECT_LE(peak, 10485);
    EXPECT_GT(peak, 10000);
    EXPECT_EQ(event_wav(cue), wav);
  }
  // 1 ms into the tick: rising over 8 ms, 0.32 * (t / 0.008) * sin(2 pi 880 t) * 32767.
  const double t = 22.0 / 22050.0;
  EXPECT_EQ(sample_at(countdown_wav(), 22),
            static_cast<std::int16_t>(0.32 * (t / 0.008) *
                                      std::sin(2 * std::numbers::pi * 880 * t) * 32767));
  EXPECT_EQ(countdown_wav(true), event_wav("GO"));
  EXPECT_THROW(event_wav("start"), core::LookupError);
}

TEST(RaceSounds, PlaysFromThreadsOfTheirOwn) {
  // The threads share the output, so it may go before they end.
  auto shared = std::make_shared<platform::RecordingSoundOutput>();
  platform::RecordingSoundOutput& output = *shared;
  // "start" has no tone, so this call must add nothing: three sounds are expected from four calls.
  play_race_event(shared, "start");
  play_countdown(shared, 3);
  // Waits up to about a second for each sound before asking for the next, because separate threads
  // could otherwise record them in any order. A timeout shows up in the count below.
  for (int i = 0; i < 200 && output.played_count() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  play_countdown(shared, GO);
  for (int i = 0; i < 200 && output.played_count() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  play_race_event(shared, "finish");
  for (int i = 0; i < 200 && output.played_count() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto played = output.played();
  ASSERT_EQ(played.size(), 3U);
  EXPECT_EQ(played[0].wav, countdown_wav());
  EXPECT_EQ(played[1].wav, countdown_wav(true));
  EXPECT_EQ(played[2].wav, event_wav("finish"));
  EXPECT_EQ(played[2].when_busy, platform::WhenBusy::interrupt);
}

}  // namespace
}  // namespace wendral::races
