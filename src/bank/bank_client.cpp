/*
 * Turns a saved transfer into one guarded POST and its reply into a local verdict. Bodies are
 * built and re-checked by the same functions, so a saved body has to pass the rules a new one did.
 * Before a balance read or a transfer, `account_headers` proves whose token is in use, and its
 * headers then carry the real call. Failures before the POST are thrown; once it has begun they
 * become an "unknown" reply, because coins may have moved. `parse_reply` accepts a final state
 * only from a receipt that agrees with the saved body and the sender.
 */
#include "bank/bank_client.h"

#include <algorithm>

#include "api/http_session.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::bank {
namespace {

constexpr const char* STEAM_ID_TEXT = "Enter the recipient's 17-digit Steam ID.";
constexpr const char* YOURSELF = "Choose someone other than yourself.";
constexpr const char* AMOUNT_TEXT = "Enter a whole coin amount from 1 to 1,000,000,000.";
constexpr const char* ACCOUNT_DIGITS = "Enter a bank account number using digits only.";
constexpr const char* INVALID_SAVED = "Invalid saved transfer.";
constexpr const char* INVALID_ACCOUNT =
    "The bank returned an invalid account. Balance unavailable.";
constexpr const char* INVALID_BALANCE = "The bank returned an invalid balance. Try Refresh.";
constexpr const char* ACCOUNT_CHANGED =
    "Your account changed. Sign in to the original account before checking this transfer.";
constexpr const char* NOT_VERIFIED =
    "Could not verify your bank account. Check your saved token and connection.";
constexpr const char* BALANCE_UNAVAILABLE = "Balance unavailable. Try Refresh shortly.";
constexpr const char* INVALID_KEY = "Invalid saved transfer reference.";
constexpr const char* NO_REPLY =
    "The reply did not arrive. Coins may have moved. Check the original saved transfer.";
constexpr const char* NO_RECEIPT = "No valid receipt arrived. The outcome is unknown.";
constexpr const char* MISMATCH =
    "The receipt did not match this transfer. Contact support before sending again.";
constexpr const char* BAD_SENDER = "The receipt contained an invalid sender card. Contact support.";

constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double ACCOUNT_READ_TIMEOUT_SECONDS = 15.0;
constexpr double BALANCE_READ_TIMEOUT_SECONDS = 20.0;
constexpr double TRANSFER_READ_TIMEOUT_SECONDS = 25.0;
constexpr std::size_t MAX_SERVER_STATE = 100;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Both bounds are inclusive. The test works on bytes and ignores the locale, so digits of other
// scripts fail instead of slipping into an account number.
bool digits(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Letters, digits, "_" and "-", `min` to `max` of them.
bool reference_text(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
         });
}

// A JSON integer (no fraction, no exponent, never a boolean).
bool json_integer(const core::Json& value) { return value.is_number_integer(); }

std::int64_t checked_amount(const core::Json& amount) {
  if (json_integer(amount)) {
    if (amount.is_number_unsigned()) {
      const auto value = amount.get<std::uint64_t>();
      if (value >= 1 && value <= static_cast<std::uint64_t>(MAX_AMOUNT))
        return static_cast<std::int64_t>(value);
    } else {
      const auto value = amount.get<std::int64_t>();
      if (value >= 1 && value <= MAX_AMOUNT) return value;
    }
  }
  throw BankError(AMOUNT_TEXT, 400);
}

// An account number as a whole number: its digits without leading zeros ("0" for zero).
std::string_view account_value(std::string_view number) {
  // Used for comparison only: "0042" and "42" both give "42", and "000" gives "0". Comparing text
  // avoids a numeric conversion, which a 32-digit number would overflow.
  const auto first = number.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view("0") : number.substr(first);
}

// A missing member (a null pointer) and a value that is not a string both count as unequal, so
// callers can pass a lookup result directly.
bool text_equals(const core::Json* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// The body's two members compared by content, whatever their order.
bool same_body(const core::Json& a, const core::Json& b) { return core::json_equal(a, b); }

core::Json bank_get(const BankAccess& access, const core::HttpHeaders& headers,
                    std::string_view operation, double read_timeout) {
  const std::string token(core::find_header(headers, "x-api-key").value_or(""));
  api::HttpSession session;  // no connection or cookie is reused between calls
  api::HttpRequest request;
  request.method = "GET";
  request.url = api::endpoint(operation, access.config);
  request.headers = headers;
  request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
  request.read_timeout_seconds = read_timeout;
  request.stop = access.stop;
  // A refused status throws here, before the body is parsed, so callers see the service's own
  // error rather than a parse failure.
  api::HttpResponse reply = session.send(request);
  api::require_ok(reply, token);
  return reply.json();
}

}  // namespace

