#include "platform/sound_output.h"

#include <cstring>

#include "platform/windows/windows_text.h"

// After windows.h, which it needs.
#include <mmsystem.h>

namespace wendral::platform {

namespace {

std::uint32_t little_endian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size && at + i < bytes.size(); ++i) {
    value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
  }
  return value;
}

// The sound's length from its "fmt " byte rate and "data" size; zero when the image says neither.
std::chrono::milliseconds wav_length(std::span<const std::uint8_t> wav) {
  std::uint32_t byte_rate = 0;
  std::uint32_t data_size = 0;
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = little_endian(wav, at + 4, 4);
    if (std::memcmp(wav.data() + at, "fmt ", 4) == 0) byte_rate = little_endian(wav, at + 16, 4);
    if (std::memcmp(wav.data() + at, "data", 4) == 0) data_size = size;
    at += 8 + size + (size % 2);
  }
  if (byte_rate == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::uint64_t{data_size} * 1000 / byte_rate);
}

}  // namespace

WindowsSoundOutput::~WindowsSoundOutput() { stop(); }

bool WindowsSoundOutput::play(std::span<const std::uint8_t> wav, WhenBusy when_busy) {
  if (!looks_like_wav(wav)) return false;
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (when_busy == WhenBusy::refuse && now < busy_until_) return false;
  // The player reads from our copy while it plays: stop it before the copy changes.
  PlaySoundW(nullptr, nullptr, 0);
  playing_.assign(wav.begin(), wav.end());
  const BOOL started = PlaySoundW(reinterpret_cast<LPCWSTR>(playing_.data()), nullptr,
                                  SND_MEMORY | SND_ASYNC | SND_NODEFAULT);
  busy_until_ = started ? now + wav_length(wav) : now;
  return started != 0;
}

void WindowsSoundOutput::stop() {
  std::lock_guard lock(mutex_);
  PlaySoundW(nullptr, nullptr, 0);
  playing_.clear();
  busy_until_ = {};
}

std::string WindowsSoundOutput::status_text() const { return "Sounds play through Windows."; }

}  // namespace wendral::platform
