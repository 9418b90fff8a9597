/*
 * Validates, builds, encodes and decodes private phone messages. Outgoing values pass through
 * new_message, whose record later supplies topic() and encode() for publishing; received bytes
 * pass through decode_message, which fills the same record. Both directions share
 * normalize_number, clean_text, contact_card and location_point, so a rule changed in one of these
 * changes for sending and receiving alike. Refusals are thrown as core::ValueError carrying a
 * displayable text, and no function keeps state between calls.
 */
#include "messaging/phone_messages.h"

#include <algorithm>

#include "core/errors.h"
#include "core/iso_time.h"
#include "core/unicode_text.h"
#include "core/uuid.h"
#include "map/waypoint_icons.h"
#include "map/waypoints.h"

namespace wendral::messaging {
namespace {

constexpr const char* ENTER_NUMBER = "Enter a 10-digit phone number.";
constexpr const char* VALID_NUMBER = "Enter a valid 10-digit phone number.";
constexpr const char* CONTACT_NAME = "Enter a contact name (1–48 characters).";
constexpr const char* INVALID_MESSAGE = "Invalid phone message.";
constexpr core::JsonStyle WIRE_JSON{core::JsonStyle::Separators::compact, false, false};

std::string length_message() {
  return "Messages must contain 1–" + std::to_string(MAX_TEXT) + " characters.";
}

bool has_control(std::string_view text, bool allow_tab_and_newline) {
  return std::any_of(text.begin(), text.end(), [&](char c) {
    // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative, fall
    // below 0x20 and count as a control character.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x7F) return true;
    if (byte >= 0x20) return false;
    return !(allow_tab_and_newline && (c == '\n' || c == '\t'));
  });
}

// Only an absent key gives nullopt. A key present with the value null gives an engaged optional
// holding JSON null, so "contact": null is still checked, and refused, as a contact.
std::optional<core::Json> member(const core::Json& object, const char* key) {
  const auto entry = object.find(key);
  if (entry == object.end()) return std::nullopt;
  return *entry;
}

}  // namespace

std::string normalize_number(const core::Json& value) {
  if (!value.is_string()) throw core::ValueError(ENTER_NUMBER);
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) throw core::ValueError(ENTER_NUMBER);
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != '(' && c != ')' && c != '-') {
      throw core::ValueError(ENTER_NUMBER);
    }
  }
  if (digits.size() != 10) throw core::ValueError(VALID_NUMBER);
  // Exactly ten digits have been collected here, so the value is at most 9,999,999,999 and stoull
  // can neither overflow nor meet a non-digit.
  const unsigned long long number = std::stoull(digits);
  // The number must fit 32 unsigned bits: 4294967295 passes, 4294967296 is refused. The digit
  // string is returned rather than this value, which keeps leading zeros, as in "0000000001".
  if (number == 0 || number > 0xFFFFFFFFULL) throw core::ValueError(VALID_NUMBER);
  return digits;
}

std::string display_number(const core::Json& value) {
  const std::string n = normalize_number(value);
  // The fixed offsets rely on normalize_number returning exactly ten digits: "(012) 3456789"
  // becomes "012-345-6789".
  return n.substr(0, 3) + "-" + n.substr(3, 3) + "-" + n.substr(6);
}

std::string clean_text(const core::Json& value) {
  if (!value.is_string()) throw core::ValueError(length_message());
  const auto& text = value.get_ref<const std::string&>();
  // The limit counts the text before trimming, so 2000 letters followed by one blank make 2001 and
  // are refused.
  if (core::strip(text).empty() || core::code_point_length(text) > MAX_TEXT) {
    throw core::ValueError(length_message());
  }
  if (has_control(text, true)) {
    throw core::ValueError("Message contains unsupported control characters.");
  }
  if (!core::is_valid_utf8(text)) throw core::ValueError("Message contains unsupported text.");
  return core::strip(text);
}

core::Json ContactCard::to_json() const {
  core::Json card = core::Json::object();
  card["number"] = number;
  card["name"] = name;
  return card;
}

