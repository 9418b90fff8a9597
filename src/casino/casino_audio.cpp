/*
 * Synthesizes short casino sounds as WAV clips, caches them and plays them on one worker thread.
 * Effects::play queues a clip provider stamped with its creation time and the current generation;
 * the worker calls that provider and hands the clip to an EffectOutput, by default a WaveOutput,
 * which parses the WAV and feeds it to the device in blocks. The volume, mute flag and generation
 * are read again while a clip sounds, so a change reaches it midway, and raising the generation
 * cancels whatever is queued or playing.
 */
#include "casino/casino_audio.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numbers>
#include <utility>

#include <openssl/sha.h>

#include "core/errors.h"
#include "core/numbers.h"
#include "core/wendral_diagnostics.h"
#include "core/worker.h"
#include "phone/phone_notifications.h"

namespace wendral::casino {
namespace {

constexpr double FULL_SCALE = 32767.0;
constexpr double AMPLITUDE = 0.28;
// Fade length in samples at both ends of a note; without the fade-out a wave cut off mid-swing
// would click.
constexpr double RAMP = 50.0;

struct Note {
  int frequency;
  double seconds;
};

std::vector<Note> cue_notes(std::string_view cue) {
  if (cue == "stop") return {{700, 0.035}};
  if (cue == "win") return {{800, 0.07}, {1050, 0.07}, {1400, 0.16}};
  if (cue == "loss") return {{330, 0.1}};
  if (cue == "jackpot") return {{660, 0.1}, {880, 0.1}, {1100, 0.1}, {1320, 0.15}, {1760, 0.35}};
  if (cue == "bonus") return {{880, 0.08}, {1100, 0.08}, {1320, 0.08}, {1760, 0.25}};
  if (cue == "roll") {
    std::vector<Note> ticks;
    // The pitch cycles through 1400, 1290 and 1180 Hz, with 8 ms for each tick.
    for (int k = 0; k < 30; ++k) ticks.push_back({1400 - (k % 3) * 110, 0.008});
    return ticks;
  }
  throw core::LookupError("Unknown casino cue: " + std::string(cue));
}

// The order of operations is part of the clip's bytes: every term left to right, no fused
// multiply-add (the library is built with -ffp-contract=off).
Clip render(std::string_view cue) {
  const std::vector<Note> notes = cue_notes(cue);
  const bool roll = cue == "roll";
  std::vector<std::int16_t> samples;
  for (std::size_t index = 0; index < notes.size(); ++index) {
    const Note& note = notes[index];
    const auto count = static_cast<long>(static_cast<double>(SAMPLE_RATE) * note.seconds);
    for (long i = 0; i < count; ++i) {
      // Sample 0 has envelope 0, sample 25 has 0.5, and the last one has 1/50. A note under 100
      // samples never reaches full level.
      const double envelope = std::min({1.0, static_cast<double>(i) / RAMP,
                                        static_cast<double>(count - i) / RAMP});
      const double phase = 2.0 * std::numbers::pi * note.frequency * static_cast<double>(i) /
                           static_cast<double>(SAMPLE_RATE);
      const double value = std::sin(phase) * envelope * AMPLITUDE * FULL_SCALE;
      // The peak is 0.28 * 32767, about 9175, so the cast to 16 bits cannot overflow.
      samples.push_back(static_cast<std::int16_t>(core::round_half_even(value)));
    }
    if (roll) {
      // The silence grows from 35 ms after the first tick to 354 ms after the thirtieth, so the
      // roll slows down.
      const double gap = 0.035 + static_cast<double>(index) * 0.011;
      const auto silence = static_cast<long>(static_cast<double>(SAMPLE_RATE) * gap);
      samples.insert(samples.end(), static_cast<std::size_t>(silence), 0);
    }
  }
  return clip_of(samples);
}

// Reads little-endian, as WAV stores numbers: bytes 10 00 00 00 (hex) give 16. There is no range
// check here, so the caller must know that four bytes exist at this offset.
std::uint32_t get32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8U) |
         (std::uint32_t{bytes[at + 2]} << 16U) | (std::uint32_t{bytes[at + 3]} << 24U);
}

std::uint16_t get16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

// Compares exactly four bytes unchecked: the tag must have four characters and the offset must
// leave four bytes.
bool tag_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tag) {
  return std::memcmp(bytes.data() + at, tag.data(), 4) == 0;
}

// Leaves the pointer empty even when close throws, which is what makes the next effect create a
// new output.
void close_quietly(std::unique_ptr<EffectOutput>& output) {
  if (!output) return;
  try {
    output->close();
  } catch (...) {
    // A failing close costs nothing more than the output itself.
  }
  output.reset();
}

}  // namespace

