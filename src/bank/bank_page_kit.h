// Small pieces shared by the bank page's files: its fonts and colours, the columns of a journal
// row as the page shows them, and coin and fare texts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/account_identity.h"
#include "bank/bank_client.h"
#include "core/json_text.h"
#include "core/json_values.h"
#include "core/numbers.h"
#include "store/statement.h"
#include "tk/fonts.h"

namespace wendral::bank::page_kit {

inline constexpr const char* FONT = "Segoe UI";
inline constexpr const char* PLAIN = "#e3eee7";
inline constexpr const char* PRESSED = "#c5dfd0";
inline constexpr const char* STATUS_INK = "#a23930";
// A saved request with this many attempts goes through the staff review.
inline constexpr int STAFF_ATTEMPTS = 6;

inline std::string child_path(tk::Interp& interp, const std::string& parent,
                              std::string_view name) {
  return (parent == "." ? "" : parent) + "." + interp.unique_name(name);
}

// The installed family closest to the bank's own in metrics, so texts keep their laid-out width.
inline tk::Obj font(tk::Interp& interp, int size, bool bold) {
  return tk::font_value(interp, tk::FontSpec{FONT, size, bold});
}

inline bool is_final(std::string_view state) { return state == "completed" || state == "rejected"; }

inline std::string text_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return {};
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::text) return value.text();
  if (value.type() == store::ValueType::integer) return std::to_string(value.integer());
  return {};
}

inline std::int64_t integer_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return 0;
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::integer) return value.integer();
  if (value.type() == store::ValueType::real) return static_cast<std::int64_t>(value.real());
  return 0;
}

// A column that may be NULL (a row's last HTTP status): none while it is.
inline std::optional<std::int64_t> optional_integer(const store::Row& row,
                                                    std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return std::nullopt;
  return integer_of(row, column);
}

inline double real_of(const store::Row& row, std::string_view column) {
  if (!row.has(column) || row[column].is_null()) return 0.0;
  const store::Value& value = row[column];
  if (value.type() == store::ValueType::integer || value.type() == store::ValueType::real)
    return value.real();
  return 0.0;
}

// A saved JSON column; an empty object for text that does not parse.
inline core::Json json_of(const store::Row& row, std::string_view column) {
  try {
    core::Json value = core::parse_json(text_of(row, column));
    return value;
  } catch (const std::exception&) {
    return core::Json::object();
  }
}

// A JSON integer (never a boolean or 5.0) that fits 64 bits.
inline std::optional<std::int64_t> json_integer(const core::Json& value) {
  return core::json_int64(&value);
}

// The account that saved `row`, not necessarily the signed-in one.
inline api::PlayerIdentity row_owner(const store::Row& row) {
  api::PlayerIdentity owner;
  owner.discord_id = text_of(row, "account_discord_id");
  owner.steam_id = text_of(row, "account_steam_id");
  return owner;
}

inline bool saved_by(const store::Row& row, const api::PlayerIdentity& identity) {
  return text_of(row, "account_discord_id") == identity.discord_id &&
         text_of(row, "account_steam_id") == identity.steam_id;
}

// A feature body's coin amount: `amount`, else `reward`.
inline std::optional<std::int64_t> feature_amount(const core::Json& body) {
  if (!body.is_object()) return std::nullopt;
  if (body.contains("amount")) return json_integer(body["amount"]);
  if (body.contains("reward")) return json_integer(body["reward"]);
  return std::nullopt;
}

inline std::string coins(std::int64_t amount) { return core::group_digits(amount) + " coins"; }

// The integer member `key` of a saved object (a body, a fare); 0 when it is none.
inline std::int64_t member_coins(const core::Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? json_integer(object[key]).value_or(0) : 0;
}

// The text member `key` of a saved object (a ride session); "" when it is absent or no text.
inline std::string member_text(const core::Json& object, std::string_view key) {
  const core::Json* value = core::json_member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A ride fare's parts on two lines.
inline std::string fare_parts(const core::Json& fare) {
  const auto part = [&](const char* key) { return core::group_digits(member_coins(fare, key)); };
  return "Base " + part("base") + " + distance " + part("mileage") + "\nCargo " + part("cargo") +
         " + tip " + part("tip");
}

inline std::string last_six(const std::string& text) {
  return text.size() > 6 ? text.substr(text.size() - 6) : text;
}

inline std::string recipient_text(const core::Json& body) {
  const std::optional<core::Json> recipient = transfer_recipient(body);
  if (!recipient) return {};
  if (recipient->is_string()) return recipient->get<std::string>();
  return core::to_json_text(*recipient);
}

inline std::string state_words(std::string state) {
  std::replace(state.begin(), state.end(), '_', ' ');
  return state;
}

}  // namespace wendral::bank::page_kit
