/*
 * Checks the new-message chime from its synthesized bytes up to the decision to play it. The first
 * tests read the WAV header and samples back out of the buffer and confirm that threads share one
 * copy. The last ones feed message serials to the notifier under a fake clock and count the sounds
 * that reach a recording output, so no real time or audio device is involved.
 */
#include "phone/phone_notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <thread>

namespace wendral::phone {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  // WAV numbers are little-endian. The top byte is widened to unsigned before its shift, because a
  // value of 128 or more shifted by 24 would not fit in a signed int.
  return bytes[offset] | (bytes[offset + 1] << 8U) | (bytes[offset + 2] << 16U) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24U);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8U));
}
// The view points into the buffer, so the bytes must outlive it.
std::string_view text_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  return {reinterpret_cast<const char*>(bytes.data()) + offset, 4};
}
// Samples are two bytes each after the 44-byte header, so frame 10 starts at byte 64. The index is
// not checked against the size.
std::int16_t frame(const std::vector<std::uint8_t>& wav, std::size_t index) {
  return static_cast<std::int16_t>(u16_at(wav, 44 + 2 * index));
}

// The sizes depend on each other: 7056 frames of 2 bytes make 14112 data bytes, the header brings
// the file to 14156, and the RIFF size leaves out its own first 8 bytes, giving 14148. A change to
// the chime's length moves all three.
TEST(ChimeTest, WavHeaderDescribesMonoSixteenBitAtTheSystemRate) {
  const std::vector<std::uint8_t>& wav = notification_wav();
  ASSERT_EQ(wav.size(), 14156U);
  EXPECT_EQ(text_at(wav, 0), "RIFF");
  EXPECT_EQ(u32_at(wav, 4), 14148U);
  EXPECT_EQ(text_at(wav, 8), "WAVE");
  EXPECT_EQ(text_at(wav, 12), "fmt ");
  EXPECT_EQ(u32_at(wav, 16), 16U);
  EXPECT_EQ(u16_at(wav, 20), 1);
  EXPECT_EQ(u16_at(wav, 22), 1);
  EXPECT_EQ(u32_at(wav, 24), 22050U);
  EXPECT_EQ(u32_at(wav, 28), 44100U);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(text_at(wav, 36), "data");
  EXPECT_EQ(u32_at(wav, 40), 14112U);
}

TEST(ChimeTest, FramesAreTruncatedAndSilentAfterBothNotes) {
  const std::vector<std::uint8_t>& wav = notification_wav();
  const std::int16_t first[] = {0, 11, 45, 95, 151, 202};
  for (std::size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(frame(wav, i), first[i]) << i;

  for (std::size_t i = 6946; i < 7056; ++i) ASSERT_EQ(frame(wav, i), 0) << i;

  std::int16_t largest = 0;
  std::int16_t smallest = 0;
  for (std::size_t i = 0; i < 7056; ++i) {
    largest = std::max(largest, frame(wav, i));
    smallest = std::min(smallest, frame(wav, i));
  }
  EXPECT_EQ(largest, 6565);
  EXPECT_EQ(smallest, -6680);
}

TEST(ChimeTest, SynthesisIsOnceAndSafeFromSeveralThreads) {
  const std::vector<std::uint8_t>* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the joins come before the slots are read, so the
  // test adds no race of its own. Equal addresses show that one buffer is shared, which equal
  // contents would not.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &notification_wav(); });
  for (auto& thread : threads) thread.join();
  for (const auto* wav : seen) EXPECT_EQ(wav, &notification_wav());
}

TEST(ChimeTest, SampleValuesAreClampedToFullScale) {
  // Scaling is by 32767 and cuts toward zero: 0.5 gives 16383.5 and is stored as 16383, and -0.5
  // as -16383. Clamping comes first, so -3.0 ends at -32767, not -32768.
  const std::vector<double> samples{2.0, -3.0, 0.5, -0.5};
  const std::vector<std::uint8_t> wav = wav_from_samples(samples);
  EXPECT_EQ(frame(wav, 0), 32767);
  EXPECT_EQ(frame(wav, 1), -32767);
  EXPECT_EQ(frame(wav, 2), 16383);
  EXPECT_EQ(frame(wav, 3), -16383);
}

TEST(ChimeTest, PlayChimeLeavesASoundThatIsStillPlaying) {
  platform::RecordingSoundOutput output;
  play_chime(output);
  ASSERT_EQ(output.played_count(), 1U);
  EXPECT_EQ(output.played().back().wav, notification_wav());
  EXPECT_EQ(output.played().back().when_busy, platform::WhenBusy::refuse);
  output.set_busy(true);
  play_chime(output);  // dropped, and nothing reaches the caller
  EXPECT_EQ(output.played_count(), 1U);
}

class MessageNotificationsTest : public ::testing::Test {
 protected:
  // The default conditions allow a chime; the blocked cases below each change one of the three
  // flags.
  void update(std::int64_t serial, ChimeConditions conditions = {true, true, false}) {
    notifications.update(serial, conditions);
  }
  std::size_t chimes() const { return output.played_count(); }
  core::FakeClock clock{0.0, 0.0};
  platform::RecordingSoundOutput output;
  // Declared last so that the output and clock it is given are constructed before it and destroyed
  // after it.
  MessageNotifications notifications{output, clock};
};

TEST_F(MessageNotificationsTest, AGrownSerialChimesAtMostOnceASecond) {
  update(0);
  EXPECT_EQ(chimes(), 0U);  // 0 is not greater than 0
  update(1);
  EXPECT_EQ(chimes(), 1U);  // the last chime lies at minus infinity
  clock.advance(0.5);
  update(2);
  clock.advance(1.0);
  // At 1.5 seconds the limit has passed, but serial 2 was already stored at 0.5, so there is no
  // rise left to announce.
  update(2);
  EXPECT_EQ(chimes(), 1U);  // consumed within the second, never chimes later
  update(3);
  EXPECT_EQ(chimes(), 2U);
}

TEST_F(MessageNotificationsTest, SerialsThatArriveWhileNotAllowedAreConsumed) {
  const ChimeConditions blocked[] = {
      {true, true, true}, {false, true, false}, {true, false, false}};
  std::int64_t serial = 0;
  for (const ChimeConditions& conditions : blocked) {
    update(++serial, conditions);
    // Repeats the same serial with chimes allowed. The clock stands still, but no chime has
    // sounded yet, so the silence comes from the stored serial and not from the one-second limit.
    update(serial);
  }
  EXPECT_EQ(chimes(), 0U);
}

// If the fall to 0 were not stored, the later 1 would be compared with 7 and stay silent. The
// two-second step keeps the rate limit from hiding the second chime.
TEST_F(MessageNotificationsTest, AFallingSerialIsStoredAndTheNextRiseChimes) {
  update(7);
  clock.advance(2);
  update(0);
  EXPECT_EQ(notifications.serial(), 0);
  update(1);
  EXPECT_EQ(chimes(), 2U);
}

}  // namespace
}  // namespace wendral::phone
