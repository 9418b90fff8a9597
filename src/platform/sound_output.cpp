#include "platform/sound_output.h"

#include <algorithm>
#include <string_view>

namespace wendral::platform {

bool looks_like_wav(std::span<const std::uint8_t> bytes) {
  // "RIFF", a 4-byte size, "WAVE": the smallest header that names the format.
  constexpr std::size_t MAGIC_END = 12;
  if (bytes.size() < MAGIC_END) return false;
  const auto text_at = [&bytes](std::size_t offset) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, 4);
  };
  return text_at(0) == "RIFF" && text_at(8) == "WAVE";
}

RecordingSoundOutput::RecordingSoundOutput(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)) {}

bool RecordingSoundOutput::play(std::span<const std::uint8_t> wav, WhenBusy when_busy) {
  if (!looks_like_wav(wav)) return false;
  std::lock_guard lock(mutex_);
  if (busy_ && when_busy == WhenBusy::refuse) return false;
  if (played_.size() == capacity_) played_.pop_front();
  played_.push_back(Played{std::vector<std::uint8_t>(wav.begin(), wav.end()), when_busy});
  ++played_count_;
  return true;
}

void RecordingSoundOutput::stop() {
  std::lock_guard lock(mutex_);
  busy_ = false;
  ++stop_count_;
}

std::string RecordingSoundOutput::status_text() const {
  return "Sound unavailable: sounds are recorded but not played on this system.";
}

void RecordingSoundOutput::set_busy(bool busy) {
  std::lock_guard lock(mutex_);
  busy_ = busy;
}

std::vector<RecordingSoundOutput::Played> RecordingSoundOutput::played() const {
  std::lock_guard lock(mutex_);
  return {played_.begin(), played_.end()};
}

std::size_t RecordingSoundOutput::played_count() const {
  std::lock_guard lock(mutex_);
  return played_count_;
}

std::size_t RecordingSoundOutput::stop_count() const {
  std::lock_guard lock(mutex_);
  return stop_count_;
}

}  // namespace wendral::platform
