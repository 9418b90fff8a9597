// Wave output: the sound device interface that plays blocks of PCM samples queued by the caller,
// reporting each block's end by a done bit in its header, which the caller polls (no callback).
// Linux has no such device in this build: the stand-in plays nothing and marks each block done
// once its duration has passed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"

namespace wendral::platform {

// Result codes: 0 is success, anything else a failure.
using WaveResult = std::uint32_t;
inline constexpr WaveResult WAVE_OK = 0;
inline constexpr WaveResult WAVE_ERROR = 1;         // unspecified failure
inline constexpr WaveResult WAVE_BAD_HANDLE = 5;    // no such open device
inline constexpr WaveResult WAVE_NO_DEVICE = 6;     // nothing can play the format
inline constexpr WaveResult WAVE_STILL_PLAYING = 33;  // a block is released before it is done

inline constexpr std::uint32_t WAVE_ANY_DEVICE = 0xFFFFFFFFU;  // any device that plays the format
inline constexpr std::uint32_t WAVE_BLOCK_DONE = 0x1U;         // header flag set by the device

using WaveHandle = std::uintptr_t;  // 0 while no device is open

// The PCM format of an open device (byte-packed on the wire, 18 bytes).
#pragma pack(push, 1)
struct WaveFormat {
  std::uint16_t tag = 1;  // PCM
  std::uint16_t channels = 1;
  std::uint32_t rate = 22050;
  std::uint32_t bytes_sec = 44100;
  std::uint16_t align = 2;
  std::uint16_t bits = 16;
  std::uint16_t extra = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18);

// One block handed to the device. The device sets WAVE_BLOCK_DONE in `flags` from its own side:
// readers load the flags atomically (block_done).
struct WaveHeader {
  char* data = nullptr;
  std::uint32_t length = 0;
  std::uint32_t recorded = 0;
  std::uintptr_t user = 0;
  std::uint32_t flags = 0;
  std::uint32_t loops = 0;
  WaveHeader* next = nullptr;
  std::uintptr_t reserved = 0;
};

bool block_done(WaveHeader& header);

// The six device calls. Each returns WAVE_OK or a failure code.
class WaveOutDevice {
 public:
  virtual ~WaveOutDevice() = default;
  virtual WaveResult open(WaveHandle* handle, std::uint32_t device, const WaveFormat* format,
                          std::uintptr_t callback, std::uintptr_t instance,
                          std::uint32_t flags) = 0;
  virtual WaveResult prepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) = 0;
  virtual WaveResult write(WaveHandle handle, WaveHeader* header, std::uint32_t size) = 0;
  virtual WaveResult unprepare_header(WaveHandle handle, WaveHeader* header,
                                      std::uint32_t size) = 0;
  // Stops at once and marks every written block done.
  virtual WaveResult reset(WaveHandle handle) = 0;
  virtual WaveResult close(WaveHandle handle) = 0;
};

// The Linux stand-in: a silent device that keeps time. A block written is done once the blocks
// before it and its own duration (at the open format's byte rate) have passed on `clock`.
class SilentWaveOut final : public WaveOutDevice {
 public:
  explicit SilentWaveOut(const core::Clock& clock = core::system_clock());
  ~SilentWaveOut() override;
  SilentWaveOut(const SilentWaveOut&) = delete;
  SilentWaveOut& operator=(const SilentWaveOut&) = delete;

  WaveResult open(WaveHandle* handle, std::uint32_t device, const WaveFormat* format,
                  std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags) override;
  WaveResult prepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult write(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult unprepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult reset(WaveHandle handle) override;
  WaveResult close(WaveHandle handle) override;

 private:
  void finish_due_locked();
  void run();

  const core::Clock& clock_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Set under mutex_ by the destructor: a flag, not a stop token, as the C++ library of the
  // Windows build can lose a stop callback's wake-up and hang the timer's join.
  bool stopping_ = false;
  WaveHandle open_ = 0;
  WaveHandle next_handle_ = 0;
  std::uint32_t bytes_per_second_ = 44100;
  double busy_until_ = 0.0;
  std::multimap<double, WaveHeader*> playing_;  // due time -> block
  std::jthread timer_;
};

#if defined(_WIN32)
// The system's wave-out device: the six calls as Windows has them (WaveFormat and WaveHeader share
// their layout with the system's structures).
class WindowsWaveOut final : public WaveOutDevice {
 public:
  WaveResult open(WaveHandle* handle, std::uint32_t device, const WaveFormat* format,
                  std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags) override;
  WaveResult prepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult write(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult unprepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult reset(WaveHandle handle) override;
  WaveResult close(WaveHandle handle) override;
};
using NativeWaveOut = WindowsWaveOut;
#else
using NativeWaveOut = SilentWaveOut;
#endif

// A scripted device for tests: fails chosen calls, finishes blocks at once or never, and logs
// every call by name ("open", "prepare", "write", "unprepare", "reset", "close").
class FakeWaveOut final : public WaveOutDevice {
 public:
  struct Script {
    std::map<std::string, WaveResult> fail;  // call name -> result code it returns
    bool finish_on_write = true;             // false: no block is ever done until reset
  };
  FakeWaveOut() = default;
  explicit FakeWaveOut(Script initial) : script(std::move(initial)) {}

  WaveResult open(WaveHandle* handle, std::uint32_t device, const WaveFormat* format,
                  std::uintptr_t callback, std::uintptr_t instance, std::uint32_t flags) override;
  WaveResult prepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult write(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult unprepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t size) override;
  WaveResult reset(WaveHandle handle) override;
  WaveResult close(WaveHandle handle) override;

  Script script;  // changed by the test between calls
  std::vector<std::string> calls;
  std::vector<std::vector<std::uint8_t>> written;  // the bytes of every block written
  WaveFormat format;                                // the format of the last open
  std::uint32_t device = 0;
  int prepared = 0;  // prepared and not yet unprepared

 private:
  WaveResult outcome(const std::string& call);
  std::vector<WaveHeader*> queued_;
};

}  // namespace wendral::platform
