/*
 * Checks how shop data is read and how orders are placed. The first tests feed JSON straight to
 * the parser and look at which items survive, how their fields are normalised and in which order
 * they come out; an invalid item is dropped, while an invalid list throws. The later ones send
 * requests to a loopback server and compare the exact headers and body, the receipts and the
 * errors. Small helpers build one valid item and change single fields, so each table row tests one
 * rule.
 */
#include "shop/shop_client.h"

#include <gtest/gtest.h>

#include "api/api_json.h"
#include "core/build_hosts.h"
#include "shop_fixture.h"

namespace wendral::shop {
namespace {

using core::Json;
using testing::token;
using ServerReply = test_support::HttpReply;

// Starts from an item that passes every rule and replaces or adds the given keys, so {{"packID",
// 7}} gives the same crossbow with ID 7. It cannot remove a key.
Json item(Json overrides) {
  Json base = {{"enabled", true},
               {"categoryName", "Weapons"},
               {"packID", 42},
               {"name", "Crossbow"},
               {"price", 100}};
  for (auto& [key, value] : overrides.items()) base[key] = value;
  return base;
}

// No value means that the parser dropped the item. A list the parser rejects as a whole throws
// instead.
std::optional<Pack> one(const Json& element) {
  const std::vector<Pack> packs = parse_packs(Json::array({element}));
  if (packs.empty()) return std::nullopt;
  return packs.front();
}

std::string panel(std::string_view rest) {
  return "https://" + std::string(core::build_hosts::PANEL_HOST) + std::string(rest);
}

TEST(ParsePacks, ItemRules) {
  struct Case {
    const char* name;
    Json overrides;
    // The ID after normalising, so "0042" is expected as "42".
    std::optional<std::string> id;  // none: skipped
  };
  // Types are strict: 1 is not true, and the number 42.0 is not an ID. The limits are inclusive,
  // with 20 digits for an ID and 1000000000000 for a price. Decimal places are counted as written,
  // so "12.5000000" is refused for its seven places although it equals 12.5.
  const std::vector<Case> cases{
      {"plain", Json::object(), "42"},
      {"enabled 1", {{"enabled", 1}}, {}},
      {"enabled text", {{"enabled", "true"}}, {}},
      {"excluded category folded", {{"categoryName", "PurgePacks"}}, {}},
      {"category with a space", {{"categoryName", "Purge Packs"}}, "42"},
      {"blank category", {{"categoryName", " \t\x01"}}, {}},
      {"ID text with zeros", {{"packID", "0042"}}, "42"},
      {"ID 0", {{"packID", 0}}, {}},
      {"ID -1", {{"packID", -1}}, {}},
      {"ID 42.0", {{"packID", 42.0}}, {}},
      {"ID true", {{"packID", true}}, {}},
      {"ID with a space", {{"packID", "42 "}}, {}},
      {"ID +42", {{"packID", "+42"}}, {}},
      {"ID of 21 digits", {{"packID", "123456789012345678901"}}, {}},
      {"ID of 20 digits", {{"packID", "99999999999999999999"}}, "99999999999999999999"},
      {"empty name", {{"name", "  "}}, {}},
      {"price absent-like null", {{"price", nullptr}}, {}},
      {"price true", {{"price", true}}, {}},
      {"price abc", {{"price", "abc"}}, {}},
      {"price NaN", {{"price", "NaN"}}, {}},
      {"price Infinity", {{"price", "Infinity"}}, {}},
      {"price negative", {{"price", "-0.01"}}, {}},
      {"price above max", {{"price", "1000000000000.000001"}}, {}},
      {"price 0", {{"price", 0}}, "42"},
      {"price max", {{"price", 1000000000000LL}}, "42"},
      {"price seven places", {{"price", "12.5000000"}}, {}},
      {"price seven places as a number", {{"price", 0.1234567}}, {}},
      {"price with spaces", {{"price", " 12 "}}, "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Pack> pack = one(item(c.overrides));
    // Comparing optionals checks both results at once: whether the item was kept and, if so, under
    // which ID.
    EXPECT_EQ(pack ? std::optional<std::string>(pack->id) : std::nullopt, c.id);
  }
  // An absent price is tested apart from a null one, because item() can only set keys.
  Json missing = item(Json::object());
  missing.erase("price");
  EXPECT_FALSE(one(missing));
}

TEST(ParsePacks, BigIdsAndLoneSurrogatesFromTheWire) {
  // The text goes through the API's own JSON reader because the first ID is larger than any 64-bit
  // integer. A reader that fell back to floating point would lose its digits.
  const Json payload = api::parse_api_json(
      R"({"packData":[{"enabled":true,"categoryName":"Ammo","packID":99999999999999999999,
                       "name":"Box","price":1},
                      {"enabled":true,"categoryName":"Ammo","packID":7,"name":"Bad \ud800 name",
                       "price":1},
                      {"enabled":true,"categoryName":"Ammo","packID":8,"name":"Fine",
                       "description":"Lone \ud800","price":1}]})");
  const std::vector<Pack> packs = parse_packs(payload);
  // Three items go in and two come out: an unusable name drops the item, an unusable description
  // is only emptied.
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0].id, "99999999999999999999");
  EXPECT_EQ(packs[1].id, "8");
  EXPECT_EQ(packs[1].description, "") << "a text that cannot be written becomes empty";
}

