/*
 * Turns a body of bytes into player snapshots in stages, each fed by the one before: Utf8Repair
 * mends the text, StreamLines cuts it into lines, SnapshotPayloads gathers lines up to the blank
 * one that ends an event, and decode_snapshot parses the result. Snapshots joins the last two on
 * the calling thread. The first three keep unfinished input between calls, so one object serves
 * one stream.
 */
#include "api/event_stream.h"

#include "api/api_json.h"
#include "core/unicode_text.h"

namespace wendral::api {
std::string Utf8Repair::decode(std::string_view bytes, bool final) {
  // Bytes held from the last piece go in front. When é (C3 A9) is split between reads, C3 is held
  // and comes out with A9; if the body ends there, the final call turns it into U+FFFD.
  std::string input = std::exchange(held_, std::string());
  input.append(bytes);
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size();) {
    const core::Utf8Step step = core::decode_utf8_at(input, i);
    const auto lead = static_cast<unsigned char>(input[i]);
    if (step.valid) {
      out.append(input, i, step.length);
    } else if (!final && i + step.length == input.size() && lead >= 0xC2 && lead <= 0xF4) {
      held_ = input.substr(i);  // a sequence cut short by the read: the rest comes next
    } else {
      core::append_utf8(out, core::REPLACEMENT_CHARACTER);
    }
    i += step.length;
  }
  return out;
}

StreamLines::StreamLines(ByteSource& source, ShouldStop should_stop, std::size_t max_line_bytes)
    : source_(source), should_stop_(std::move(should_stop)), max_line_bytes_(max_line_bytes) {}

std::optional<std::string> StreamLines::next() {
  while (!ended_) {
    // Asks about stopping on the call after a line went out, so lines already buffered are not
    // delivered after a stop.
    if (line_handed_out_) {
      line_handed_out_ = false;
      if (stopping()) break;
    }
    if (position_ < text_.size()) {
      const std::size_t end = text_.find_first_of("\r\n", position_);
      const std::size_t stop_at = end == std::string::npos ? text_.size() : end;
      // Counts what earlier reads left in fragments_, so a line without an end cannot grow past
      // the limit read by read.
      if (fragments_.size() + (stop_at - position_) > max_line_bytes_) {
        throw core::ValueError("Event stream line too long");
      }
      fragments_.append(text_, position_, stop_at - position_);
      if (end == std::string::npos) {
        position_ = text_.size();
        if (stopping()) break;
        continue;
      }
      position_ = end + 1;
      if (text_[end] == '\r' && position_ < text_.size() && text_[position_] == '\n') ++position_;
      line_handed_out_ = true;
      return std::exchange(fragments_, std::string());
    }
    if (final_) {
      ended_ = true;
      if (!fragments_.empty()) return std::exchange(fragments_, std::string());
      return std::nullopt;
    }
    if (stopping()) break;
    const std::string chunk = source_.read_some(STREAM_READ_BYTES);
    final_ = chunk.empty();
    // Runs on the empty last read as well, so held bytes still come out before the stream ends.
    text_ = decoder_.decode(chunk, final_);
    position_ = 0;
    // When one read ends in "a\r" and the next starts with "\nb", the LF is skipped; otherwise it
    // would make an empty line, which SnapshotPayloads takes as the end of an event.
    if (skip_lf_ && !text_.empty()) {
      if (text_.front() == '\n') position_ = 1;
      skip_lf_ = false;
    }
    if (!text_.empty() && text_.back() == '\r') skip_lf_ = true;
  }
  ended_ = true;
  fragments_.clear();
  return std::nullopt;
}

SnapshotPayloads::SnapshotPayloads(LineSource lines, ShouldStop should_stop,
                                   std::size_t max_event_bytes)
    : lines_(std::move(lines)),
      should_stop_(std::move(should_stop)),
      max_event_bytes_(max_event_bytes) {}

std::optional<std::string> SnapshotPayloads::next() {
  while (true) {
    if (should_stop_ && should_stop_()) return std::nullopt;
    std::optional<std::string> line = lines_();
    if (!line) return std::nullopt;
    if (line->empty()) {
      std::optional<std::string> payload;
      if (!data_.empty() &&
          (event_.empty() || event_ == "message" || event_ == "player_snapshot")) {
        std::string joined;
        for (std::size_t i = 0; i < data_.size(); ++i) {
          if (i > 0) joined.push_back('\n');
          joined += data_[i];
        }
        payload = std::move(joined);
      }
      // Cleared for skipped events too, or their name and data would leak into the next one.
      event_.clear();
      data_.clear();
      data_bytes_ = 0;
      if (payload) return payload;
      continue;
    }
    if (line->front() == ':') continue;  // a comment: the server's heartbeat
    const std::size_t colon = line->find(':');
    // Without a colon the whole line is the name and the value stays empty, so a bare "data" adds
    // an empty data line.
    const std::string_view name = std::string_view(*line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) value = std::string_view(*line).substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "event") {
      event_ = std::string(value);
    } else if (name == "data") {
      // The extra 1 covers the joining LF and makes empty data lines count towards the limit.
      data_bytes_ += value.size() + 1;
      if (data_bytes_ > max_event_bytes_) throw core::ValueError("Event stream event too large");
      data_.emplace_back(value);
    }
  }
}

std::optional<core::Json> decode_snapshot(std::string_view payload) {
  core::Json value;
  try {
    value = parse_api_json(payload, NonFiniteLiterals::null);
  } catch (const core::ValueError&) {
    // A payload that does not parse gives none instead of an error, so Snapshots goes on to the
    // next event.
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto players = value.find("players");
  if (players == value.end() || !players->is_array()) return std::nullopt;
  return value;
}

std::optional<core::Json> Snapshots::next() {
  while (std::optional<std::string> payload = payloads_.next()) {
    if (std::optional<core::Json> snapshot = decode_snapshot(*payload)) return snapshot;
  }
  return std::nullopt;
}

}  // namespace wendral::api
