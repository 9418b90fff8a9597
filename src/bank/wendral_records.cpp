/*
 * Turns JSON from the feature API into checked records, throwing at the first rule that fails.
 * tracking_catalog fills in a missing server on each vehicle entry, sends it through
 * tracking_record, then adds an access source using the offer's eligibility; one bad entry refuses
 * the whole catalogue. Vehicle, share and catalogue functions return altered copies, while
 * sos_record hands back its own argument. Integer identifiers become text through
 * positive_integer_text before reference checks them, so a server may send 42 or "42" and callers
 * see the same text.
 */
#include "bank/wendral_records.h"

#include <algorithm>
#include <set>

#include "api/phone_address.h"
#include "api/wendral_api.h"
#include "core/json_values.h"
#include "core/unicode_text.h"
#include "messaging/phone_messages.h"

namespace wendral::bank {
namespace {

using api::WendralError;

// The limit applies to each list separately, so a catalogue may hold 1,000 vehicles and another
// 1,000 shared ones.
constexpr std::size_t MAX_VEHICLES = 1000;
constexpr std::size_t MAX_SOS_UNITS = 500;
constexpr std::int64_t MAX_REWARD = 1'000'000'000;

// A member that is present but null counts as present here. The callers rely on that to tell an
// omitted field from an explicit null.
bool has(const core::Json& object, std::string_view name) {
  return object.is_object() && object.contains(name);
}

constexpr auto member = &core::json_member_or_null;

// Explicit ranges keep the rule independent of the locale. Only ASCII passes, so the byte count is
// also the character count.
bool reference_text(std::string_view text) {
  return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-';
  });
}

bool is_server(const core::Json& value) {
  return value.is_string() && (value == "server1" || value == "server2");
}

// UTF-16 code units of a text; text that is no valid Unicode counts as one over `limit`.
std::size_t units(const core::Json& value, std::size_t limit) {
  if (!value.is_string()) return limit + 1;
  const std::string& text = value.get_ref<const std::string&>();
  // A character outside the basic plane counts as two units, so 250 such emoji already fill a
  // limit of 500.
  return core::is_valid_utf8(text) ? core::utf16_length(text) : limit + 1;
}

