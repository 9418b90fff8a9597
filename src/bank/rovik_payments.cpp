/*
 * Builds, sends and checks the reserve, settle and refund requests of a ride fare. send_reserve
 * and send_final first compare the saved data with the signed-in identity and throw PaymentError
 * while nothing has been sent. They then describe the receipt they would accept in a
 * PaymentExpectation and hand it to post, which sends the request and has parse_reply hold the
 * answer against it. From that point a failure comes back as a reply in state "unknown" instead of
 * an exception, so that a caller cannot mistake a lost answer for a request that never left. No
 * mutable state is kept between calls.
 */
#include "bank/rovik_payments.h"

#include <algorithm>

#include <openssl/sha.h>

#include "api/http_session.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::bank {
namespace {

constexpr const char* STEAM_REQUIRED = "A linked Steam account is required.";
constexpr const char* BAD_REFERENCE = "Invalid ride payment reference.";
constexpr const char* BAD_DRIVER = "Choose a different driver's Varuroz bank ID or Steam ID.";
constexpr const char* BAD_AMOUNT = "Ride fares must be whole coins from 1 to 1,000,000,000.";
constexpr const char* SAVED_MISMATCH = "The saved reservation does not match this account.";
constexpr const char* NO_RECEIPT = "No valid payment receipt arrived. Keep the original request.";
constexpr const char* MISMATCH =
    "The payment receipt did not match this ride. Contact staff before continuing.";
constexpr const char* NO_REPLY =
    "The reply did not arrive. Money may have moved. Check the original saved request.";
constexpr const char* REFUNDED_BEFORE_SETTLE =
    "This fare was already refunded to the rider; your settle moved nothing and you were not "
    "paid. Nothing is left to check.";
constexpr double READ_TIMEOUT_SECONDS = 25.0;
constexpr std::size_t MAX_COPIED_TEXT = 1200;
// The only reply members that sanitized keeps; a member with another name is dropped, whatever it
// holds.
constexpr std::array<std::string_view, 7> COPIED = {
    "rovik_id", "status", "amount", "rider_steam_id", "driver_steam_id", "message", "error"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length is checked in bytes, and only ASCII letters, digits, "_" and "-" pass. A reference or key
// that passes therefore holds no space, quote or line break, which matters because send_reserve
// puts the key in a header.
bool reference_text(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  c == '-';
         });
}

// Exactly 17 ASCII digits held as a JSON string. The same digits as a JSON number are refused, so
// callers may take the value as a string once this returned true.
bool steam_text(const core::Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return text.size() == 17 && std::all_of(text.begin(), text.end(), is_digit);
}

// Accepts a positive whole number or a string of digits that are not all zero: 42, "42" and "007"
// pass, while 0, "", "000" and "4a" fail. The string is never converted to a number, so its length
// cannot overflow anything.
bool valid_driver(const core::Json& driver) {
  if (const auto number = core::json_int64(&driver)) return *number > 0;
  if (!driver.is_string()) return false;
  const std::string& text = driver.get_ref<const std::string&>();
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit) &&
         text.find_first_not_of('0') != std::string::npos;
}

std::string_view state_message(std::string_view state) {
  if (state == "reserved") return "Fare reserved; the driver has not been paid.";
  if (state == "settled") return "Driver payment confirmed.";
  if (state == "refunded") return "Rider refund confirmed.";
  if (state == "pending") return "Payment is pending. No replacement or compensation was sent.";
  if (state == "review_required") return "This payment needs staff review.";
  if (state == "rejected") return "The bank rejected this request.";
  // Reached for "unknown" and for any word without a line above, so a new state reads as
  // unconfirmed until it gets its own text.
  return "The payment outcome is unconfirmed. Keep the saved reference.";
}

std::string_view unreadable_message(std::optional<int> http) {
  // A missing HTTP status counts as 0 and takes the default text. The status picks only the
  // wording here; the state stays "unknown" in every case.
  switch (http.value_or(0)) {
    case 401:
      return "Sign in to the original account before checking this payment.";
    case 403:
      return "This account cannot perform this ride payment action.";
    case 409:
      return "The bank reported a conflict or pending operation. Check the saved reference with "
             "staff.";
    case 429:
      return "Bank requests are limited. Wait before checking again.";
    default:
      return "The bank could not confirm the payment. Keep the original request.";
  }
}

// The receipt fields stay at their defaults, so nothing from an unverified reply can be read as a
// confirmed reference, rider, driver or amount.
PaymentReply unknown(std::optional<int> http, std::string_view message) {
  PaymentReply reply;
  reply.http = http;
  reply.state = "unknown";
  reply.message = std::string(message);
  return reply;
}

