/*
 * Checks the casino's synthesised sound clips as raw WAV bytes. Small readers decode header fields
 * and 16-bit samples, and the slot tests use them to pin each cue's length, header sizes, loudness
 * and opening sample. Comparing clip pointers shows that a repeated request returns the same
 * buffer, while comparing contents shows where noise makes machines differ. The last test builds
 * the online casino on a fake host and follows the roulette's rolling sound to the host's player.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "casino/bunker_style.h"
#include "casino/casino_online.h"
#include "casino/casino_audio.h"
#include "casino/new_slots_view.h"
#include "core/errors.h"
#include "slots_test_support.h"
#include "support/temp_dir.h"
#include "support/tk_environment.h"
#include "casino/roulette_view.h"

namespace wendral::casino {
namespace {

// Little-endian read. The top byte is widened first because shifting a promoted int of 128 or more
// by 24 would overflow its sign.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8U) | (b[at + 2] << 16U) | (std::uint32_t{b[at + 3]} << 24U);
}
// Samples follow the 44-byte header, low byte first; the cast restores the sign, so bytes FF FF
// read as -1.
int sample(const Clip& clip, std::size_t index) {
  return static_cast<std::int16_t>((*clip)[44 + 2 * index] | ((*clip)[45 + 2 * index] << 8U));
}
int peak(const Clip& clip) {
  int most = 0;
  for (std::size_t i = 0; 44 + 2 * i < clip->size(); ++i) most = std::max(most, std::abs(sample(clip, i)));
  return most;
}

TEST(SlotSounds, BunkerCuesHaveTheirLengthsAndStayInRange) {
  // Whole clip sizes, header included: "stop" has 3130 - 44 = 3086 data bytes, or 1543 samples,
  // about 0.07 s at 44100 bytes a second.
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"stop", 3130}, {"spin", 14156}, {"win", 28708}, {"loss", 7982},
      {"bonus", 59578}, {"jackpot", 79424}, {"tier", 22094}};
  for (const auto& [cue, bytes] : sizes) {
    const Clip clip = bunker_style::audio(cue);
    ASSERT_EQ(clip->size(), bytes) << cue;
    EXPECT_EQ(u32(*clip, 4), bytes - 8) << cue;
    EXPECT_EQ(u32(*clip, 28), 44100U);
    // 0.32 of full scale: 0.32 * 32767 = 10485.44, truncated.
    EXPECT_LE(peak(clip), 10485) << cue;
    EXPECT_EQ(bunker_style::audio(cue).get(), clip.get());
    if (cue != "stop") {
      EXPECT_EQ(sample(clip, 0), 0) << cue;
    }
  }
  // The stop tick starts with noise: 0.65 x the first draw of the "bunker:stop" source.
  SeededNoise noise("bunker:stop");
  // The cast truncates toward zero, so the expected value must be computed this way, from a fresh
  // source's first draw.
  EXPECT_EQ(sample(bunker_style::audio("stop"), 0), static_cast<int>(0.65 * noise.next() * 0.32 * 32767.0));
  // "win" changes note every 0.1625 s: the envelope is back near zero at each change.
  const Clip win = bunker_style::audio("win");
  // 0.1625 s * 22050 samples a second = 3583.1, hence index 3583.
  EXPECT_LT(std::abs(sample(win, 3583)), 200);
  EXPECT_THROW(bunker_style::audio("roll"), core::LookupError);
}

TEST(SlotSounds, SpecialCuesPerMachine) {
  using new_slots_view::audio;
  const std::vector<std::pair<std::string, std::size_t>> sizes = {
      {"spin", 13274}, {"stop", 2910}, {"pop", 5776}, {"bonus", 55168},
      {"win", 28708}, {"loss", 7982}, {"jackpot", 75014}};
  for (const std::string machine : {"scrapyard", "deadmans"}) {
    for (const auto& [cue, bytes] : sizes) {
      const Clip clip = audio(machine, cue);
      ASSERT_EQ(clip->size(), bytes) << machine << cue;
      EXPECT_EQ(u32(*clip, 40), bytes - 44);
      EXPECT_LE(peak(clip), static_cast<int>(0.27 * 32767) + 1) << machine << cue;
      if (!(machine == "scrapyard" && cue == "stop")) {
        EXPECT_EQ(sample(clip, 0), 0) << machine << cue;
      }
    }
  }
  EXPECT_EQ(audio("scrapyard", "stop").get(), audio("scrapyard", "stop").get());
  // Noise comes from the full id; the Dead Man's cues have none.
  EXPECT_NE(*audio("scrapyard", "spin"), *audio("scrapyard_high", "spin"));
  // Equal lengths give equal headers, so the difference above lies in the samples alone.
  EXPECT_EQ(std::memcmp(audio("scrapyard", "spin")->data(), audio("scrapyard_high", "spin")->data(), 44), 0);
  EXPECT_EQ(*audio("deadmans", "win"), *audio("deadmans_high", "win"));
  EXPECT_THROW(audio("scrapyard", "roll"), core::LookupError);
}

TEST(SlotSounds, NoiseIsFixedPerSeed) {
  SeededNoise first("scrapyardspin");
  SeededNoise again("scrapyardspin");
  SeededNoise other("scrapyard_highspin");
  // Inverted starting bounds let the first draw replace both.
  double low = 1, high = -1;
  bool differs = false;
  for (int i = 0; i < 10000; ++i) {
    const double value = first.next();
    EXPECT_EQ(value, again.next());
    differs = differs || value != other.next();
    low = std::min(low, value);
    high = std::max(high, value);
  }
  EXPECT_TRUE(differs);
  EXPECT_GE(low, -1.0);
  EXPECT_LT(high, 1.0);
  EXPECT_LT(low, -0.99);
  EXPECT_GT(high, 0.99);
}

}  // namespace
}  // namespace wendral::casino

namespace wendral::casino {
namespace {

class RouletteOnTheHostPlayerTest : public wendral::testing::TkTest {};

// Without a sound of its own, the online casino plays the roulette's cues on the host's one
// effects player.
TEST_F(RouletteOnTheHostPlayerTest, TheWheelRollsOnTheHostsPlayer) {
  testing::SlotsHost host(interp);
  test_support::TempDir dir{"wendral-roulette-sound"};
  // Declared last, so the app is destroyed before the directory and host it uses.
  OnlineCasinoApp app(host, OnlineCasinoOptions{.journal = dir / "casino.sqlite3"});
  EXPECT_EQ(host.sound.bound, std::vector<std::string>{"."});  // bound once, to the root
  ASSERT_NE(app.sound(), nullptr);
  EXPECT_TRUE(rolling_sound(*app.sound()));
  ASSERT_EQ(host.sound.clips.size(), 1U);
  EXPECT_EQ(host.sound.clips[0], melody("roll"));
}

}  // namespace
}  // namespace wendral::casino
