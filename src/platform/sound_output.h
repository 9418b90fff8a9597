// Sound output: plays complete WAV images held in memory (every sound of the program is
// synthesized, never loaded from a file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace wendral::platform {

// What play() does when this output is still playing an earlier sound.
enum class WhenBusy {
  interrupt,  // cut the earlier sound off and play the new one
  refuse,     // leave the earlier sound playing and refuse the new one
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Starts playing one complete RIFF/WAVE image and returns at once; the output keeps its own copy.
  // False when the sound is not taken: not a WAV image, refused while busy, or no device. Never
  // throws: a sound that cannot play is never an error for the caller.
  virtual bool play(std::span<const std::uint8_t> wav, WhenBusy when_busy) = 0;
  // Stops the sound that plays now, if any.
  virtual void stop() = 0;
  // One sentence that says whether sounds are heard.
  virtual std::string status_text() const = 0;
};

// Whether `bytes` begin like a RIFF/WAVE image; anything else is never handed to a device.
bool looks_like_wav(std::span<const std::uint8_t> bytes);

// The Linux output, also the test double: it plays nothing and keeps the last `capacity` sounds it
// took, so a test (or a person debugging) can see what would have been heard. A test can make it
// busy to exercise WhenBusy::refuse. Thread-safe.
class RecordingSoundOutput final : public SoundOutput {
 public:
  struct Played {
    std::vector<std::uint8_t> wav;
    WhenBusy when_busy = WhenBusy::interrupt;
  };

  explicit RecordingSoundOutput(std::size_t capacity = 16);

  bool play(std::span<const std::uint8_t> wav, WhenBusy when_busy) override;
  void stop() override;
  std::string status_text() const override;

  // Pretend an earlier sound is still playing (until stop() or set_busy(false)).
  void set_busy(bool busy);
  // The sounds taken, oldest first, at most `capacity`.
  std::vector<Played> played() const;
  // Every sound taken since construction, including those no longer kept.
  std::size_t played_count() const;
  std::size_t stop_count() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<Played> played_;
  std::size_t played_count_ = 0;
  std::size_t stop_count_ = 0;
  bool busy_ = false;
};

#if defined(_WIN32)
// The system's sound player, which plays a WAV image from memory. It keeps the image until the next
// play or stop; it cannot see the end of a sound, so a sound counts as playing until its length
// (from the image's header) has passed.
class WindowsSoundOutput final : public SoundOutput {
 public:
  ~WindowsSoundOutput() override;
  bool play(std::span<const std::uint8_t> wav, WhenBusy when_busy) override;
  void stop() override;
  std::string status_text() const override;

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> playing_;
  std::chrono::steady_clock::time_point busy_until_{};
};
using NativeSoundOutput = WindowsSoundOutput;
#else
using NativeSoundOutput = RecordingSoundOutput;
#endif

}  // namespace wendral::platform
