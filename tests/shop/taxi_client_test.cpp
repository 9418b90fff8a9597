/*
 * Checks the taxi shop's client in two steps: first the parsers on JSON built in memory, then
 * whole fetch and booking calls against a loopback server that gives prepared replies. The parser
 * cases start from one valid destination and change a field or more. The server tests register a
 * reply, make the call, then read back the recorded requests, which also shows when bad booking
 * input was refused before anything was sent.
 */
#include "shop/taxi_client.h"

#include <gtest/gtest.h>

#include "core/json_values.h"
#include "core/unicode_text.h"
#include "shop/premier_access.h"
#include "shop_fixture.h"

namespace wendral::shop {
namespace {

using core::Json;
using testing::token;
using ServerReply = test_support::HttpReply;

// Starts from an element the parser keeps and sets the given keys over it, adding those it lacks.
// It cannot remove a key, so a test that needs one absent erases it afterwards.
Json row(Json overrides) {
  Json base = {{"enabled", true},
               {"discordRoles", "Member"},
               {"locationName", "Bunker"},
               {"locationPrice", 100}};
  for (auto& [key, value] : overrides.items()) base[key] = value;
  return base;
}

// The keys parse_taxis keeps from one element.
bool kept(const Json& element, bool premium = false) {
  return parse_taxis(Json::array({element}), premium).size() == 1;
}

TEST(ParseTaxis, ElementRules) {
  struct Case {
    const char* name;
    Json overrides;
    bool kept;
  };
  // The flags are read as strict booleans: 1 and "true" do not enable an entry, and the text
  // "true" in the restriction flag does not drop one. Limits are tested on both sides, such as a
  // name of 100 letters against 101. Decimal places are counted as written, so "1.0000000" is
  // refused for its seven places although its value is 1.
  const std::vector<Case> cases{
      {"plain", Json::object(), true},
      {"enabled 1", {{"enabled", 1}}, false},
      {"enabled text", {{"enabled", "true"}}, false},
      {"ignore restrictions true", {{"ignoreAllrestrictions", true}}, false},
      {"ignore restrictions text", {{"ignoreAllrestrictions", "true"}}, true},
      {"roles with blanks", {{"discordRoles", " Member , RP ,"}}, true},
      {"roles empty text", {{"discordRoles", ""}}, false},
      {"roles empty array", {{"discordRoles", Json::array()}}, false},
      {"roles with a number", {{"discordRoles", Json::array({"Member", 5})}}, false},
      {"unlisted role", {{"discordRoles", "Member, Staff"}}, false},
      {"premium role", {{"discordRoles", "Member, Premium Taxi"}}, false},
      {"name of 100", {{"locationName", std::string(100, 'a')}}, true},
      {"name of 101", {{"locationName", std::string(101, 'a')}}, false},
      {"blank name", {{"locationName", "   "}}, false},
      {"name with tab", {{"locationName", "a\tb"}}, false},
      {"price 0", {{"locationPrice", 0}}, true},
      {"price max", {{"locationPrice", 1000000000000LL}}, true},
      {"price negative", {{"locationPrice", -1}}, false},
      {"price above max", {{"locationPrice", 1000000000001LL}}, false},
      {"price 7 places", {{"locationPrice", 0.0000001}}, false},
      {"price text 7 places", {{"locationPrice", "1.0000000"}}, false},
      {"price NaN text", {{"locationPrice", "NaN"}}, false},
      {"price true", {{"locationPrice", true}}, false},
      {"price null", {{"locationPrice", nullptr}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kept(row(c.overrides)), c.kept);
  }
  Json missing = row(Json::object());
  missing.erase("locationPrice");
  EXPECT_FALSE(kept(missing));
  // The same roles are refused in the table, where premium is false.
  EXPECT_TRUE(kept(row({{"discordRoles", "Member, Premium Taxi"}}), true));
}

TEST(ParseTaxis, RecordFields) {
  const auto one = [](Json overrides) { return parse_taxis(Json::array({row(overrides)})).at(0); };
  const Taxi taxi = one({{"locationName", " old_town"},
                         {"locationPrice", "12.50"},
                         {"discordRoles", " RP , Member"},
                         {"cooldownMinutes", "15"},
                         {"locationPoints", "100 200 300"},
                         {"description", "  Line\r\n\tTab\x01 "}});
  // The key keeps the service's spelling, leading blank and underscore included, while name()
  // gives the trimmed, capitalised form for display.
  EXPECT_EQ(taxi.key, " old_town");
  EXPECT_EQ(taxi.name(), "Old Town");
  EXPECT_TRUE(taxi.price.is_identical(core::Decimal::parse("12.50")));
  EXPECT_EQ(taxi.fare(), "12.5");
  EXPECT_EQ(taxi.roles, "Member, RP");
  EXPECT_TRUE(taxi.hidden());
  EXPECT_FALSE(taxi.premium());
  EXPECT_EQ(taxi.cooldown, 15);
  EXPECT_EQ(taxi.x, 100);
  EXPECT_EQ(taxi.y, 200);
  // Outer blanks go, CR LF becomes one line feed, the inner tab stays and the control character
  // \x01 is removed.
  EXPECT_EQ(taxi.description, "Line\n\tTab");
  // The JSON number 0.1 is a binary double slightly off 0.1; the price must be the decimal 0.1,
  // not that longer binary value.
  EXPECT_TRUE(one({{"locationPrice", 0.1}}).price.is_identical(core::Decimal::parse("0.1")));
  // A letter after a digit starts a word, so "42nd" becomes "42Nd".
  EXPECT_EQ(one({{"locationName", "42nd_street"}}).name(), "42Nd Street");
  EXPECT_EQ(one({{"locationName", "CASTLE_hill"}}).name(), "Castle Hill");
  // Exponents are written out and thousands grouped, so "1E+3" reads "1,000"; 0.000001, with six
  // places still allowed, keeps plain digits.
  for (const auto& [price, fare] :
       std::vector<std::pair<Json, std::string>>{{12, "12"},
                                                 {"12.00", "12"},
                                                 {100, "100"},
                                                 {"0.000001", "0.000001"},
                                                 {"1E+3", "1,000"},
                                                 {"2.5E+6", "2,500,000"}}) {
    EXPECT_EQ(one({{"locationPrice", price}}).fare(), fare);
  }
  // A bad cooldown falls back to 0 and the destination stays, whereas a bad price drops it. true
  // is not read as 1.
  for (const Json& cooldown : {Json(true), Json(-5), Json("abc"), Json(nullptr), Json("inf")}) {
    EXPECT_EQ(one({{"cooldownMinutes", cooldown}}).cooldown, 0) << cooldown.dump();
  }
  // The points must be one text of three usable numbers; otherwise the position stays empty and
  // the record is kept. "2E7 0 0" fails too, though its parts are three finite numbers.
  for (const Json& points : {Json("100 200"), Json("1 2 3 4"), Json("100 200 abc"), Json("2E7 0 0"),
                             Json("nan 0 0"), Json::array({1, 2, 3})}) {
    EXPECT_FALSE(one({{"locationPoints", points}}).x.has_value()) << points.dump();
  }
  EXPECT_EQ(core::code_point_length(one({{"description", std::string(1300, 'd')}}).description),
            1200u);
}

TEST(ParseTaxis, ListShapeDuplicatesAndOrder) {
  EXPECT_TRUE(parse_taxis(Json::array()).empty());
  // An empty list is a valid answer while a wrong shape throws, so callers can tell a shop with no
  // destinations from a reply they cannot read.
  for (const Json& bad : {Json::object(), Json{{"taxiData", nullptr}}, Json{{"taxiData", "x"}},
                          Json{{"taxiData", Json::object()}}}) {
    try {
      parse_taxis(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const TaxiError& error) {
      EXPECT_STREQ(error.what(), "The taxi service returned an unexpected destination list.");
      EXPECT_FALSE(error.status().has_value());
    }
  }
  // Names equal but for case count as one destination and the last spelling wins: "Bunker",
  // "Bunker" and "bunker" leave "bunker", so six rows give four keys. The order ignores case;
  // plain byte order would put "CHARLIE" before "b_road".
  const Json payload = {
      {"taxiData",
       Json::array({row({{"locationName", "CHARLIE"}}), row({{"locationName", "Bunker"}}),
                    row({{"locationName", "b_road"}}), row({{"locationName", "Bunker"}}),
                    row({{"locationName", "bunker"}}), row({{"locationName", "Alpha"}})})}};
  std::vector<std::string> keys;
  for (const Taxi& taxi : parse_taxis(payload)) keys.push_back(taxi.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "b_road", "bunker", "CHARLIE"}));
}

TEST(ReceiptText, Rules) {
  // A removed mention leaves the blanks on both sides, hence the double blanks in "Hi  and  at .";
  // outer blanks are trimmed. Underscores inside a word stay, and "#tag" is no heading without a
  // blank after the sign. CR LF, U+2028 and U+0085 each end as one line feed. The last input is
  // split into two literals because a hex escape takes in following hex digits, and the f of
  // "fourth" is one.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json(5), ""},
      {"<@&123> **Bunker**", "Bunker"},
      {"<a:party:123> done", "party done"},
      {"Hi <@!42> and <#7> at <t:1700000000:R>.", "Hi  and  at ."},
      {"## Heading\n#tag", "Heading\n#tag"},
      {">> quoted", "> quoted"},
      {"```py\ncode line\n```", "code line"},
      {"say ```this``` now", "say this now"},
      {"[site](https://x.invalid/a) ok", "site ok"},
      {"snake_case_word and __under__", "snake_case_word and under"},
      {"*one* and *two*", "one and two"},
      {"~~gone~~ ||secret|| @everyone @here!", "gone secret  !"},
      {"first\r\nsecond\u2028third\xC2\x85"
       "fourth",
       "first\nsecond\nthird\nfourth"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(receipt_text(input), expected) << input.dump();
  // The cut at 1600 comes before the markup is removed: 1595 letters, one blank and the four
  // characters "<@12" fill it. Without its closing sign the tag is no longer recognised and stays
  // in the text.
  const std::string cut = std::string(1595, 'a') + " <@12345>";
  EXPECT_EQ(receipt_text(cut), std::string(1595, 'a') + " <@12") << "a tag cut at the limit stays";
}

TEST(ParseReceipt, Decisions) {
  struct Case {
    Json payload;
    std::string title;
    // Empty when the reply gives no usable verdict, which is neither accepted nor declined.
    std::optional<bool> accepted;
    std::string message;
  };
  const std::string fallback = "Check the game for the result before booking again.";
  // A boolean success decides before ok; a success of 1 is no boolean, so ok decides there. An
  // error with content overrides a true success, while an error of 0 does not. A blank status
  // gives way to message, but "<@123>" is chosen first and only then cleaned to nothing, so the
  // fallback appears instead of "Readable".
  const std::vector<Case> cases{
      {{{"success", true}, {"ok", false}, {"status", "Done"}}, "Request accepted", true, "Done"},
      {{{"success", 1}, {"ok", false}}, "Booking declined", false, fallback},
      {{{"success", 1}}, "Server response", std::nullopt, fallback},
      {{{"success", true}, {"error", "No funds"}}, "Booking declined", false, "No funds"},
      {{{"success", true}, {"error", 0}}, "Request accepted", true, fallback},
      {{{"success", true}, {"error", Json{{"x", 1}}}}, "Booking declined", false, fallback},
      {Json::object(), "Server response", std::nullopt, fallback},
      {{{"status", "   "}, {"message", "Readable"}}, "Server response", std::nullopt, "Readable"},
      {{{"status", "<@123>"}, {"message", "Readable"}}, "Server response", std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    const TaxiReceipt receipt = parse_receipt(c.payload);
    EXPECT_EQ(receipt.title, c.title) << c.payload.dump();
    EXPECT_EQ(receipt.accepted, c.accepted) << c.payload.dump();
    EXPECT_EQ(receipt.message, c.message) << c.payload.dump();
    EXPECT_TRUE(core::json_equal(receipt.raw, c.payload));
  }
  // Valid JSON that is not an object still gives a receipt, not an exception. The outcome is left
  // open and the reply is kept in raw.
  for (const Json& odd : {Json::array({1}), Json("text"), Json(3), Json(nullptr)}) {
    const TaxiReceipt receipt = parse_receipt(odd);
    EXPECT_EQ(receipt.title, "Booking not confirmed");
    EXPECT_FALSE(receipt.accepted.has_value());
    EXPECT_TRUE(core::json_equal(receipt.raw, odd));
  }
  TaxiReceipt other = parse_receipt(Json{{"ok", true}, {"extra", 1}});
  EXPECT_EQ(other, parse_receipt(Json{{"ok", true}})) << "raw takes no part in equality";
}

TEST(PremierAccess, RoleIds) {
  EXPECT_FALSE(can_use_premier(std::nullopt));
  api::PlayerIdentity identity = testing::account();
  EXPECT_FALSE(can_use_premier(identity));
  identity.role_ids = {"5", std::string(PREMIER_ROLE_IDS[1])};
  EXPECT_TRUE(can_use_premier(identity));
  // Ids must match exactly: a blank before or after a valid one is not trimmed away.
  identity.role_ids = {" " + std::string(PREMIER_ROLE_IDS[0]),
                       std::string(PREMIER_ROLE_IDS[2]) + " "};
  EXPECT_FALSE(can_use_premier(identity));
}

// ---- Catalog and booking against the loopback API -------------------------------------------

using TaxiServerTest = testing::ShopServerTest;

TEST_F(TaxiServerTest, CatalogRequestAndFailures) {
  server_.reply(
      "GET", "/api/v2/wendral/taxis",
      ServerReply::json(R"({"taxiData":[{"enabled":true,"discordRoles":"Member, Premium Taxi",
                                   "locationName":"Summit","locationPrice":"10"},
                                   {"enabled":true,"discordRoles":"Member","locationName":"Bay","locationPrice":5}]})"));
  EXPECT_EQ(fetch_taxis(Json::object(), token("gvl_tok")).size(), 1u);
  EXPECT_EQ(fetch_premium_taxis(Json::object(), token("gvl_tok")).size(), 2u);
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.header("x-api-key"), "gvl_tok");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Pragma"), "no-cache");

