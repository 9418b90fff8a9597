// Server-sent-events framing and the latest-snapshot decoder of the live streams.
//
// The reading thread turns the body into lines as the bytes arrive and frames them into event
// payloads without parsing them; a decoder thread parses only the newest payload, so a slow parse
// or a slow consumer skips snapshots instead of building a backlog.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/http_session.h"
#include "core/errors.h"
#include "core/json_text.h"

namespace wendral::api {

using ShouldStop = std::function<bool()>;

// The server is trusted to send one snapshot per event, but not unboundedly: a line or an event
// beyond this fails with core::ValueError so that the stream reconnects.
inline constexpr std::size_t MAX_STREAM_LINE_BYTES = 4u << 20;
inline constexpr std::size_t MAX_STREAM_EVENT_BYTES = 4u << 20;
// The most one read asks of the body.
inline constexpr std::size_t STREAM_READ_BYTES = 65'536;

// Turns a body of UTF-8 bytes, arriving in pieces, into valid UTF-8: a malformed sequence becomes
// U+FFFD (one per maximal ill-formed subsequence), and an incomplete sequence at the end of a
// piece waits for the next one.
class Utf8Repair {
 public:
  std::string decode(std::string_view bytes, bool final);

 private:
  std::string held_;
};

// The text lines of a streaming body, each handed out the moment it is complete, without its
// line end (LF, CR or CR LF; a CR at the end of one read and an LF at the start of the next are
// one line end). `next` reads only when no complete line is left; it returns none at the end of
// the body or once `should_stop` answers true. Read failures pass through as request errors.
class StreamLines {
 public:
  explicit StreamLines(ByteSource& source, ShouldStop should_stop = {},
                       std::size_t max_line_bytes = MAX_STREAM_LINE_BYTES);
  std::optional<std::string> next();

 private:
  bool stopping() const { return should_stop_ && should_stop_(); }

  ByteSource& source_;
  ShouldStop should_stop_;
  std::size_t max_line_bytes_;
  Utf8Repair decoder_;
  std::string text_;
  std::size_t position_ = 0;
  std::string fragments_;
  bool skip_lf_ = false;
  bool final_ = false;
  bool ended_ = false;
  bool line_handed_out_ = false;
};

inline StreamLines iter_stream_lines(ByteSource& source, ShouldStop should_stop = {}) {
  return StreamLines(source, std::move(should_stop));
}

using LineSource = std::function<std::optional<std::string>()>;

// The data of each player-snapshot event: events named "", "message" or "player_snapshot" with
// at least one data line, the data lines joined by LF. Comments, other fields and unfinished
// events are dropped.
class SnapshotPayloads {
 public:
  explicit SnapshotPayloads(LineSource lines, ShouldStop should_stop = {},
                            std::size_t max_event_bytes = MAX_STREAM_EVENT_BYTES);
  std::optional<std::string> next();

 private:
  LineSource lines_;
  ShouldStop should_stop_;
  std::size_t max_event_bytes_;
  std::string event_;
  std::vector<std::string> data_;
  std::size_t data_bytes_ = 0;
};

inline SnapshotPayloads iter_snapshot_payloads(LineSource lines, ShouldStop should_stop = {}) {
  return SnapshotPayloads(std::move(lines), std::move(should_stop));
}

// One payload as a snapshot: a JSON object whose "players" is an array (NaN and the infinities
// read as null); none for anything else.
std::optional<core::Json> decode_snapshot(std::string_view payload);

// Snapshots decoded on the calling thread; payloads that decode to none are skipped.
class Snapshots {
 public:
  explicit Snapshots(LineSource lines, ShouldStop should_stop = {})
      : payloads_(std::move(lines), std::move(should_stop)) {}
  std::optional<core::Json> next();

 private:
  SnapshotPayloads payloads_;
};

inline Snapshots iter_snapshots(LineSource lines, ShouldStop should_stop = {}) {
  return Snapshots(std::move(lines), std::move(should_stop));
}

// A decoder thread with one waiting payload. `submit` replaces a payload that still waits;
// `finish` lets the thread complete the payload in hand and the waiting one, then joins it. An
// error of `decode` or `on_result` ends the thread and is thrown by every later `submit` and by
// `finish`. One per connection; never reused.
template <typename Payload, typename Result>
class LatestDecoder {
 public:
  using Deliver = std::function<void(Result)>;
  using Decode = std::function<std::optional<Result>(const Payload&)>;

  LatestDecoder(Deliver on_result, ShouldStop should_stop, Decode decode = {})
      : on_result_(std::move(on_result)),
        decode_(std::move(decode)),
        should_stop_(std::move(should_stop)) {
    if (!decode_) {
      if constexpr (std::is_same_v<Payload, std::string> && std::is_same_v<Result, core::Json>) {
        decode_ = [](const std::string& payload) { return decode_snapshot(payload); };
      }
    }
    thread_ = std::thread([this] { run(); });
  }

  // A decoder that was not finished is closed and joined here, without throwing.
  ~LatestDecoder() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    condition_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  LatestDecoder(const LatestDecoder&) = delete;
  LatestDecoder& operator=(const LatestDecoder&) = delete;

  void submit(Payload payload) {
    {
      std::lock_guard lock(mutex_);
      if (error_) std::rethrow_exception(error_);
      if (closed_ || stopping()) return;
      pending_ = std::move(payload);
    }
    condition_.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    condition_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool stopping() const { return should_stop_ && should_stop_(); }

  void run() {
    while (true) {
      Payload payload;
      {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return pending_.has_value() || closed_; });
        if (stopping() || !pending_) return;
        payload = std::move(*pending_);
        pending_.reset();
      }
      try {
        std::optional<Result> result = decode_(payload);
        if (result && !stopping()) on_result_(std::move(*result));
      } catch (...) {
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        return;
      }
    }
  }

  Deliver on_result_;
  Decode decode_;
  ShouldStop should_stop_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<Payload> pending_;
  bool closed_ = false;
  std::exception_ptr error_;
  std::thread thread_;  // last: started once everything above exists
};

using LatestSnapshotDecoder = LatestDecoder<std::string, core::Json>;

}  // namespace wendral::api
