/*
 * Checks casino sound from the rendered bytes to the device. Cue clips are compared with fixed
 * sizes and samples, and volumes with a table of odd inputs. Effects then takes clip providers on
 * the test thread and plays them on its worker through a fake output, and the two threads meet in
 * a shared log that the tests poll in real time. WaveOutput is driven directly on a scripted
 * device and a fake clock, so block sizes, call order and deadlines can be compared exactly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "casino/casino_audio.h"
#include "core/errors.h"

namespace wendral::casino {
namespace {

using core::Json;

// Reads little-endian, and the caller must leave four bytes from the offset. The top byte is
// widened first because a plain byte promotes to int, where shifting 0x80 or more by 24 would
// reach the sign bit.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8U) | (b[at + 2] << 16U) | (std::uint32_t{b[at + 3]} << 24U);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8U));
}
std::vector<int> samples_of(const Clip& clip) {
  std::vector<int> out;
  // Samples begin after the 44-byte header. Testing the second byte of each pair leaves out an odd
  // last byte instead of reading past the end.
  for (std::size_t at = 44; at + 1 < clip->size(); at += 2) {
    // The cast to 16 bits brings the sign back: bytes FF FF read as 65535 and become -1.
    out.push_back(static_cast<std::int16_t>(u16(*clip, at)));
  }
  return out;
}

TEST(CasinoCues, EveryCueHasItsHeaderAndLength) {
  // The counts are samples, not bytes: stop has 771, so its clip is 44 + 2 * 771 = 1586 bytes.
  const std::vector<std::pair<std::string, std::size_t>> cues = {
      {"stop", 771}, {"win", 6614}, {"loss", 2205}, {"jackpot", 17639}, {"bonus", 10804},
      {"roll", 133927}};
  for (const auto& [cue, count] : cues) {
    const Clip clip = melody(cue);
    // Stops the test on a wrong size, since the reads below index straight into the header.
    ASSERT_EQ(clip->size(), 44 + 2 * count) << cue;
    const std::vector<std::uint8_t>& b = *clip;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF length leaves out its own first 8 bytes, hence 36 header bytes plus the data.
    EXPECT_EQ(u32(b, 4), 36 + 2 * count);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(b, 16), 16U);
    EXPECT_EQ(u16(b, 20), 1);
    EXPECT_EQ(u16(b, 22), 1);
    EXPECT_EQ(u32(b, 24), 22050U);
    // Bytes per second: 22050 samples of 2 bytes each.
    EXPECT_EQ(u32(b, 28), 44100U);
    EXPECT_EQ(u16(b, 32), 2);
    EXPECT_EQ(u16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32(b, 40), 2 * count);
    for (const int sample : samples_of(clip)) ASSERT_LE(std::abs(sample), 9175) << cue;
    // Rendered once: every later call hands out the same clip.
    EXPECT_EQ(melody(cue).get(), clip.get()) << cue;
  }
  EXPECT_EQ(melody("stop")->size(), 1586U);
  EXPECT_EQ(melody("roll")->size(), 267898U);
}

TEST(CasinoCues, KnownSamplesSilencesAndJoins) {
  const std::vector<int> stop = samples_of(melody("stop"));
  EXPECT_EQ(std::vector<int>(stop.begin(), stop.begin() + 6),
            (std::vector<int>{0, 36, 143, 310, 525, 771}));
  EXPECT_EQ(std::vector<int>(stop.end() - 3, stop.end()), (std::vector<int>{374, 191, 63}));

  const std::vector<int> win = samples_of(melody("win"));
  EXPECT_EQ(win[1543], 0);  // the second note starts at once, at level 0
  EXPECT_NE(win[1544], 0);

  // Roll: tick k, then floor(22050 * (0.035 + 0.011 k)) zero samples.
  const std::vector<int> roll = samples_of(melody("roll"));
  std::size_t at = 0;
  for (int k = 0; k < 30; ++k) {
    at += 176;
    // Each gap is cut to whole samples on its own, so the offset has to add up the cut values. For
    // k = 0, 771.75 gives 771; for k = 29, 7805.7 gives 7805.
    const auto silence = static_cast<std::size_t>(22050.0 * (0.035 + k * 0.011));
    for (std::size_t i = 0; i < silence; ++i) ASSERT_EQ(roll[at + i], 0) << k;
    at += silence;
    if (k == 0) {
      EXPECT_EQ(silence, 771U);
    }
    if (k == 29) {
      EXPECT_EQ(silence, 7805U);
    }
  }
  // Ending exactly at the clip's size shows that the last gap is kept and nothing follows it.
  EXPECT_EQ(at, roll.size());
}

TEST(CasinoCues, WholeSamplesPassTheWavContainerUnchanged) {
  std::vector<std::int16_t> all;
  // The counter is an int because a 16-bit one could not pass 32767 to end the loop. The value
  // -32768 is not covered.
  for (int n = -32767; n <= 32767; ++n) all.push_back(static_cast<std::int16_t>(n));
  const Clip clip = clip_of(all);
  const std::vector<int> back = samples_of(clip);
  ASSERT_EQ(back.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(back[i], all[i]);
}

TEST(CasinoCues, UnknownCuesFailAndLeaveTheRestWorking) {
  // Cue names are case-sensitive, and an unknown one throws rather than yielding an empty clip.
  EXPECT_THROW(melody("Roll"), core::LookupError);
  EXPECT_THROW(melody(""), core::LookupError);
  EXPECT_EQ(melody("roll")->size(), 267898U);
}

TEST(CasinoVolume, NormalizeAndAudibleTable) {
  // Halves round to the even neighbour (54.5 to 54, 55.5 to 56) and results are held to 0 to 100.
  // Numeric text is read with spaces or an exponent, but hex is not. Whatever is not a number,
  // false included, gives 100 and not silence.
  const std::vector<std::pair<Json, int>> volumes = {
      {37, 37},   {54.5, 54},  {55.5, 56},   {99.5, 100}, {"30", 30},   {-5, 0},
      {250, 100}, {true, 100}, {false, 100}, {nullptr, 100}, {"loud", 100}, {0.4, 0},
      {0.6, 1},   {"1e2", 100}, {" 37.5 ", 38}, {"0x20", 100}, {Json::array({1}), 100}};
  for (const auto& [value, expected] : volumes) {
    EXPECT_EQ(normalize_volume(value), expected) << value.dump();
  }
  EXPECT_FALSE(audible(true, 100));
  EXPECT_FALSE(audible(false, 0));
  // The text is rounded before the test, so "0.4" becomes 0 and is silent.
  EXPECT_FALSE(audible(false, "0.4"));
  EXPECT_TRUE(audible(false, 1));
  EXPECT_TRUE(audible(false, "loud"));  // unreadable counts as full volume
}

// ---- Effects ----

template <class Predicate>
bool eventually(Predicate predicate, int milliseconds = 3000) {
  // Uses real time because the worker is a real thread; a fake clock would not give it time to
  // run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return predicate();
}

// Shared by the test thread and the worker, so the flags and counters are atomic and the thread
// list needs the mutex. The log outlives each output, which lets a test count outputs already
// destroyed.
struct OutputLog {
  std::atomic<int> made{0};
  std::atomic<int> closed{0};
  std::atomic<int> played{0};
  std::atomic<bool> hold{false};     // play until cancelled or released
  std::atomic<bool> playing{false};
  std::atomic<bool> cancelled{false};
  // Starts at -1, which no test uses as an expected gain, so an unasked gain cannot pass for a
  // real one.
  std::atomic<double> last_gain{-1};
  std::atomic<int> fail{0};  // 1: a runtime error, 2: an error of another kind
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

class FakeOutput final : public EffectOutput {
 public:
  explicit FakeOutput(std::shared_ptr<OutputLog> log) : log_(std::move(log)) {}
  void play(const Clip&, const std::function<double()>& gain,
            const std::function<bool()>& cancel) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->threads.push_back(std::this_thread::get_id());
    }
    // The exchange clears the request, so one setting fails one play. The throw comes before the
    // playing flag and the played count, so a failed effect is not counted as played.
    if (const int fail = log_->fail.exchange(0); fail == 1) throw core::OsError("device gone");
    else if (fail == 2) throw std::logic_error("not one of the usual kinds");
    log_->playing = true;
    // While held, the gain is asked for about every millisecond, which is how a volume change
    // shows up during an effect.
    while (log_->hold && !cancel()) {
      log_->last_gain = gain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    log_->last_gain = gain();
    if (cancel()) log_->cancelled = true;
    log_->playing = false;
    // Counted last, so a test that sees the new count also sees the final gain and cancel flag.
    ++log_->played;
  }
  void close() override { ++log_->closed; }

 private:
  std::shared_ptr<OutputLog> log_;
};

class EffectsTest : public ::testing::Test {
 protected:
  // The clip is fetched only when the provider is called, so the counter tells whether a queued
  // effect was ever rendered. The counter must outlive the effects that hold it.
  ClipProvider provider(std::atomic<int>* calls = nullptr) {
    return [calls] {
      if (calls) ++*calls;
      return melody("stop");
    };
  }
  std::shared_ptr<OutputLog> log = std::make_shared<OutputLog>();
  core::FakeClock clock;
  // Declared after the log and clock that its initialiser uses. The limits are short for the
  // tests: the stale test advances the clock by 0.6 to pass the 0.5 here.
  Effects effects{[log = log] {
                    ++log->made;
                    return std::make_unique<FakeOutput>(log);
                  },
                  clock, Effects::Options{std::chrono::milliseconds(200), 0.5}};
};

TEST_F(EffectsTest, SilentPlayerRefusesAndStartsNoThread) {
  effects.configure(0);
  EXPECT_FALSE(effects.play(provider()));
  effects.configure(100, true);
  EXPECT_FALSE(effects.play(provider()));
  // Refused effects must not start the worker; the first accepted one does.
  EXPECT_FALSE(effects.worker_started());
  EXPECT_EQ(effects.gain(), 0.0);
  effects.configure(50);
  EXPECT_EQ(effects.gain(), 0.5);
  EXPECT_TRUE(effects.play(provider()));
  EXPECT_TRUE(effects.worker_started());
  EXPECT_TRUE(eventually([&] { return log->played == 1; }));
  // Two silencing calls raise the generation twice; the volume follows normalize_volume.
  const auto generation = effects.generation();
  effects.configure(0);
  effects.configure(0);
  // The second call counts although the player is already silent.
  EXPECT_EQ(effects.generation(), generation + 2);
  for (const auto& [value, stored] : std::vector<std::pair<Json, int>>{{250, 100}, {"abc", 100}, {-3, 0}}) {
    effects.configure(value);
    EXPECT_EQ(effects.volume(), stored);
  }
}

TEST_F(EffectsTest, EightWaitAndTheNinthIsRefused) {
  log->hold = true;
  ASSERT_TRUE(effects.play(provider()));
  // The first effect must have left the queue before it is filled, or it would take one of the
  // eight places.
  ASSERT_TRUE(eventually([&] { return log->playing.load(); }));
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(effects.play(provider())) << i;
  EXPECT_FALSE(effects.play(provider()));
  log->hold = false;
}

TEST_F(EffectsTest, StaleEffectsAreDroppedUnrendered) {
  log->hold = true;
  ASSERT_TRUE(effects.play(provider()));
  ASSERT_TRUE(eventually([&] { return log->playing.load(); }));
  std::atomic<int> calls{0};
  ASSERT_TRUE(effects.play(provider(&calls)));
  // The clock moves while the first effect still holds the worker, so the queued one is already
  // too old when its turn comes. The first had started and still counts as played.
  clock.advance(0.6);
  log->hold = false;
  ASSERT_TRUE(eventually([&] { return effects.unfinished() == 0; }));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(log->played, 1);
}

TEST_F(EffectsTest, SilencingStopsThePlayingEffectAndDropsTheQueue) {
  log->hold = true;
  ASSERT_TRUE(effects.play(provider()));
  ASSERT_TRUE(eventually([&] { return log->playing.load(); }));
  // Louder or softer but audible: the effect plays on at the new gain.
  effects.configure(40);
  EXPECT_TRUE(eventually([&] { return log->last_gain == 0.4; }));
  EXPECT_FALSE(log->cancelled);

  std::atomic<int> calls{0};
  ASSERT_TRUE(effects.play(provider(&calls)));
  ASSERT_TRUE(effects.play(provider(&calls)));
  effects.configure(0);
  // Full volume is back before the queue is reached, so checking the current volume alone would
  // let the two queued effects through. They must be dropped for having been queued before the
  // silence.
  effects.configure(100);  // audible again before the worker reaches the queue
  ASSERT_TRUE(eventually([&] { return effects.unfinished() == 0; }));
  EXPECT_TRUE(log->cancelled);
  EXPECT_EQ(calls, 0);
}

TEST_F(EffectsTest, IdleOutputIsClosedAndMadeAgainOnTheSameWorker) {
  ASSERT_TRUE(effects.play(provider()));
  // Nothing advances the fake clock here, so the idle wait has to run on real time.
  ASSERT_TRUE(eventually([&] { return log->closed == 1; }));
  ASSERT_TRUE(effects.play(provider()));
  ASSERT_TRUE(eventually([&] { return log->played == 2; }));
  EXPECT_EQ(log->made, 2);
  std::lock_guard lock(log->mutex);
  EXPECT_EQ(log->threads.at(0), log->threads.at(1));
}

TEST_F(EffectsTest, AnyFailureCostsOnlyItsEffect) {
  for (const int kind : {1, 2}) {
    log->fail = kind;
    ASSERT_TRUE(effects.play(provider()));
    // The kinds are 1 and 2 in order, so the kind is also the number of outputs closed so far.
    ASSERT_TRUE(eventually([&] { return log->closed == kind; })) << kind;
  }
  // A failing provider too.
  ASSERT_TRUE(effects.play([]() -> Clip { throw std::bad_alloc(); }));
  ASSERT_TRUE(effects.play(provider()));
  ASSERT_TRUE(eventually([&] { return log->played == 1; }));
  // One output for each of the two failed plays, one for the failed provider and one for the
  // effect that played.
  EXPECT_EQ(log->made, 4);  // a fresh output after every failure
}

TEST_F(EffectsTest, CloseCancelsThePlayingEffectAndJoins) {
  log->hold = true;
  ASSERT_TRUE(effects.play(provider()));
  ASSERT_TRUE(eventually([&] { return log->playing.load(); }));
  effects.close();
  // Read without polling: close must have waited for the worker, or this could still be false.
  EXPECT_TRUE(log->cancelled);
  EXPECT_EQ(log->closed, 1);
  EXPECT_FALSE(effects.play(provider()));
}

// ---- WaveOutput ----

Clip wav(int channels, int width, int rate, const std::vector<std::int16_t>& samples,
         std::size_t frames = 0) {
  // Starts from a valid clip and overwrites header fields, so a refusal comes from the changed
  // form and not from a broken container.
  std::vector<std::uint8_t> out = *clip_of(samples);
  auto put16 = [&](std::size_t at, int value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  };
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  };
  put16(22, channels);
  put32(24, static_cast<std::uint32_t>(rate));
  put32(28, static_cast<std::uint32_t>(rate * channels * width));
  put16(32, channels * width);
  put16(34, width * 8);
  if (frames > 0) {
    // A frame count replaces the length of the samples and pads with zeros, counting 2 bytes a
    // frame. Both length fields must then follow the new size.
    out.resize(44 + frames * 2);
    put32(40, static_cast<std::uint32_t>(frames * 2));
    put32(4, static_cast<std::uint32_t>(36 + frames * 2));
  }
  return std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

std::vector<std::int16_t> block_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out(bytes.size() / 2);
  // Copies in the machine's own byte order, so the values match on little-endian machines.
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class WaveOutputTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::FakeWaveOut> device = std::make_shared<platform::FakeWaveOut>();
  core::FakeClock clock;
  WaveOutput output{device, clock};
  std::function<double()> full = [] { return 1.0; };
  std::function<bool()> go_on = [] { return false; };
  std::function<bool()> stop_now = [] { return true; };
};

TEST_F(WaveOutputTest, WrongFormsAreRefusedBeforeAnythingElse) {
  // The last clip is one frame over 8 * 22050 = 176400. All are played with a cancel that already
  // says stop, so the error shows that the form is checked before the cancel.
  for (const Clip& clip : {wav(2, 2, 22050, {1, 2}), wav(1, 1, 22050, {1}), wav(1, 2, 44100, {1}),
                           wav(1, 2, 22050, {}, 176401)}) {
    try {
      output.play(clip, full, stop_now);
      ADD_FAILURE() << "accepted";
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Unsupported casino effect");
    }
  }
  EXPECT_TRUE(device->calls.empty());
  EXPECT_THROW(output.play(std::make_shared<const std::vector<std::uint8_t>>(4, 0), full, go_on),
               WavFormatError);
  // Cancelled at once: no device is touched.
  output.play(wav(1, 2, 22050, {1, 2}), full, stop_now);
  EXPECT_TRUE(device->calls.empty());
  // 8 s exactly plays.
  output.play(wav(1, 2, 22050, {}, 176400), full, go_on);
  // Blocks hold 1102 frames: 160 of them make 176320, and the remaining 80 need one more.
  EXPECT_EQ(device->written.size(), 161U);
  EXPECT_EQ(device->device, platform::WAVE_ANY_DEVICE);
  EXPECT_EQ(device->format.rate, 22050U);
}

TEST_F(WaveOutputTest, BlocksAreSplitAndScaled) {
  output.play(wav(1, 2, 22050, {}), full, go_on);  // zero frames: the device opens, nothing else
  EXPECT_EQ(device->calls, (std::vector<std::string>{"open"}));
  // One frame more than a block, so the second block carries a single 2-byte sample.
  output.play(wav(1, 2, 22050, std::vector<std::int16_t>(1103, 9)), full, go_on);
  ASSERT_EQ(device->written.size(), 2U);
  EXPECT_EQ(device->written[0].size(), 2204U);
  EXPECT_EQ(device->written[1].size(), 2U);
  EXPECT_EQ(device->prepared, 0);  // every block unprepared
  // The device opened by the empty clip is used again for the next one.
  EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "open"), 1);

  // Halves round to even: at 0.5, 3 gives 2, 5 gives 2 and 7 gives 4. Gains are held to 0 to 1, so
  // 1.5 changes nothing and -1 silences.
  const std::vector<std::pair<double, std::vector<std::int16_t>>> levels = {
      {0.5, {2, -2, 0, 2, 4}}, {1.5, {3, -3, 1, 5, 7}}, {-1, {0, 0, 0, 0, 0}}};
  for (const auto& [level, expected] : levels) {
    device->written.clear();
    output.play(wav(1, 2, 22050, {3, -3, 1, 5, 7}), [level] { return level; }, go_on);
    ASSERT_EQ(device->written.size(), 1U);
    EXPECT_EQ(block_samples(device->written[0]), expected) << level;
  }
}

TEST_F(WaveOutputTest, ADeviceThatNeverFinishesIsLeftAtTheDeadline) {
  device->script.finish_on_write = false;
  const double start = clock.monotonic_seconds();
  // One second of sound makes 21 blocks, but no block ever finishes, so the third is not sent.
  // Play gives up about 3 seconds after its start, without an error and with the device still
  // open.
  output.play(wav(1, 2, 22050, std::vector<std::int16_t>(22050, 1)), full, go_on);
  EXPECT_GE(clock.monotonic_seconds() - start, 3.0);
  EXPECT_LT(clock.monotonic_seconds() - start, 3.01);
  EXPECT_EQ(device->written.size(), 2U);  // never more than two at the device
  EXPECT_EQ(device->prepared, 0);
  EXPECT_TRUE(output.is_open());
}

TEST_F(WaveOutputTest, AFailedWriteResetsAndUnpreparesEveryBlock) {
  device->script.fail["write"] = 3;
  try {
    output.play(wav(1, 2, 22050, std::vector<std::int16_t>(3000, 1)), full, go_on);
    ADD_FAILURE() << "played";
  } catch (const core::OsError& error) {
    EXPECT_STREQ(error.what(), "Casino audio unavailable");
  }
  // The reset comes before the unprepare because a block still queued at a wave device cannot be
  // unprepared. The 3000 samples would fill three blocks, but none is tried after the failure.
  EXPECT_EQ(device->calls,
            (std::vector<std::string>{"open", "prepare", "write", "reset", "unprepare"}));
  EXPECT_TRUE(output.is_open());

  output.close();
  // The second close finds nothing open and must not reach the device again.
  output.close();
  EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "close"), 1);
  device->script.fail.clear();
  output.play(wav(1, 2, 22050, {1}), full, go_on);
  EXPECT_EQ(std::count(device->calls.begin(), device->calls.end(), "open"), 2);

  // A failed open leaves the output closed.
  output.close();
  device->script.fail["open"] = 6;
  EXPECT_THROW(output.play(wav(1, 2, 22050, {1}), full, go_on), core::OsError);
  EXPECT_FALSE(output.is_open());
}

TEST_F(WaveOutputTest, CancelDuringAClipResetsTheDevice) {
  device->script.finish_on_write = false;
  int asked = 0;
  // Lets three checks pass and cancels from the fourth on, so the stop falls inside the clip.
  output.play(wav(1, 2, 22050, std::vector<std::int16_t>(5000, 1)), full,
              [&] { return ++asked > 3; });
  EXPECT_NE(std::find(device->calls.begin(), device->calls.end(), "reset"), device->calls.end());
  EXPECT_EQ(device->prepared, 0);
  // Compares the clock's absolute reading, so it depends on where FakeClock starts, unlike the
  // deadline test, which subtracts a start.
  EXPECT_LT(clock.monotonic_seconds(), 1000.1);
}

#if !defined(_WIN32)  // Windows plays through the sound device, which the test machine lacks
TEST(SilentWaveOut, BlocksFinishAfterTheirDuration) {
  WaveOutput output;  // the Linux stand-in and the real clock
  const auto start = std::chrono::steady_clock::now();
  // 2205 samples last 100 ms. The lower bound allows a little timer error, and the upper one is
  // wide to allow for a busy machine.
  output.play(wav(1, 2, 22050, std::vector<std::int16_t>(2205, 1)), [] { return 1.0; },
              [] { return false; });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(95));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  output.close();
}
#endif

}  // namespace
}  // namespace wendral::casino
