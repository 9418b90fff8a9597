/*
 * Checks how a reply's body becomes a small, redacted JSON summary for the diagnostics. The tests
 * climb through the layers: single keys and strings, then the bounded copy of a JSON value, then
 * the summary that first sorts a body by kind, and last observe(), which decides whether a reply
 * is described now, later or not at all. Secrets come from two sides, the request's headers and
 * the credential fields of the reply itself, and are removed wherever their text turns up.
 */
#include "core/diagnostic_response.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "fake_http_reply.h"

namespace wendral::core::diagnostic_response {
namespace {

// One character but three bytes in UTF-8. It is added after the 2,048 characters that are kept, so
// a cut text is slightly longer than that limit.
const std::string ELLIPSIS = "\xE2\x80\xA6";

// The match is broad: "monkey" counts as a credential because of its ending, while "keys" does
// not. Idempotency-Key, request_key and operation_key end in "key" too and are let through.
TEST(CredentialKey, NamesCredentialsButNotIdempotencyKeys) {
  for (const char* key : {"X-Api-Key", "api_key", "access_token", "Set-Cookie", "mqtt",
                          "public_key", "monkey", "Proxy-Authorization", "db_password"}) {
    EXPECT_TRUE(credential_key(key)) << key;
  }
  for (const char* key : {"Idempotency-Key", "request_key", "operation_key", "status", "keys"}) {
    EXPECT_FALSE(credential_key(key)) << key;
  }
}

TEST(Scrub, RedactsCredentialsAddressesAndPathsIntoOneBoundedLine) {
  struct Case {
    std::string input;
    std::string output;
    Secrets secrets = {};
  };
  // A row without a third value runs with no known secrets. In "3/4 done" the slash alone is
  // enough to start a path, so "/4" is replaced. An address is taken whole, so its own slashes do
  // not yield a separate [path]. The no-break space and the zero-width space both become plain
  // blanks.
  const std::vector<Case> cases = {
      {"", ""},
      {"Authorization: Bearer abc.def", "[redacted]"},
      {"see https://Example.com/a?b=1 or C:\\Users\\me\\file.txt now",
       "see [address] or [path] now"},
      {"3/4 done", "3[path] done"},
      {"one\ntwo\tthree   ", "one two three"},
      {"keygrnv_abc.def-1 rest", "key[redacted] rest"},
      {"jwt eyJhbGc.eyJzdWIi.sig_1 end", "jwt [redacted] end"},
      {"password = hunter2, next", "[redacted], next"},
      {"my s3cr3t value", "my [redacted] value", {"s3cr3t"}},
      {"no\xC2\xA0"
       "break\xE2\x80\x8B"
       "zero",
       "no break zero"},
  };
  for (const Case& c : cases) EXPECT_EQ(scrub_text(c.input, c.secrets), c.output) << c.input;
  // scrub() accepts strings only: a number or null is redacted, not printed.
  EXPECT_EQ(scrub(Json(5)), "[redacted]");
  EXPECT_EQ(scrub(Json()), "[redacted]");
  // One past 65,536 characters the text is replaced as a whole; between that and 2,048 it is cut
  // and marked.
  EXPECT_EQ(scrub_text(std::string(65'537, 'a')), "[oversized text]");
  std::string long_text(2'049, 'a');
  EXPECT_EQ(scrub_text(long_text), std::string(2'048, 'a') + ELLIPSIS);
}

Json numbers(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(i);
  return list;
}

Json object_of(int entries) {
  Json object = Json::object();
  for (int i = 0; i < entries; ++i) object["k" + std::to_string(i)] = i;
  return object;
}

TEST(CleanResponse, BoundsEntriesItemsAndDepth) {
  // 63 fields and the "_truncated" marker make 64. The marker comes last, since the copy keeps
  // insertion order.
  Json hundred = clean_response(object_of(100));
  ASSERT_EQ(hundred.size(), 64u);
  EXPECT_EQ(hundred.back(), true);
  EXPECT_EQ(std::prev(hundred.end()).key(), "_truncated");
  EXPECT_FALSE(clean_response(object_of(63)).contains("_truncated"));

  // 32 items are kept and "[omitted]" stands for the rest, hence 33. A list of exactly 32 passes
  // unchanged.
  Json forty = clean_response(Json{{"list", numbers(40)}})["list"];
  ASSERT_EQ(forty.size(), 33u);
  EXPECT_EQ(forty.back(), "[omitted]");
  EXPECT_EQ(clean_response(Json{{"list", numbers(32)}})["list"], numbers(32));

  Json deep = "leaf";
  // Seven nested objects: the copy keeps six, and the seventh is replaced by the marker.
  for (int i = 0; i < 7; ++i) deep = Json{{"d", deep}};
  Json copy = clean_response(deep);
  EXPECT_EQ(copy["d"]["d"]["d"]["d"]["d"]["d"], "[omitted]");
}

TEST(CleanResponse, SharesOneBudgetOfValuesAcrossTheCopy) {
  Json outer = Json::object();
  for (int i = 0; i < 10; ++i) {
    Json inner = Json::object();
    for (int j = 0; j < 30; ++j) inner["n" + std::to_string(j)] = j;
    outer["o" + std::to_string(i)] = inner;
  }
  Json copy = clean_response(outer);
  // The numbers fit a budget of 256 values. The outer object takes 1 and o0 to o7 take 31 each,
  // which makes 249. o8 itself is the 250th, so six of its fields still fit, and its marker makes
  // seven entries. Nothing is left for o9, so the outer object is marked too.
  EXPECT_EQ(copy["o7"].size(), 30u);
  EXPECT_EQ(copy["o8"].size(), 7u);
  EXPECT_EQ(copy["o8"]["_truncated"], true);
  EXPECT_FALSE(copy.contains("o9"));
  EXPECT_EQ(copy["_truncated"], true);
}

TEST(CleanResponse, RedactsCredentialsWhereverTheyOccur) {
  Json reply = Json::object();
  // The value of a credential field becomes a secret for the whole reply, which is why "abc123"
  // also disappears from the note and the nested list.
  reply["token"] = "abc123";
  reply["note"] = "seen abc123 ok";
  reply["password"] = "pw";
  // This key and the next two are missing from the expected text, value and all, whereas a
  // credential's key stays and just its value is replaced.
  reply["TLVR_key"] = 1;
  reply["bad-key"] = 1;
  reply["9lives"] = 1;
  reply["nested"] = Json{{"items", Json::array({"abc123", 3.5, nullptr, true})}};
  EXPECT_EQ(to_json_text(clean_response(reply)),
            R"({"token": "[redacted]", "note": "seen [redacted] ok", )"
            R"("password": "[redacted]", "nested": {"items": ["[redacted]", 3.5, null, true]}})");
  // A one-letter secret removes every key holding that letter.
  Json short_secret =
      clean_response(Json{{"token", "q"}, {"quiet", 1}, {"note", "aqa"}, {"id", 1}});
  // "quiet" is gone because its name holds the secret "q"; in the note only the letter itself is
  // replaced.
  EXPECT_EQ(to_json_text(short_secret),
            R"({"token": "[redacted]", "note": "a[redacted]a", "id": 1})");
}

TEST(CleanResponse, GivesUpWholeWhenTheCredentialWalkIsTooLarge) {
  Json texts = Json::array();
  // 66 distinct secrets are too many, and the reply is then given up as a whole, not copied with
  // some secrets left in. One fewer is accepted below.
  for (int i = 0; i < 66; ++i) texts.push_back("secret" + std::to_string(i));
  Json failure = Json{{"_truncated", true}, {"error", "[redaction limit]"}};
  EXPECT_EQ(clean_response(Json{{"token", texts}}), failure);
  texts.erase(texts.end() - 1);
  EXPECT_EQ(credential_values(Json{{"token", texts}}).size(), 65u);
  EXPECT_THROW(credential_values(Json{{"list", numbers(32'768)}}), ValueError);
  // The object, the list and 32,766 numbers make 32,768 values, which still pass; two more throw.
  EXPECT_NO_THROW(credential_values(Json{{"list", numbers(32'766)}}));
  EXPECT_EQ(clean_response(Json{{"x", std::nan("")}})["x"], "[nonfinite]");
}

TEST(Summary, DescribesTheBodyByItsKind) {
  // A body that could not be had is "unavailable", which differs from an empty one: that is
  // "non_json".
  EXPECT_EQ(summary(std::nullopt, 200), (Json{{"response_kind", "unavailable"}}));
  EXPECT_EQ(summary(std::string(65'537, ' '), 200),
            (Json{{"response_kind", "too_large"}, {"response_bytes", 65'537}}));
  // 2 + 65,534 is exactly 65,536 bytes, the largest size that is still parsed.
  std::string padded = "{}" + std::string(65'534, ' ');
  EXPECT_EQ(summary(padded, 200)["response_kind"], "json");

  std::string page = "<html><title>Bad <b>Gateway</b>\n here</title></html>";
  EXPECT_EQ(to_json_text(summary(page, 502)),
            R"({"response_kind": "html", "response": {"error": "Bad Gateway here"}})");
  // The same page under a successful status gives no text: the title or plain text is reported for
  // failures.
  EXPECT_EQ(summary(page, 200), (Json{{"response_kind", "non_json"}}));
  EXPECT_EQ(to_json_text(summary("Not found at /srv/x", 404)),
            R"({"response_kind": "text", "response": {"error": "Not found at [path]"}})");
  EXPECT_EQ(summary("", 500), (Json{{"response_kind", "non_json"}}));
  EXPECT_EQ(summary("<b>oops</b>", 500), (Json{{"response_kind", "non_json"}}));
  EXPECT_EQ(summary("", 204), (Json{{"response_kind", "non_json"}}));

  // A list or a single value at the top is wrapped under "items" or "value", so that "response" is
  // an object in each case. The six bytes are the length of the body as received.
  EXPECT_EQ(to_json_text(summary("[1, 2]", 200)),
            R"({"response_kind": "json", "response": {"items": [1, 2]}, "response_bytes": 6, )"
            R"("response_omitted_fields": 0})");
  EXPECT_EQ(summary("null", 200)["response"], (Json{{"value", nullptr}}));
  std::string hundred = to_json_text(object_of(100));
  // 100 fields less the 64 entries of the copy, its marker included.
  EXPECT_EQ(summary(hundred, 200)["response_omitted_fields"], 36);
  // The literals NaN and Infinity are read, and marked; integers beyond 256 bits too.
  std::string largest(
      "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  // The first number is 2^256 - 1, the largest that is read, and it comes out as a double. The
  // extra digit 6 makes the second about ten times larger, so it is marked. The quoted "NaN" is an
  // ordinary string and stays.
  EXPECT_EQ(
      to_json_text(summary("[NaN, -Infinity, \"NaN\", " + largest + ", -" + largest + "6, 1.5]",
                           200)["response"]),
      R"({"items": ["[nonfinite]", "[nonfinite]", "NaN", 1.157920892373162e+77, )"
      R"("[oversized integer]", 1.5]})");
  // Nesting this deep has to be turned down by the parser; following it by recursion could exhaust
  // the stack.
  EXPECT_EQ(summary(std::string(2'000, '[') + std::string(2'000, ']'), 200)["response_kind"],
            "non_json");
  // UTF-16 bodies are recognised by their byte pattern.
  std::string utf16{'{', 0, '"', 0, 'a', 0, '"', 0, ':', 0, '1', 0, '}', 0};
  EXPECT_EQ(summary(utf16, 200)["response"], (Json{{"a", 1}}));
}

TEST(Summary, RedactsTheRequestsOwnCredentials) {
  HttpHeaders headers = {{"X-Api-Key", "k-123"}, {"Authorization", "Bearer tok9"}};
  Secrets secrets = known_secrets(headers);
  // An Authorization header yields two secrets, the whole value and the part after the scheme,
  // because a reply may echo either.
  EXPECT_EQ(secrets, (Secrets{"k-123", "Bearer tok9", "tok9"}));
  Json body = summary(R"({"echo": "key k-123 and tok9"})", 200, secrets);
  EXPECT_EQ(body["response"]["echo"], "key [redacted] and [redacted]");
  // Nothing but blanks follows the scheme, so no second secret is added; an empty one would match
  // everywhere.
  EXPECT_TRUE(known_secrets({{"Authorization", "Bearer   "}}) == Secrets{"Bearer   "});
}

using test::FakeReply;

// The callback holds a pointer to this object, which must therefore outlive any tracker that was
// given it. The mutex is there for the test in which several threads deliver at once.
struct Emitted {
  std::vector<Json> events;
  std::mutex mutex;
  Emit emit() {
    return [this](const Json& fields) {
      std::lock_guard lock(mutex);
      events.push_back(fields);
    };
  }
};

TEST(Observe, MarksRepliesOutsideTheApiAndLiveStreams) {
  FakeReply reply;
  reply.content = "{}";
  Emitted emitted;
  EXPECT_FALSE(observe(reply, {}, "external", false, emitted.emit()));
  // The path alone marks this reply as a live stream; the next one is recognised by its content
  // type, whatever its case or parameters.
  EXPECT_FALSE(observe(reply, {}, "api/v2/wendral/players/server1/stream", true, emitted.emit()));
  reply.header_list = {{"Content-Type", "Text/Event-Stream; charset=utf-8"}};
  EXPECT_FALSE(observe(reply, {}, "api/v2/wendral/vehicles", true, emitted.emit()));
  EXPECT_EQ(emitted.events, (std::vector<Json>{{{"response_kind", "excluded"}},
                                               {{"response_kind", "live_stream"}},
                                               {{"response_kind", "live_stream"}}}));
}

TEST(Observe, DescribesAReadBodyAtOnceAndAStreamedOneOnlyWhenDecoded) {
  FakeReply read;
  read.content = R"({"balance": 5})";
  Emitted emitted;
  EXPECT_FALSE(observe(read, {}, "api/v2/wendral/getbank", false, emitted.emit()));
  ASSERT_EQ(emitted.events.size(), 1u);
  EXPECT_EQ(emitted.events[0]["response"], (Json{{"balance", 5}}));

  FakeReply chunked;
  chunked.complete = false;
  // Not read and not streamed: nothing is emitted and there is nothing to wait for, as the
  // unchanged event count below confirms.
  EXPECT_FALSE(observe(chunked, {}, "api/v2/wendral/getbank", false, emitted.emit()));
  auto pending = observe(chunked, {}, "api/v2/wendral/getbank", true, emitted.emit());
  ASSERT_TRUE(pending);
  EXPECT_EQ(emitted.events.size(), 1u);

  chunked.content = R"({"balance": 7})";
  std::vector<std::thread> decoders;
  // Four threads race to deliver the same body, and exactly one event may result. "complete" stays
  // false throughout, so capture() does not depend on it.
  for (int i = 0; i < 4; ++i) decoders.emplace_back([&] { pending->capture(chunked); });
  for (std::thread& decoder : decoders) decoder.join();
  ASSERT_EQ(emitted.events.size(), 2u);
  EXPECT_EQ(emitted.events[1]["response"], (Json{{"balance", 7}}));
}

TEST(Observe, AFailingEmitIsSwallowed) {
  FakeReply reply;
  reply.content = "{}";
  // Trouble in writing diagnostics must not reach the code that made the request.
  EXPECT_NO_THROW(observe(reply, {}, "api/v2/wendral/getbank", false,
                          [](const Json&) { throw std::runtime_error("disk"); }));
}

}  // namespace
}  // namespace wendral::core::diagnostic_response