TEST(ParsePacks, LimitsAndWindows) {
  struct Case {
    const char* name;
    Json overrides;
    // 0 means that the item has no limit; hours is then the default "24".
    long long limit;
    std::string hours;
  };
  // A window that is a number but out of range or too finely written, such as 0, 100000.5 or
  // "1.5000", falls back to 24 hours and keeps the limit. A window that is no number at all, such
  // as null, true or "abc", also drops the limit to 0. "NaN" and "Infinity" count as the first
  // kind.
  const std::vector<Case> cases{
      {"limit 5", {{"packLimit", 5}}, 5, "24"},
      {"limit text 5", {{"packLimit", "5"}}, 5, "24"},
      {"limit 5.0", {{"packLimit", 5.0}}, 0, "24"},
      {"limit -5", {{"packLimit", -5}}, 0, "24"},
      {"limit five", {{"packLimit", "five"}}, 0, "24"},
      {"limit true", {{"packLimit", true}}, 0, "24"},
      {"limit superscript", {{"packLimit", "\u00b2"}, {"packLimitTime", 6}}, 0, "24"},
      {"window 1.5", {{"packLimit", 3}, {"packLimitTime", "1.5"}}, 3, "1.5"},
      {"window 0", {{"packLimit", 3}, {"packLimitTime", 0}}, 3, "24"},
      {"window -3", {{"packLimit", 3}, {"packLimitTime", -3}}, 3, "24"},
      {"window 100000.5", {{"packLimit", 3}, {"packLimitTime", 100000.5}}, 3, "24"},
      {"window four places", {{"packLimit", 3}, {"packLimitTime", "1.5000"}}, 3, "24"},
      {"window NaN", {{"packLimit", 3}, {"packLimitTime", "NaN"}}, 3, "24"},
      {"window Infinity", {{"packLimit", 3}, {"packLimitTime", "Infinity"}}, 3, "24"},
      {"window of 39 digits", {{"packLimit", 3}, {"packLimitTime", std::string(39, '9')}}, 3, "24"},
      {"window null", {{"packLimit", 3}, {"packLimitTime", nullptr}}, 0, "24"},
      {"window true", {{"packLimit", 3}, {"packLimitTime", true}}, 0, "24"},
      {"window abc", {{"packLimit", 3}, {"packLimitTime", "abc"}}, 0, "24"},
      {"window 100000", {{"packLimit", 3}, {"packLimitTime", 100000}}, 3, "100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Pack> pack = one(item(c.overrides));
    // A bad limit or window never drops the item. The check must be an ASSERT because the pack is
    // dereferenced next.
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->limit, c.limit);
    EXPECT_EQ(pack->limit_hours_text(), c.hours);
  }
  // The flag follows truthiness, not the word: the non-empty text "false" counts as true, while 0,
  // empty text and null count as false.
  for (const auto& [value, linked] : std::vector<std::pair<Json, bool>>{
           {"false", true}, {0, false}, {"", false}, {nullptr, false}, {true, true}}) {
    EXPECT_EQ(one(item({{"packLinkedLimit", value}}))->linked_limit, linked) << value.dump();
  }
}

