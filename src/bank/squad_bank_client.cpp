/*
 * Reads the squad balance and history over HTTP, checks squad operations before they are sent, and
 * turns the server's answer to a send into a journal state. Reads go through `squad_get` and are
 * checked field by field, so a malformed payload ends in a thrown error and not in a partly filled
 * result. A send first passes its checks and a fresh balance read, which throw on failure; from
 * the post on, failures come back as an "unknown" reply instead. Nothing is kept between calls:
 * the caller supplies access, identity and the saved key each time.
 */
#include "bank/squad_bank_client.h"

#include <algorithm>
#include <set>

#include "api/http_session.h"
#include "core/json_values.h"

namespace wendral::bank {
namespace {

constexpr const char* NOT_VERIFIED = "Squad membership could not be verified.";
constexpr const char* INVALID_BALANCE = "The squad bank returned an invalid balance or permissions.";
constexpr const char* NO_MATCH =
    "No matching final receipt arrived. Keep this saved request and contact staff if needed.";
constexpr const char* NO_REPLY =
    "The reply did not arrive. Coins may have moved. Check this original saved request.";
constexpr const char* HELD =
    "Funds are not confirmed. Contact staff for review outcomes; keep the original request.";
constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double READ_TIMEOUT_SECONDS = 20.0;
constexpr double SEND_TIMEOUT_SECONDS = 25.0;
constexpr std::size_t MAX_HISTORY = 100;
// The fields a history row keeps; `fetch_squad` copies these and drops the rest.
constexpr std::array<std::string_view, 12> HISTORY_KEYS = {
    "transaction_id", "squad_id",           "action",         "amount",
    "actor_username", "recipient_username", "actor_steam_id", "recipient_steam_id",
    "old_rank",       "new_rank",           "state",          "created_at"};

// Accepts a string of `min` to `max` bytes made of ASCII letters, digits, '_' and '-'. A null
// pointer, which stands for a missing member, or another JSON type gives false.
bool reference(const core::Json* value, std::size_t min, std::size_t max) {
  if (value == nullptr || !value->is_string()) return false;
  const std::string& text = value->get_ref<const std::string&>();
  return text.size() >= min && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) {
           // Explicit ranges keep the test independent of the locale, and the bytes of a non-ASCII
           // UTF-8 character fall outside them.
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '_' || c == '-';
         });
}

// Comparing sets ignores field order but catches extra fields: {"amount": 5, "note": "x"} equals
// neither of the payment key sets in `request_body`.
std::set<std::string> keys_of(const core::Json& body) {
  std::set<std::string> keys;
  for (const auto& [key, value] : body.items()) keys.insert(key);
  return keys;
}

// `send_squad` puts the operation name into the URL path, so `request_body` relies on this test to
// keep other text out of it.
bool is_operation(std::string_view name) {
  return std::find(OPERATIONS.begin(), OPERATIONS.end(), name) != OPERATIONS.end();
}

core::Json squad_get(const BankAccess& access, const core::HttpHeaders& headers,
                     const std::string& path) {
  const std::string token(core::find_header(headers, "x-api-key").value_or(""));
  api::HttpSession session;
  api::HttpRequest request;
  request.method = "GET";
  request.url = squad_root() + path;
  request.headers = headers;
  request.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
  request.read_timeout_seconds = READ_TIMEOUT_SECONDS;
  request.stop = access.stop;
  api::HttpResponse reply = session.send(request);
  api::require_ok(reply, token);
  return reply.json();
}

SquadBalance read_balance(const BankAccess& access, const core::HttpHeaders& headers) {
  return parse_balance(squad_get(access, headers, "/checkbalance"));
}

}  // namespace

// Ends without a slash, so the paths appended to it must start with one.
std::string squad_root() { return api::BASE + "/squad"; }

