#include "api/event_stream.h"

#include "api/api_json.h"

namespace wendral::api {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the sequence a lead byte begins, or 0 for a byte that cannot begin one.
int sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `byte` may follow at position `index` (1-based) of a sequence beginning with `lead`.
bool valid_continuation(unsigned char lead, int index, unsigned char byte) {
  if (index == 1) {
    if (lead == 0xE0) return byte >= 0xA0 && byte <= 0xBF;
    if (lead == 0xED) return byte >= 0x80 && byte <= 0x9F;
    if (lead == 0xF0) return byte >= 0x90 && byte <= 0xBF;
    if (lead == 0xF4) return byte >= 0x80 && byte <= 0x8F;
  }
  return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::string Utf8Repair::decode(std::string_view bytes, bool final) {
  std::string input = std::move(held_);
  held_.clear();
  input.append(bytes);
  std::string out;
  out.reserve(input.size());
  std::size_t i = 0;
  while (i < input.size()) {
    const auto lead = static_cast<unsigned char>(input[i]);
    const int length = sequence_length(lead);
    if (length == 1) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    if (length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    int good = 1;  // bytes of the sequence that are valid so far
    while (good < length && i + good < input.size() &&
           valid_continuation(lead, good, static_cast<unsigned char>(input[i + good]))) {
      ++good;
    }
    if (good == length) {
      out.append(input, i, length);
    } else if (i + good == input.size() && !final) {
      held_ = input.substr(i);  // the rest may arrive with the next read
    } else {
      out += REPLACEMENT;  // one for the maximal ill-formed subsequence
    }
    i += good;
  }
  return out;
}

StreamLines::StreamLines(ByteSource& source, ShouldStop should_stop, std::size_t max_line_bytes)
    : source_(source), should_stop_(std::move(should_stop)), max_line_bytes_(max_line_bytes) {}

std::optional<std::string> StreamLines::next() {
  while (!ended_) {
    if (line_handed_out_) {
      line_handed_out_ = false;
      if (stopping()) break;
    }
    if (position_ < text_.size()) {
      const std::size_t end = text_.find_first_of("\r\n", position_);
      const std::size_t stop_at = end == std::string::npos ? text_.size() : end;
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
    text_ = decoder_.decode(chunk, final_);
    position_ = 0;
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
      if (!data_.empty() && (event_.empty() || event_ == "message" || event_ == "player_snapshot")) {
        std::string joined;
        for (std::size_t i = 0; i < data_.size(); ++i) {
          if (i > 0) joined.push_back('\n');
          joined += data_[i];
        }
        payload = std::move(joined);
      }
      event_.clear();
      data_.clear();
      data_bytes_ = 0;
      if (payload) return payload;
      continue;
    }
    if (line->front() == ':') continue;  // a comment: the server's heartbeat
    const std::size_t colon = line->find(':');
    const std::string_view name = std::string_view(*line).substr(0, colon);
    std::string_view value;
    if (colon != std::string::npos) value = std::string_view(*line).substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (name == "event") {
      event_ = std::string(value);
    } else if (name == "data") {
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
