// Judging a feature operation's reply: a receipt proves completion field by field, or a refusal
// without charge as a whole; everything else stays open under the saved key.
#include <algorithm>

#include "bank/wendral_features.h"
#include "bank/wendral_records.h"
#include "core/json_text.h"
#include "core/json_values.h"

namespace wendral::bank {
namespace {

constexpr const char* CONFIRMED = "Confirmed by the server.";
constexpr const char* NOT_CONFIRMED =
    "The server has not confirmed completion. Keep this request reference.";
constexpr const char* NO_RECEIPT = "No valid receipt arrived. Check the saved request.";
constexpr const char* NO_MATCH = "The receipt did not match this request.";
constexpr const char* REJECTED = "The server rejected this request without charging coins.";
// The leading space lets this be appended directly to one of the error sentences in receipt().
constexpr const char* KEEP = " Keep this saved reference until its outcome is confirmed.";
// Compared whole with the reply's `error`, so a text that differs by one character falls through
// to the general messages.
constexpr const char* REVOKED_ERROR =
    "This registration was revoked; operator review is required before reactivation";
constexpr const char* SEATED_ERROR =
    "Sit in the registered vehicle to activate paid tracking (any seat)";

// False for a non-object as well, so a reply member of any type can be probed. Callers use it
// before indexing a const value, where operator[] needs the key to exist.
bool has(const core::Json& object, std::string_view name) {
  return object.is_object() && object.contains(name);
}

constexpr auto member = &core::json_member_or_null;

// Turns the WendralError thrown by reference() into a plain no, so a malformed id fails one check
// instead of ending the whole judgement. Other exception types still pass through.
bool reference_form(const core::Json& value) {
  try {
    reference(value);
    return true;
  } catch (const api::WendralError&) {
    return false;
  }
}

bool text_is(const core::Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Both values are JSON booleans with the same value.
bool same_boolean(const core::Json& a, const core::Json& b) {
  return a.is_boolean() && b.is_boolean() && a.get<bool>() == b.get<bool>();
}

// The text form of a value: text unchanged, integers in decimal, empty for none.
std::string text_form(const core::Json& value) {
  if (value.is_null()) return "";
  return core::json_text_form(value);
}

// A charged amount: an integer of 0 or 10000 that the request's limit allows.
bool allowed_charge(const core::Json& amount, const core::Json& body) {
  // Without `max_charge` in the body both amounts pass. With `max_charge` 5000, a charge of 0
  // passes and 10000 does not.
  const std::int64_t limit =
      has(body, "max_charge") ? body["max_charge"].get<std::int64_t>() : 10000;
  // The integer test stands first so that the later get<std::int64_t>() never runs on text or
  // null.
  return json_integer(amount) && (amount == 0 || amount == 10000) &&
         amount.get<std::int64_t>() <= limit;
}

// The same JSON type as `expected` and equal to it.
bool consistent(const core::Json& reply, std::string_view key, const core::Json& expected) {
  // A missing key passes, because these fields are optional echoes. One that is present must
  // agree: `charged` 0 beside `amount` 10000 fails the receipt, and so does a null where a value
  // was expected.
  if (!has(reply, key)) return true;
  const core::Json& value = reply[std::string(key)];
  return value.type() == expected.type() && core::json_equal(value, expected);
}

// Accepts two reply shapes and writes to `record` only after the whole check has passed. receipt()
// must already have stored `operation_id` there, since the subscription form requires it.
bool activation(const core::Json& reply, const core::Json& body, core::Json& record) {
  const core::Json status = member(reply, "status");
  const core::Json subscription = member(reply, "subscription");
  // Status "active" is enough to choose the subscription form; "completed" needs a subscription
  // object and an `amount` too. A reply with "completed", a subscription and `charged` but no
  // `amount` therefore goes to the other branch, where the subscription can stand in for
  // `tracking`.
  const bool subscription_form =
      text_is(status, "active") ||
      (text_is(status, "completed") && subscription.is_object() && has(reply, "amount"));
  core::Json charged;
  bool pass = false;
  if (subscription_form) {
    charged = member(reply, "amount");
    const core::Json id = member(subscription, "subscription_id");
    // The fields tested through member() are mandatory, while those tested through consistent()
    // may be missing but must not contradict them. The subscription has to name the same server
    // and vehicle as the request, so a receipt for another vehicle cannot complete this one.
    pass = has(record, "operation_id") && allowed_charge(charged, body) &&
           subscription.is_object() && text_is(member(subscription, "state"), "active") &&
           member(subscription, "tracking_available") == true &&
           member(subscription, "tracking_available").is_boolean() &&
           core::json_equal(member(subscription, "server_name"), body["server_name"]) &&
           core::json_equal(member(subscription, "vehicle_id"), body["vehicle_id"]) &&
           reference_form(id) && consistent(reply, "charged", charged) &&
           consistent(reply, "server_name", body["server_name"]) &&
           consistent(reply, "vehicle_id", body["vehicle_id"]) &&
           consistent(reply, "tracking_available", true) &&
           consistent(reply, "subscription_id", id);
    if (pass) record["subscription_id"] = id;
  } else {
    // The subscription is used just when `tracking` is missing. A `tracking` that is present but
    // null is kept and fails the object test below.
    core::Json tracking = has(reply, "tracking") ? reply["tracking"] : subscription;
    // A top-level `tracking_available` overrides the nested flag in this local copy: `active` true
    // with `tracking_available` false does not pass. The object test is needed because assigning
    // by key would turn a null into an object and throw on text.
    if (tracking.is_object() && has(reply, "tracking_available"))
      tracking["active"] = reply["tracking_available"];
    charged = member(reply, "charged");
    pass = text_is(status, "completed") &&
           core::json_equal(member(reply, "server_name"), body["server_name"]) &&
           core::json_equal(member(reply, "vehicle_id"), body["vehicle_id"]) &&
           allowed_charge(charged, body) && tracking.is_object() &&
           member(tracking, "active").is_boolean() && member(tracking, "active") == true;
  }
  if (pass) {
    record["charged"] = charged;
    record["vehicle_id"] = body["vehicle_id"];
  }
  return pass;
}

// Maps each action to the state that proves it took effect. A cancel has two such states, since it
// may be merely requested or already finished; an unlisted kind is never accepted.
bool accepted_sos_state(std::string_view kind, const core::Json& state) {
  if (!state.is_string()) return false;
  const std::string& word = state.get_ref<const std::string&>();
  if (kind == "sos_create" || kind == "sos_withdraw_confirm") return word == "open";
  if (kind == "sos_accept") return word == "accepted";
  if (kind == "sos_complete") return word == "awaiting_confirmation";
  if (kind == "sos_confirm") return word == "completed";
  if (kind == "sos_cancel") return word == "cancel_requested" || word == "cancelled";
  if (kind == "sos_cancel_confirm") return word == "cancelled";
  if (kind == "sos_dispute") return word == "disputed";
  if (kind == "sos_withdraw") return word == "withdraw_requested";
  return false;
}

// nullopt: the reply's `sos` member is no object (an immediate "unknown").
std::optional<bool> sos_check(std::string_view kind, const core::Json& reply,
                              const core::Json& body, std::string_view resource,
                              core::Json& record) {
  // A reply without `sos` is itself taken as the record. A member that is present with another
  // type is told apart from an ordinary mismatch, and the caller then stops at once.
  if (has(reply, "sos") && !reply["sos"].is_object()) return std::nullopt;
  const core::Json sos = has(reply, "sos") ? reply["sos"] : reply;
  const core::Json payment_member = member(sos, "payment");
  // With an empty object in place of a missing payment, the payment checks below simply fail and
  // need no separate test.
  const core::Json payment = payment_member.is_object() ? payment_member : core::Json::object();
  const core::Json id = member(sos, "id");
  const core::Json state = member(sos, "state");
  // A new request has no earlier id to compare with, so any text id will do. The other actions
  // must get back the id they were addressed to, otherwise the state of a different request could
  // complete this one.
  bool pass = id.is_string() && accepted_sos_state(kind, state) &&
              (kind == "sos_create" || text_is(id, resource));
  // Creation also has to echo the request and show the full reward reserved. With a reward of 500,
  // a payment that is "reserved" with amount 400 leaves the outcome open.
  if (pass && kind == "sos_create") {
    pass = core::json_equal(member(sos, "message"), body["message"]) &&
           core::json_equal(member(sos, "server_name"), body["server_name"]) &&
           json_integer(member(sos, "reward")) && core::json_equal(sos["reward"], body["reward"]) &&
           text_is(member(payment, "state"), "reserved") &&
           json_integer(member(payment, "amount")) &&
           core::json_equal(payment["amount"], body["reward"]);
  }
  if (pass && kind == "sos_confirm") pass = text_is(member(payment, "state"), "settled");
  // A cancel answered with "cancel_requested" passes without a refund, because the cancellation is
  // not finished yet. Once the state is "cancelled", the payment must be "refunded".
  if (pass &&
      (kind == "sos_cancel_confirm" || (kind == "sos_cancel" && text_is(state, "cancelled"))))
    pass = text_is(member(payment, "state"), "refunded");
  if (pass) {
    record["sos_id"] = id;
    record["sos_state"] = state;
    // Revision and payment reference are extras: they are stored when they have the right type,
    // and their absence does not undo a pass.
    if (json_integer(member(sos, "revision"))) record["sos_revision"] = sos["revision"];
    if (member(payment, "reference").is_string())
      record["payment_reference"] = payment["reference"];
  }
  return pass;
}

}  // namespace

// The outcome starts as "unknown" and changes only on proof. The order matters: a missing object,
// then 202, then the check for the kind, then a refusal without charge, and last a message
// explaining what stays open. `body` must be the saved request, as its fields are indexed without
// a presence test.
FeatureReply receipt(std::string_view kind, const core::Json& body, std::string_view resource,
                     const std::optional<core::Json>& payload, int http,
                     const api::PlayerIdentity& identity,
                     const std::optional<std::string>& request_id) {
  FeatureReply result{"unknown", core::Json::object(), "", http, 0.0};
  if (!payload || !payload->is_object()) {
    result.message = NO_RECEIPT;
    return result;
  }
  const core::Json& reply = *payload;
  core::Json& record = result.payload;
  // Stored before any judgement, so the id survives in open outcomes too. The activation, tip and
  // refusal checks below read it back from `record`.
  if (reference_form(member(reply, "operation_id"))) record["operation_id"] = reply["operation_id"];
  const core::Json status = member(reply, "status");

  // A 202 returns here even if its body looks like a finished receipt, so acceptance for later
  // work is never taken for completion.
  if (http == 202) {
    result.state = text_is(status, "review_required") ? "review_required" : "pending";
    const core::Json sos = member(reply, "sos");
    if (sos.is_object() && member(sos, "id").is_string() && reference_form(sos["id"]))
      record["sos_id"] = sos["id"];
    result.message = NOT_CONFIRMED;
    return result;
  }

  bool pass = false;
  if (http == 200 || http == 201) {
    if (kind == "tracking_activate") {
      pass = activation(reply, body, record);
    } else if (kind == "rovik_tip") {
      // The id may arrive as a number or as text, so its text form is checked: exactly 17 digits
      // and different from the rider's own id, which rules out a tip to oneself.
      const core::Json driver = member(reply, "driver_steam_id");
      const std::string driver_text = text_form(driver);
      const bool driver_ok = driver_text.size() == 17 &&
                             std::all_of(driver_text.begin(), driver_text.end(),
                                         [](char c) { return c >= '0' && c <= '9'; }) &&
                             !text_is(driver, identity.steam_id) &&
                             driver_text != identity.steam_id;
      pass = text_is(member(reply, "operation"), "rovik_tip") && text_is(status, "completed") &&
             has(record, "operation_id") &&
             core::json_equal(member(reply, "rovik_id"), body["rovik_id"]) &&
             json_integer(member(reply, "amount")) &&
             core::json_equal(reply["amount"], body["amount"]) &&
             text_is(member(reply, "rider_steam_id"), identity.steam_id) && driver_ok;
      if (pass) {
        record["amount"] = body["amount"];
        record["rovik_id"] = body["rovik_id"];
        record["driver_steam_id"] = driver;
      }
    } else if (kind == "sos_preferences") {
      // A missing flag is not a boolean and fails here. send() still reads the setting back after
      // this passes.
      pass = same_boolean(member(reply, "receive_alerts"), body["receive_alerts"]);
    } else if (kind == "tracking_renewal") {
      const core::Json subscription = has(reply, "subscription") ? reply["subscription"] : reply;
      const core::Json id = has(subscription, "subscription_id") ? subscription["subscription_id"]
                                                                 : member(subscription, "id");
      // The id is compared in text form, so a numeric 42 matches the resource "42". The null test
      // keeps a missing id, whose text form is empty, from matching an empty resource.
      pass = subscription.is_object() &&
             same_boolean(member(subscription, "auto_renew"), body["auto_renew"]) &&
             !id.is_null() && text_form(id) == resource;
    } else if (kind == "tracking_share" && has(body, "subscription_id")) {
      // The new grant may sit under `share`, under `grant` or be the reply itself, tried in that
      // order. A sharing request without `subscription_id` skips this branch and needs "completed"
      // with a `grants` array below.
      const core::Json share = has(reply, "share")   ? reply["share"]
                               : has(reply, "grant") ? reply["grant"]
                                                     : reply;
      try {
        const core::Json checked = share_record(share);
        pass = core::json_equal(member(checked, "subscription_id"), body["subscription_id"]) &&
               !member(checked, "recipient_steam_id").is_null() &&
               text_form(checked["recipient_steam_id"]) ==
                   body["recipient_steam_id"].get<std::string>();
        if (pass) record["share_id"] = checked["share_id"];
      } catch (const api::WendralError&) {
        // A malformed grant counts as a failed match, so the refusal and error checks below still
        // run.
        pass = false;
      }
    } else if (kind.substr(0, 4) == "sos_") {  // every SOS action and sos_create
      // "sos_preferences" has the same prefix and must stay matched further up; here no state
      // would be accepted for it.
      const auto verdict = sos_check(kind, reply, body, resource, record);
      if (!verdict) {
        result.message = NO_MATCH;
        return result;
      }
      pass = *verdict;
    } else {
      // The remaining kinds have no request fields compared here, so the status carries the proof.
      pass = text_is(status, "completed") &&
             (kind != "tracking_share" || member(reply, "grants").is_array());
    }
  }
  if (pass) {
    result.state = "completed";
    result.message = CONFIRMED;
    return result;
  }

  const core::Json charged = member(reply, "charged");
  // A refusal closes the request, so it must name this very request: the key as `request_id`, the
  // same kind, an operation id and an integer charge of 0. A 409 with status "rejected" but no
  // `charged` stays "unknown", since nothing then shows that no coins were taken.
  if ((http == 400 || http == 401 || http == 403 || http == 409) && text_is(status, "rejected") &&
      has(record, "operation_id") && request_id &&
      text_is(member(reply, "request_id"), *request_id) &&
      text_is(member(reply, "operation"), kind) && json_integer(charged) && charged == 0) {
    result.state = "rejected";
    result.message = REJECTED;
    return result;
  }

  std::string selected;
  const core::Json error = member(reply, "error");
  if (error.is_string()) {
    static const std::pair<std::string_view, std::string_view> ERRORS[] = {
        {"insufficient_funds", "The server reported insufficient funds."},
        {"not_vehicle_owner", "The server could not verify that you own this vehicle."},
        {"vehicle_not_mounted", "Sit in this vehicle before activating tracking."},
        {"snapshot_stale", "The server needs a fresh player snapshot."},
        {"ownership_unavailable", "The ownership service is unavailable."},
        {"already_claimed", "Another helper has already accepted this SOS."},
    };
    // These codes choose a clearer message and leave the state "unknown": "insufficient_funds"
    // without the full refusal above does not close the request.
    for (const auto& [code, message] : ERRORS)
      if (error == code) selected = message;
    if (kind == "tracking_activate" && http == 409) {
      // A revoked registration is the one error text that changes the state. The seated error
      // below just selects a message.
      if (error == REVOKED_ERROR) {
        result.state = "review_required";
        result.message =
            "The server revoked tracking for this registration. Contact staff before trying again.";
        return result;
      }
      if (error == SEATED_ERROR)
        selected = "The server could not verify you were seated in this vehicle. Any seat counts.";
    }
  }
  // A recognised error text takes precedence over the status code, so a 404 with "snapshot_stale"
  // reports the snapshot.
  if (!selected.empty()) {
    result.message = selected + KEEP;
  } else if (http == 404 || http == 405 || http == 501) {
    result.message = "This record or service is unavailable. Keep the saved request reference.";
  } else {
    result.message = "The result is unconfirmed. Check the saved request before trying again.";
  }
  return result;
}

}  // namespace wendral::bank