// Throws when no integer can be read and also for zero or below, so the callers can compare the
// returned ID without further checks.
std::int64_t squad_id(const core::Json& value) {
  const std::optional<std::int64_t> number = core::json_int64(&value);
  if (!number || *number <= 0) throw BankError(NOT_VERIFIED);
  return *number;
}

// Returns the body unchanged when it has exactly the fields its operation allows, and throws
// otherwise. `send_squad` calls it before any request goes out.
core::Json request_body(std::string_view operation, const core::Json& body) {
  if (!is_operation(operation) || !body.is_object()) throw BankError("Invalid squad bank operation.");
  const std::set<std::string> keys = keys_of(body);
  if (operation == "setrank") {
    const std::optional<std::int64_t> rank =
        core::json_int64(core::json_member(body, "rank_allowed_modify"));
    // The key set must match exactly: {"rank_allowed_modify": 3} passes, while rank 0, rank 5 or
    // an additional field throws.
    if (keys != std::set<std::string>{"rank_allowed_modify"} || !rank || *rank < 1 || *rank > 4)
      throw BankError("Choose a minimum squad rank from 1 to 4.");
    return body;
  }
  // A plain body pays the player; an addressed one names a recipient. Withdrawals may use either
  // form, but a deposit with a `steam_id` is refused.
  const bool plain = keys == std::set<std::string>{"amount"};
  const bool addressed = keys == std::set<std::string>{"amount", "steam_id"};
  if ((!plain && !addressed) || (operation == "addcoins" && addressed))
    throw BankError("Invalid squad bank payment fields.");
  const std::optional<std::int64_t> amount = core::json_int64(core::json_member(body, "amount"));
  if (!amount || *amount < 1 || *amount > MAX_AMOUNT)
    throw BankError("Enter whole coins from 1 to 1,000,000,000.");
  if (addressed) {
    // Direct indexing relies on `addressed`, which has already established that the key exists.
    const core::Json& steam = body["steam_id"];
    // The type test must come first because `get_ref` needs a string. A 17-digit ID given as a
    // JSON number is therefore refused.
    const bool valid = steam.is_string() && steam.get_ref<const std::string&>().size() == 17 &&
                       std::all_of(steam.get_ref<const std::string&>().begin(),
                                   steam.get_ref<const std::string&>().end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
    if (!valid)
      throw BankError("Enter the recipient's 17-digit Steam ID, or leave it blank to pay yourself.");
  }
  return body;
}

SquadBalance parse_balance(const core::Json& payload) {
  if (!payload.is_object()) throw BankError("Squad balance unavailable.");
  // Tested before the other fields so that a reply without a squad reports the membership problem
  // and not an invalid balance.
  const core::Json* squad = core::json_member(payload, "squad_id");
  if (squad == nullptr) throw BankError(NOT_VERIFIED);
  SquadBalance result;
  result.squad_id = squad_id(*squad);
  const std::optional<std::int64_t> balance =
      core::json_int64(core::json_member(payload, "balance"));
  const std::optional<std::int64_t> rank =
      core::json_int64(core::json_member(payload, "rank_allowed_modify"));
  const core::Json* can_modify = core::json_member(payload, "can_modify");
  const core::Json* pending = core::json_member(payload, "pending_transaction_id");
  // A balance of 0 is valid. The pending ID may be absent or null, but any other value must be a
  // well-formed reference, so an empty string throws. The rank limit also makes the cast to `int`
  // below lossless.
  if (!balance || *balance < 0 || !rank || *rank < 1 || *rank > 4 || can_modify == nullptr ||
      !can_modify->is_boolean() ||
      (pending != nullptr && !pending->is_null() && !reference(pending, 1, 128)))
    throw BankError(INVALID_BALANCE);
  result.balance = *balance;
  result.rank_allowed_modify = static_cast<int>(*rank);
  result.can_modify = can_modify->get<bool>();
  if (pending != nullptr && pending->is_string()) result.pending_transaction_id = pending->get<std::string>();
  return result;
}

SquadBalance fetch_squad_balance(const BankAccess& access, const api::PlayerIdentity& identity) {
  try {
    return read_balance(access, account_headers(access, identity));
  } catch (const api::WendralError&) {
    throw;
  } catch (const std::exception&) {
    throw BankError("Could not refresh squad balance and permissions.");
  }
}

// Makes two reads with the same headers and returns both or throws; a single invalid row discards
// the whole result.
std::pair<SquadBalance, std::vector<core::Json>> fetch_squad(const BankAccess& access,
                                                             const api::PlayerIdentity& identity) {
  try {
    const core::HttpHeaders headers = account_headers(access, identity);
    const SquadBalance balance = read_balance(access, headers);
    const core::Json payload = squad_get(access, headers, "/transactions?limit=20");
    const std::optional<std::int64_t> squad =
        core::json_int64(core::json_member(payload, "squad_id"));
    const core::Json* transactions = core::json_member(payload, "transactions");
    // The player may change squad between the two reads. If the balance came from squad 8 and the
    // history from squad 9, this throws instead of showing them together.
    if (!squad || *squad != balance.squad_id || transactions == nullptr || !transactions->is_array())
      throw BankError("Squad history did not match the current squad.");
    std::vector<core::Json> rows;
    // The query asks for 20 rows, but the reply decides how many arrive. Of 250 rows, the first
    // 100 are checked and kept and the others are ignored.
    for (std::size_t i = 0; i < std::min(MAX_HISTORY, transactions->size()); ++i) {
      const core::Json& element = (*transactions)[i];
      const std::optional<std::int64_t> element_squad =
          core::json_int64(core::json_member(element, "squad_id"));
      const core::Json* action = core::json_member(element, "action");
      const std::optional<std::int64_t> amount =
          core::json_int64(core::json_member(element, "amount"));
      const core::Json* state = core::json_member(element, "state");
      // An empty `element_squad` differs from any ID, so a row without a squad is refused too. The
      // amount is required for `setrank` rows as well, and 0 is accepted here, unlike in a
      // request.
      if (!element.is_object() || element_squad != balance.squad_id || action == nullptr ||
          !action->is_string() || !is_operation(action->get_ref<const std::string&>()) ||
          !reference(core::json_member(element, "transaction_id"), 1, 128) || !amount ||
          *amount < 0 || state == nullptr || !state->is_string())
        throw BankError("Squad history contained an invalid receipt.");
      core::Json row = core::Json::object();
      // An absent field is stored as null, so each row has the same keys. Fields not tested above,
      // such as the usernames, are copied as they came and may hold any JSON type.
      for (std::string_view key : HISTORY_KEYS) {
        const core::Json* value = core::json_member(element, key);
        row[std::string(key)] = value != nullptr ? *value : core::Json();
      }
      rows.push_back(std::move(row));
    }
    return {balance, std::move(rows)};
  } catch (const api::WendralError&) {
    // Handlers are tried in order, so an API error leaves unchanged before the general handler can
    // replace its message.
    throw;
  } catch (const std::exception&) {
    throw BankError("Squad bank unavailable. Try Refresh shortly.");
  }
}

// Gives a definite state only to a receipt that matches this request's squad, operation details
// and HTTP status. Anything else, including an exception while reading it, becomes "unknown", so a
// doubtful reply is never taken as success or rejection.
SquadReply parse_reply(const std::optional<core::Json>& payload, std::optional<int> http,
                       std::string_view operation, const core::Json& body,
                       std::int64_t expected_squad) {
  const SquadReply fallback{http, "unknown", "", "", NO_MATCH, 0.0};
  try {
    if (!payload || !payload->is_object()) return fallback;
    const core::Json& receipt = *payload;
    const core::Json* transaction = core::json_member(receipt, "transaction_id");
    const core::Json* status = core::json_member(receipt, "status");
    if (!reference(transaction, 1, 128)) return fallback;
    const std::optional<std::int64_t> squad =
        core::json_int64(core::json_member(receipt, "squad_id"));
    if (!squad || *squad != expected_squad) return fallback;
    if (operation == "setrank") {
      const std::optional<std::int64_t> rank =
          core::json_int64(core::json_member(receipt, "rank_allowed_modify"));
      const std::optional<std::int64_t> balance =
          core::json_int64(core::json_member(receipt, "balance"));
      // The receipt must echo the requested rank: asking for 3 and getting 2 is "unknown". `!rank`
      // is tested separately because two empty optionals compare equal.
      if (!rank || rank != core::json_int64(core::json_member(body, "rank_allowed_modify")) ||
          !balance || *balance < 0)
        return fallback;
    } else {
      const core::Json* action = core::json_member(receipt, "action");
      const std::optional<std::int64_t> amount =
          core::json_int64(core::json_member(receipt, "amount"));
      if (action == nullptr || !action->is_string() ||
          action->get_ref<const std::string&>() != operation || !amount ||
          amount != core::json_int64(core::json_member(body, "amount")))
        return fallback;
    }
    // A missing or non-string status becomes an empty word, which matches none of the branches
    // below.
    const std::string word =
        status != nullptr && status->is_string() ? status->get<std::string>() : std::string();
    const int code = http.value_or(0);
    std::string state;
    std::string message;
    // Status code and word must agree. 200 with "completed" completes the request, but 200 with
    // "pending" or 500 with "rejected" falls through to "unknown".
    if (code == 200 && word == "completed") {
      state = "completed";
      message = "Squad bank operation completed.";
    } else if (code == 202 && (word == "pending" || word == "processing")) {
      state = "pending";
      message = HELD;
    } else if (code == 202 && word == "review_required") {
      state = "review_required";
      message = HELD;
    } else if ((code == 400 || code == 403 || code == 404 || code == 409) && word == "rejected") {
      state = "rejected";
      message = "The squad bank rejected this operation.";
    } else {
      return fallback;
    }
    // Keeps the server's own word beside the derived state: "processing" is returned together with
    // the state "pending".
    return SquadReply{http, state, transaction->get<std::string>(), word, message, 0.0};
  } catch (const std::exception&) {
    return fallback;
  }
}

// Throws if the request fails a check before the post; once posting starts, standard exceptions
// become a reply with an open outcome.
SquadReply send_squad(const BankAccess& access, const api::PlayerIdentity& identity,
                      std::string_view operation, const core::Json& body, std::string_view key,
                      const core::Json& expected_squad) {
  const core::Json checked = request_body(operation, body);
  const std::int64_t squad = squad_id(expected_squad);
  const core::Json key_value(std::string{key});
  if (!reference(&key_value, 16, 128)) throw BankError("Invalid saved squad request reference.");
  core::HttpHeaders headers = account_headers(access, identity);
  // The posted body names no squad, so membership is read again just before sending. Without this,
  // a request saved for one squad could act on the bank of another that the player has since
  // joined.
  if (read_balance(access, headers).squad_id != squad)
    throw BankError("Return to the original squad before checking this saved request.", 403);
  api::set_header(headers, "Content-Type", "application/json");
  // Sends the saved key, not a new one; by convention this header lets a server recognise a repeat
  // of the same request.
  api::set_header(headers, "Idempotency-Key", key);
  // From here the operation may reach the server: every failure is an open outcome.
  try {
    const PostReply reply = post_json(access, squad_root() + "/" + std::string(operation),
                                      std::move(headers), checked, SEND_TIMEOUT_SECONDS);
    SquadReply result = parse_reply(reply.payload, reply.status, operation, checked, squad);
    result.retry_after = reply.retry_after;
    return result;
  } catch (const std::exception&) {
    // Even a failed connection lands here. It is reported as "unknown" without an HTTP status,
    // because a lost reply cannot show whether the coins moved.
    return SquadReply{std::nullopt, "unknown", "", "", NO_REPLY, 0.0};
  }
}

}  // namespace wendral::bank
