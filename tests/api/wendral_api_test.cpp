#include "api/wendral_api.h"

#include <gtest/gtest.h>

#include "api/http_session.h"

namespace wendral::api {
namespace {

using core::Json;

template <typename Call>
std::string wendral_error_text(Call call) {
  try {
    call();
  } catch (const WendralError& error) {
    EXPECT_EQ(error.status(), 400);
    EXPECT_FALSE(error.retryable());
    return error.what();
  }
  return "(no WendralError)";
}

TEST(Endpoint, TableOperationsNeedNoConfiguration) {
  EXPECT_EQ(endpoint("bank"), BASE + "/getbank");
  EXPECT_EQ(endpoint("packs"), BASE + "/getpacks");
  EXPECT_EQ(endpoint("logs"), BASE + "/log-submissions");
  EXPECT_EQ(endpoint("transfer", Json()), BASE + "/transfer");
  EXPECT_TRUE(BASE.starts_with("https://"));
  EXPECT_TRUE(BASE.ends_with("/api/v2/wendral"));
}

TEST(Endpoint, StreamsFollowTheServerSelection) {
  EXPECT_EQ(endpoint("stream", Json::object()), BASE + "/players/server1/stream");
  EXPECT_EQ(endpoint("players", Json{{"server", "server2"}}), BASE + "/players/server2");
  EXPECT_EQ(endpoint("vehicle_stream", Json{{"server", "server2"}}),
            BASE + "/vehicles/server2/stream");
  EXPECT_EQ(endpoint("vehicles", Json::object()), BASE + "/vehicles/server1");
}

TEST(Endpoint, UnknownOperationIsAPlainValueError) {
  try {
    endpoint("admin_bank");
    FAIL();
  } catch (const WendralError&) {
    FAIL() << "must not be a WendralError";
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Unknown Wendral operation.");
  }
}

TEST(Endpoint, ZonesMapSelection) {
  EXPECT_EQ(endpoint("zones", Json::object()), BASE + "/zones?map_id=1");
  EXPECT_EQ(endpoint("zones", Json{{"map_id", 0}}), BASE + "/zones?map_id=0");
  EXPECT_EQ(endpoint("zones", Json{{"map_id", 7}}), BASE + "/zones?map_id=7");
  for (const Json& bad : {Json(true), Json(-1), Json(2.0), Json("2"), Json(nullptr)}) {
    EXPECT_EQ(wendral_error_text([&] {
                endpoint("zones", Json{{"map_id", bad}});
              }),
              "Invalid map selection.")
        << bad.dump();
  }
}

TEST(ServerName, SelectionAndFallbacks) {
  struct Case {
    Json config;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {Json::object(), "server1"},
      {Json{{"server", "server2"}}, "server2"},
      {Json{{"server", nullptr}, {"players_url", "https://x/api/players/server2"}}, "server2"},
      {Json{{"players_url", "https://x/api/players/server2"}}, "server2"},
      {Json{{"players_url", "https://x/api/players/server1\n"}}, "server1"},
      {Json{{"players_url", ""}}, "server1"},
      {Json{{"players_url", false}}, "server1"},
      {Json{{"players_url", "https://x/api/players/server2/stream"}}, ""},
      {Json{{"players_url", "https://x/api/players/server3"}}, ""},
      {Json{{"server", ""}, {"players_url", "https://x/players/server2"}}, ""},
      {Json{{"server", "Server1"}}, ""},
      {Json{{"server", "server3"}}, ""},
      {Json{{"server", 1}}, ""},
  };
  for (const Case& c : cases) {
    if (c.expected.empty()) {
      EXPECT_EQ(wendral_error_text([&] { server_name(c.config); }), "Choose server1 or server2.")
          << c.config.dump();
    } else {
      EXPECT_EQ(server_name(c.config), c.expected) << c.config.dump();
    }
  }
}

TEST(RetryAfter, NumbersAndDates) {
  const double now = 1'700'000'000.0;  // 2023-11-14T22:13:20Z
  EXPECT_EQ(retry_after_value("120", now), 120.0);
  EXPECT_EQ(retry_after_value(" 7.5 ", now), 7.5);
  EXPECT_EQ(retry_after_value("-3", now), 0.0);
  EXPECT_EQ(retry_after_value("1e2", now), 100.0);
  EXPECT_EQ(retry_after_value("100000", now), 86'400.0);
  EXPECT_EQ(retry_after_value("inf", now), std::nullopt);
  EXPECT_EQ(retry_after_value("nan", now), std::nullopt);
  EXPECT_EQ(retry_after_value("soon", now), std::nullopt);
  EXPECT_EQ(retry_after_value("", now), std::nullopt);
  EXPECT_EQ(retry_after_value("Tue, 14 Nov 2023 22:14:50 GMT", now), 90.0);
  EXPECT_EQ(retry_after_value("Tue, 14 Nov 2023 20:00:00 GMT", now), 0.0);
}

TEST(RetryAfter, ReadsTheHeaderWithoutRegardToCase) {
  const HttpResponse with(503, {{"retry-after", "30"}}, "");
  const HttpResponse without(503, {}, "");
  EXPECT_EQ(retry_after(with, 0.0), 30.0);
  EXPECT_EQ(retry_after(without, 0.0), std::nullopt);
}

TEST(ErrorText, FallbackForUnusableBodies) {
  for (const std::string body :
       {R"({"error": ""})", R"({"error": 5})", R"(["error"])", "<html>Bad gateway</html>", ""}) {
    HttpResponse response(502, {}, body);
    EXPECT_EQ(error_text(response, "tok"), "Wendral service returned HTTP 502.") << body;
  }
}

TEST(ErrorText, RemovesTokenAddressesAndControlCharacters) {
  HttpResponse response(
      400, {},
      R"({"error": "Key gvl_SECRET1 refused, see https://example.test/a?b=c now\r\n\tthen HTTP://KEEP.me and https://x/gvl_SECRET1 end\u0007"})");
  EXPECT_EQ(error_text(response, "gvl_SECRET1"),
            "Key [redacted] refused, see [address] now\n\tthen HTTP://KEEP.me and [address] end");
}

TEST(ErrorText, CutsToTwelveHundredCodePoints) {
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "\u00e9";
  HttpResponse response(500, {}, Json{{"error", long_text}}.dump());
  const std::string text = error_text(response, "");
  EXPECT_EQ(text.size(), 1200u * 2u);  // two bytes per code point
}

TEST(RequireOk, OnlyTwoHundredPasses) {
  HttpResponse ok(200, {}, "{}");
  EXPECT_NO_THROW(require_ok(ok, ""));
  struct Case {
    int status;
    bool retryable;
  };
  for (const Case c : {Case{201, true}, Case{204, true}, Case{302, true}, Case{404, false},
                       Case{401, false}, Case{429, true}, Case{500, true}}) {
    HttpResponse response(c.status, {}, "");
    try {
      require_ok(response, "");
      ADD_FAILURE() << c.status;
    } catch (const WendralError& error) {
      EXPECT_EQ(error.status(), c.status);
      EXPECT_EQ(error.retryable(), c.retryable) << c.status;
    }
  }
  HttpResponse busy(503, {{"Retry-After", "30"}}, R"({"error": "Busy"})");
  try {
    require_ok(busy, "");
    FAIL();
  } catch (const WendralError& error) {
    EXPECT_STREQ(error.what(), "Busy");
    EXPECT_EQ(error.retry_after(), 30.0);
  }
}

TEST(WendralErrorType, WithoutStatusIsRetryableAndAValueError) {
  const WendralError error("x");
  EXPECT_TRUE(error.retryable());
  EXPECT_EQ(error.status(), std::nullopt);
  EXPECT_NE(dynamic_cast<const core::ValueError*>(&error), nullptr);
}

}  // namespace
}  // namespace wendral::api
