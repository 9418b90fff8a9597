// Phone numbers, the three kinds of user content a private message carries (text, a shared map
// point, a shared contact card), the message record with its topic and wire form, and the strict
// decoder every received inbox payload passes before anything is stored.
// Pure functions (new_message reads the clock and a random source); any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "api/phone_address.h"
#include "core/clock.h"
#include "core/json_text.h"

namespace wendral::messaging {

using api::history_path;
using api::location_point;
using api::phone_number;

inline constexpr std::string_view TOPIC_ROOT = "gvl/phone/v1/inbox";
inline constexpr std::size_t MAX_TEXT = 2000;        // code points
inline constexpr std::size_t MAX_PAYLOAD = 16384;    // bytes of an inbox payload
inline constexpr std::size_t MAX_CONTACT_NAME = 48;  // code points

// Ten digits, 0000000001..4294967295. Accepts digits with blanks, parentheses and hyphens.
// "Enter a 10-digit phone number." for anything but such text, "Enter a valid 10-digit phone
// number." when it is not ten digits in range.
std::string normalize_number(const core::Json& value);
// "DDD-DDD-DDDD" of normalize_number(value).
std::string display_number(const core::Json& value);

// The text trimmed of Unicode white space; see the refusals in phone_messages.cpp.
std::string clean_text(const core::Json& value);

struct ContactCard {
  std::string number;
  std::string name;
  bool operator==(const ContactCard&) const = default;
  // {"number": ..., "name": ...} in that order.
  core::Json to_json() const;
};
// An object with exactly "number" and "name".
ContactCard contact_card(const core::Json& value);

// One private message. Every message has a text; a record carries a location when both
// coordinates are present and a contact card when contact_number is.
struct Message {
  std::string id;  // 32 lower-case hex digits
  std::string sender;
  std::string recipient;
  std::string time;  // YYYY-MM-DDTHH:MM:SS.mmmZ
  std::string message;
  std::optional<double> location_x;
  std::optional<double> location_y;
  std::string location_icon = "dot";
  std::optional<std::string> contact_number;
  std::optional<std::string> contact_name;

  bool has_location() const { return location_x.has_value() && location_y.has_value(); }
  // TOPIC_ROOT/recipient/sender/id.
  std::string topic() const;
  // Compact JSON, non-ASCII unescaped. Re-checks the contact card (its refusals pass through).
  std::string encode() const;
  bool operator==(const Message&) const = default;
};

// A new outgoing message; `location` is an object with "x", "y" and optional "icon", `contact`
// a contact-card object.
Message new_message(const core::Json& sender, const core::Json& recipient, const core::Json& text,
                    const std::optional<core::Json>& location = std::nullopt,
                    const std::optional<core::Json>& contact = std::nullopt,
                    const core::Clock& clock = core::system_clock());

// The message a payload carries, only when it arrived on its own topic for `own_number`.
// "Invalid message size." for a payload of 0 or more than MAX_PAYLOAD bytes; "Invalid phone
// message." for every other fault.
Message decode_message(std::string_view topic, std::string_view payload,
                       std::string_view own_number);

// Whether `text` is 32 lower-case hex digits (a message ID).
bool is_message_id(std::string_view text);
// Seconds since the epoch of a stored message time: at most 32 characters ending in "Z", parsed
// with "+00:00" in place of the Z. ValueError "Invalid message time." otherwise.
double message_time_seconds(std::string_view time);
// The canonical form of such a time (fraction truncated to milliseconds).
std::string canonical_message_time(std::string_view time);

}  // namespace wendral::messaging
