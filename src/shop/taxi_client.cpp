/*
 * Turns the taxi service's JSON into sorted Taxi records and sends bookings to the same service. A
 * catalog load goes from fetch_taxis through shop_call to parse_taxis, which drops rows it can't
 * offer instead of failing the whole list. A booking goes from buy_taxi through shop_call to
 * parse_receipt, which reduces the reply to a title, a plain message and a three-way outcome.
 * Headers are built before the guarded part of both paths, and failures from the call or the
 * parsing pass through rethrow_as with a text for the user. No state is kept between calls apart
 * from patterns compiled once.
 */
#include "shop/taxi_client.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "api/http_session.h"
#include "core/errors.h"
#include "core/json_values.h"
#include "core/text_pattern.h"
#include "core/unicode_text.h"

namespace wendral::shop {
namespace {

constexpr double MAX_COORDINATE = 10'000'000.0;
// Built from text, so the bound is exact; a price equal to it still passes.
const core::Decimal MAX_PRICE = core::Decimal::parse("1000000000000");

// The result points into `object`, so it must not outlive it; null means the member is absent.
const core::Json* member(const core::Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Only the JSON value true counts; the text "true" or the number 1 does not.
bool exactly_true(const core::Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Trimmed, non-empty parts of a role list given as text ("Member, RP") or as an array of texts.
std::optional<std::set<std::string>> role_set(const core::Json* value) {
  // An unusable value gives no set, while a blank text gives an empty one; parse_taxis refuses
  // both.
  std::vector<std::string> parts;
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = text.find(',', start);
      // For "Member, RP" the comma at 6 gives "Member" and the next start is 7. No further comma
      // is found, so the huge count is clamped to the end of the text and gives " RP", trimmed
      // below.
      parts.push_back(text.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (value->is_array()) {
    for (const core::Json& item : *value) {
      // One item that isn't text invalidates the whole list, so a row is never offered on a partly
      // read restriction.
      if (!item.is_string()) return std::nullopt;
      parts.push_back(item.get<std::string>());
    }
  } else {
    return std::nullopt;
  }
  // The set removes repeats and keeps the names sorted, which std::includes in parse_taxis relies
  // on.
  std::set<std::string> roles;
  for (const std::string& part : parts) {
    std::string trimmed = core::strip(part);
    if (!trimmed.empty()) roles.insert(std::move(trimmed));
  }
  return roles;
}

// The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
// and count as controls.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A destination name: text, not blank, at most 100 code points, no control character.
bool valid_name(std::string_view name) {
  // Validity is tested first because the later checks read the bytes as UTF-8 text.
  return core::is_valid_utf8(name) && !core::strip(name).empty() &&
         core::code_point_length(name) <= MAX_TAXI_NAME && !has_control(name);
}

// The exact price of a member: text as written, a number by its shortest text.
std::optional<core::Decimal> price_of(const core::Json* value) {
  if (value == nullptr || value->is_boolean()) return std::nullopt;
  std::string text;
  if (value->is_string()) {
    text = value->get<std::string>();
  } else if (value->is_number_integer()) {
    // Unsigned values are read as such, since one above the signed 64-bit maximum would not fit
    // the other branch.
    text = value->is_number_unsigned() ? std::to_string(value->get<std::uint64_t>())
                                       : std::to_string(value->get<std::int64_t>());
  } else if (value->is_number_float()) {
    const double number = value->get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    text = core::float_text(number);
  } else {
    return std::nullopt;
  }
  const std::optional<core::Decimal> price = core::Decimal::try_parse(text);
  // Zero is allowed. The exponent limit permits six decimal places: 1.234567 has exponent -6 and
  // passes, 1.2345678 has -7 and is refused.
  if (!price || *price < core::Decimal(0) || *price > MAX_PRICE || price->exponent() < -6) {
    return std::nullopt;
  }
  return price;
}

std::optional<double> real_of(const core::Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return api::parse_real_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

// An unusable cooldown counts as 0 and keeps the row, whereas an unusable price drops it.
double cooldown_of(const core::Json* value) {
  if (value == nullptr || value->is_boolean()) return 0;
  const std::optional<double> minutes = real_of(*value);
  if (!minutes || !std::isfinite(*minutes) || *minutes < 0) return 0;
  return *minutes;
}

// The taxi is written only after all three numbers pass, so a bad text leaves its position
// untouched. The third number is checked but not stored.
void read_position(const core::Json* value, Taxi& taxi) {
  if (value == nullptr || !value->is_string()) return;
  const std::vector<std::string> parts = core::split_whitespace(value->get<std::string>());
  if (parts.size() != 3) return;
  double point[3];
  for (int i = 0; i < 3; ++i) {
    const std::optional<double> number = api::parse_real_text(parts[i]);
    if (!number || !std::isfinite(*number) || std::abs(*number) > MAX_COORDINATE) return;
    point[i] = *number;
  }
  taxi.x = point[0];
  taxi.y = point[1];
}

// Rules are numbered from 1 in list order, and receipt_text refers to them by number, so inserting
// or moving one changes its calls. The list is compiled on the first call; a number outside it
// makes at() throw.
const core::TextPattern& pattern(int rule) {
  static const std::vector<core::TextPattern> rules = [] {
    std::vector<core::TextPattern> compiled;
    for (const char* text : {
             R"(<@!?\d+>|<@&\d+>|<#\d+>|<t:\d+(?::[tTdDfFR])?>)",
             R"(<a?:([A-Za-z0-9_]+):\d+>)",
             R"((?m)^\s*```[A-Za-z0-9_+-]*\s*$)",
             R"(`+)",
             R"(\[([^\]\n]+)\]\([^\s)]+\))",
             R"((?m)^\s*(?:#{1,6}\s+|>\s*))",
             R"(\*\*|__|~~|\|\|)",
             R"((?<!\w)[*_]([^\n]+?)[*_](?!\w))",
             R"(@(?:everyone|here)\b)",
         }) {
      compiled.emplace_back(text);
    }
    return compiled;
  }();
  return rules.at(static_cast<std::size_t>(rule - 1));
}

}  // namespace

// Splits the joined text that parse_taxis stored, using the same rules as for the service's own
// role lists.
std::set<std::string> Taxi::role_names() const {
  const core::Json text(roles);
  return role_set(&text).value_or(std::set<std::string>{});
}

bool Taxi::hidden() const { return role_names().contains("RP"); }
bool Taxi::premium() const { return role_names().contains("Premium Taxi"); }

// For display and sorting only; orders send the untouched key, so the two must not be swapped.
std::string Taxi::name() const {
  std::string text = core::strip(key);
  std::replace(text.begin(), text.end(), '_', ' ');
  return core::title_case(text);
}

std::string Taxi::fare() const { return price_text(price); }

std::string price_text(const core::Decimal& price) {
  std::string text = core::grouped_text(price);
  // Zeros are trimmed only after a decimal point, otherwise 100 would become 1. A fraction of 2.50
  // becomes 2.5, and 3.00 loses its point too.
  if (text.find('.') != std::string::npos) {
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
  }
  return text;
}

// Carriage returns go with the other control characters; line feeds and tabs stay. Trimming comes
// before the cut, so leading blanks don't use up the limit.
std::string clean_text(const core::Json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= 0x20 || c == '\n' || c == '\t') kept.push_back(c);
  }
  return core::cut_code_points(core::strip(kept), limit);
}

// Accepts a bare array or an object holding one under "taxiData"; anything else throws, so a
// broken reply is not mistaken for an empty catalog.
std::vector<Taxi> parse_taxis(const core::Json& payload, bool include_premium) {
  const core::Json* list = &payload;
  if (payload.is_object()) list = member(payload, "taxiData");
  if (list == nullptr || !list->is_array()) {
    throw TaxiError("The taxi service returned an unexpected destination list.");
  }
  std::set<std::string> allowed{"Member", "RP"};
  if (include_premium) allowed.insert("Premium Taxi");

  std::vector<Taxi> records;  // in first-appearance order of their keys
  std::map<std::string, std::size_t> index;
  std::set<std::string> duplicates;
  for (const core::Json& row : *list) {
    if (!row.is_object() || !exactly_true(member(row, "enabled")) ||
        exactly_true(member(row, "ignoreAllrestrictions"))) {
      continue;
    }
    const std::optional<std::set<std::string>> roles = role_set(member(row, "discordRoles"));
    // Each role of the row must be allowed: "Member, RP" passes, but "Member" beside an unknown
    // role drops the row.
    if (!roles || roles->empty() ||
        !std::includes(allowed.begin(), allowed.end(), roles->begin(), roles->end())) {
      continue;
    }
    const core::Json* name = member(row, "locationName");
    if (name == nullptr || !name->is_string() || !valid_name(name->get_ref<const std::string&>())) {
      continue;
    }
    const std::optional<core::Decimal> price = price_of(member(row, "locationPrice"));
    if (!price) continue;

    Taxi taxi;
    taxi.key = name->get<std::string>();
    taxi.price = *price;
    for (const std::string& role : *roles) {
      if (!taxi.roles.empty()) taxi.roles += ", ";
      taxi.roles += role;
    }
    const core::Json* description = member(row, "description");
    taxi.description = description ? clean_text(*description, MAX_DESCRIPTION) : std::string();
    taxi.cooldown = cooldown_of(member(row, "cooldownMinutes"));
    read_position(member(row, "locationPoints"), taxi);
    // A repeated key is only marked here. Erasing it now would shift the records and invalidate
    // the positions held in `index`.
    if (const auto found = index.find(taxi.key); found != index.end()) {
      duplicates.insert(taxi.key);
      records[found->second] = std::move(taxi);
    } else {
      // The key is copied into the index before the record is moved away.
      index.emplace(taxi.key, records.size());
      records.push_back(std::move(taxi));
    }
  }
  // No copy of a repeated key survives, since an order names only the key and couldn't tell the
  // rows apart.
  std::erase_if(records, [&](const Taxi& taxi) { return duplicates.contains(taxi.key); });
  std::vector<std::pair<std::string, Taxi>> keyed;
  keyed.reserve(records.size());
  // std::move is only a cast here, so name() still reads the full record; the move happens when
  // the pair is built. Names that fold alike keep their list order.
  for (Taxi& taxi : records) keyed.emplace_back(core::case_fold(taxi.name()), std::move(taxi));
  // UTF-8 byte order is code-point order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Taxi> sorted;
  sorted.reserve(keyed.size());
  for (auto& [folded, taxi] : keyed) sorted.push_back(std::move(taxi));
  return sorted;
}

core::HttpHeaders taxi_headers(const core::Json& config,
                               const api::CredentialReader& credentials) {
  return no_cache_headers<TaxiError>(config, credentials);
}

namespace {

// Matches the name exactly, including case, and gives empty text when it is absent.
std::string header_value(const core::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

// A body makes the call a POST; without one the request keeps its default method. Each call uses a
// session of its own.
core::Json shop_call(const core::Json& config, const core::HttpHeaders& headers,
                     std::string_view operation, const std::optional<std::string>& body,
                     double read_timeout_seconds) {
  api::HttpRequest request;
  if (body) {
    request.method = "POST";
    request.body = *body;
  }
  request.url = api::endpoint(operation, config);
  request.headers = headers;
  request.connect_timeout_seconds = 5;
  request.read_timeout_seconds = read_timeout_seconds;
  api::HttpSession session;
  api::HttpResponse response = session.send(request);
  // The response is checked before its body is parsed as JSON.
  api::require_ok(response, header_value(headers, "x-api-key"));
  return response.json();
}

std::vector<Taxi> fetch_taxis(const core::Json& config, const api::CredentialReader& credentials,
                              bool include_premium) {
  const core::HttpHeaders headers = taxi_headers(config, credentials);
  try {
    return parse_taxis(shop_call(config, headers, "taxis", std::nullopt, 20), include_premium);
  } catch (...) {
    rethrow_as<TaxiError>("Could not load taxi destinations. Try Refresh shortly.");
  }
}

std::vector<Taxi> fetch_premium_taxis(const core::Json& config,
                                      const api::CredentialReader& credentials) {
  // Adds premium destinations to the ordinary ones; it does not filter down to premium.
  return fetch_taxis(config, credentials, true);
}

TaxiReceipt buy_taxi(const core::Json& config, const api::CredentialReader& credentials,
                     const std::variant<Taxi, std::string>& taxi,
                     const std::string& idempotency_key) {
  // A retry can pass just the saved key text, without the Taxi record it came from.
  const std::string name =
      std::holds_alternative<Taxi>(taxi) ? std::get<Taxi>(taxi).key : std::get<std::string>(taxi);
  // This check and the next throw before anything is sent, so neither can leave a booking in
  // doubt.
  if (!valid_name(name)) throw TaxiError("Choose a taxi destination first.", 400);
  static const core::TextPattern key_form("[A-Za-z0-9_-]{16,128}");
  if (!key_form.full_match(idempotency_key)) throw TaxiError("Invalid saved purchase key.", 400);
  core::HttpHeaders headers = taxi_headers(config, credentials);
  // A retry must repeat the key of the first attempt so that the service can recognise the same
  // purchase; a new key would make it a new order.
  api::set_header(headers, "Idempotency-Key", idempotency_key);
  api::set_header(headers, "Content-Type", "application/json");
  try {
    core::JsonStyle style;
    style.ensure_ascii = false;
    return parse_receipt(shop_call(config, headers, "buytaxi",
                                   core::to_json_text(core::Json{{"locationName", name}}, style),
                                   25));
  } catch (...) {
    // A failure here may come after the service has acted, so the text asks for a check in the
    // game before a retry.
    rethrow_as<TaxiError>(
        "The booking reply did not arrive. Check your in-game location and balance before "
        "retrying the original request.");
  }
}

// `accepted` stays empty when the reply doesn't say, which is distinct from a refusal.
TaxiReceipt parse_receipt(const core::Json& payload) {
  if (!payload.is_object()) {
    return TaxiReceipt{.title = "Booking not confirmed",
                       .message = "The server returned an unreadable reply. Check your in-game "
                                  "location and balance before booking again.",
                       .accepted = std::nullopt,
                       .raw = payload,
                       .transaction_key = {},
                       .pending = false};
  }
  std::optional<bool> accepted;
  // The first boolean decides; a "success" of another type is passed over and "ok" is tried.
  for (const char* name : {"success", "ok"}) {
    if (const core::Json* value = member(payload, name); value && value->is_boolean()) {
      accepted = value->get<bool>();
      break;
    }
  }
  // A non-empty error outweighs a success flag: {"success": true, "error": "No funds"} ends as
  // declined.
  if (const core::Json* error = member(payload, "error"); error && core::json_truthy(*error)) {
    accepted = false;
  }
  std::string message;
  // The first text that isn't blank wins, so a blank "status" lets "message" speak.
  for (const char* name : {"status", "message", "error"}) {
    const core::Json* value = member(payload, name);
    if (value && value->is_string() && !core::strip(value->get<std::string>()).empty()) {
      message = clean_text(*value, MAX_RECEIPT_TEXT);
      break;
    }
  }
  // Removing markup can empty the message, so the fallback is tested only afterwards.
  message = receipt_text(core::Json(message));
  if (message.empty()) message = "Check the game for the result before booking again.";
  const char* title = !accepted ? "Server response" : *accepted ? "Request accepted" : "Booking declined";
  return TaxiReceipt{.title = title,
                     .message = message,
                     .accepted = accepted,
                     .raw = payload,
                     .transaction_key = {},
                     .pending = false};
}

std::string receipt_text(const core::Json& value) {
  std::string text = clean_text(value, MAX_RECEIPT_TEXT);
  // The order matters. Fence lines (3) go before loose backticks (4), or a fence's language word
  // would stay as text. Double markers (7) go before single ones (8), which would turn "**Paid**"
  // into "*Paid*". "**Paid** <:coin:42> [map](x)" ends as "Paid coin map".
  text = pattern(1).replace_all(text, "");
  text = pattern(2).replace_all_with_group(text, 1);
  text = pattern(3).replace_all(text, "");
  text = pattern(4).replace_all(text, "");
  text = pattern(5).replace_all_with_group(text, 1);
  text = pattern(6).replace_all(text, "");
  text = pattern(7).replace_all(text, "");
  text = pattern(8).replace_all_with_group(text, 1);
  text = pattern(9).replace_all(text, "");
  // Lines end at line feeds and at U+0085, U+2028 and U+2029.
  std::vector<std::string> lines(1);
  // Decoded first, because three of the four line ends take several bytes in UTF-8.
  for (const char32_t c : core::to_u32string(text)) {
    if (c == U'\n' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029') {
      lines.emplace_back();
    } else {
      core::append_utf8(lines.back(), c);
    }
  }
  std::string out;
  for (const std::string& line : lines) {
    std::string trimmed = core::strip(line);
    // Lines left blank by removed markup disappear, so the receipt has no gaps.
    if (trimmed.empty()) continue;
    if (!out.empty()) out += '\n';
    out += trimmed;
  }
  return core::strip(out);
}

}  // namespace wendral::shop
