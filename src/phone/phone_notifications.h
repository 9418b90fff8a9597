// The message chime, and the in-memory WAV container that every synthesized sound of the program
// uses: mono, 16-bit, 22,050 frames per second, full scale 32,767.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/clock.h"
#include "platform/sound_output.h"

namespace wendral::phone {

inline constexpr int WAV_FRAMES_PER_SECOND = 22050;
inline constexpr int WAV_FULL_SCALE = 32767;

// A complete RIFF/WAVE image of mono 16-bit frames. Each sample is a real value where 1.0 is full
// scale; it is clamped to -1..1, scaled by 32,767 and truncated toward zero.
std::vector<std::uint8_t> wav_from_samples(std::span<const double> samples);

// The two-note message chime (0.32 s), synthesized once per process; every call returns the same
// bytes. Safe to call first from several threads.
const std::vector<std::uint8_t>& notification_wav();

// Hands the chime to the sound output. A sound that is still playing is left alone and the chime
// dropped, never queued; failures never reach the caller.
void play_chime(platform::SoundOutput& output);

// What decides whether a new message may chime right now.
struct ChimeConditions {
  bool powered = false;  // the in-game phone is usable
  bool enabled = false;  // the user's message-sound setting
  bool booting = false;  // the boot screen is showing
};

// Decides, on every tick of the host's poll loop, whether a grown alert serial deserves a chime.
// Chimes are at least one second apart; a serial that grows while a chime is not allowed is
// consumed and never chimes later. Tk thread only.
class MessageNotifications {
 public:
  explicit MessageNotifications(platform::SoundOutput& output,
                                const core::Clock& clock = core::system_clock())
      : output_(&output), clock_(&clock) {}

  void update(std::int64_t serial, ChimeConditions conditions);

  std::int64_t serial() const { return serial_; }

 private:
  platform::SoundOutput* output_;
  const core::Clock* clock_;
  std::int64_t serial_ = 0;
  double last_chime_ = -std::numeric_limits<double>::infinity();
};

}  // namespace wendral::phone