// ---- Clips ----

Clip ClipCache::get(const std::string& key, const std::function<Clip()>& make) {
  {
    // The lock covers only the lookup. make() runs unlocked, so a slow render does not hold up
    // callers wanting other clips.
    std::lock_guard lock(mutex_);
    if (const auto found = index_.find(key); found != index_.end()) {
      // Splicing moves the entry to the front, marking it most recently used, and keeps the
      // iterators stored in index_ valid.
      order_.splice(order_.begin(), order_, found->second);
      return found->second->second;
    }
  }
  Clip clip = make();
  std::lock_guard lock(mutex_);
  // Another thread may have made the same clip meanwhile. The stored one wins, so callers share it
  // and the key is not listed twice.
  if (const auto found = index_.find(key); found != index_.end()) {
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
  }
  order_.emplace_front(key, clip);
  index_[key] = order_.begin();
  while (order_.size() > capacity_) {
    // The least recently used entry goes first. Its index entry must be erased before pop_back,
    // because the key is read from the list node.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  return clip;
}

// Fills the four state words from the seed's SHA-256 digest, first byte highest, so equal seeds
// give equal noise. A state of all zeros would never change, hence the check at the end.
SeededNoise::SeededNoise(std::string_view seed) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), digest);
  for (int word = 0; word < 4; ++word) {
    std::uint64_t value = 0;
    for (int byte = 0; byte < 8; ++byte) value = (value << 8U) | digest[word * 8 + byte];
    state_[word] = value;
  }
  if ((state_[0] | state_[1] | state_[2] | state_[3]) == 0) state_[0] = 1;  // never all zero
}

// One xoshiro256** step. The top 53 bits become a fraction in [0, 1), which is then stretched to
// [-1, 1): 0.75 becomes 0.5.
double SeededNoise::next() {
  const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
  // Must be taken before the XORs below change state_[1].
  const std::uint64_t t = state_[1] << 17U;
  state_[2] ^= state_[0];
  state_[3] ^= state_[1];
  state_[1] ^= state_[2];
  state_[0] ^= state_[3];
  state_[2] ^= t;
  state_[3] = rotl(state_[3], 45);
  const double unit = static_cast<double>(result >> 11U) * 0x1.0p-53;  // 0 <= unit < 1
  return unit * 2.0 - 1.0;
}

Clip clip_of(std::span<const std::int16_t> samples) {
  std::vector<double> levels;
  levels.reserve(samples.size());
  for (const std::int16_t sample : samples) levels.push_back(sample / 32767.0);
  return std::make_shared<const std::vector<std::uint8_t>>(phone::wav_from_samples(levels));
}

Clip melody(std::string_view cue) {
  // Shared by all callers. Eight places hold all six known cues, so none is evicted.
  static ClipCache cache(8);
  cue_notes(cue);  // an unknown cue fails before the cache sees it
  // The lambda holds only a view of the cue text; that suffices because get() calls it before
  // returning.
  return cache.get(std::string(cue), [cue] { return render(cue); });
}

bool audible(bool muted, const core::Json& volume) {
  return !muted && normalize_volume(volume) > 0;
}

bool audible(const host::Host& app) {
  const host::HostSettings& settings = app.settings();
  return audible(settings.casino_muted, settings.casino_volume);
}

// ---- WAV reading ----

WavData read_wav(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !tag_at(bytes, 0, "RIFF") || !tag_at(bytes, 8, "WAVE")) {
    throw WavFormatError("file does not start with RIFF id");
  }
  WavData wav;
  bool format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = get32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (tag_at(bytes, at, "fmt ")) {
      if (size < 16 || body + 16 > bytes.size()) throw WavFormatError("format chunk truncated");
      if (get16(bytes, body) != 1) throw WavFormatError("unknown format");
      wav.channels = get16(bytes, body + 2);
      wav.frame_rate = static_cast<int>(get32(bytes, body + 4));
      // Bits per sample rounded up to whole bytes: 16 bits give 2, 12 bits also give 2.
      wav.sample_width = (get16(bytes, body + 14) + 7) / 8;
      format = true;
    } else if (tag_at(bytes, at, "data")) {
      if (!format) throw WavFormatError("data chunk before format chunk");
      // A data chunk that claims more than the file holds is cut to the bytes present.
      const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
      const std::size_t frame_bytes =
          static_cast<std::size_t>(std::max(1, wav.channels * wav.sample_width));
      // A partial last frame is dropped. The minimum of 1 above prevents a division by zero when
      // the header gives no channels or bits.
      wav.frames = available / frame_bytes;
      // This is a view into the input, not a copy, so the caller must keep the bytes alive while
      // using the result.
      wav.samples = bytes.subspan(body, wav.frames * frame_bytes);
      return wav;
    }
    // Chunks are padded to even length: a body of 5 bytes advances by 6.
    at = body + size + (size % 2);
  }
  throw WavFormatError(format ? "data chunk missing" : "fmt chunk and/or data chunk missing");
}

