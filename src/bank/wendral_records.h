// The feature API's records (SOS requests, registered vehicles with their tracking, the tracking
// offer, shares) checked and brought into the one shape the journal, the reads and the feature
// apps read. Pure functions: no I/O, no state. Every refusal is an api::WendralError with its
// message only. Inputs are never modified; unexamined members survive in the copies.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"

namespace wendral::bank {

// The only words an SOS request's `allowed_actions` may hold.
inline constexpr std::array<std::string_view, 8> SOS_ACTIONS = {
    "accept",         "complete", "confirm",          "cancel",
    "cancel_confirm", "withdraw", "withdraw_confirm", "dispute"};

// The operation reference rule: text of 1 to 128 ASCII letters, digits, "_" and "-", unchanged.
std::string reference(const core::Json& value);
// The SOS request itself once every required field holds.
const core::Json& sos_record(const core::Json& row);
// A vehicle with its identifier as text and its tracking object gathered.
core::Json tracking_record(const core::Json& row);
// The tracking offer and vehicle lists; entries without a server take `server`.
core::Json tracking_catalog(const core::Json& data, std::string_view server);
// A tracking share with its `share_id` as text.
core::Json share_record(const core::Json& row);
// The 17-digit Steam ID of a contact's phone number. The number's own refusals are plain
// core::ValueErrors.
std::string contact_steam_id(const core::Json& number);

// The phone number rule of the message store: digits, spaces, parentheses and hyphens holding
// exactly ten digits of a value from 1 to 4294967295; returns the ten digits. core::ValueError
// "Enter a 10-digit phone number." / "Enter a valid 10-digit phone number." otherwise.
std::string normalize_number(const core::Json& value);

// Whether `value` is a JSON integer (never a boolean, never 5.0).
bool json_integer(const core::Json& value);
// The decimal text of a positive JSON integer; none for anything else.
std::optional<std::string> positive_integer_text(const core::Json& value);

}  // namespace wendral::bank
