/*
 * Synthesizes the chime as real-valued samples, packs them into a WAV image that is built on first
 * use and then reused, and hands it to the sound output when the alert serial grows and the
 * conditions allow it. The byte helpers append to one buffer, so their call order is the file
 * layout.
 */
#include "phone/phone_notifications.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

namespace wendral::phone {
namespace {

// 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header; used only to reserve
// space.
constexpr std::size_t WAV_HEADER_BYTES = 44;

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Low byte first, as WAV requires, whatever the machine's own order: 22050 (0x5622) is written as
// 22 56.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
  out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (unsigned shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFU));
  }
}

struct Note {
  double start_seconds;
  double frequency;
};

constexpr double CHIME_SECONDS = 0.32;
constexpr std::array<Note, 2> CHIME_NOTES{{{0.0, 1046.5}, {0.105, 1318.5}}};
constexpr double NOTE_SECONDS = 0.21;
constexpr double ATTACK_SECONDS = 0.008;
constexpr double DECAY_RATE = 19.0;
constexpr double RELEASE_SECONDS = 0.025;
constexpr double NOTE_AMPLITUDE = 0.22;

std::vector<std::uint8_t> synthesize_chime() {
  // 0.32 s at 22,050 frames per second is 7056 frames.
  const auto frames = static_cast<std::size_t>(CHIME_SECONDS * WAV_FRAMES_PER_SECOND);
  std::vector<double> samples(frames, 0.0);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / WAV_FRAMES_PER_SECOND;
    double value = 0.0;
    for (const Note& note : CHIME_NOTES) {
      const double a = t - note.start_seconds;
      // The notes overlap from 0.105 to 0.21 s, where their values add up; two amplitudes of 0.22
      // stay well below full scale.
      if (!(a >= 0 && a < NOTE_SECONDS)) continue;
      // A linear attack, an exponential decay and a linear release; the level is zero at the start
      // and falls to zero at the end, which avoids clicks.
      const double envelope = std::min(1.0, a / ATTACK_SECONDS) * std::exp(-DECAY_RATE * a) *
                              std::min(1.0, (NOTE_SECONDS - a) / RELEASE_SECONDS);
      value += (NOTE_AMPLITUDE * envelope) * std::sin((2 * std::numbers::pi) * note.frequency * a);
    }
    samples[i] = value;
  }
  return wav_from_samples(samples);
}

}  // namespace

std::vector<std::uint8_t> wav_from_samples(std::span<const double> samples) {
  constexpr std::uint16_t CHANNELS = 1;
  constexpr std::uint16_t BYTES_PER_SAMPLE = 2;
  const auto data_size = static_cast<std::uint32_t>(samples.size() * CHANNELS * BYTES_PER_SAMPLE);

  std::vector<std::uint8_t> out;
  out.reserve(WAV_HEADER_BYTES + data_size);
  put_text(out, "RIFF");
  // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
  put_u32(out, 36 + data_size);
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // uncompressed PCM
  put_u16(out, CHANNELS);
  put_u32(out, WAV_FRAMES_PER_SECOND);
  put_u32(out, WAV_FRAMES_PER_SECOND * CHANNELS * BYTES_PER_SAMPLE);
  put_u16(out, CHANNELS * BYTES_PER_SAMPLE);
  put_u16(out, 8 * BYTES_PER_SAMPLE);
  put_text(out, "data");
  put_u32(out, data_size);
  for (const double sample : samples) {
    // Truncation toward zero, as the sounds were tuned with it.
    const auto frame = static_cast<std::int16_t>(std::clamp(sample, -1.0, 1.0) * WAV_FULL_SCALE);
    // The unsigned cast keeps the two's complement bits: -1 is written as FF FF.
    put_u16(out, static_cast<std::uint16_t>(frame));
  }
  return out;
}

const std::vector<std::uint8_t>& notification_wav() {
  // A function-local static is initialised exactly once, even when threads race to it.
  static const std::vector<std::uint8_t> wav = synthesize_chime();
  return wav;
}

void play_chime(platform::SoundOutput& output) {
  output.play(notification_wav(), platform::WhenBusy::refuse);
}

void MessageNotifications::update(std::int64_t serial, ChimeConditions conditions) {
  const bool changed = serial > serial_;
  // Stored even when smaller, so growth is measured from the latest value: 7, 2, 3 counts as grown
  // at 3.
  serial_ = serial;
  const double now = clock_->monotonic_seconds();
  // The initial minus infinity lets the first chime through. Suppressed messages leave last_chime_
  // alone and so do not extend the pause.
  if (changed && conditions.powered && conditions.enabled && !conditions.booting &&
      now - last_chime_ >= 1) {
    last_chime_ = now;
    // The output plays asynchronously, so the Tk thread never waits for the sound.
    play_chime(*output_);
  }
}

}  // namespace wendral::phone