// ---- WaveOutput ----

WaveOutput::WaveOutput(std::shared_ptr<platform::WaveOutDevice> device, const core::Clock& clock)
    : api_(device ? std::move(device) : std::make_shared<platform::NativeWaveOut>()),
      clock_(clock) {}

WaveOutput::~WaveOutput() { close(); }

void WaveOutput::close() {
  // Handle 0 means not open, so repeated calls do nothing.
  if (handle_ == 0) return;
  // The reset must come first: a wave device refuses to close while buffers are still queued.
  api_->reset(handle_);
  api_->close(handle_);
  handle_ = 0;
}

// Blocks until the clip has played, is cancelled or times out. An unsuitable clip throws before
// the device is touched.
void WaveOutput::play(const Clip& data, const std::function<double()>& gain,
                      const std::function<bool()>& cancel) {
  if (!data) throw core::ValueError("Unsupported casino effect");
  const WavData wav = read_wav(*data);
  if (wav.channels != 1 || wav.sample_width != 2 || wav.frame_rate != SAMPLE_RATE ||
      wav.frames > MAX_FRAMES) {
    throw core::ValueError("Unsupported casino effect");
  }
  const std::span<const std::uint8_t> samples = wav.samples;
  const double duration = static_cast<double>(wav.frames) / SAMPLE_RATE;
  if (cancel()) return;

  constexpr auto HEADER_SIZE = static_cast<std::uint32_t>(sizeof(platform::WaveHeader));
  // The device stays open after a clip, so the next one starts without reopening it.
  if (handle_ == 0) {
    const platform::WaveFormat format;
    platform::WaveHandle opened = 0;
    if (api_->open(&opened, platform::WAVE_ANY_DEVICE, &format, 0, 0, 0) != platform::WAVE_OK) {
      throw core::OsError("Casino audio unavailable");
    }
    handle_ = opened;
  }

  // The device keeps raw pointers to the header and samples. Both live on the heap, so their
  // addresses survive when the vector moves its blocks.
  struct Block {
    std::unique_ptr<platform::WaveHeader> header;
    std::vector<std::int16_t> buffer;
  };
  std::vector<Block> pending;
  const auto unprepare_all = [&] {
    // Headers must be unprepared before clear() frees the memory they point to.
    for (Block& block : pending) api_->unprepare_header(handle_, block.header.get(), HEADER_SIZE);
    pending.clear();
  };
  std::size_t offset = 0;
  // Bounds the wait if the device never reports a block done: a 1 second clip is given up after 3
  // seconds.
  const double deadline = clock_.monotonic_seconds() + duration + 2.0;
  try {
    while (offset < samples.size() || !pending.empty()) {
      if (cancel() || clock_.monotonic_seconds() > deadline) {
        // The reset makes the device hand back its queued blocks, so they can be unprepared after
        // the loop.
        api_->reset(handle_);
        break;
      }
      for (auto block = pending.begin(); block != pending.end();) {
        if (!platform::block_done(*block->header)) {
          ++block;
          continue;
        }
        if (api_->unprepare_header(handle_, block->header.get(), HEADER_SIZE) !=
            platform::WAVE_OK) {
          throw core::OsError("Casino audio unavailable");
        }
        block = pending.erase(block);
      }
      // Two blocks are kept queued so that one plays while the next waits, which avoids gaps
      // without committing far ahead to an old volume.
      while (pending.size() < 2 && offset < samples.size()) {
        const std::size_t size = std::min(BLOCK_BYTES, samples.size() - offset);
        const double level = std::max(0.0, std::min(1.0, gain()));
        Block block;
        block.buffer.resize(size / 2);
        for (std::size_t i = 0; i < block.buffer.size(); ++i) {
          const auto sample = static_cast<std::int16_t>(get16(samples, offset + i * 2));
          // Full level copies the samples unchanged; otherwise they are scaled, so 9175 at 0.5 is
          // 4587.5 and rounds to the even 4588.
          block.buffer[i] =
              level == 1.0 ? sample
                           : static_cast<std::int16_t>(core::round_half_even(sample * level));
        }
        block.header = std::make_unique<platform::WaveHeader>();
        block.header->data = reinterpret_cast<char*>(block.buffer.data());
        block.header->length = static_cast<std::uint32_t>(block.buffer.size() * 2);
        platform::WaveHeader* header = block.header.get();
        if (api_->prepare_header(handle_, header, HEADER_SIZE) != platform::WAVE_OK) {
          throw core::OsError("Casino audio unavailable");
        }
        // Stored before the write, so that if the write fails the handler below still unprepares
        // this header.
        pending.push_back(std::move(block));
        if (api_->write(handle_, header, HEADER_SIZE) != platform::WAVE_OK) {
          throw core::OsError("Casino audio unavailable");
        }
        offset += size;
      }
      if (!pending.empty()) clock_.sleep_seconds(0.002);
    }
  } catch (...) {
    api_->reset(handle_);
    unprepare_all();
    throw;
  }
  unprepare_all();
}

