/*
 * Two wave outputs without sound: one times its blocks by a clock, the other records calls and
 * answers from a script. Both hand a block back by setting the done flag in its header, which
 * block_done reads. In the timed one, write gives each block a due time, and a timer thread
 * sharing the mutex-guarded queue finishes blocks as they fall due.
 */
#include "platform/wave_out.h"

#include <algorithm>
#include <chrono>

namespace wendral::platform {

// The acquire load pairs with the release in mark_done: a thread that sees the flag also sees what
// the finishing thread wrote before setting it.
bool block_done(WaveHeader& header) {
  return (std::atomic_ref<std::uint32_t>(header.flags).load(std::memory_order_acquire) &
          WAVE_BLOCK_DONE) != 0;
}

namespace {

void mark_done(WaveHeader* header) {
  std::atomic_ref<std::uint32_t>(header->flags).fetch_or(WAVE_BLOCK_DONE,
                                                         std::memory_order_release);
}

}  // namespace

// ---- SilentWaveOut ----

SilentWaveOut::SilentWaveOut(const core::Clock& clock)
    : clock_(clock), timer_([this] { run(); }) {}

SilentWaveOut::~SilentWaveOut() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

WaveResult SilentWaveOut::open(WaveHandle* handle, std::uint32_t /*device*/,
                               const WaveFormat* format, std::uintptr_t, std::uintptr_t,
                               std::uint32_t) {
  // A zero byte rate is refused here because write divides by it.
  if (handle == nullptr || format == nullptr || format->tag != 1 || format->bytes_sec == 0) {
    return WAVE_NO_DEVICE;
  }
  std::lock_guard lock(mutex_);
  if (open_ != 0) return WAVE_ERROR;  // one device at a time is all the stand-in offers
  // A new number for each open, so a handle kept from before a close no longer matches. Zero means
  // that nothing is open.
  open_ = ++next_handle_;
  bytes_per_second_ = format->bytes_sec;
  busy_until_ = 0.0;
  *handle = open_;
  return WAVE_OK;
}

WaveResult SilentWaveOut::prepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t) {
  std::lock_guard lock(mutex_);
  if (handle == 0 || handle != open_) return WAVE_BAD_HANDLE;
  if (header == nullptr) return WAVE_ERROR;
  return WAVE_OK;
}

WaveResult SilentWaveOut::write(WaveHandle handle, WaveHeader* header, std::uint32_t) {
  {
    std::lock_guard lock(mutex_);
    if (handle == 0 || handle != open_) return WAVE_BAD_HANDLE;
    if (header == nullptr) return WAVE_ERROR;
    const double now = clock_.monotonic_seconds();
    // Blocks play back to back, and after a gap from now. At 1000 bytes a second, 500 bytes
    // written at 2.0 are due at 2.5; 500 more written at 2.1 are due at 3.0.
    busy_until_ = std::max(busy_until_, now) +
                  static_cast<double>(header->length) / static_cast<double>(bytes_per_second_);
    playing_.emplace(busy_until_, header);
  }
  wake_.notify_all();
  return WAVE_OK;
}

WaveResult SilentWaveOut::unprepare_header(WaveHandle handle, WaveHeader* header, std::uint32_t) {
  std::lock_guard lock(mutex_);
  if (handle == 0 || handle != open_) return WAVE_BAD_HANDLE;
  // Overdue blocks are finished first, so the answer follows the clock and not the timer thread's
  // last pass.
  finish_due_locked();
  for (const auto& [due, block] : playing_) {
    if (block == header) return WAVE_STILL_PLAYING;
  }
  return WAVE_OK;
}

WaveResult SilentWaveOut::reset(WaveHandle handle) {
  std::lock_guard lock(mutex_);
  if (handle == 0 || handle != open_) return WAVE_BAD_HANDLE;
  // Unplayed blocks are marked done too, so their owner gets them back at once. Clearing the queue
  // also lets close succeed.
  for (const auto& [due, block] : playing_) mark_done(block);
  playing_.clear();
  busy_until_ = 0.0;
  return WAVE_OK;
}

WaveResult SilentWaveOut::close(WaveHandle handle) {
  std::lock_guard lock(mutex_);
  if (handle == 0 || handle != open_) return WAVE_BAD_HANDLE;
  if (!playing_.empty()) return WAVE_STILL_PLAYING;
  open_ = 0;
  return WAVE_OK;
}

// The caller must hold the mutex. The queue is ordered by due time, so the loop can stop at the
// first block still playing.
void SilentWaveOut::finish_due_locked() {
  const double now = clock_.monotonic_seconds();
  while (!playing_.empty() && playing_.begin()->first <= now) {
    mark_done(playing_.begin()->second);
    playing_.erase(playing_.begin());
  }
}

void SilentWaveOut::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    finish_due_locked();
    // A short poll keeps the stand-in right under a clock that a test moves by hand.
    wake_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stopping_; });
  }
}

// ---- FakeWaveOut ----

WaveResult FakeWaveOut::outcome(const std::string& call) {
  // Recorded before the script is consulted, so failed calls appear in the list too.
  calls.push_back(call);
  const auto found = script.fail.find(call);
  return found == script.fail.end() ? WAVE_OK : found->second;
}

WaveResult FakeWaveOut::open(WaveHandle* handle, std::uint32_t device_id,
                             const WaveFormat* format_given, std::uintptr_t, std::uintptr_t,
                             std::uint32_t) {
  const WaveResult result = outcome("open");
  if (result != WAVE_OK) return result;
  device = device_id;
  format = *format_given;
  *handle = 7;
  return WAVE_OK;
}

WaveResult FakeWaveOut::prepare_header(WaveHandle, WaveHeader*, std::uint32_t) {
  const WaveResult result = outcome("prepare");
  if (result == WAVE_OK) ++prepared;
  return result;
}

WaveResult FakeWaveOut::write(WaveHandle, WaveHeader* header, std::uint32_t) {
  const WaveResult result = outcome("write");
  if (result != WAVE_OK) return result;
  // The bytes are copied, so the record outlives the caller's buffer.
  written.emplace_back(header->data, header->data + header->length);
  if (script.finish_on_write) {
    mark_done(header);
  } else {
    // Stays unfinished until reset marks it; the header must live until then or until it is
    // unprepared.
    queued_.push_back(header);
  }
  return WAVE_OK;
}

WaveResult FakeWaveOut::unprepare_header(WaveHandle, WaveHeader* header, std::uint32_t) {
  const WaveResult result = outcome("unprepare");
  std::erase(queued_, header);
  --prepared;
  return result;
}

WaveResult FakeWaveOut::reset(WaveHandle) {
  const WaveResult result = outcome("reset");
  // Queued blocks are finished even when the script makes the call fail.
  for (WaveHeader* header : queued_) mark_done(header);
  queued_.clear();
  return result;
}

WaveResult FakeWaveOut::close(WaveHandle) { return outcome("close"); }

}  // namespace wendral::platform
