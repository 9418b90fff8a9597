/*
 * Turns an operation kind, its saved body and a resource ID into an HTTP method and path, and
 * tells whether an account has an unfinished money operation. A body is judged by rebuilding it:
 * the field helpers check single values and throw WendralError with a message for the user, spec
 * collects the results in a second object, and the two must be equal. No state is kept here; the
 * unfinished check only reads through the caller's connection.
 */
#include "bank/wendral_features.h"

#include <algorithm>
#include <set>

#include "bank/journal_rules.h"
#include "bank/wendral_records.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "messaging/phone_messages.h"
#include "store/schema.h"

namespace wendral::bank {
namespace {

using api::WendralError;

bool has(const core::Json& object, std::string_view name) {
  return object.is_object() && object.contains(name);
}

constexpr auto member = &core::json_member_or_null;

// Text of `min`..`max` ASCII digits whose value is above 0.
bool positive_digits(const core::Json& value, std::size_t max) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // The value stays text, so 24 digits cannot overflow an integer. "007" passes with its zeros
  // kept, while "000" and "" fail.
  return !text.empty() && text.size() <= max &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string::npos;
}

std::string server(const core::Json& body) {
  const core::Json value = member(body, "server_name");
  if (!value.is_string() || (value != "server1" && value != "server2"))
    throw WendralError("Invalid server.");
  return value.get<std::string>();
}

std::string vehicle(const core::Json& body) {
  const core::Json value = member(body, "vehicle_id");
  if (!positive_digits(value, 24)) throw WendralError("Invalid vehicle registration.");
  return value.get<std::string>();
}

}  // namespace

// The SQL in has_unresolved spells out its own kinds, so a change to MONEY does not reach that
// query.
bool is_money_kind(std::string_view kind) {
  return std::find(MONEY.begin(), MONEY.end(), kind) != MONEY.end();
}

bool FeatureReply::operator==(const FeatureReply& other) const {
  return state == other.state && core::json_equal(payload, other.payload) &&
         message == other.message && http == other.http && retry_after == other.retry_after;
}

std::string identifier(const core::Json& value) { return reference(value); }

std::int64_t whole(const core::Json& value) {
  // Unsigned values are tested first because is_number_integer is also true for them, and one
  // above the signed range would turn negative if read as int64. Floats such as 5.0 and text such
  // as "5" match neither branch and throw.
  if (value.is_number_unsigned()) {
    const auto amount = value.get<std::uint64_t>();
    if (amount >= 1 && amount <= static_cast<std::uint64_t>(MAX_AMOUNT))
      return static_cast<std::int64_t>(amount);
  } else if (value.is_number_integer()) {
    const auto amount = value.get<std::int64_t>();
    if (amount >= 1 && amount <= MAX_AMOUNT) return amount;
  }
  throw WendralError("Enter a positive whole coin amount, up to 1,000,000,000.");
}

// The limit applies to the text before stripping, counted in UTF-16 units: an emoji outside the
// basic plane counts as 2, so 250 of them fill a limit of 500. The returned text is stripped.
std::string description(const core::Json& value, std::size_t limit) {
  const std::string message =
      "Enter a description of 1\u2013" + std::to_string(limit) + " characters.";
  if (!value.is_string()) throw WendralError(message);
  const std::string& text = value.get_ref<const std::string&>();
  // A lone surrogate (WTF-8 from Tcl) cannot be UTF-16: it counts as one over the limit.
  const std::size_t count = core::is_valid_utf8(text) ? core::utf16_length(text) : limit + 1;
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
  // and count as control characters. Tab, line feed and carriage return are allowed.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 32 && c != '\n' && c != '\r' && c != '\t') || byte == 127;
  });
  if (count > limit || control) throw WendralError(message);
  std::string stripped = core::strip(text);
  if (stripped.empty()) throw WendralError(message);
  return stripped;
}