TEST(ParsePacks, ListsDuplicatesAndOrder) {
  EXPECT_TRUE(parse_packs(Json::array()).empty());
  // An empty list is a valid empty shop, but an object without a usable packData, a text or a
  // number is an error for the whole list.
  for (const Json& bad : {Json::object(), Json{{"packData", nullptr}}, Json("x"), Json(5)}) {
    try {
      parse_packs(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const ShopError& error) {
      EXPECT_STREQ(error.what(), "The shop returned an unexpected item list.");
      // No HTTP reply is involved in parsing, so the error has no status to report.
      EXPECT_FALSE(error.status());
    }
  }
  // 7 and "007" normalise to the same ID, and both items go instead of the first one staying. In
  // category b the names are equal once folded, so the ID decides, compared as text: "10" comes
  // before "9".
  const Json payload = Json::array({
      item({{"packID", 7}, {"name", "Seven"}}),
      item({{"packID", "007"}, {"name", "Also seven"}}),
      item({{"packID", 7}, {"name", "Off"}, {"enabled", false}}),
      item({{"packID", 10}, {"name", "bolt"}, {"categoryName", "b"}}),
      item({{"packID", 9}, {"name", "Bolt"}, {"categoryName", "b"}}),
      item({{"packID", 3}, {"name", "Zed"}, {"categoryName", "A"}}),
      item({{"packID", 4}, {"name", "alpha"}, {"categoryName", "A"}}),
  });
  std::vector<std::string> ids;
  for (const Pack& pack : parse_packs(payload)) ids.push_back(pack.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"4", "3", "10", "9"}))
      << "duplicated 7 dropped; category, folded name, then ID text";
}

TEST(ParsePacks, TextAndCost) {
  const Pack pack = *one(item({{"name", " Crossbow\r\n"},
                               {"description", "Line\r\nTwo\x7f " + std::string(1300, 'x')},
                               {"excludedRegions", "North"},
                               {"imageURL", panel("/bot_images/a.png")}}));
  EXPECT_EQ(pack.name, "Crossbow");
  // The line break becomes a single newline and the control character disappears, which leaves
  // nine characters before the run of x.
  EXPECT_EQ(pack.description.substr(0, 9), "Line\nTwo ");
  // The cleaned text would have 9 + 1300 = 1309 characters and is cut to 1200.
  EXPECT_EQ(pack.description.size(), 1200u);
  EXPECT_EQ(pack.excluded, "North");
  EXPECT_EQ(pack.image, panel("/bot_images/a.png"));
  // Zeros at the end go only after the decimal point: "1000.10" becomes "1,000.1" and "30.00"
  // becomes "30", but the zero in 30 stays. Exponent notation is written out.
  for (const auto& [price, cost] :
       std::vector<std::pair<std::string, std::string>>{{"1000", "1,000"},
                                                        {"1000.10", "1,000.1"},
                                                        {"0.000001", "0.000001"},
                                                        {"5", "5"},
                                                        {"12.50", "12.5"},
                                                        {"30.00", "30"},
                                                        {"12500", "12,500"},
                                                        {"1E+3", "1,000"},
                                                        {"0.00", "0"},
                                                        {"1234567.50", "1,234,567.5"}}) {
    EXPECT_EQ(one(item({{"price", price}}))->cost(), cost) << price;
  }
}