ContactCard contact_card(const core::Json& value) {
  // A size of two together with both keys present leaves no place for an extra member.
  if (!value.is_object() || value.size() != 2 || !value.contains("number") ||
      !value.contains("name")) {
    throw core::ValueError("Invalid shared contact.");
  }
  ContactCard card;
  card.number = normalize_number(value.at("number"));
  const core::Json& name = value.at("name");
  if (!name.is_string()) throw core::ValueError(CONTACT_NAME);
  const auto& text = name.get_ref<const std::string&>();
  const std::string trimmed = core::strip(text);
  const std::size_t length = core::code_point_length(trimmed);
  // The length is that of the trimmed name, but the control test sees the raw text: 48 letters
  // between blanks pass, while a leading tab or trailing newline is refused.
  if (length < 1 || length > MAX_CONTACT_NAME || has_control(text, false)) {
    throw core::ValueError(CONTACT_NAME);
  }
  if (!core::is_valid_utf8(text)) throw core::ValueError("Invalid shared contact name.");
  card.name = trimmed;
  return card;
}

// The recipient comes first so that a phone can subscribe to its own number with wildcards for the
// other two levels. The messaging worker also reads the sender from the level before the id, so
// the order must stay.
std::string Message::topic() const {
  return std::string(TOPIC_ROOT) + "/" + recipient + "/" + sender + "/" + id;
}

std::string Message::encode() const {
  core::Json out = core::Json::object();
  out["id"] = id;
  out["time"] = time;
  out["message"] = message;
  if (contact_number) {
    core::Json card = core::Json::object();
    card["number"] = *contact_number;
    // A number without a name becomes a null name, which contact_card refuses, so encode throws
    // instead of writing a nameless card.
    card["name"] = contact_name ? core::Json(*contact_name) : core::Json();
    out["contact"] = contact_card(card).to_json();
  }
  if (has_location()) {
    core::Json location = core::Json::object();
    location["x"] = *location_x;
    location["y"] = *location_y;
    const std::string icon = map::waypoint_icon(std::string_view(location_icon));
    // The default icon is left out; decode_message puts "dot" back when the key is missing.
    if (icon != "dot") location["icon"] = icon;
    out["location"] = std::move(location);
  }
  out["from"] = sender;
  out["to"] = recipient;
  // decode_message accepts only the integer 1 here, so writing another value makes such receivers
  // refuse the message.
  out["version"] = 1;
  return core::to_json_text(out, WIRE_JSON);
}

Message new_message(const core::Json& sender, const core::Json& recipient, const core::Json& text,
                    const std::optional<core::Json>& location,
                    const std::optional<core::Json>& contact, const core::Clock& clock) {
  Message m;
  m.sender = normalize_number(sender);
  m.recipient = normalize_number(recipient);
  // Both sides are already reduced to bare digits, so differently punctuated spellings of one
  // number are recognized as equal.
  if (m.sender == m.recipient) throw core::ValueError("Choose someone else's phone number.");
  std::optional<api::LocationPoint> point;
  if (location) point = location_point(*location);
  std::optional<ContactCard> card;
  if (contact) card = contact_card(*contact);
  if (card && location) throw core::ValueError("Share a contact or a location in each message.");
  std::string hex = core::uuid4();
  // Without its hyphens the UUID text shrinks from 36 to the 32 characters that is_message_id
  // requires at the receiver.
  hex.erase(std::remove(hex.begin(), hex.end(), '-'), hex.end());
  m.id = hex;
  m.time = core::format_iso_utc_microseconds(core::to_epoch_microseconds(clock.wall_seconds()),
                                             core::IsoFraction::milliseconds,
                                             core::UtcDesignator::z);
  m.message = clean_text(text);
  if (point) {
    m.location_x = point->x;
    m.location_y = point->y;
    const auto icon = location->find("icon");
    // A missing or non-string icon falls back to "dot" instead of refusing the location.
    m.location_icon = map::waypoint_icon(
        icon != location->end() && icon->is_string() ? icon->get_ref<const std::string&>() : std::string_view("dot"));
  }
  if (card) {
    m.contact_number = card->number;
    m.contact_name = card->name;
  }
  return m;
}

