#include "api/zone_client.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "api/http_test_route.h"
#include "api/wendral_api.h"
#include "core/build_hosts.h"
#include "core/errors.h"
#include "support/https_server.h"

namespace wendral::api {
namespace {

using core::Json;

struct StoredCredential {
  std::optional<std::string> token;
  std::string service_asked;
  std::string user_asked;

  CredentialReader reader() {
    return [this](const std::string& service, const std::string& user) {
      service_asked = service;
      user_asked = user;
      return token;
    };
  }
};

TEST(ApiHeaders, FourEntriesInOrderFromTheDefaultCredential) {
  StoredCredential store;
  store.token = "gvl_abc";
  const core::HttpHeaders headers = api_headers(Json::object(), store.reader());
  EXPECT_EQ(store.service_asked, "Pandrix");
  EXPECT_EQ(store.user_asked, "token");
  const core::HttpHeaders expected{{"x-api-key", "gvl_abc"},
                                   {"Accept-Encoding", "gzip"},
                                   {"Accept", "application/json"},
                                   {"Cache-Control", "no-store"}};
  EXPECT_EQ(headers, expected);
}

TEST(ApiHeaders, MissingOrEmptyTokenNamesTheDefaultEntry) {
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    StoredCredential store;
    store.token = token;
    try {
      api_headers(Json{{"keyring_service", "Other"}, {"keyring_username", "me"}}, store.reader());
      FAIL();
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "No API key found in Windows Credential Manager (Pandrix/token).");
    }
    EXPECT_EQ(store.service_asked, "Other");
    EXPECT_EQ(store.user_asked, "me");
  }
}

TEST(PositiveSize, AcceptsOnlyPositiveFiniteNumbers) {
  EXPECT_EQ(positive_size(Json(12.5)), 12.5);
  EXPECT_EQ(positive_size(Json("12.5")), 12.5);
  EXPECT_EQ(positive_size(Json(" 3 ")), 3.0);
  for (const Json& bad : {Json(true), Json(0), Json(-4), Json("inf"), Json("nan"), Json("wide"),
                          Json(nullptr), Json::array({1})}) {
    EXPECT_EQ(positive_size(bad), std::nullopt) << bad.dump();
  }
}

TEST(ZoneColor, ExplicitRgbOnly) {
  EXPECT_EQ(zone_color(Json("  #A1B2C3 ")), "#a1b2c3");
  EXPECT_EQ(zone_color(Json("a1b2c3")), "#a1b2c3");
  for (const Json& bad : {Json("#abc"), Json("##a1b2c3"), Json("red"), Json(0xa1b2c3),
                          Json("#a1b2cg"), Json(nullptr)}) {
    EXPECT_EQ(zone_color(bad), std::nullopt) << bad.dump();
  }
}

Json region(Json name, Json zones, Json color = nullptr) {
  Json r = {{"zones", std::move(zones)}};
  if (!name.is_null()) r["region_name"] = std::move(name);
  if (!color.is_null()) r["color_hex"] = std::move(color);
  return r;
}

Json reply(Json regions) { return Json{{"data", {{"regions", std::move(regions)}}}}; }

TEST(ParseZones, BuildsDestinations) {
  const auto zones = parse_zones(reply(Json::array({region("North",
                                                           Json::array({
                                                               {{"id", 7},
                                                                {"location_x", "100.5"},
                                                                {"location_y", -20},
                                                                {"name", "Camp"},
                                                                {"shape_type", "circle"},
                                                                {"size_x", 500},
                                                                {"color_hex", "bad"},
                                                                {"colour", "#00FF00"}},
                                                               {{"id", "r1"},
                                                                {"location_x", 1},
                                                                {"location_y", 2},
                                                                {"shape_type", "Rectangle"},
                                                                {"size_x", 10},
                                                                {"size_y", "0"},
                                                                {"radius", 4}},
                                                           }),
                                                           "#112233")})));
  ASSERT_EQ(zones.size(), 2u);
  Destination camp{"7",          "North \u2014 Camp [7]",
                   100.5,        -20.0,
                   "North",      "Camp",
                   "CIRCLE",     500.0,
                   std::nullopt, 500.0,
                   "#00ff00",    "dot"};
  Destination unnamed{"r1",         "North \u2014 North [r1]",
                      1.0,          2.0,
                      "North",      "North",
                      "RECTANGLE",  10.0,
                      std::nullopt, 4.0,
                      "#112233",    "dot"};
  EXPECT_EQ(zones[0], camp);
  EXPECT_EQ(zones[1], unnamed);
  std::unordered_set<Destination, DestinationHash> set{camp, camp, unnamed};
  EXPECT_EQ(set.size(), 2u);
}

TEST(ParseZones, RegionDefaultsAndMissingColour) {
  const auto zones =
      parse_zones(reply(Json::array({region("", Json::array({{{"id", 1},
                                                              {"location_x", 0},
                                                              {"location_y", 0},
                                                              {"shape_type", "CIRCLE"},
                                                              {"size_x", 5},
                                                              {"radius", 9}}}))})));
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].label, "Region \u2014 Region [1]");
  EXPECT_EQ(zones[0].radius, 9.0);
  EXPECT_EQ(zones[0].color, std::nullopt);
}