  struct Case {
    ServerReply reply;
    std::string message;
    std::optional<int> status;
  };
  // A redirect is to be reported with its own status, not followed; its target is under .invalid,
  // a domain that never resolves.
  ServerReply moved = ServerReply::text("", 302);
  moved.headers = {{"Location", "https://elsewhere.invalid/"}};
  for (const Case& c : std::vector<Case>{
           {ServerReply::text("not json"), "Could not load taxi destinations. Try Refresh shortly.",
            std::nullopt},
           {ServerReply::json(R"({"taxiData":{}})"),
            "The taxi service returned an unexpected destination list.", std::nullopt},
           {moved, "", 302},
       }) {
    server_.reply("GET", "/api/v2/wendral/taxis", c.reply);
    try {
      fetch_taxis(Json::object(), token("gvl_tok"));
      ADD_FAILURE();
    } catch (const TaxiError& error) {
      if (!c.message.empty()) {
        EXPECT_EQ(error.what(), c.message);
      }
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(std::string(error.what()).find("gvl_tok"), std::string::npos);
    }
  }
  try {
    fetch_taxis(Json::object(), token(std::nullopt));
    ADD_FAILURE();
  } catch (const TaxiError& error) {
    EXPECT_STREQ(error.what(), "Could not read your saved tools token. Check your account access.");
  }
}

TEST_F(TaxiServerTest, BookingSendsOneRequestAndRefusesBadInputFirst) {
  const std::string key = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The reply quotes the token in its own message, so the check below fails if the server's text
  // is passed on unchanged.
  server_.reply("POST", "/api/v2/wendral/buytaxi",
                ServerReply::json(R"({"success":false,"message":"No funds for gvl_tok"})", 402));
  try {
    buy_taxi(Json::object(), token("gvl_tok"), std::string(" Old Town"), key);
    ADD_FAILURE();
  } catch (const TaxiError& error) {
    EXPECT_EQ(error.status(), 402);
    EXPECT_EQ(std::string(error.what()).find("gvl_tok"), std::string::npos);
  }
  // One call sends one purchase request, even when the answer is 402. The ASSERT also guards the
  // index on the next line.
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.body, R"({"locationName": " Old Town"})");
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"x-api-key", "gvl_tok"},
                                                        {"Accept-Encoding", "gzip"},
                                                        {"Accept", "application/json"},
                                                        {"Cache-Control", "no-cache"},
                                                        {"Pragma", "no-cache"},
                                                        {"Idempotency-Key", key},
                                                        {"Content-Type", "application/json"}}) {
    EXPECT_EQ(request.header(name), value) << name;
  }

  struct Refusal {
    std::string target;
    std::string key;
    std::string message;
  };
  // The lengths sit just past the limits: a name of 101, keys of 15 and 129. The calls at the end
  // show that 100, 16 and 128 are accepted. The status 400 comes from the client here, as no
  // request is made.
  for (const Refusal& r : std::vector<Refusal>{
           {"", key, "Choose a taxi destination first."},
           {std::string(101, 'a'), key, "Choose a taxi destination first."},
           {"a\tb", key, "Choose a taxi destination first."},
           {"Bay", std::string(15, 'k'), "Invalid saved purchase key."},
           {"Bay", std::string(129, 'k'), "Invalid saved purchase key."},
           {"Bay", std::string(20, 'k') + "!", "Invalid saved purchase key."},
       }) {
    try {
      buy_taxi(Json::object(), token("gvl_tok"), r.target, r.key);
      ADD_FAILURE() << r.target;
    } catch (const TaxiError& error) {
      EXPECT_EQ(error.what(), r.message);
      EXPECT_EQ(error.status(), 400);
    }
  }
  EXPECT_EQ(server_.requests().size(), 1u) << "nothing sent for bad input";

  server_.reply("POST", "/api/v2/wendral/buytaxi", ServerReply::json(R"([1])"));
  EXPECT_EQ(
      buy_taxi(Json::object(), token("t"), std::string(100, 'a'), std::string(128, 'k')).title,
      "Booking not confirmed");
  EXPECT_EQ(buy_taxi(Json::object(), token("t"), std::string("Bay"), std::string(16, 'k')).title,
            "Booking not confirmed");
}

}  // namespace
}  // namespace wendral::shop
