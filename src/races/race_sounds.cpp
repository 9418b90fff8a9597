/*
 * Turns a cue name into a short sine tone in WAV form and plays it. The countdown and race event
 * functions pick a cue and start a thread, which fetches the WAV bytes and hands them to the sound
 * output. Finished tones sit in a small list shared by those threads under a mutex, so a repeated
 * cue skips the synthesis.
 */
#include "races/race_sounds.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/worker.h"
#include "phone/phone_notifications.h"
#include "races/race_session.h"

namespace wendral::races {
namespace {

struct Tone {
  std::string_view cue;
  double seconds;
  double frequency;
};

constexpr Tone TONES[] = {
    {"countdown", 0.12, 880.0},
    {"GO", 0.28, 1320.0},
    {"checkpoint", 0.15, 1120.0},
    {"finish", 0.8, 1320.0},
};
constexpr std::size_t CACHE_ENTRIES = 4;
constexpr double LEVEL = 0.32;
constexpr double RISE_SECONDS = 0.008;
constexpr double FALL_SECONDS = 0.018;

std::vector<std::uint8_t> synthesize(const Tone& tone) {
  const double rate = phone::WAV_FRAMES_PER_SECOND;
  const auto count = static_cast<std::size_t>(rate * tone.seconds);
  std::vector<double> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    // The smallest of the three terms wins: the tone climbs from zero over 8 ms, holds at 1 and
    // falls over the last 18 ms, which avoids a click at either end.
    const double envelope = std::min({1.0, t / RISE_SECONDS, (tone.seconds - t) / FALL_SECONDS});
    samples[i] = LEVEL * envelope * std::sin(2.0 * std::numbers::pi * tone.frequency * t);
  }
  return phone::wav_from_samples(samples);
}

// Most recently used first.
std::mutex cache_mutex;
std::list<std::pair<std::string, std::vector<std::uint8_t>>> cache;

}  // namespace

std::vector<std::uint8_t> event_wav(std::string_view cue) {
  const auto tone = std::find_if(std::begin(TONES), std::end(TONES),
                                 [&](const Tone& entry) { return entry.cue == cue; });
  if (tone == std::end(TONES)) throw core::LookupError("Unknown race sound: " + std::string(cue));
  {
    const std::lock_guard lock(cache_mutex);
    for (auto entry = cache.begin(); entry != cache.end(); ++entry) {
      if (entry->first == cue) {
        // Splicing relinks the node without copying its bytes; the return below copies them while
        // the lock is still held.
        cache.splice(cache.begin(), cache, entry);
        return entry->second;
      }
    }
  }
  // Built outside the lock; two threads building the same tone make identical bytes.
  std::vector<std::uint8_t> wav = synthesize(*tone);
  const std::lock_guard lock(cache_mutex);
  // Another thread may have stored the same cue while the lock was free, so the test is repeated
  // to keep one entry per cue.
  if (std::none_of(cache.begin(), cache.end(), [&](const auto& entry) { return entry.first == cue; })) {
    cache.emplace_front(std::string(cue), wav);
    if (cache.size() > CACHE_ENTRIES) cache.pop_back();
  }
  return wav;
}

std::vector<std::uint8_t> countdown_wav(bool go) { return event_wav(go ? "GO" : "countdown"); }

void play_cue(platform::SoundOutput& output, std::string_view cue) {
  try {
    output.play(event_wav(cue), platform::WhenBusy::interrupt);
  } catch (const std::exception&) {
    // A cue that cannot be played is simply not heard.
  }
}

void play_countdown(std::shared_ptr<platform::SoundOutput> output, int value) {
  const std::string_view cue = value == GO ? "GO" : "countdown";
  core::start_thread("race-countdown-chime",
                     [output = std::move(output), cue] { play_cue(*output, cue); });
}

void play_race_event(std::shared_ptr<platform::SoundOutput> output, std::string_view cue) {
  if (cue != "checkpoint" && cue != "finish") return;
  // The cue is copied into a string because the thread may outlive the caller's view; the
  // countdown's cue points at a literal and needs no copy.
  core::start_thread("race-progress-chime", [output = std::move(output), cue = std::string(cue)] {
    play_cue(*output, cue);
  });
}

}  // namespace wendral::races