core::Json transfer_body(const core::Json& recipient, const core::Json& amount,
                         std::string_view sender) {
  // The type test has to come first, because `get_ref` on a value that is not a string would throw
  // a JSON error instead of the BankError meant for the player. The recipient is judged before the
  // amount, so with both wrong the recipient's message wins.
  if (!recipient.is_string() || !digits(recipient.get_ref<const std::string&>(), 17, 17))
    throw BankError(STEAM_ID_TEXT, 400);
  const std::string& text = recipient.get_ref<const std::string&>();
  if (text == sender) throw BankError(YOURSELF, 400);
  const std::int64_t coins = checked_amount(amount);
  core::Json body = core::Json::object();
  body["recipient_steam_id"] = text;
  body["amount"] = coins;
  return body;
}

// The number stays text throughout. Converting it to an integer would drop leading zeros and could
// not hold all 32 permitted digits.
std::string account_number(const core::Json& value) {
  if (!value.is_string() || !digits(value.get_ref<const std::string&>(), 1, 32))
    throw BankError(ACCOUNT_DIGITS, 400);
  return value.get<std::string>();
}

core::Json account_transfer_body(const core::Json& recipient, const core::Json& amount,
                                 const std::optional<core::Json>& own_account) {
  const std::string number = account_number(recipient);
  // Compared by value but stored as entered: with own number "42", "0042" is refused, while a
  // transfer to "0043" keeps its zeros in the body. Without `own_account` the comparison is
  // skipped, as happens when a saved body is re-checked.
  if (own_account) {
    const std::string own = account_number(*own_account);
    if (account_value(number) == account_value(own)) throw BankError(YOURSELF, 400);
  }
  const std::int64_t coins = checked_amount(amount);
  core::Json body = core::Json::object();
  body["recipient_account_number"] = number;
  body["amount"] = coins;
  return body;
}

core::Json saved_transfer_body(const core::Json& body, std::string_view sender) {
  // Exactly two members are allowed, so an added field cannot travel along with a saved transfer.
  // The account form is chosen by the presence of its member; a body holding both recipient forms
  // has no room for an amount and fails in the amount check, which then receives null.
  if (!body.is_object() || body.size() != 2) throw BankError(INVALID_SAVED, 400);
  core::Json rebuilt;
  if (core::json_member(body, "recipient_account_number")) {
    rebuilt = account_transfer_body(body["recipient_account_number"],
                                    core::json_member_or_null(body, "amount"));
  } else {
    rebuilt = transfer_body(core::json_member_or_null(body, "recipient_steam_id"),
                            core::json_member_or_null(body, "amount"), sender);
  }
  // Rebuilding and comparing catches whatever the individual checks let through, so the caller may
  // send the saved body knowing that it says the same as the validated one.
  if (!same_body(rebuilt, body)) throw BankError(INVALID_SAVED, 400);
  return rebuilt;
}

std::optional<core::Json> transfer_recipient(const core::Json& body) {
  if (const core::Json* account = core::json_member(body, "recipient_account_number"))
    return *account;
  if (const core::Json* steam = core::json_member(body, "recipient_steam_id")) return *steam;
  return std::nullopt;
}