// An accepted address comes back exactly as given, and a refused one as empty text.
TEST(ImageUrl, AcceptsOnlyThePanelFolder) {
  const std::string host(core::build_hosts::PANEL_HOST);
  std::string upper_host = host;
  // toupper is undefined for negative values, which a plain char can have, hence the cast.
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string address;
    bool accepted;
  };
  // Scheme and host are compared without regard to case, the folder with it. Port 443 and an empty
  // port both mean the HTTPS default, so they pass. Percent-encoded dots, slashes and backslashes
  // are refused like plain ones, since "..%2fx" decodes to "../x" and would leave the folder.
  const std::vector<Case> cases{
      {panel("/bot_images/a.png"), true},
      {"HTTPS://" + upper_host + "/bot_images/a.png", true},
      {"https://" + host + ":443/bot_images/a.png", true},
      {"https://" + host + ":/bot_images/a.png", true},
      {panel("/bot_images/a.png?v=2"), true},
      {"https://" + host + ":8443/bot_images/a.png", false},
      {"https://user@" + host + "/bot_images/a.png", false},
      {"https://:pw@" + host + "/bot_images/a.png", false},
      {"https://other.invalid/bot_images/a.png", false},
      {"http://" + host + "/bot_images/a.png", false},
      {panel("/bot_images"), false},
      {panel("/Bot_images/a.png"), false},
      {panel("/bot_images/" + std::string(2030, 'a')), false},
      {"https://" + host + ":44x/bot_images/a.png", false},
      {"https://[" + host + "/bot_images/a.png", false},
      // The safe form: nothing reaches the request line or leaves the folder.
      {panel("/bot_images/a.png\r\nX: y"), false},
      {panel("/bot_images/a\t.png"), false},
      {panel("/bot_images/a b.png"), false},
      {panel("/bot_images/a\x7f.png"), false},
      {panel("/bot_images/../x"), false},
      {panel("/bot_images/%2e%2E/x"), false},
      {panel("/bot_images/./a.png"), false},
      {panel("/bot_images/a\\..\\x"), false},
      {panel("/bot_images/..%2fx"), false},
      {panel("/bot_images/..%5Cx"), false},
      {" " + panel("/bot_images/a.png"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(image_url(Json(c.address)), c.accepted ? c.address : "");
  }
  // A value that is not text gives empty text instead of an exception.
  EXPECT_EQ(image_url(Json(5)), "");
}

class ShopClientTest : public testing::ShopServerTest {
 protected:
  const Json config_ = Json::object();
  // Sixteen characters, the shortest length the client takes; fifteen is refused below.
  static constexpr const char* KEY = "abcdefghijklmnop";
};

TEST_F(ShopClientTest, FetchPacksSendsNoCacheHeadersAndMapsFailures) {
  server_.reply("GET", "/api/v2/wendral/getpacks",
                ServerReply::json(R"({"packData":[{"enabled":true,"categoryName":"Ammo",
                                  "packID":"5","name":"Box","price":"2.50"}]})"));
  const std::vector<Pack> packs = fetch_packs(config_, token("gvl_secret"));
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].cost(), "2.5");
  const auto request = server_.requests().at(0);
  EXPECT_EQ(request.header("x-api-key"), "gvl_secret");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  EXPECT_EQ(request.header("Pragma"), "no-cache");

  // Returns the error's text and status for one reply. If nothing is thrown, "no error" comes
  // back, which matches none of the expectations.
  const auto failure = [&](ServerReply reply) -> std::pair<std::string, std::optional<int>> {
    server_.reply("GET", "/api/v2/wendral/getpacks", std::move(reply));
    try {
      fetch_packs(config_, token("gvl_secret"));
    } catch (const ShopError& error) {
      // Error texts can reach the user, so the token must not appear in any of them.
      EXPECT_EQ(std::string(error.what()).find("gvl_secret"), std::string::npos);
      return {error.what(), error.status()};
    }
    return {"no error", std::nullopt};
  };
  EXPECT_EQ(failure(ServerReply::text("not json")).first,
            "Could not load the shop. Try Refresh shortly.");
  // Only the status is wrong here in a telling way: a 201 is a success code, yet it is treated as
  // a failure and its status is passed on.
  EXPECT_EQ(failure(ServerReply::json("{}", 201)).second, 201);
  ServerReply moved = ServerReply::json(R"({"error":"Moved"})", 302);
  moved.headers = {{"Location", "https://elsewhere.invalid/"}};
  EXPECT_EQ(failure(moved).second, 302) << "no redirect is followed";
  EXPECT_EQ(failure(ServerReply::json(R"({"packData":5})")).first,
            "The shop returned an unexpected item list.");
  // A token that holds no value is reported as an account problem, not as a failed load.
  try {
    fetch_packs(config_, token(std::nullopt));
    ADD_FAILURE();
  } catch (const ShopError& error) {
    EXPECT_STREQ(error.what(), "Could not read your saved tools token. Check your account access.");
  }
}