// The members worth keeping of a reply body: texts (token redacted, cut) and whole numbers.
core::Json sanitized(const std::optional<core::Json>& payload, std::string_view token) {
  core::Json copy = core::Json::object();
  if (!payload || !payload->is_object()) return copy;
  for (std::string_view key : COPIED) {
    const core::Json* value = core::json_member(*payload, key);
    if (value == nullptr) continue;
    if (value->is_string()) {
      std::string text = value->get<std::string>();
      if (!token.empty()) {
        // The search resumes 10 characters on, the length of "[redacted]", so the inserted text is
        // not searched again and the loop ends even for a token that occurs within it. A change of
        // the replacement text must change that step too.
        for (std::size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + 10))
          text.replace(at, token.size(), "[redacted]");
      }
      // The cut comes after the redaction: cutting first could split a token at the limit and
      // leave a part that the search no longer finds.
      copy[std::string(key)] = core::cut_code_points(text, MAX_COPIED_TEXT);
    } else if (value->is_number_integer()) {
      // Null, fractions, booleans, arrays and objects fall through both branches and are left out.
      copy[std::string(key)] = *value;
    }
  }
  return copy;
}

PaymentReply post(std::string_view operation, const core::Json& body, core::HttpHeaders headers,
                  const PaymentExpectation& expected, const BankAccess& access) {
  // Copied into a string of its own before the headers are moved into the request, since sanitized
  // still needs it after the reply.
  const std::string token(core::find_header(headers, "x-api-key").value_or(""));
  // From here the request may reach the bank: every failure is an open outcome, never an error.
  try {
    const PostReply reply = post_json(access, api::endpoint(operation, access.config),
                                      std::move(headers), body, READ_TIMEOUT_SECONDS);
    PaymentReply result = parse_reply(reply.payload, reply.status, expected);
    // parse_reply sees only the body and the status, so the retry delay and the reduced copy of
    // the body are added here, whichever state it chose.
    result.retry_after = reply.retry_after;
    result.response = sanitized(reply.payload, token);
    return result;
  } catch (const std::exception&) {
    return unknown(std::nullopt, NO_REPLY);
  }
}

core::HttpHeaders json_headers(const BankAccess& access, const api::PlayerIdentity& identity) {
  core::HttpHeaders headers = account_headers(access, identity);
  api::set_header(headers, "Content-Type", "application/json");
  api::set_header(headers, "Accept", "application/json");
  return headers;
}

}  // namespace

bool is_final_payment(std::string_view state) {
  return std::find(RIDE_FINAL.begin(), RIDE_FINAL.end(), state) != RIDE_FINAL.end();
}

// Carries the bank's own word, not the state derived from it. A refund answered with 200 and
// "settled" has the state "unknown", yet its receipt says "settled".
core::Json PaymentReply::receipt() const {
  core::Json receipt = core::Json::object();
  receipt["rovik_id"] = rovik_id;
  receipt["status"] = server_state;
  receipt["amount"] = amount;
  receipt["rider_steam_id"] = rider_steam_id;
  receipt["driver_steam_id"] = driver_steam_id;
  return receipt;
}

// The HTTP status and the retry delay count as well, so two replies with the same payment outcome
// can still differ.
bool PaymentReply::operator==(const PaymentReply& other) const {
  return http == other.http && state == other.state && server_state == other.server_state &&
         rovik_id == other.rovik_id && rider_steam_id == other.rider_steam_id &&
         driver_steam_id == other.driver_steam_id && amount == other.amount &&
         message == other.message && retry_after == other.retry_after &&
         core::json_equal(response, other.response);
}

std::string steam(const core::Json& value) {
  if (!steam_text(value)) throw PaymentError(STEAM_REQUIRED, 400);
  return value.get<std::string>();
}

// Hashes a fixed prefix plus the Steam ID with SHA-256 and writes the first 16 of its 32 bytes as
// 32 lowercase hex characters, high half first: byte 0x3f becomes "3f". The result depends on
// nothing else, so the same ID gives the same handle everywhere; changing the prefix or the length
// would change every handle and break matches with those already saved. Throws PaymentError for a
// value that is no Steam ID.
std::string address(const core::Json& steam_id) {
  const std::string text = "gvl-rovik-v2:" + steam(steam_id);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string handle;
  for (std::size_t i = 0; i < 16; ++i) {
    handle += HEX[digest[i] >> 4];
    handle += HEX[digest[i] & 0x0f];
  }
  return handle;
}

