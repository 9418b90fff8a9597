/*
 * Checks the recording sound output, which notes the sounds it accepts instead of sounding them.
 * Each test hands small WAV images to play with a rule for a busy output, then compares the
 * returned bool with the counters and the list from played. A refused sound leaves no trace in the
 * count.
 */
#include "platform/sound_output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace wendral::platform {
namespace {

// A minimal RIFF/WAVE image whose last byte tells test sounds apart.
std::vector<std::uint8_t> wav_image(std::uint8_t mark) {
  std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'};
  // Zeros fill the header up to 44 bytes, so the mark lands at index 44.
  bytes.resize(44, 0);
  bytes.push_back(mark);
  return bytes;
}

TEST(RecordingSoundOutput, KeepsACopyOfEachSoundItTook) {
  RecordingSoundOutput output;
  std::vector<std::uint8_t> first = wav_image(1);
  EXPECT_TRUE(output.play(first, WhenBusy::interrupt));
  first.assign(first.size(), 0);  // the caller's buffer may change or go once play returned
  EXPECT_TRUE(output.play(wav_image(2), WhenBusy::refuse));

  const auto played = output.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].wav, wav_image(1));
  EXPECT_EQ(played[0].when_busy, WhenBusy::interrupt);
  EXPECT_EQ(played[1].wav, wav_image(2));
  EXPECT_EQ(played[1].when_busy, WhenBusy::refuse);
  EXPECT_NE(output.status_text().find("not played"), std::string::npos);
}

TEST(RecordingSoundOutput, RefusesWhatIsNotAWavImage) {
  RecordingSoundOutput output;
  const std::vector<std::vector<std::uint8_t>> not_wav = {
      {},
      {'R', 'I', 'F', 'F'},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
      {'r', 'i', 'f', 'f', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
  };
  // The third entry has the wrong form type and the fourth lower-case tags, so both tags must
  // match exactly.
  for (const auto& bytes : not_wav) EXPECT_FALSE(output.play(bytes, WhenBusy::interrupt));
  EXPECT_EQ(output.played_count(), 0u);
}

TEST(RecordingSoundOutput, BusyOutputRefusesOnlyWhenAskedTo) {
  RecordingSoundOutput output;
  output.set_busy(true);
  EXPECT_FALSE(output.play(wav_image(1), WhenBusy::refuse));
  EXPECT_TRUE(output.play(wav_image(2), WhenBusy::interrupt));
  output.stop();
  // After stop the output is idle again, so even a refusing play is taken.
  EXPECT_TRUE(output.play(wav_image(3), WhenBusy::refuse));
  EXPECT_EQ(output.played_count(), 2u);
  EXPECT_EQ(output.stop_count(), 1u);
}

TEST(RecordingSoundOutput, KeepsOnlyTheNewestUpToItsCapacityAcrossThreads) {
  RecordingSoundOutput output(4);
  std::vector<std::thread> players;
  for (int t = 0; t < 4; ++t) {
    players.emplace_back([&output] {
      for (int i = 0; i < 50; ++i) output.play(wav_image(7), WhenBusy::interrupt);
    });
  }
  // Joined before the last play, or a thread could still add a 7 behind the 9.
  for (std::thread& player : players) player.join();
  output.play(wav_image(9), WhenBusy::interrupt);
  // The count covers every accepted sound, 4 * 50 + 1 = 201, while the list is cut to the newest
  // 4.
  EXPECT_EQ(output.played_count(), 201u);
  const auto played = output.played();
  ASSERT_EQ(played.size(), 4u);
  EXPECT_EQ(played.back().wav, wav_image(9));
}

}  // namespace
}  // namespace wendral::platform
