/*
 * Writes a contact's live position as compact JSON and reads such a message back. Decoding takes
 * the sender from the topic, requires the payload to name the same two numbers, and accepts only a
 * recent timestamp. Whatever goes wrong on the way ends in a single error text, so callers have
 * one case to handle.
 */
#include "messaging/live_location.h"

#include <cmath>

#include "api/phone_address.h"
#include "core/errors.h"
#include "core/unicode_text.h"
#include "messaging/phone_messages.h"

namespace wendral::messaging {
namespace {

constexpr core::JsonStyle WIRE_JSON{core::JsonStyle::Separators::compact, false, false};

// Numeric text and Booleans are refused, not converted. The short error text does not reach
// callers, as decode_live replaces it.
double number(const core::Json& doc, const char* key) {
  const auto entry = doc.find(key);
  if (entry == doc.end() || !entry->is_number()) throw core::ValueError("live");
  return entry->get<double>();
}

}  // namespace

// fmod keeps the sign of yaw, so -90 gives -90 and then 270. A tiny negative such as -1e-20 rounds
// to exactly 360.0 when 360 is added, which the second test turns into 0.
double heading(double yaw) {
  double r = std::fmod(yaw, 360.0);
  if (r < 0) r += 360.0;
  if (r >= 360.0) r = 0.0;
  return r + 0.0;  // -0.0 becomes 0.0
}

std::string LiveLocation::topic() const {
  return std::string(LIVE_ROOT) + "/" + recipient + "/" + sender;
}

std::string LiveLocation::encode() const {
  core::Json out = core::Json::object();
  out["version"] = 1;
  out["from"] = sender;
  out["to"] = recipient;
  out["location"] = core::Json{{"x", x}, {"y", y}};
  out["yaw"] = yaw;
  out["timestampUnix"] = timestamp;
  return core::to_json_text(out, WIRE_JSON);
}

// The names differ from those encode() writes and x and y are not nested, so decode_live cannot
// read this form.
core::Json LiveLocation::to_json() const {
  return core::Json{{"sender", sender}, {"recipient", recipient}, {"x", x},
                    {"y", y},           {"yaw", yaw},             {"timestamp", timestamp}};
}

std::string live_sender(std::string_view topic, std::string_view recipient) {
  const std::string prefix = std::string(LIVE_ROOT) + "/" + std::string(recipient) + "/";
  if (topic.substr(0, prefix.size()) != prefix) throw core::ValueError("Invalid location topic.");
  const std::string sender = normalize_number(std::string(topic.substr(prefix.size())));
  // Comparing with the normalized number accepts only its canonical spelling, so one sender cannot
  // appear under several topics.
  if (topic != prefix + sender || sender == recipient) {
    throw core::ValueError("Invalid location sender.");
  }
  return sender;
}

LiveLocation decode_live(std::string_view topic, std::string_view payload,
                         std::string_view recipient, double now) {
  try {
    if (payload.empty() || payload.size() > LIVE_MAX) throw core::ValueError("live");
    LiveLocation point;
    point.sender = live_sender(topic, recipient);
    point.recipient = std::string(recipient);
    if (!core::is_valid_utf8(payload)) throw core::ValueError("live");
    const core::Json doc = core::parse_json(payload);
    if (!doc.is_object()) throw core::ValueError("live");
    const auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer() || *version != 1) {
      throw core::ValueError("live");
    }
    const auto from = doc.find("from");
    const auto to = doc.find("to");
    if (from == doc.end() || to == doc.end() || *from != point.sender || *to != point.recipient) {
      throw core::ValueError("live");
    }
    const auto location = doc.find("location");
    const auto xy = api::location_point(location == doc.end() ? core::Json() : *location);
    const double yaw = number(doc, "yaw");
    const double timestamp = number(doc, "timestampUnix");
    // With now at 1000, timestamps from 970 to 1005 pass; the 5 seconds ahead allow for clocks
    // that differ. Finiteness is tested explicitly because NaN would pass both comparisons.
    if (!std::isfinite(yaw) || !std::isfinite(timestamp) || now - timestamp < -5.0 ||
        now - timestamp > LIVE_TTL) {
      throw core::ValueError("live");
    }
    point.x = xy.x;
    point.y = xy.y;
    point.yaw = heading(yaw);
    point.timestamp = timestamp;
    return point;
  } catch (const std::exception&) {
    // Errors of the parser and of the number check end here too.
    throw core::ValueError("Invalid live location.");
  }
}

}  // namespace wendral::messaging