TEST(ParseZones, SkipsZonesWithoutAUsablePosition) {
  const auto zones = parse_zones(reply(Json::array({region(
      "R", Json::array({
               {{"id", 1}, {"location_x", 1}},
               {{"id", 2}, {"location_x", "east"}, {"location_y", 1}},
               {{"id", 3}, {"location_x", "inf"}, {"location_y", 1}},
               {{"id", 4}, {"location_x", nullptr}, {"location_y", 1}},
               {{"location_x", Json::object()}, {"location_y", 1}},  // no id, no position: skipped
               {{"id", 5}, {"location_x", "3"}, {"location_y", 4}},
           }))})));
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].id, "5");
}

TEST(ParseZones, SortsByCaseFoldedLabelKeepingReplyOrder) {
  auto zone = [](Json id, const char* name) {
    return Json{{"id", std::move(id)}, {"location_x", 0}, {"location_y", 0}, {"name", name}};
  };
  const auto zones = parse_zones(reply(Json::array({
      region("b", Json::array({zone(1, "x")})),
      region("A", Json::array({zone(2, "y")})),
      region("a", Json::array({zone(2, "Y")})),
      region("Stra\u00dfe", Json::array({zone(3, "z")})),
      region("STRASSE", Json::array({zone(3, "Z")})),
  })));
  std::vector<std::string> labels;
  for (const Destination& d : zones) labels.push_back(d.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"A \u2014 y [2]", "a \u2014 Y [2]", "b \u2014 x [1]",
                                              "Stra\u00dfe \u2014 z [3]", "STRASSE \u2014 Z [3]"}));
}

TEST(ParseZones, BrokenStructureFailsTheWholeParse) {
  const Json placed_without_id = {{"location_x", 1}, {"location_y", 2}};
  EXPECT_THROW(parse_zones(reply(Json::array({region("R", Json::array({placed_without_id}))}))),
               core::LookupError);
  EXPECT_THROW(parse_zones(reply(Json::array({5}))), core::TypeError);
  EXPECT_THROW(parse_zones(reply(Json::object())), core::TypeError);
  EXPECT_THROW(parse_zones(reply(Json::array({region("R", "none")}))), core::TypeError);
  EXPECT_TRUE(parse_zones(Json{{"data", Json::object()}}).empty());
}

TEST(CredentialStoreReader, ReadsByServiceAndUser) {
  platform::FakeCredentialStore store;
  const CredentialReader reader = credential_store_reader(store);
  EXPECT_EQ(reader("Pandrix", "token"), std::nullopt);
  store.write({"Pandrix", "token", "gvl_one", ""});
  EXPECT_EQ(reader("Pandrix", "token"), "gvl_one");
  EXPECT_EQ(reader("Pandrix", "other"), std::nullopt);
  store.write({"other@Pandrix", "other", "gvl_two", ""});
  EXPECT_EQ(reader("Pandrix", "other"), "gvl_two");
  store.fail_next(platform::CredentialOperation::read, "locked");
  EXPECT_THROW(reader("Pandrix", "token"), platform::CredentialStoreError);
}

// ---- fetch_zones against the loopback HTTPS server ------------------------------------------

using ServerReply = test_support::HttpReply;

class FetchZonesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto route = server_.route(core::build_hosts::API_HOST);
    test_route::route_to_loopback(route.host, route.port, route.ca_file);
  }
  void TearDown() override { test_route::clear_loopback_routes(); }

  static CredentialReader token(std::optional<std::string> value) {
    return [value](const std::string&, const std::string&) { return value; };
  }

  test_support::HttpsServer server_;
};

TEST_F(FetchZonesTest, FetchesTheConfiguredMap) {
  ServerReply reply = ServerReply::json(
      R"({"data": {"regions": [{"region_name": "West", "zones": [{"id": 3, "location_x": 1, "location_y": 2}]}]}})");
  reply.gzip = true;
  server_.reply("GET", "/api/v2/wendral/zones", reply);
  const auto zones = fetch_zones(Json{{"map_id", 4}}, token("gvl_z"));
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0].label, "West \u2014 West [3]");
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "map_id=4");
  EXPECT_EQ(requests[0].header("x-api-key"), "gvl_z");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-store");
}

TEST_F(FetchZonesTest, Refusals) {
  EXPECT_THROW(fetch_zones(Json::object(), token(std::nullopt)), core::ValueError);
  EXPECT_THROW(fetch_zones(Json{{"map_id", -1}}, token("t")), WendralError);
  EXPECT_TRUE(server_.requests().empty())
      << "nothing is sent before the headers and address are ready";

  ServerReply moved = ServerReply::text("", 302);
  moved.headers = {{"Location", "https://elsewhere.invalid/zones"}};
  server_.reply("GET", "/api/v2/wendral/zones", moved);
  try {
    fetch_zones(Json::object(), token("t"));
    FAIL();
  } catch (const WendralError& error) {
    EXPECT_EQ(error.status(), 302);
  }
  EXPECT_EQ(server_.requests().size(), 1u);

  for (const char* body : {"[]", R"({"data": null})", R"({"regions": []})"}) {
    server_.reply("GET", "/api/v2/wendral/zones", ServerReply::json(body));
    try {
      fetch_zones(Json::object(), token("t"));
      ADD_FAILURE() << body;
    } catch (const WendralError&) {
      ADD_FAILURE() << body;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "Unexpected zones response") << body;
    }
  }
  server_.reply("GET", "/api/v2/wendral/zones", ServerReply::text("<html>"));
  EXPECT_THROW(fetch_zones(Json::object(), token("t")), core::ValueError);
}

}  // namespace
}  // namespace wendral::api