std::string reservation_id(const core::Json& value) {
  if (!value.is_string() || !reference_text(value.get_ref<const std::string&>(), 1, 128))
    throw PaymentError(BAD_REFERENCE, 400);
  return value.get<std::string>();
}

bool valid_payment_key(std::string_view key) { return reference_text(key, 16, 128); }

core::Json reserve_body(const core::Json& rider, const core::Json& driver, const core::Json& amount) {
  // Called only for its check: it throws when the rider is not a Steam ID, and its return value is
  // not needed.
  steam(rider);
  if (!valid_driver(driver) || (driver.is_string() && driver == rider))
    throw PaymentError(BAD_DRIVER, 400);
  const std::optional<std::int64_t> coins = core::json_int64(&amount);
  // BAD_AMOUNT spells out these bounds, so the text has to change together with them.
  if (!coins || *coins < 1 || *coins > MAX_AMOUNT) throw PaymentError(BAD_AMOUNT, 400);
  core::Json body = core::Json::object();
  // The values go in as they were given, a numeric driver as a number and a text driver as text.
  // send_reserve relies on this when it rebuilds a saved body and expects an equal one.
  body["steam_id"] = rider;
  body["driver_id"] = driver;
  body["amount"] = amount;
  return body;
}

// Works in three steps: is the receipt readable, does it belong to this ride, and which state do
// its status code and word give together. Failing either of the first two yields "unknown" without
// receipt fields. It does not throw for a malformed body, because by then the request has already
// been sent.
PaymentReply parse_reply(const std::optional<core::Json>& payload, std::optional<int> http,
                         const PaymentExpectation& expected) {
  try {
    if (!payload || !payload->is_object()) return unknown(http, NO_RECEIPT);
    const core::Json& receipt = *payload;
    const core::Json* reference = core::json_member(receipt, "rovik_id");
    const core::Json* rider = core::json_member(receipt, "rider_steam_id");
    const core::Json* driver = core::json_member(receipt, "driver_steam_id");
    const bool readable = reference != nullptr && reference->is_string() &&
                          reference_text(reference->get_ref<const std::string&>(), 1, 128) &&
                          rider != nullptr && steam_text(*rider) && driver != nullptr &&
                          steam_text(*driver);
    // Error replies usually end here, as they lack the reference and both Steam IDs. A "rejected"
    // state thus needs a full, matching receipt and not just an HTTP 4xx.
    if (!readable) return unknown(http, unreadable_message(http));
    const std::string rovik_id = reference->get<std::string>();
    const std::string rider_id = rider->get<std::string>();
    const std::string driver_id = driver->get<std::string>();
    const core::Json* status = core::json_member(receipt, "status");
    const std::optional<std::int64_t> amount =
        core::json_int64(core::json_member(receipt, "amount"));
    // Rider and amount must always match, and the driver must differ from the rider; driver and
    // reference are compared only when the caller knows them. With an expected amount of 500, a
    // receipt for 499 is a mismatch even if it says "settled" with 200.
    if (rider_id != expected.rider || driver_id == rider_id || !amount ||
        *amount != expected.amount || (expected.driver && driver_id != *expected.driver) ||
        (expected.rovik_id && rovik_id != *expected.rovik_id) || status == nullptr ||
        !status->is_string())
      return unknown(http, MISMATCH);
    const std::string word = status->get<std::string>();
    const int code = http.value_or(0);
    std::string state = "unknown";
    // Code and word must agree: "settled" with 202, or a pending word with 200, stays "unknown". A
    // missing status counts as 0 and matches no branch.
    if (code == 200 && (word == "reserved" || word == "settled" || word == "refunded")) {
      state = word;
    } else if (code == 202 && word == "review_required") {
      state = "review_required";
    } else if (code == 202 &&
               std::find(RIDE_PENDING.begin(), RIDE_PENDING.end(), word) != RIDE_PENDING.end()) {
      state = "pending";
    } else if ((code == 400 || code == 403 || code == 404 || code == 409) && word == "rejected") {
      state = "rejected";
    }
    // A settle of a reservation the bank had already refunded to its rider (staff released it)
    // finds it over all the same: that checked answer is the settle's outcome, and moved nothing.
    const bool refunded_before_settle = expected.state == "settled" && state == "refunded";
    // Applies to settle and refund only, as a reserve sets no expected state; a repeated reserve
    // may therefore report a fare that is settled by now. A settle answered "reserved", or a
    // refund answered "settled", becomes "unknown", while "pending", "review_required" and
    // "rejected" pass unchanged.
    if (expected.state && (state == "reserved" || state == "settled" || state == "refunded") &&
        state != *expected.state && !refunded_before_settle)
      state = "unknown";
    PaymentReply reply;
    reply.http = http;
    reply.state = state;
    reply.server_state = word;
    reply.rovik_id = rovik_id;
    reply.rider_steam_id = rider_id;
    reply.driver_steam_id = driver_id;
    reply.amount = expected.amount;
    reply.message =
        refunded_before_settle ? REFUNDED_BEFORE_SETTLE : std::string(state_message(state));
    return reply;
  } catch (const std::exception&) {
    return unknown(http, NO_RECEIPT);
  }
}