// ---- Effects ----

Effects::Effects(OutputFactory output_factory, const core::Clock& clock)
    : Effects(std::move(output_factory), clock, Options{}) {}

Effects::Effects(OutputFactory output_factory, const core::Clock& clock, Options options)
    : output_factory_(output_factory ? std::move(output_factory)
                                     : OutputFactory([] { return std::make_unique<WaveOutput>(); })),
      clock_(clock),
      options_(options) {}

Effects::~Effects() { close(); }

void Effects::configure(const core::Json& volume, bool muted) {
  std::lock_guard lock(lock_);
  volume_.store(normalize_volume(volume));
  muted_.store(muted);
  // Going silent also cancels waiting effects, so they do not sound if the volume comes back
  // shortly after. Other volume changes leave them queued.
  if (muted || volume_.load() == 0) generation_.fetch_add(1);
}

double Effects::gain() const {
  if (muted_.load()) return 0.0;
  return volume_.load() / 100.0;
}

// Returns false, dropping the effect, when closed, silent or when the queue is full. The worker
// thread starts only with the first accepted call.
bool Effects::play(ClipProvider provider) {
  std::lock_guard lock(lock_);
  if (closed_ || gain() == 0.0) return false;
  if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
  // Counted before the push, because the worker may finish the item and decrement at once.
  ++unfinished_;
  if (!queue_.try_push({clock_.monotonic_seconds(), generation_.load(), std::move(provider)})) {
    --unfinished_;
    return false;
  }
  return true;
}

bool Effects::worker_started() const {
  std::lock_guard lock(lock_);
  return worker_.joinable();
}

void Effects::close() {
  std::jthread worker;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    // The thread is moved out under the lock but joined outside it, so other calls need not wait
    // for the worker to end. A second close finds nothing to join.
    worker = std::move(worker_);
  }
  if (worker.joinable()) {
    worker.request_stop();
    worker.join();
  }
}

void Effects::run(std::stop_token stop) {
  core::name_current_thread("casino-audio");
  // Owned by the worker alone, so the output is created, used and closed on one thread.
  std::unique_ptr<EffectOutput> output;
  while (!stop.stop_requested()) {
    std::optional<Item> item = queue_.pop_for(options_.idle, stop);
    if (!item) {
      // Nothing arrived within the idle time, so the device is released until the next effect.
      close_quietly(output);
      continue;
    }
    handle(*item, output, stop);
    --unfinished_;
  }
  close_quietly(output);
}

void Effects::handle(const Item& item, std::unique_ptr<EffectOutput>& output,
                     std::stop_token stop) {
  // Checked before the start and polled during playback. The generation is the one from queueing
  // time, so a later silencing still cancels this item.
  const std::function<bool()> cancelled = [this, generation = item.generation, stop] {
    return generation_.load() != generation || gain() == 0.0 || stop.stop_requested();
  };
  // An effect that waited too long is skipped, since it would no longer match what is on screen.
  if (cancelled() || clock_.monotonic_seconds() - item.created > options_.stale_seconds) return;
  // Every failure costs only this effect: the output is dropped and the next effect makes a new
  // one, so the casino never falls silent for the rest of the run.
  try {
    if (!output) output = output_factory_();
    const Clip clip = item.provider();
    // Gain is passed as a function, not a value, so WaveOutput picks up a new volume with its next
    // block.
    output->play(clip, [this] { return gain(); }, cancelled);
  } catch (const std::runtime_error&) {
    // Runtime errors are dropped without a report; other standard exceptions are also sent to
    // diagnostics.
    close_quietly(output);
  } catch (const std::exception& error) {
    close_quietly(output);
    core::diagnostics::fault("error.casino_audio", error);
  } catch (...) {
    close_quietly(output);
  }
}

}  // namespace wendral::casino
