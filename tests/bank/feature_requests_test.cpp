/*
 * Drives the feature calls send() and read() against a scripted server and checks both what goes
 * out and what the caller gets back. A test scripts replies by method and path, makes the call
 * through bank.access(), then looks at the returned reply, the thrown error or the recorded
 * requests. The account lookup goes to the same server, so the fixture filters it out before
 * counting. Scripting a route again changes what later calls on it receive, which lets one test
 * walk through several outcomes.
 */
#include <gtest/gtest.h>

#include "bank/bank_test_support.h"
#include "bank/wendral_features.h"

namespace wendral::bank {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;
using namespace testing;

const std::string KEY = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string SOS_PATH = "/api/v2/wendral/sos";
const std::string PREFERENCES_PATH = "/api/v2/wendral/sos/preferences";

// Flattens a thrown WendralError into its message and optional HTTP status, so a test can compare
// both at once. A call that doesn't throw gives an empty message, which fails any comparison with
// an expected text. Other exception types pass through.
template <typename Call>
std::pair<std::string, std::optional<int>> failure(Call call) {
  try {
    call();
  } catch (const api::WendralError& error) {
    return {error.what(), error.status()};
  }
  return {"", std::nullopt};
}

// Only the ID and revision vary, so the merge test can tell copies of one request apart. The ID is
// pasted in unescaped and must not contain quotes or backslashes.
std::string sos(const std::string& id, int revision) {
  return R"({"id": ")" + id +
         R"(", "message": "help", "reward": 5, "server_name": "server1", "payment": {},
             "state": "open", "revision": )" +
         std::to_string(revision) + R"(, "viewer_role": "helper", "allowed_actions": []})";
}

class FeatureCalls : public ::testing::Test {
 protected:
  std::vector<test_support::RecordedRequest> feature_requests() {
    std::vector<test_support::RecordedRequest> found;
    for (auto& request : bank.server.requests())
      if (request.path != ACCOUNT_PATH) found.push_back(request);
    return found;
  }
  BankServer bank;
  api::PlayerIdentity player = identity();
};

TEST_F(FeatureCalls, SendUsesTheRouteAndTheSavedKey) {
  bank.server.reply("DELETE", "/api/v2/wendral/tracking/shares/sh_1",
                    HttpReply::json(R"({"status": "completed"})"));
  const FeatureReply done =
      send(bank.access(), player, "tracking_revoke", Json::object(), KEY, "sh_1");
  EXPECT_EQ(done.state, "completed");
  auto sent = feature_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "DELETE");
  // An empty payload object goes out as no body at all, not as "{}".
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[0].header("Idempotency-Key"), KEY);

  // The redirect must come back as it is: its 302 is kept, the state is "unknown", and Retry-After
  // "120" becomes 120.0.
  HttpReply redirect = HttpReply::text("", 302);
  redirect.headers = {{"Location", "https://elsewhere.invalid/"}, {"Retry-After", "120"}};
  bank.server.reply("POST", "/api/v2/wendral/sos/s1/accept", redirect);
  const FeatureReply moved = send(bank.access(), player, "sos_accept", Json::object(), KEY, "s1");
  EXPECT_EQ(moved.http, 302);
  EXPECT_EQ(moved.state, "unknown");
  EXPECT_EQ(moved.retry_after, 120.0);

  // A connection closed without a reply doesn't prove the server did nothing, so send() returns
  // "unknown" with no HTTP status instead of throwing.
  bank.server.reply("POST", "/api/v2/wendral/sos/s1/accept",
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  EXPECT_EQ(send(bank.access(), player, "sos_accept", Json::object(), KEY, "s1"),
            (FeatureReply{
                "unknown", Json::object(),
                "No final reply arrived. Check this saved request; do not create a replacement.",
                std::nullopt, 0.0}));
}

TEST_F(FeatureCalls, NothingIsSentWhenTheRequestKeyOrAccountFails) {
  // Both the payload and the key are bad here; the payload message wins, so fields are checked
  // before the key.
  EXPECT_EQ(failure([&] {
              send(bank.access(), player, "sos_accept", Json{{"x", 1}}, "bad", "s1");
            }).first,
            "Invalid saved request fields.");
  EXPECT_EQ(failure([&] {
              send(bank.access(), player, "sos_accept", Json::object(), std::string(15, 'k'), "s1");
            }).first,
            "Invalid saved request key.");
  // These 17 characters get past the refusal that 15 letters met, but the dotted key is still
  // turned down, with the message also used for a bad reference.
  EXPECT_EQ(failure([&] {
              send(bank.access(), player, "sos_accept", Json::object(), "a.b.c.d.e.f.g.h.i", "s1");
            }).first,
            "Invalid operation reference.");
  bank.server.reply("GET", ACCOUNT_PATH, HttpReply::json(account_reply(OTHER_STEAM_ID)));
  EXPECT_EQ(
      failure([&] { send(bank.access(), player, "sos_accept", Json::object(), KEY, "s1"); }).second,
      403);
  // The request log spans all four refusals above, so a feature request sent by one of them would
  // show up here.
  EXPECT_TRUE(feature_requests().empty());
}

