/*
 * Tests the rules for feature requests without a server or a database, since the functions under
 * test take plain values and return a result or throw. A request first goes through spec, which
 * checks its kind, body and resource and gives the HTTP method and path. The record functions
 * bring server data into one shape, and receipt decides from the reply whether the request is
 * completed, pending, rejected, under review or still unknown. Most tests are tables of input and
 * exact expected text, so a changed message or a changed order of checks shows up as a failed row.
 */
#include "bank/wendral_features.h"

#include <gtest/gtest.h>

#include "bank/bank_test_support.h"
#include "bank/wendral_records.h"
#include "core/json_values.h"

namespace wendral::bank {
namespace {

using core::Json;

// The message of the error that `call` throws ("" when none).
template <typename Call>
std::string refusal(Call call) {
  // Catches any standard exception, so a JSON parse error inside the call appears as an unexpected
  // message instead of ending the test.
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

const std::string FIELDS = "Invalid saved request fields.";
const std::string REFERENCE = "Invalid operation reference.";
const std::string WHOLE = "Enter a positive whole coin amount, up to 1,000,000,000.";
// The escape is an en dash. The messages are compared exactly, so a plain hyphen would not match.
const std::string DESCRIBE_500 = "Enter a description of 1\u2013500 characters.";
const std::string DESCRIBE_300 = "Enter a description of 1\u2013300 characters.";

// Checks run in a fixed order, which the first two rows show: with the unknown kind "x", an array
// body is refused for its shape, and only an object body gets as far as the unknown operation.
TEST(FeatureSpec, RoutesAndRefusals) {
  struct Case {
    std::string kind;
    std::string body;
    std::string resource;
    std::string result;  // "METHOD path" or the refusal
  };
  // Exactly at the 500-character limit. One of the rows below adds another "m" inside the JSON
  // text, making 501, and must be refused.
  const std::string sos_message(500, 'm');
  // tracking_share takes two shapes that may not be mixed: a subscription with a recipient ID, or
  // a server and vehicle with phone numbers. Phone numbers must already be bare digits without
  // repeats. max_charge may be left out, but 5000, true and 10000.0 are refused. The message "
  // help" fails on its fields because a saved body must already be trimmed. In a reason, a tab and
  // U+0085 pass while escape and delete do not. The resource becomes part of the path, so
  // sos_cancel_confirm refuses an empty one.
  const std::vector<Case> cases = {
      {"x", "[]", "", "Invalid saved request."},
      {"x", "{}", "", "Unknown Wendral operation."},
      {"tracking_share", R"({"subscription_id": "s1", "recipient_steam_id": "76561198000000009"})",
       "", "POST tracking/shares"},
      {"tracking_share", R"({"subscription_id": "s1", "recipient_steam_id": "12345"})", "",
       "POST tracking/shares"},
      {"tracking_share", R"({"subscription_id": "s1", "recipient_steam_id": "000"})", "",
       "Enter a Steam ID or Varuroz player ID."},
      {"tracking_share",
       R"({"subscription_id": "s1", "recipient_steam_id": "123456789012345678901"})", "",
       "Enter a Steam ID or Varuroz player ID."},
      {"tracking_share",
       R"({"subscription_id": "s1", "recipient_steam_id": "1", "server_name": "server1"})", "",
       FIELDS},
      {"tracking_share",
       R"({"server_name": "server1", "vehicle_id": "7", "recipient_phone_numbers": ["0000000001"]})",
       "", "POST tracking/shares"},
      {"tracking_share",
       R"({"server_name": "server1", "vehicle_id": "7", "recipient_phone_numbers": ["(000) 000-0001"]})",
       "", "Invalid contact selection."},
      {"tracking_share",
       R"({"server_name": "server1", "vehicle_id": "7", "recipient_phone_numbers": ["0000000001", "0000000001"]})",
       "", "Invalid contact selection."},
      {"tracking_share",
       R"({"server_name": "server1", "vehicle_id": "7", "recipient_phone_numbers": []})", "",
       "Select 1\u2013100 contacts."},
      {"tracking_share",
       R"({"server_name": "server1", "vehicle_id": "7", "recipient_phone_numbers": ["abc"]})", "",
       "Enter a 10-digit phone number."},
      {"tracking_renewal", R"({"auto_renew": false})", "sub_1", "PUT tracking/subscriptions/sub_1"},
      {"tracking_renewal", R"({"auto_renew": 0})", "sub_1", "Invalid renewal preference."},
      {"tracking_activate", R"({"server_name": "server2", "vehicle_id": "0042"})", "",
       "POST tracking/activate"},
      {"tracking_activate", R"({"server_name": "server2", "vehicle_id": "42", "max_charge": 0})",
       "", "POST tracking/activate"},
      {"tracking_activate", R"({"server_name": "server2", "vehicle_id": "42", "max_charge": 5000})",
       "", "Invalid charge limit."},
      {"tracking_activate", R"({"server_name": "server2", "vehicle_id": "42", "max_charge": true})",
       "", "Invalid charge limit."},
      {"tracking_activate",
       R"({"server_name": "server2", "vehicle_id": "42", "max_charge": 10000.0})", "",
       "Invalid charge limit."},
      {"tracking_activate", R"({"server_name": "server3", "vehicle_id": "42"})", "",
       "Invalid server."},
      {"tracking_activate", R"({"server_name": "server1", "vehicle_id": "000"})", "",
       "Invalid vehicle registration."},
      {"tracking_revoke", "{}", "sh_1", "DELETE tracking/shares/sh_1"},
      {"tracking_revoke", R"({"x": 1})", "sh_1", FIELDS},
      {"sos_create",
       R"({"server_name": "server1", "message": ")" + sos_message + R"(", "reward": 5})", "",
       "POST sos"},
      {"sos_create",
       R"({"server_name": "server1", "message": ")" + sos_message + R"(m", "reward": 5})", "",
       DESCRIBE_500},
      {"sos_create", R"({"server_name": "server1", "message": "  help", "reward": 5})", "", FIELDS},
      {"sos_create", R"({"server_name": "server1", "message": "help", "reward": 5.0})", "", WHOLE},
      {"sos_preferences", R"({"receive_alerts": true})", "", "PUT sos/preferences"},
      {"sos_preferences", R"({"receive_alerts": 1})", "", "Invalid alert preference."},
      {"sos_cancel_confirm", "{}", "abc", "POST sos/abc/cancel/confirm"},
      {"sos_cancel_confirm", R"({"reason": "x"})", "abc", FIELDS},
      {"sos_cancel_confirm", "{}", "", REFERENCE},
      {"sos_withdraw_confirm", "{}", "abc", "POST sos/abc/withdraw/confirm"},
      {"sos_dispute", R"({"reason": "tab\there"})", "abc", "POST sos/abc/dispute"},
      {"sos_dispute", R"({"reason": "esc\u001b"})", "abc", DESCRIBE_300},
      {"sos_dispute", R"({"reason": "del\u007f"})", "abc", DESCRIBE_300},
      {"sos_dispute", R"({"reason": "nel\u0085ok"})", "abc", "POST sos/abc/dispute"},
      {"rovik_tip", R"({"rovik_id": "r-1", "amount": 50})", "", "POST rovik_tip"},
      {"rovik_tip", R"({"rovik_id": "r 1", "amount": 50})", "", REFERENCE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.body);
    std::string result;
    try {
      // Parsing and routing share one try block, so result holds either "METHOD path" or the
      // refusal text, and one comparison serves both kinds of row.
      const FeatureRoute route = spec(c.kind, Json::parse(c.body), c.resource);
      result = route.method + " " + route.path;
    } catch (const std::exception& error) {
      result = error.what();
    }
    EXPECT_EQ(result, c.result);
  }
}

TEST(FeatureSpec, FieldValidators) {
  // Booleans, fractions and numeric strings are refused along with numbers out of range. The limit
  // itself, 1,000,000,000, is accepted below and one coin more is not.
  for (const Json& bad : {Json(true), Json(0), Json(-1), Json(1.5), Json(1'000'000'001), Json("5")})
    EXPECT_EQ(refusal([&] { whole(bad); }), WHOLE) << bad.dump();
  EXPECT_EQ(whole(1), 1);
  EXPECT_EQ(whole(1'000'000'000), 1'000'000'000);
  // Identifiers end up in paths such as sos/abc/dispute, where a slash would add a segment. The
  // length of 129 is too long, and a JSON number is refused because the value must be a string.
  for (const Json& bad : {Json(""), Json(std::string(129, 'a')), Json("a b"), Json("a/b"), Json(5)})
    EXPECT_EQ(refusal([&] { identifier(bad); }), REFERENCE) << bad.dump();

  // Lengths in UTF-16 units, counted before trimming; a lone surrogate counts as too long.
  EXPECT_EQ(description(Json(std::string(499, 'a') + "  "), 501), std::string(499, 'a'));
  // 499 letters and two spaces make 501 units. That fits the limit of 501 passed above but not the
  // default of 500, although the trimmed text has just 499.
  EXPECT_EQ(refusal([&] { description(Json(std::string(499, 'a') + "  ")); }), DESCRIBE_500);
  std::string emoji;
  // Each emoji takes 4 bytes in UTF-8 but 2 units in UTF-16, so 250 of them make exactly 500 units
  // and pass. Counting bytes would give 1000. One more letter makes 501 and is refused.
  for (int i = 0; i < 250; ++i) emoji += "\xf0\x9f\x98\x80";
  EXPECT_EQ(description(Json(emoji)), emoji);
  EXPECT_EQ(refusal([&] { description(Json(emoji + "a")); }), DESCRIBE_500);
  EXPECT_EQ(refusal([&] { description(Json("ok\xed\xa0\x80")); }), DESCRIBE_500);
  // Text made of whitespace alone is empty after trimming and falls below the minimum of 1.
  EXPECT_EQ(refusal([&] { description(Json(" \t\n ")); }), DESCRIBE_500);
  // Trimming touches the two ends only, so the line break in the middle stays as it was.
  EXPECT_EQ(description(Json("  two\r\nlines "), 300), "two\r\nlines");
}

TEST(FeatureRecords, SosRecordsAndVehicles) {
  const Json sos =
      Json::parse(R"({"id": "s1", "message": "help", "reward": 5, "server_name": "server1",
      "payment": {}, "state": "open", "revision": 0, "viewer_role": "helper", "allowed_actions": ["accept"]})");
  // A valid record comes back unchanged. The good record is also the base for the damaged copies
  // below.
  EXPECT_TRUE(core::json_equal(sos_record(sos), sos));
  // The first entry breaks both the reward and the state, and the message names the reward, so
  // that check comes first. States and actions are matched by case, and a repeated action is
  // refused.
  const std::vector<std::pair<std::string, Json>> damage = {
      {"Invalid SOS message or reward.", Json{{"reward", true}, {"state", "BAD"}}},
      {"Invalid SOS message or reward.", Json{{"message", " \t"}}},
      {"Invalid SOS record.", Json{{"payment", nullptr}}},
      {"Invalid SOS state.", Json{{"state", "Open"}}},
      {"Invalid SOS revision.", Json{{"revision", -1}}},
      {"Invalid SOS revision.", Json{{"revision", "3"}}},
      {"Invalid SOS viewer role.", Json{{"viewer_role", "owner"}}},
      {"Invalid SOS actions.", Json{{"allowed_actions", {"accept", "accept"}}}},
      {"Invalid SOS actions.", Json{{"allowed_actions", {"ACCEPT"}}}},
  };
  for (const auto& [message, change] : damage) {
    Json broken = sos;
    // Writes the change over a copy, so the damage from one entry does not carry into the next.
    for (const auto& [key, value] : change.items()) broken[key] = value;
    EXPECT_EQ(refusal([&] { sos_record(broken); }), message) << change.dump();
  }

  // Numeric ids become strings, 42 to "42" and 17 to "17". Two values contradict each other on
  // purpose: tracking_available false overrides the active flag that was sent as true, and the
  // outer auto_renew true wins over the subscription's false.
  const Json vehicle = tracking_record(Json::parse(
      R"({"vehicle_id": 42, "server_name": "server1", "tracking_available": false, "tracking": {"active": true},
          "subscription": {"id": 17, "auto_renew": false}, "auto_renew": true})"));
  EXPECT_EQ(vehicle["vehicle_id"], "42");
  EXPECT_EQ(vehicle["tracking"]["active"], false);
  EXPECT_EQ(vehicle["tracking"]["subscription_id"], "17");
  EXPECT_EQ(vehicle["tracking"]["auto_renew"], true);
  // A vehicle_id that is present but null is refused. The entityId beside it is not used in its
  // place.
  EXPECT_EQ(
      refusal([] {
        tracking_record(Json::parse(
            R"({"vehicle_id": null, "entityId": 5, "server_name": "server1", "tracking_available": true})"));
      }),
      "Invalid vehicle registration.");
  // With no tracking_available and an empty tracking object, nothing says whether the player has
  // access, so the record is refused instead of being read as no access.
  EXPECT_EQ(refusal([] {
              tracking_record(
                  Json::parse(R"({"vehicle_id": 5, "server_name": "server1", "tracking": {}})"));
            }),
            "Missing tracking access response.");

  const Json catalog =
      tracking_catalog(Json::parse(R"({"fee_exempt": true, "free_eligible": false, "vehicles": [
          {"vehicle_id": "1", "tracking_available": true, "access_source": ""},
          {"vehicle_id": "2", "tracking_available": false}]})"),
                       "server2");
  // The reply said free_eligible false, but fee_exempt true makes it true.
  EXPECT_EQ(catalog["free_eligible"], true);
  // The vehicles came without a server, so they take the one passed to tracking_catalog.
  EXPECT_EQ(catalog["vehicles"][0]["server_name"], "server2");
  // An empty access_source on an available vehicle becomes "role". The second vehicle is
  // unavailable and gets no such field.
  EXPECT_EQ(catalog["vehicles"][0]["tracking"]["access_source"], "role");
  EXPECT_FALSE(catalog["vehicles"][1]["tracking"].contains("access_source"));
  // The reply has no shared list, and the result still reads as an empty one.
  EXPECT_TRUE(catalog["shared_with_me"].empty());
  // The price is checked even when there are no vehicles to sell tracking for.
  EXPECT_EQ(refusal([] {
              tracking_catalog(Json::parse(R"({"price": 9999, "vehicles": []})"), "server1");
            }),
            "Invalid tracking offer response.");

  EXPECT_EQ(share_record(Json::parse(R"({"id": 9, "subscription_id": 4})"))["share_id"], "9");
  // Punctuation is dropped and the ten digits are read as an account number added to the Steam ID
  // base: 76561197960265728 + 1 gives the expected value. Ten zeros would give the base itself,
  // which belongs to no account, and are refused.
  EXPECT_EQ(contact_steam_id(Json("(000) 000-0001")), "76561197960265729");
  EXPECT_EQ(refusal([] { contact_steam_id(Json("0000000000")); }),
            "Enter a valid 10-digit phone number.");
}

const api::PlayerIdentity PLAYER = testing::identity();

// A reply settles a request only with proof. For a rejection, HTTP 403 is not enough: the reply
// that counts carries an operation_id, the request_id and operation of this request, and a charge
// of 0. Without the operation_id, or with 10000 charged, the state stays "unknown".
TEST(FeatureReceipts, ProofsPerKind) {
  struct Case {
    std::string kind;
    std::string body;
    std::string resource;
    int http;
    std::string reply;
    std::string state;
    std::string message;
  };
  const std::string unconfirmed =
      "The result is unconfirmed. Check the saved request before trying again.";
  // Starts with a space because it is appended to the sentence that explains a server error code.
  const std::string keep = " Keep this saved reference until its outcome is confirmed.";
  // This request allows a charge of 0. A completed reply that charged 10000 therefore does not
  // confirm it, while one that charged 0 does.
  const std::string activate = R"({"server_name": "server1", "vehicle_id": "42", "max_charge": 0})";
  const std::string tip = R"({"rovik_id": "r1", "amount": 50})";
  // The text stops right after the colon. Each use adds a driver_steam_id and the closing brace,
  // so the rows differ in the driver alone.
  const std::string tip_reply =
      R"({"operation": "rovik_tip", "status": "completed", "operation_id": "op1", "rovik_id": "r1", "amount": 50,
          "rider_steam_id": "76561198000000001", "driver_steam_id": )";
  // A known error code such as already_claimed gets a clear message but stays "unknown", since an
  // error is not proof that nothing happened. The notice of a revoked registration counts for
  // tracking_activate but not for sos_accept. A 202 gives "pending" even with a malformed id,
  // whereas a 200 must name the same SOS: s2 does not confirm a request for s1. A cancelled SOS
  // whose payment is still reserved is unconfirmed, but cancel_requested with the same payment is
  // complete. A tip is refused as proof when the driver equals the rider or has 16 digits.
  const std::vector<Case> cases = {
      {"sos_accept", "{}", "s1", 400, "<html>", "unknown",
       "No valid receipt arrived. Check the saved request."},
      {"tracking_activate", activate, "", 409,
       R"({"error": "This registration was revoked; operator review is required before reactivation"})",
       "review_required",
       "The server revoked tracking for this registration. Contact staff before trying again."},
      {"sos_accept", "{}", "s1", 409,
       R"({"error": "This registration was revoked; operator review is required before reactivation"})",
       "unknown", unconfirmed},
      {"sos_accept", "{}", "s1", 409, R"({"error": "already_claimed"})", "unknown",
       "Another helper has already accepted this SOS." + keep},
      {"sos_accept", "{}", "s1", 500, R"({"error": "snapshot_stale"})", "unknown",
       "The server needs a fresh player snapshot." + keep},
      {"sos_accept", "{}", "s1", 404, "{}", "unknown",
       "This record or service is unavailable. Keep the saved request reference."},
      {"sos_accept", "{}", "s1", 403,
       R"({"status": "rejected", "operation_id": "op1", "request_id": "key-0000000000001", "operation": "sos_accept", "charged": 0})",
       "rejected", "The server rejected this request without charging coins."},
      {"sos_accept", "{}", "s1", 403,
       R"({"status": "rejected", "operation_id": "op1", "request_id": "key-0000000000001", "operation": "sos_accept", "charged": 10000})",
       "unknown", unconfirmed},
      {"sos_accept", "{}", "s1", 403,
       R"({"status": "rejected", "request_id": "key-0000000000001", "operation": "sos_accept", "charged": 0})",
       "unknown", unconfirmed},
      {"sos_accept", "{}", "s1", 202, R"({"sos": {"id": "s 1"}})", "pending",
       "The server has not confirmed completion. Keep this request reference."},
      {"sos_accept", "{}", "s1", 200, R"({"sos": "text"})", "unknown",
       "The receipt did not match this request."},
      {"sos_accept", "{}", "s1", 200, R"({"sos": {"id": "s1", "state": "accepted"}})", "completed",
       "Confirmed by the server."},
      {"sos_accept", "{}", "s1", 200, R"({"sos": {"id": "s2", "state": "accepted"}})", "unknown",
       unconfirmed},
      {"sos_cancel", R"({"reason": "x"})", "s1", 200,
       R"({"sos": {"id": "s1", "state": "cancelled", "payment": {"state": "reserved"}}})",
       "unknown", unconfirmed},
      {"sos_cancel", R"({"reason": "x"})", "s1", 200,
       R"({"sos": {"id": "s1", "state": "cancel_requested", "payment": {"state": "reserved"}}})",
       "completed", "Confirmed by the server."},
      {"tracking_activate", activate, "", 200,
       R"({"status": "completed", "server_name": "server1", "vehicle_id": "42", "charged": 10000, "tracking": {"active": true}})",
       "unknown", unconfirmed},
      {"tracking_activate", activate, "", 200,
       R"({"status": "completed", "server_name": "server1", "vehicle_id": "42", "charged": 0, "tracking": {"active": true}})",
       "completed", "Confirmed by the server."},
      {"tracking_activate", activate, "", 200,
       R"({"status": "completed", "server_name": "server1", "vehicle_id": "42", "charged": 0, "tracking": {"active": true},
           "amount": 0, "subscription": {"state": "active"}})",
       "unknown", unconfirmed},
      {"rovik_tip", tip, "", 200, tip_reply + R"("76561198000000001"})", "unknown", unconfirmed},
      {"rovik_tip", tip, "", 200, tip_reply + R"("7656119800000000"})", "unknown", unconfirmed},
      {"rovik_tip", tip, "", 200, tip_reply + R"(76561198000000009})", "completed",
       "Confirmed by the server."},
      {"sos_preferences", R"({"receive_alerts": true})", "", 200, R"({"receive_alerts": 1})",
       "unknown", unconfirmed},
      {"tracking_renewal", R"({"auto_renew": true})", "17", 200,
       R"({"subscription": {"id": 17, "auto_renew": true}})", "completed",
       "Confirmed by the server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.http) + " " + c.reply);
    // A body that does not parse, such as "<html>", reaches receipt as no payload at all, which is
    // different from an empty object.
    std::optional<Json> payload;
    try {
      payload = Json::parse(c.reply);
    } catch (const std::exception&) {
      payload = std::nullopt;
    }
    // The key passed last is the same text as the request_id in the rejected replies, which ties
    // such a reply to this request.
    const FeatureReply reply = receipt(c.kind, Json::parse(c.body), c.resource, payload, c.http,
                                       PLAYER, std::string("key-0000000000001"));
    EXPECT_EQ(reply.state, c.state);
    EXPECT_EQ(reply.message, c.message);
    EXPECT_EQ(reply.http, c.http);
    // In each of these cases receipt leaves the wait at zero.
    EXPECT_EQ(reply.retry_after, 0.0);
  }
  const FeatureReply tip_done =
      receipt("rovik_tip", Json::parse(tip), "", Json::parse(tip_reply + "76561198000000009}"), 200,
              PLAYER, std::nullopt);
  // The driver's ID was sent as a JSON number and must keep its last digit. It is larger than
  // 2^53, so a detour through a double would round it: near this size doubles are 16 apart.
  EXPECT_EQ(tip_done.payload["driver_steam_id"], 76561198000000009ULL);
  EXPECT_EQ(tip_done.payload["amount"], 50);
  // An array is valid JSON but not a receipt object, and the payload handed back for it is empty.
  EXPECT_TRUE(
      receipt("sos_accept", Json::object(), "s1", Json::parse("[]"), 200, PLAYER, std::nullopt)
          .payload.empty());
}

}  // namespace
}  // namespace wendral::bank