// The decimal text of a JSON integer or of digit text; none otherwise.
std::optional<std::string> integer_or_digit_text(const core::Json& value) {
  if (value.is_boolean()) return std::nullopt;
  // The unsigned test comes first because is_number_integer accepts unsigned values too, and one
  // above 9223372036854775807 would not survive being read as int64.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  // Text passes through as it is; tracking_record tests the digits afterwards.
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

// True for signed and unsigned storage alike and says nothing about the sign, so callers test for
// negatives themselves.
bool json_integer(const core::Json& value) { return value.is_number_integer(); }

// 42 gives "42", while 0, -3, 42.0 and the text "42" give none. Callers then pass the original
// value to reference, which accepts the text and refuses the numbers.
std::optional<std::string> positive_integer_text(const core::Json& value) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() == 0) return std::nullopt;
    return std::to_string(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() <= 0) return std::nullopt;
    return std::to_string(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::string reference(const core::Json& value) {
  if (!value.is_string() || !reference_text(value.get_ref<const std::string&>()))
    throw WendralError("Invalid operation reference.");
  return value.get<std::string>();
}

// The result refers to the argument itself, so the caller must keep `row` alive for as long as it
// uses the result.
const core::Json& sos_record(const core::Json& row) {
  if (!row.is_object()) throw WendralError("Invalid SOS record.");
  reference(member(row, "id"));
  const core::Json message = member(row, "message");
  const core::Json reward = member(row, "reward");
  // A message of whitespace alone is refused, but the length is measured on the unstripped text,
  // so surrounding spaces count towards the 500 units.
  const bool message_ok = message.is_string() &&
                          !core::strip(message.get_ref<const std::string&>()).empty() &&
                          units(message, MAX_SOS_UNITS) <= MAX_SOS_UNITS;
  bool reward_ok = false;
  // A reward of 5.0 is neither kind of integer and leaves reward_ok false.
  if (reward.is_number_unsigned()) {
    reward_ok = reward.get<std::uint64_t>() >= 1 &&
                reward.get<std::uint64_t>() <= static_cast<std::uint64_t>(MAX_REWARD);
  } else if (reward.is_number_integer()) {
    reward_ok = reward.get<std::int64_t>() >= 1 && reward.get<std::int64_t>() <= MAX_REWARD;
  }
  if (!message_ok || !reward_ok) throw WendralError("Invalid SOS message or reward.");
  if (!is_server(member(row, "server_name")) || !member(row, "payment").is_object())
    throw WendralError("Invalid SOS record.");
  const core::Json state = member(row, "state");
  // Only the form is checked, not membership in a list, so a state word that this program does not
  // know still passes and consumers have to cope with it.
  const bool state_ok = state.is_string() && !state.get_ref<const std::string&>().empty() &&
                        state.get_ref<const std::string&>().size() <= 64 &&
                        std::all_of(state.get_ref<const std::string&>().begin(),
                                    state.get_ref<const std::string&>().end(),
                                    [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  if (!state_ok) throw WendralError("Invalid SOS state.");
  const core::Json revision = member(row, "revision");
  // Zero is allowed. The signed read happens only for values not stored as unsigned, so a large
  // revision cannot turn negative here.
  if (!json_integer(revision) ||
      (!revision.is_number_unsigned() && revision.get<std::int64_t>() < 0))
    throw WendralError("Invalid SOS revision.");
  const core::Json role = member(row, "viewer_role");
  if (!role.is_string() || (role != "requester" && role != "helper" && role != "observer"))
    throw WendralError("Invalid SOS viewer role.");
  const core::Json actions = member(row, "allowed_actions");
  if (!actions.is_array()) throw WendralError("Invalid SOS actions.");
  std::set<std::string> seen;
  for (const core::Json& action : actions) {
    // The insert runs last, after the string and vocabulary tests, and refuses repeats: ["accept",
    // "accept"] fails on its second entry.
    if (!action.is_string() ||
        std::find(SOS_ACTIONS.begin(), SOS_ACTIONS.end(), action.get_ref<const std::string&>()) ==
            SOS_ACTIONS.end() ||
        !seen.insert(action.get<std::string>()).second)
      throw WendralError("Invalid SOS actions.");
  }
  return row;
}

// Gathers the subscription fields from three places, later ones overriding earlier ones: the
// received tracking object, then the subscription object, then the row's own members. With
// auto_renew false in the subscription and true on the row, the result holds true.
core::Json tracking_record(const core::Json& row) {
  if (!row.is_object()) throw WendralError("Invalid vehicle response.");
  core::Json result = row;
  // The key's presence decides: a null vehicle_id is refused even when entityId holds a usable
  // value.
  const core::Json id = has(row, "vehicle_id") ? row["vehicle_id"] : member(row, "entityId");
  const std::optional<std::string> id_text =
      id.is_string() || json_integer(id) ? integer_or_digit_text(id) : std::nullopt;
  // Leading zeros are kept, so "0042" stays "0042"; "000" is refused for having no other digit,
  // and -5 fails on its minus sign.
  const bool id_ok =
      id_text && !id_text->empty() && id_text->size() <= 24 &&
      std::all_of(id_text->begin(), id_text->end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      id_text->find_first_not_of('0') != std::string::npos;
  if (!id_ok) throw WendralError("Invalid vehicle registration.");
  result["vehicle_id"] = *id_text;

  const core::Json subscription = member(row, "subscription");
  if (!subscription.is_null() && !subscription.is_object())
    throw WendralError("Invalid vehicle subscription.");
  const core::Json received_tracking = member(row, "tracking");
  if (!received_tracking.is_null() && !received_tracking.is_object())
    throw WendralError("Invalid tracking response.");
  core::Json tracking = received_tracking.is_object() ? received_tracking : core::Json::object();
  // When present, this flag overrides any `active` inside the received tracking object. One of the
  // two must supply a boolean.
  if (has(row, "tracking_available")) {
    if (!row["tracking_available"].is_boolean())
      throw WendralError("Invalid tracking access response.");
    tracking["active"] = row["tracking_available"];
  }
  if (!member(tracking, "active").is_boolean())
    throw WendralError("Missing tracking access response.");
  static constexpr std::array<std::string_view, 5> FIELDS = {
      "subscription_id", "auto_renew", "paid_until", "complimentary", "access_source"};
  if (subscription.is_object()) {
    for (std::string_view field : FIELDS)
      if (has(subscription, field)) tracking[std::string(field)] = subscription[std::string(field)];
    // The subscription's own `id` is a fallback, used only when no subscription_id has been
    // gathered yet; the row can still override it below.
    if (!has(tracking, "subscription_id") && has(subscription, "id"))
      tracking["subscription_id"] = subscription["id"];
  }
  for (std::string_view field : FIELDS)
    if (has(row, field)) tracking[std::string(field)] = row[std::string(field)];
  // Null is kept as null. The integer 77 becomes "77", and 0 is refused because reference accepts
  // text only.
  if (has(tracking, "subscription_id") && !tracking["subscription_id"].is_null()) {
    const core::Json value = tracking["subscription_id"];
    const auto text = positive_integer_text(value);
    tracking["subscription_id"] = reference(text ? core::Json(*text) : value);
  }
  for (std::string_view field : {"auto_renew", "complimentary"})
    if (has(tracking, field) && !tracking[std::string(field)].is_boolean())
      throw WendralError("Invalid subscription response.");
  if (has(result, "currently_seated") && !result["currently_seated"].is_boolean())
    throw WendralError("Invalid seating response.");
  if (!is_server(member(result, "server_name"))) throw WendralError("Invalid vehicle server.");
  result["tracking"] = std::move(tracking);
  return result;
}

core::Json tracking_catalog(const core::Json& data, std::string_view server) {
  if (!data.is_object() || !member(data, "vehicles").is_array())
    throw WendralError("Invalid vehicle list response.");
  core::Json result = data;
  // Both members are optional, but a present one must match exactly. The integer test is needed
  // because 10000.0 would compare equal to 10000.
  for (const auto& [name, expected] :
       {std::pair<const char*, std::int64_t>{"price", 10000}, {"period_seconds", 604800}}) {
    if (has(data, name) && !(json_integer(data[name]) && data[name] == expected))
      throw WendralError("Invalid tracking offer response.");
  }
  if (has(data, "free_eligible") && !data["free_eligible"].is_boolean())
    throw WendralError("Invalid tracking offer response.");
  if (has(data, "fee_exempt") && !data["fee_exempt"].is_boolean())
    throw WendralError("Invalid tracking fee exemption.");
  // A present fee_exempt decides alone: false there gives false even if free_eligible is true.
  // Both were checked as booleans above, so get<bool> cannot throw.
  const bool free_eligible = has(data, "fee_exempt") ? data["fee_exempt"].get<bool>()
                                                     : member(data, "free_eligible") == true;
  result["free_eligible"] = free_eligible;
  for (const char* list : {"vehicles", "shared_with_me"}) {
    // `vehicles` was required above, whereas a missing shared_with_me becomes an empty array in
    // the result. An explicit null is refused.
    const core::Json entries = has(data, list) ? data[list] : core::Json::array();
    if (!entries.is_array() || entries.size() > MAX_VEHICLES)
      throw WendralError("Invalid vehicle list response.");
    core::Json records = core::Json::array();
    for (const core::Json& entry : entries) {
      if (entry.is_object()) {
        core::Json copy = entry;
        // Only a missing server is filled in; a null or unknown one is left for tracking_record to
        // refuse.
        if (!has(entry, "server_name")) copy["server_name"] = std::string(server);
        records.push_back(tracking_record(copy));
      } else {
        records.push_back(tracking_record(entry));
      }
    }
    // Only the account's own vehicles are marked, and only if tracking is active and no access
    // source is named already. Entries in shared_with_me stay as received.
    if (std::string_view(list) == "vehicles" && free_eligible) {
      for (core::Json& vehicle : records) {
        core::Json& tracking = vehicle["tracking"];
        if (tracking["active"] == true && !core::json_truthy(member(tracking, "access_source")))
          tracking["access_source"] = "role";
      }
    }
    result[list] = std::move(records);
  }
  return result;
}

core::Json share_record(const core::Json& row) {
  if (!row.is_object()) throw WendralError("Invalid tracking share.");
  core::Json result = row;
  const core::Json id = has(row, "share_id") ? row["share_id"] : member(row, "id");
  const auto id_text = positive_integer_text(id);
  result["share_id"] = reference(id_text ? core::Json(*id_text) : id);
  if (has(result, "subscription_id")) {
    // Only a positive integer is rewritten, for instance 7 to "7"; null and text stay as received.
    if (const auto text = positive_integer_text(result["subscription_id"]))
      result["subscription_id"] = *text;
  }
  return result;
}

std::string contact_steam_id(const core::Json& number) {
  const std::string normalized = messaging::normalize_number(number);
  // stoull reads base ten, so "0000000042" adds 42 to the base. Converting the sum back must yield
  // the same ten digits, which keeps the two number rules in agreement.
  const std::string steam_id = std::to_string(api::STEAM_INDIVIDUAL_BASE + std::stoull(normalized));
  if (api::phone_number(steam_id) != normalized) throw WendralError("Invalid contact number.");
  return steam_id;
}

}  // namespace wendral::bank