TEST_F(FeatureCalls, AlertSettingsAreReadBack) {
  bank.server.reply("PUT", PREFERENCES_PATH, HttpReply::json(R"({"receive_alerts": true})"));
  bank.server.reply("GET", PREFERENCES_PATH, HttpReply::json(R"({"receive_alerts": false})"));
  // The PUT succeeds, but the GET still says false, so the result is "unknown" although its HTTP
  // status is 200.
  const FeatureReply mismatch =
      send(bank.access(), player, "sos_preferences", Json{{"receive_alerts", true}}, KEY);
  EXPECT_EQ(mismatch.state, "unknown");
  EXPECT_EQ(mismatch.http, 200);
  EXPECT_EQ(mismatch.message,
            "The server accepted this setting, but reading it back did not confirm the change. "
            "Retry shortly or "
            "contact staff.");
  bank.server.reply("GET", PREFERENCES_PATH, HttpReply::json(R"({"receive_alerts": true})"));
  EXPECT_EQ(
      send(bank.access(), player, "sos_preferences", Json{{"receive_alerts", true}}, KEY).state,
      "completed");
}

TEST_F(FeatureCalls, ReadsAndTheirFailures) {
  // An HTTP error keeps its status; a 200 with an unusable body has none. The number 1 is not
  // accepted in place of a JSON boolean.
  const std::vector<std::tuple<HttpReply, std::string, std::optional<int>>> cases = {
      {HttpReply::json("{}", 404), "Service not available yet.", 404},
      {HttpReply::json("{}", 501), "Service not available yet.", 501},
      {HttpReply::json("{}", 500), "Could not refresh this service.", 500},
      {HttpReply::text("<html>", 200), "Could not refresh this service. Try again shortly.",
       std::nullopt},
      {HttpReply::json(R"({"receive_alerts": 1})"), "Invalid SOS preferences response.",
       std::nullopt},
  };
  for (const auto& [reply, message, status] : cases) {
    bank.server.reply("GET", PREFERENCES_PATH, reply);
    EXPECT_EQ(failure([&] { read(bank.access(), player, "preferences"); }),
              std::make_pair(message, status));
  }
  EXPECT_EQ(failure([&] { read(bank.access(), player, "sos_one", std::string("a b")); }).first,
            "Invalid operation reference.");
}

TEST_F(FeatureCalls, SosPagesMergeByRevision) {
  // The slash, space, ampersand and equals sign would corrupt the query if they were not escaped.
  const std::string cursor =
      "c/1 &x=" + std::string(2040, 'z');  // 2,047 characters, encoded on the wire
  bank.server.handle("GET", SOS_PATH, [&](const test_support::RecordedRequest& request) {
    if (request.query.find("cursor=") == std::string::npos)
      return HttpReply::json(R"({"requests": [)" + sos("a", 1) + "," + sos("b", 5) +
                             R"(], "next_cursor": ")" + cursor + R"("})");
    return HttpReply::json(R"({"requests": [)" + sos("b", 4) + "," + sos("a", 1) + "," +
                           sos("c", 0) + R"(], "next_cursor": null, "extra": 7})");
  });
  const Json merged = read(bank.access(), player, "sos");
  ASSERT_EQ(merged["requests"].size(), 3u);
  EXPECT_EQ(merged["requests"][0]["id"], "a");
  // Page two repeats "b" at revision 4, and the 5 from page one must survive. The equal copy of
  // "a" adds no entry, and "c" is kept at revision 0.
  EXPECT_EQ(merged["requests"][1]["revision"], 5);
  EXPECT_TRUE(merged["next_cursor"].is_null());
  // Only the last page carries this field, so the merged result must take it from there.
  EXPECT_EQ(merged["extra"], 7);
  const auto pages = feature_requests();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "server_name=server1&limit=100");
  // The first 52 characters end just after the escaped "=", before the long run of "z".
  EXPECT_EQ(pages[1].query.substr(0, 52), "server_name=server1&limit=100&cursor=c%2F1%20%26x%3D");

  // A cursor that repeats never ends cleanly.
  bank.server.reply("GET", SOS_PATH,
                    HttpReply::json(R"({"requests": [], "next_cursor": "again"})"));
  // The pages gathered so far are not returned as if they were the full list.
  EXPECT_EQ(failure([&] { read(bank.access(), player, "sos"); }).first,
            "SOS pagination did not complete. Refresh before acting.");
}

}  // namespace
}  // namespace wendral::bank