TEST_F(ShopClientTest, BuyPackRefusesBeforeSending) {
  // The item may be a parsed pack or a bare ID text, as when a saved order is repeated.
  const auto refusal = [&](const std::variant<Pack, std::string>& pack, const std::string& key) {
    try {
      buy_pack(config_, token("gvl_secret"), pack, key);
    } catch (const ShopError& error) {
      // The client sets this status itself: the check at the end shows that no request went out.
      EXPECT_EQ(error.status(), 400);
      return std::string(error.what());
    }
    return std::string("sent");
  };
  // The ID is taken strictly, without trimming, so " 42" fails although 42 is fine. "000" fails
  // because its value is zero.
  for (const std::string& id :
       std::vector<std::string>{"0", "", "123456789012345678901", " 42", "42 ", "000"}) {
    EXPECT_EQ(refusal(id, KEY), "Choose an item first.") << id;
  }
  // Lengths 15 and 129 lie just outside the accepted range of 16 to 128. The key ending in a dot
  // has exactly 16 characters, so only the dot can be what refuses it.
  for (const std::string& key :
       std::vector<std::string>{std::string(15, 'a'), std::string(129, 'a'), "abcdefghijklmno.",
                                "abcdefgh ijklmnop", std::string()}) {
    EXPECT_EQ(refusal(std::string("42"), key), "Invalid saved purchase key.") << key;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ShopClientTest, BuyPackSendsTheExactOrderAndRewritesTheReply) {
  // The reply speaks of a booking, and the client rewords it for an order: "booking" becomes
  // "ordering" and "location" becomes "items". The capitalised "Booking" shows that the match
  // depends on case.
  server_.reply(
      "POST", "/api/v2/wendral/buypack",
      ServerReply::json(
          R"({"success":true,"message":"Your booking: check location and balance. Booking ok."})"));
  // Also covers the longest accepted key, 128 characters.
  const OrderReceipt accepted =
      buy_pack(config_, token("gvl_secret"), std::string("0042"), std::string(128, 'k'));
  EXPECT_EQ(accepted.title, "Order request accepted");
  EXPECT_EQ(accepted.message, "Your ordering: check items and balance. Booking ok.");
  EXPECT_EQ(accepted.accepted, true);
  auto request = server_.requests().back();
  EXPECT_EQ(request.body, R"({"packID": "0042"})") << "a saved ID is sent as it came";
  EXPECT_EQ(request.header("Idempotency-Key"), std::string(128, 'k'));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("x-api-key"), "gvl_secret");

  // Parsing has already turned this ID into "42", which is what the body below contains, unlike
  // the bare text "0042" sent above.
  Pack pack = *one(item({{"packID", "0042"}}));
  struct Case {
    std::string reply;
    std::string title;
    std::optional<bool> accepted;
  };
  // An error text outweighs "success": true. A reply with neither a flag nor an error stays
  // undecided, so accepted has no value, and JSON that is not an object cannot confirm the order.
  const std::vector<Case> cases{
      {R"({"ok":false,"status":"No"})", "Order declined", false},
      {R"({"success":true,"error":"Out of stock"})", "Order declined", false},
      {R"({"status":"Queued"})", "Server response", std::nullopt},
      {R"([1,2])", "Order not confirmed", std::nullopt},
      {R"("text")", "Order not confirmed", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server_.reply("POST", "/api/v2/wendral/buypack", ServerReply::json(c.reply));
    const OrderReceipt receipt = buy_pack(config_, token("gvl_secret"), pack, KEY);
    EXPECT_EQ(receipt.title, c.title);
    EXPECT_EQ(receipt.accepted, c.accepted);
    EXPECT_EQ(server_.requests().back().body, R"({"packID": "42"})");
  }
  // JSON that parses but is no object yields a receipt with a warning and does not throw; text
  // that is not JSON throws, as checked further down.
  server_.reply("POST", "/api/v2/wendral/buypack", ServerReply::json(R"([1])"));
  EXPECT_EQ(buy_pack(config_, token("t"), pack, KEY).message,
            "The server returned an unreadable reply. Check your in-game items and balance before "
            "ordering again.");

  const auto failure = [&](ServerReply reply) -> std::pair<std::string, std::optional<int>> {
    server_.reply("POST", "/api/v2/wendral/buypack", std::move(reply));
    try {
      buy_pack(config_, token("gvl_secret"), pack, KEY);
    } catch (const ShopError& error) {
      EXPECT_EQ(std::string(error.what()).find("gvl_secret"), std::string::npos);
      return {error.what(), error.status()};
    }
    return {"no error", std::nullopt};
  };
  // Used for an unreadable body and for a closed connection alike, since in both cases the order
  // may have been carried out.
  const std::string lost =
      "The order reply did not arrive. Check your in-game items and balance before retrying the "
      "original request.";
  EXPECT_EQ(failure(ServerReply::text("<html>")).first, lost);
  EXPECT_EQ(failure(ServerReply::with_fault(test_support::ReplyFault::close_without_reply)).first,
            lost);
  // The status has to survive in the error, because the journal's verdict on a purchase depends on
  // it.
  EXPECT_EQ(failure(ServerReply::json(R"({"error":"Busy"})", 409)).second, 409);
  EXPECT_EQ(failure(ServerReply::json(R"({"error":"Bad"})", 400)).second, 400);
  EXPECT_EQ(failure(ServerReply::json(R"({"error":"Moved"})", 302)).second, 302);
  // Equality must ignore the raw reply: the two receipts differ only there, 1 against 2, and still
  // compare equal.
  OrderReceipt a{.title = "t",
                 .message = "m",
                 .accepted = true,
                 .raw = Json(1),
                 .transaction_key = {},
                 .pending = false};
  OrderReceipt b = a;
  b.raw = Json(2);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace wendral::shop