// Allowing hex digits alone also keeps "/" out of an id, which forms the last level of the topic.
bool is_message_id(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace {

core::IsoDateTime parse_message_time(std::string_view time) {
  // The empty test must precede back(), which is undefined on an empty view.
  if (time.size() > 32 || time.empty() || time.back() != 'Z') {
    throw core::ValueError("Invalid message time.");
  }
  std::string text(time.substr(0, time.size() - 1));
  // The zone is rewritten as a numeric offset for the parser: 12:30:00.250Z is read as
  // 12:30:00.250+00:00.
  text += "+00:00";
  return core::require_iso_datetime(text);
}

}  // namespace

double message_time_seconds(std::string_view time) {
  return static_cast<double>(parse_message_time(time).epoch_microseconds()) / 1e6;
}

std::string canonical_message_time(std::string_view time) {
  return core::format_iso_utc_microseconds(parse_message_time(time).epoch_microseconds(),
                                           core::IsoFraction::milliseconds,
                                           core::UtcDesignator::z);
}

Message decode_message(std::string_view topic, std::string_view payload,
                       std::string_view own_number) {
  // Checked outside the try block, so this refusal keeps its own text, and an oversized payload is
  // never parsed.
  if (payload.empty() || payload.size() > MAX_PAYLOAD) {
    throw core::ValueError("Invalid message size.");
  }
  try {
    if (!core::is_valid_utf8(payload)) throw core::ValueError(INVALID_MESSAGE);
    const core::Json doc = core::parse_json(payload);
    if (!doc.is_object()) throw core::ValueError(INVALID_MESSAGE);
    const auto version = member(doc, "version");
    // The type test matters because the JSON comparison alone would also accept 1.0.
    if (!version || !version->is_number_integer() || *version != 1) {
      throw core::ValueError(INVALID_MESSAGE);
    }
    Message m;
    const auto id = member(doc, "id");
    if (!id || !id->is_string() || !is_message_id(id->get_ref<const std::string&>())) {
      throw core::ValueError(INVALID_MESSAGE);
    }
    m.id = id->get<std::string>();
    // An absent number turns into JSON null, which normalize_number refuses as a non-string.
    m.sender = normalize_number(member(doc, "from").value_or(core::Json()));
    m.recipient = normalize_number(member(doc, "to").value_or(core::Json()));
    // own_number must already be ten bare digits, since it is compared with the normalized
    // recipient as text.
    if (m.recipient != own_number || m.sender == m.recipient) {
      throw core::ValueError(INVALID_MESSAGE);
    }
    const auto time = member(doc, "time");
    if (!time || !time->is_string()) throw core::ValueError(INVALID_MESSAGE);
    m.time = canonical_message_time(time->get_ref<const std::string&>());
    const auto location = member(doc, "location");
    std::optional<api::LocationPoint> point;
    if (location) point = location_point(*location);
    const auto contact = member(doc, "contact");
    if (contact) {
      // The same exclusion as in new_message: a location and a contact never share one message.
      if (location) throw core::ValueError(INVALID_MESSAGE);
      const ContactCard card = contact_card(*contact);
      m.contact_number = card.number;
      m.contact_name = card.name;
    }
    m.message = clean_text(member(doc, "message").value_or(core::Json()));
    if (point) {
      m.location_x = point->x;
      m.location_y = point->y;
      const auto icon = location->find("icon");
      m.location_icon = map::waypoint_icon(
          icon != location->end() && icon->is_string() ? icon->get_ref<const std::string&>() : std::string_view("dot"));
    }
    // The topic is rebuilt from the payload's own fields, so a "from", "to" or "id" that disagrees
    // with the topic it arrived on is refused. A punctuated "from" still matches, because the
    // rebuilt topic uses normalized digits.
    if (m.topic() != topic) throw core::ValueError(INVALID_MESSAGE);
    return m;
  } catch (const std::exception&) {
    // Every failure inside the block, JSON errors included, leaves as one core::ValueError. The
    // worker's on_incoming catches only that type; another exception would reach the outer handler
    // of run and end the worker.
    throw core::ValueError(INVALID_MESSAGE);
  }
}

}  // namespace wendral::messaging
