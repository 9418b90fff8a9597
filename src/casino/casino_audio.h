// The casino's sound effects: cues synthesized in memory, the volume rules, the one effects
// player with its worker thread "casino-audio", and the wave-device output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/json_text.h"
#include "core/mailbox.h"
#include "core/setting_values.h"
#include "host/casino_sound.h"
#include "host/host.h"
#include "platform/wave_out.h"

namespace wendral::casino {

// One complete WAV file (mono, 16-bit, 22,050 samples per second), immutable and shared.
using Clip = host::CasinoClip;
using ClipProvider = host::ClipProvider;

inline constexpr int SAMPLE_RATE = 22050;

// A least-recently-used cache of clips by key, safe from any thread. Only successful makes are
// stored; a clip is made outside the lock, so two first callers may both make it (the first
// stored wins and both get that one).
class ClipCache {
 public:
  explicit ClipCache(std::size_t capacity) : capacity_(capacity) {}
  Clip get(const std::string& key, const std::function<Clip()>& make);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::list<std::pair<std::string, Clip>> order_;  // most recent first
  std::unordered_map<std::string, std::list<std::pair<std::string, Clip>>::iterator> index_;
};

// Deterministic noise for synthesized cues: the SHA-256 of the seed text seeds a xoshiro256**
// generator; next() maps its top 53 bits onto -1..1. The same text gives the same values on every
// build and standard library.
class SeededNoise {
 public:
  explicit SeededNoise(std::string_view seed);
  double next();

 private:
  std::uint64_t state_[4];
};

// The WAV clip of whole samples (-32767..32767), through the program's one WAV container
// (phone::wav_from_samples): n / 32767 scaled back by 32,767 and truncated is n again for every
// 16-bit n, so the samples arrive unchanged.
Clip clip_of(std::span<const std::int16_t> samples);

// The clip of a cue: "stop", "win", "loss", "jackpot", "bonus" or "roll" (case-sensitive),
// rendered once per process. Throws core::LookupError for any other text.
Clip melody(std::string_view cue);

// Any stored, typed or slider value as a whole volume 0..100 (100 for what is no number).
using core::normalize_volume;

// Whether casino effects are wanted at all: not muted and a volume above 0.
bool audible(bool muted, const core::Json& volume);
bool audible(const host::Host& app);

// ---- Outputs ----

// Plays one clip on the calling thread and returns when it has played, was cancelled (cancel()
// turned true) or failed (it throws). `gain` gives the present factor 0..1 at each call.
class EffectOutput {
 public:
  virtual ~EffectOutput() = default;
  virtual void play(const Clip& data, const std::function<double()>& gain,
                    const std::function<bool()>& cancel) = 0;
  virtual void close() = 0;
};

using OutputFactory = std::function<std::unique_ptr<EffectOutput>()>;

// The fields of a WAV file that the wave output checks, and its sample bytes.
struct WavData {
  int channels = 0;
  int sample_width = 0;  // bytes
  int frame_rate = 0;
  std::size_t frames = 0;
  std::span<const std::uint8_t> samples;  // into the clip
};

// A RIFF WAVE reader for PCM files (chunks in any order, unknown chunks skipped). Throws
// WavFormatError for what it cannot read.
class WavFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
WavData read_wav(std::span<const std::uint8_t> bytes);

// Plays clips through a wave device, scaling the samples by the gain (the device volume is never
// touched). Blocks of 2,204 bytes, at most two queued at the device; the device stays open from
// clip to clip until close().
class WaveOutput final : public EffectOutput {
 public:
  static constexpr std::size_t BLOCK_BYTES = 2204;
  static constexpr std::size_t MAX_FRAMES = 176400;  // 8 s

  explicit WaveOutput(std::shared_ptr<platform::WaveOutDevice> device = nullptr,
                      const core::Clock& clock = core::system_clock());
  ~WaveOutput() override;
  WaveOutput(const WaveOutput&) = delete;
  WaveOutput& operator=(const WaveOutput&) = delete;

  // Throws core::ValueError "Unsupported casino effect" for a clip of another form (before
  // anything else) and core::OsError "Casino audio unavailable" for a device failure.
  void play(const Clip& data, const std::function<double()>& gain,
            const std::function<bool()>& cancel) override;
  void close() override;
  bool is_open() const { return handle_ != 0; }

 private:
  std::shared_ptr<platform::WaveOutDevice> api_;
  const core::Clock& clock_;
  platform::WaveHandle handle_ = 0;
};

// ---- The effects player ----

// Plays effects one at a time on its worker "casino-audio" at its own volume. At most 8 wait; one
// that waited over half a second is dropped unplayed; silencing (muted or volume 0) stops the
// playing effect and drops every effect accepted before.
class Effects {
 public:
  struct Options {
    std::chrono::milliseconds idle{30000};  // the output is closed after this long without effects
    double stale_seconds = 0.5;
  };

  explicit Effects(OutputFactory output_factory = {},
                   const core::Clock& clock = core::system_clock());
  Effects(OutputFactory output_factory, const core::Clock& clock, Options options);
  ~Effects();
  Effects(const Effects&) = delete;
  Effects& operator=(const Effects&) = delete;

  void configure(const core::Json& volume, bool muted = false);
  double gain() const;
  // Hands an effect to the worker; false when refused (silent, or 8 already wait). Never blocks.
  bool play(ClipProvider provider);
  // Stops the worker (the playing effect is cancelled) and joins it; later effects are refused.
  void close();

  int volume() const { return volume_.load(); }
  bool muted() const { return muted_.load(); }
  std::uint64_t generation() const { return generation_.load(); }
  bool worker_started() const;
  // Accepted effects not yet handled (played, dropped or failed).
  std::size_t unfinished() const { return unfinished_.load(); }

 private:
  struct Item {
    double created = 0.0;
    std::uint64_t generation = 0;
    ClipProvider provider;
  };

  void run(std::stop_token stop);
  void handle(const Item& item, std::unique_ptr<EffectOutput>& output, std::stop_token stop);

  OutputFactory output_factory_;
  const core::Clock& clock_;
  Options options_;
  std::atomic<int> volume_{100};
  std::atomic<bool> muted_{false};
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::size_t> unfinished_{0};
  core::BoundedQueue<Item> queue_{8};
  mutable std::mutex lock_;
  bool closed_ = false;
  std::jthread worker_;
};

}  // namespace wendral::casino