BankCard bank_card(const core::Json& payload, std::string_view steam_id) {
  const core::Json* row = core::json_member(payload, "Player");
  // The reply must name the expected player. Without this, another account's balance could be
  // shown as this one's.
  if (!row || !row->is_object() || !text_equals(core::json_member(*row, "SteamID"), steam_id))
    throw BankError(INVALID_ACCOUNT);
  const core::Json* id = core::json_member(*row, "ID");
  const core::Json* coins = core::json_member(*row, "Coins");
  // Integers beyond 64 bits arrive as digit text and fail here, as any non-integer does.
  if (!id || !json_integer(*id) || !coins || !json_integer(*coins))
    throw BankError(INVALID_BALANCE);
  std::int64_t bank_id = 0;
  // An unsigned JSON integer can exceed the signed range. The bound is tested before the cast,
  // since a value such as 2^63 would otherwise turn negative.
  if (id->is_number_unsigned()) {
    if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      throw BankError(INVALID_BALANCE);
    bank_id = static_cast<std::int64_t>(id->get<std::uint64_t>());
  } else {
    bank_id = id->get<std::int64_t>();
  }
  if (bank_id <= 0) throw BankError(INVALID_BALANCE);
  if (coins->is_number_unsigned() &&
      coins->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw BankError(INVALID_BALANCE);
  // The account number is derived from the bank ID, so it has no leading zeros: ID 42 gives "42".
  // That is why the own-account comparison has to ignore zeros in what the player typed.
  return BankCard{bank_id, std::string(steam_id), coins->get<std::int64_t>(),
                  std::to_string(bank_id)};
}

// The token is tried against the account operation and the returned identity is compared with the
// expected one. Both the Discord ID and the Steam ID must agree, since a relinked account can keep
// one and change the other. The caller gets the very headers that were tested, so the following
// call uses the token just proved, even if the stored one changes in between.
core::HttpHeaders account_headers(const BankAccess& access, const api::PlayerIdentity& identity) {
  try {
    const core::HttpHeaders headers = api::api_headers(access.config, access.credentials);
    const core::Json payload = bank_get(access, headers, "account", ACCOUNT_READ_TIMEOUT_SECONDS);
    const std::string discord_id = api::wendral_discord_id(payload);
    const api::PlayerIdentity current = api::player_identity(payload, discord_id);
    if (current.discord_id != identity.discord_id || current.steam_id != identity.steam_id)
      throw BankError(ACCOUNT_CHANGED, 403);
    return headers;
  } catch (const api::WendralError&) {
    // `BankError` derives from `WendralError`, so the account-changed error above passes here with
    // its 403, as do refused replies with theirs. This handler must stay ahead of the general one,
    // which would replace them with a message without a status.
    throw;
  } catch (const std::exception&) {
    // The cause (a missing token, the network, a bad reply) is deliberately not attached.
    throw BankError(NOT_VERIFIED);
  }
}

BankCard fetch_bank(const BankAccess& access, const api::PlayerIdentity& identity) {
  try {
    // The identity check runs on every balance read, not once per session. Its errors keep their
    // own wording through the rethrow below; only other failures become the general "unavailable"
    // message.
    const core::HttpHeaders headers = account_headers(access, identity);
    return bank_card(bank_get(access, headers, "bank", BALANCE_READ_TIMEOUT_SECONDS),
                     identity.steam_id);
  } catch (const api::WendralError&) {
    throw;
  } catch (const std::exception&) {
    throw BankError(BALANCE_UNAVAILABLE);
  }
}

bool valid_transfer_key(std::string_view key) { return reference_text(key, 16, 128); }

PostReply post_json(const BankAccess& access, std::string url, core::HttpHeaders headers,
                    const core::Json& body, double read_timeout_seconds) {
  api::HttpSession session;
  api::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = core::to_json_text(body, core::JsonStyle{.sort_keys = true});
  request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
  request.read_timeout_seconds = read_timeout_seconds;
  request.stop = access.stop;
  api::HttpResponse reply = session.send(request);
  PostReply result;
  result.status = reply.status();
  // A body that is not JSON is no failure of the exchange: the status and retry delay are still
  // worth keeping. A 502 with an HTML page comes back as status 502 with no payload, which
  // `parse_reply` judges as an unknown outcome.
  try {
    result.payload = reply.json();
  } catch (const std::exception&) {
    result.payload = std::nullopt;
  }
  result.retry_after = api::retry_after(reply).value_or(0.0);
  return result;
}

BankReply send_transfer(const BankAccess& access, const api::PlayerIdentity& identity,
                        const core::Json& body, std::string_view key) {
  // Called for its exceptions; the rebuilt body is dropped and the saved one is sent. This and the
  // key check come before any network use, so a damaged row fails without a request.
  saved_transfer_body(body, identity.steam_id);
  if (!valid_transfer_key(key)) throw BankError(INVALID_KEY, 400);
  core::HttpHeaders headers = account_headers(access, identity);
  api::set_header(headers, "Content-Type", "application/json");
  // The same saved key goes out on each attempt, which is what lets the bank recognise a repeat as
  // the original transfer. A fresh key here could make a retry pay twice.
  api::set_header(headers, "Idempotency-Key", key);
  // From here the request may reach the bank: every failure is an open outcome, never an error.
  try {
    const PostReply reply = post_json(access, api::endpoint("transfer", access.config),
                                      std::move(headers), body, TRANSFER_READ_TIMEOUT_SECONDS);
    // Kept inside the try block, so even a failure while judging the reply counts as an open
    // outcome. The POST has already gone out, and an exception would suggest to the caller that it
    // had not.
    BankReply result = parse_reply(reply.payload, reply.status, body, identity);
    result.retry_after = reply.retry_after;
    return result;
  } catch (const std::exception&) {
    return BankReply{std::nullopt, "unknown", "", "", NO_REPLY, 0.0};
  }
}

BankReply parse_reply(const std::optional<core::Json>& payload, int status, const core::Json& body,
                      const api::PlayerIdentity& identity) {
  // Starts as "unknown" and keeps the HTTP status. Every path that does not prove another state
  // leaves it that way, and the journal later reads the stored status to decide whether a retry is
  // allowed.
  BankReply reply{status, "unknown", "", "", "", 0.0};
  if (payload && payload->is_object()) {
    const core::Json* error = core::json_member(*payload, "error");
    const core::Json* state = core::json_member(*payload, "status");
    // An error text counts as a plain refusal only when no usable status word comes with it. A
    // reply such as {"error": "...", "status": "rejected"} is a receipt and must pass the full
    // comparison below before its state is believed.
    if (error && error->is_string() && (!state || !core::json_truthy(*state))) {
      switch (status) {
        case 400:
          reply.message = "The request was not accepted. Check the saved details with support.";
          break;
        case 401:
          reply.message = "Sign in again before checking this transfer.";
          break;
        case 403:
          reply.message = "Account access denied. Check your token and linked account.";
          break;
        case 409:
          reply.message =
              "The bank reported a key conflict or another pending operation. Contact support.";
          break;
        case 429:
          reply.message = "Bank requests are limited. Wait before checking again.";
          break;
        default:
          reply.message = "The bank could not confirm this transfer.";
          break;
      }
      // The state is still "unknown" here, even for a 400: an error without a receipt does not
      // prove that the transfer never ran. The row therefore stays unresolved and blocks new
      // transfers.
      return reply;
    }
  }
  if (!payload || !payload->is_object()) {
    reply.message = NO_RECEIPT;
    return reply;
  }
  const core::Json& receipt = *payload;
  const core::Json* state = core::json_member(receipt, "status");
  const core::Json* operation_id = core::json_member(receipt, "operation_id");
  const core::Json* amount = core::json_member(receipt, "amount");
  // The receipt has to answer in the same form as the request, so a transfer by account number is
  // not confirmed by a Steam ID alone.
  const char* recipient_name = core::json_member(body, "recipient_account_number")
                                   ? "recipient_account_number"
                                   : "recipient_steam_id";
  const core::Json* recipient = core::json_member(receipt, recipient_name);
  const std::optional<core::Json> saved_recipient = transfer_recipient(body);
  // The order matters: each pointer and type is tested before it is read, and `body["amount"]` is
  // reached only once the member is known to exist. The recipient is compared as exact text, so a
  // saved "0042" answered with "42" is a mismatch. One difference is enough to keep the outcome
  // unknown, since the receipt could belong to another transfer.
  const bool matches =
      state && state->is_string() && operation_id && operation_id->is_string() &&
      reference_text(operation_id->get_ref<const std::string&>(), 1, 128) &&
      text_equals(core::json_member(receipt, "operation"), "transfer") && amount &&
      json_integer(*amount) && core::json_member(body, "amount") &&
      core::json_equal(*amount, body["amount"]) &&
      text_equals(core::json_member(receipt, "sender_steam_id"), identity.steam_id) && recipient &&
      saved_recipient && recipient->is_string() && core::json_equal(*recipient, *saved_recipient);
  if (!matches) {
    reply.message = MISMATCH;
    return reply;
  }
  const std::string& id = operation_id->get_ref<const std::string&>();
  // The sender card is optional, but when present it must pass the same checks as a balance reply,
  // so it is wrapped in the "Player" member that `bank_card` expects. On failure the operation ID
  // is still kept, because the receipt itself matched and support can trace it.
  if (const core::Json* sender = core::json_member(receipt, "sender")) {
    try {
      bank_card(core::Json{{"Player", *sender}}, identity.steam_id);
    } catch (const BankError&) {
      reply.operation_id = id;
      reply.message = BAD_SENDER;
      return reply;
    }
  }
  const std::string& word = state->get_ref<const std::string&>();
  const bool in_progress = std::find(PENDING.begin(), PENDING.end(), word) != PENDING.end();
  // The word and the HTTP status must agree before a state is taken. "completed" needs exactly
  // 200, "rejected" needs a status outside 200 to 299, and the open states need 202. A "completed"
  // with 202 or a "rejected" with 200 falls through to the last branch and stays "unknown", so a
  // contradictory reply cannot close the transfer.
  if (status == 200 && word == "completed") {
    reply.state = "completed";
    reply.message = "Transfer completed.";
  } else if (word == "rejected" && (status < 200 || status > 299)) {
    reply.state = "rejected";
    reply.message = "The bank rejected this transfer. No replacement request was sent.";
  } else if (word == "review_required" && status == 202) {
    reply.state = "review_required";
    reply.message = "The outcome needs staff review. Do not send a replacement transfer.";
  } else if (in_progress && status == 202) {
    reply.state = "pending";
    reply.message =
        "The transfer is recorded but completion is unconfirmed. Checking its saved request does "
        "not advance an interrupted operation.";
  } else {
    reply.message = "The bank returned an unfamiliar state. Contact support before sending again.";
  }
  // The bank's own word is kept for the receipt even when it is unfamiliar, cut to 100 code points
  // so that a long reply cannot fill the journal. Cutting by code point avoids splitting a UTF-8
  // character.
  reply.server_state = core::cut_code_points(word, MAX_SERVER_STATE);
  reply.operation_id = id;
  return reply;
}

}  // namespace wendral::bank