// Each branch copies only the fields it knows into expected, so an extra field in the body fails
// the comparison at the end. The resource is read only by kinds that put it in their path.
FeatureRoute spec(std::string_view kind, const core::Json& body, std::string_view resource) {
  if (!body.is_object()) throw WendralError("Invalid saved request.");
  core::Json expected = core::Json::object();
  FeatureRoute route;
  const bool action =
      std::find(SOS_ACTION_KINDS.begin(), SOS_ACTION_KINDS.end(), kind) != SOS_ACTION_KINDS.end();
  // This form of tracking_share must be tested before the general one below, which would demand a
  // server and a vehicle. Mixing fields of both forms fails the final comparison.
  if (kind == "tracking_share" && has(body, "subscription_id")) {
    if (!positive_digits(member(body, "recipient_steam_id"), 20))
      throw WendralError("Enter a Steam ID or Varuroz player ID.");
    expected["subscription_id"] = identifier(body["subscription_id"]);
    expected["recipient_steam_id"] = body["recipient_steam_id"];
    route.path = "tracking/shares";
  } else if (kind == "tracking_renewal") {
    if (!member(body, "auto_renew").is_boolean()) throw WendralError("Invalid renewal preference.");
    expected["auto_renew"] = body["auto_renew"];
    route.path = "tracking/subscriptions/" + identifier(std::string(resource));
  } else if (kind == "tracking_activate" || kind == "tracking_share") {
    expected["server_name"] = server(body);
    expected["vehicle_id"] = vehicle(body);
    if (kind == "tracking_activate") {
      route.path = "tracking/activate";
      // The field is optional and copied only when present. The integer test comes first because
      // 10000.0 would also compare equal to 10000.
      if (has(body, "max_charge")) {
        const core::Json charge = body["max_charge"];
        if (!json_integer(charge) || (charge != 0 && charge != 10000))
          throw WendralError("Invalid charge limit.");
        expected["max_charge"] = charge;
      }
    } else {
      route.path = "tracking/shares";
      const core::Json numbers = member(body, "recipient_phone_numbers");
      if (!numbers.is_array() || numbers.empty() || numbers.size() > 100)
        throw WendralError("Select 1\u2013100 contacts.");
      std::set<std::string> distinct;
      core::Json normalized = core::Json::array();
      for (const core::Json& number : numbers) {
        normalized.push_back(messaging::normalize_number(number));
        distinct.insert(normalized.back().get<std::string>());
      }
      // Numbers must arrive already normalized, in their original order, and without repeats: two
      // equal entries leave one in the set against two in the list, and the selection is refused.
      if (!core::json_equal(normalized, numbers) || distinct.size() != numbers.size())
        throw WendralError("Invalid contact selection.");
      expected["recipient_phone_numbers"] = numbers;
    }
  } else if (kind == "tracking_revoke") {
    // expected stays an empty object here, so the body must be {} as well.
    route.path = "tracking/shares/" + identifier(std::string(resource));
  } else if (kind == "sos_create") {
    expected["server_name"] = server(body);
    // The stripped text goes into expected, so a body holding " help " differs from "help" and is
    // refused; callers must save the message already stripped.
    expected["message"] = description(member(body, "message"), 500);
    expected["reward"] = whole(member(body, "reward"));
    route.path = "sos";
  } else if (kind == "sos_preferences") {
    if (!member(body, "receive_alerts").is_boolean())
      throw WendralError("Invalid alert preference.");
    expected["receive_alerts"] = body["receive_alerts"];
    route.path = "sos/preferences";
  } else if (action) {
    // Drops the four characters of "sos_" and turns underscores into path segments:
    // "sos_cancel_confirm" becomes "cancel/confirm". A new action kind therefore needs that prefix
    // and a name that mirrors its path.
    std::string step(kind.substr(4));
    std::replace(step.begin(), step.end(), '_', '/');
    route.path = "sos/" + identifier(std::string(resource)) + "/" + step;
    // Other action kinds add no field, so they accept only an empty body.
    if (kind == "sos_cancel" || kind == "sos_dispute" || kind == "sos_withdraw")
      expected["reason"] = description(member(body, "reason"), 300);
  } else if (kind == "rovik_tip") {
    expected["rovik_id"] = identifier(member(body, "rovik_id"));
    expected["amount"] = whole(member(body, "amount"));
    route.path = "rovik_tip";
  } else {
    throw WendralError("Unknown Wendral operation.");
  }
  if (!core::json_equal(body, expected)) throw WendralError("Invalid saved request fields.");
  route.method = kind == "tracking_revoke"                                 ? "DELETE"
                 : kind == "sos_preferences" || kind == "tracking_renewal" ? "PUT"
                                                                           : "POST";
  return route;
}

std::string request_url(const FeatureRoute& route) { return api::BASE + "/" + route.path; }

}  // namespace wendral::bank

namespace wendral::bank::wendral_features {

bool has_unresolved(store::Connection& db, std::string_view discord_id) {
  if (!store::has_table(db, "wendral_operations")) return false;
  // A store that predates archiving counts every row.
  const bool archivable = store::has_column(db, "wendral_operations", "archived_at");
  // Kinds left out of this list, such as tracking_share, never block a new payment. Where
  // archiving exists, an archived row no longer counts even if its state is still active.
  const std::string sql =
      "SELECT 1 FROM wendral_operations WHERE discord_id = ? AND kind IN ('tracking_activate', "
      "'sos_create', 'sos_confirm', 'sos_cancel', 'sos_cancel_confirm', 'rovik_tip') "
      "AND state IN " +
      std::string(journal_rules::ACTIVE_SQL) + (archivable ? " AND archived_at = 0" : "") +
      " LIMIT 1";
  return db.query_row(sql, {discord_id}).has_value();
}

}  // namespace wendral::bank::wendral_features