PaymentReply send_reserve(const BankAccess& access, const api::PlayerIdentity& identity,
                          const core::Json& body, std::string_view key) {
  // With exactly three members required and three looked up by name below, an extra or renamed
  // member cannot slip through into the request.
  if (!body.is_object() || body.size() != 3) throw PaymentError(SAVED_MISMATCH, 400);
  // Stands in for an absent member as JSON null, which makes reserve_body throw its usual
  // PaymentError.
  const core::Json missing;
  const auto field = [&](std::string_view name) -> const core::Json& {
    const core::Json* value = core::json_member(body, name);
    return value != nullptr ? *value : missing;
  };
  const core::Json rebuilt = reserve_body(field("steam_id"), field("driver_id"), field("amount"));
  // The rebuilt body must equal the saved one, and its rider must be the signed-in account.
  // Otherwise a reservation saved under one account could be sent with the headers of another.
  if (!core::json_equal(rebuilt, body) || body["steam_id"] != identity.steam_id)
    throw PaymentError(SAVED_MISMATCH, 400);
  if (!valid_payment_key(key)) throw PaymentError("Invalid saved payment key.", 400);
  core::HttpHeaders headers = json_headers(access, identity);
  // The key saved with the request goes along on each send, so that a repeat carries the same key
  // as the first attempt.
  api::set_header(headers, "Idempotency-Key", key);
  const core::Json& driver = body["driver_id"];
  PaymentExpectation expected;
  expected.amount = *core::json_int64(&body["amount"]);
  expected.rider = identity.steam_id;
  // Only a 17-character text can be compared with the receipt's driver_steam_id. A shorter text or
  // a number is a bank ID, so the driver is left unchecked against it and the receipt is what
  // names the Steam ID.
  if (driver.is_string() && driver.get_ref<const std::string&>().size() == 17)
    expected.driver = driver.get<std::string>();
  return post("rovik_reserve", body, std::move(headers), expected, access);
}

PaymentReply send_final(const BankAccess& access, const api::PlayerIdentity& identity,
                        std::string_view action, const core::Json& row) {
  if (action != "settle" && action != "refund")
    throw PaymentError("Invalid final payment action.", 400);
  const core::Json* driver = core::json_member(row, "driver_steam_id");
  // Settle and refund both belong to the driver's side: the row must name the signed-in account as
  // its driver, or the call ends with 403 before anything is sent.
  if (driver == nullptr || !driver->is_string() || *driver != identity.steam_id)
    throw PaymentError("Only the recorded driver can finalize this fare.", 403);
  const core::Json* reference = core::json_member(row, "rovik_id");
  const std::string rovik_id = reservation_id(reference != nullptr ? *reference : core::Json());
  core::HttpHeaders headers = json_headers(access, identity);
  PaymentExpectation expected;
  expected.amount = core::json_int64(core::json_member(row, "amount")).value_or(0);
  const core::Json* rider = core::json_member(row, "rider_steam_id");
  // An empty rider equals no 17-digit ID, so a row without a rider can only end in "unknown",
  // never in a confirmed payment.
  expected.rider = rider != nullptr && rider->is_string() ? rider->get<std::string>() : "";
  expected.driver = identity.steam_id;
  expected.rovik_id = rovik_id;
  // Lets parse_reply tell the outcome that was asked for from another final one: "settle" expects
  // "settled", "refund" expects "refunded".
  expected.state = action == "settle" ? "settled" : "refunded";
  core::Json body = core::Json::object();
  // Only the reference is sent; amount, rider and driver from the row serve to check the answer.
  body["rovik_id"] = rovik_id;
  return post("rovik_" + std::string(action), body, std::move(headers), expected, access);
}

}  // namespace wendral::bank
