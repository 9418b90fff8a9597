/*
 * Checks which parts of a diagnostic record survive and how a record is attributed to a module,
 * apps and subsystems. The text rule decides which strings are kept; safe_fields applies it to
 * whole objects, record_metadata adds the attribution from caller frames, event name and fields,
 * and clean_record reads stored lines back. Frames are passed in by hand, innermost first, so
 * results do not depend on the real call stack. Many checks compare key order or serialized text,
 * since the order of members is part of the result.
 */
#include "core/diagnostic_fields.h"

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <vector>

namespace wendral::core::diagnostics {
namespace {

// A frame in one of the program's own modules ("src/<folder>/<module>.cpp"), named as the compiler
// names this file (the cross build's compiler names the files as they lie on the build machine).
SourceFrame own_frame(const std::string& relative, std::string_view function, unsigned line) {
  // When the vector grows, only the pointers move and the strings stay where they are. With plain
  // strings in it, growth could leave the views in earlier frames dangling.
  static std::vector<std::unique_ptr<std::string>> paths;  // frames hold views
  const std::string self = std::source_location::current().file_name();
  // Cuts this file's own path down to the checkout folder:
  // /w/tests/core/diagnostic_fields_test.cpp gives /w/, and the frame becomes
  // /w/src/casino/casino_client.cpp. The literal must follow if this file is renamed or moved.
  const std::string checkout = self.substr(0, self.rfind("tests/core/diagnostic_fields_test.cpp"));
  paths.push_back(std::make_unique<std::string>(checkout + "src/" + relative));
  return {*paths.back(), function, line};
}

// Returns the keys in the order in which the object stores them, which is the order they were
// inserted.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The limits sit between neighbouring cases: 100 characters pass and 101 do not, nine digits in a
// row pass and ten do not. 12345-67890 has ten digits, but the hyphen breaks the run.
TEST(TextRule, KeepsOnlyShortIdentifiersWithoutSecretsOrLongDigitRuns) {
  struct Case {
    std::string text;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"api/v2/wendral/getbank", true},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"", false},
      {"two words", false},
      {"caf\xC3\xA9", false},
      {"a,b", false},
      {"123456789", true},
      {"1234567890", false},
      {"12345-67890", true},
      {"user@host", false},
      {"HTTPS://x", false},
      {"http://x", false},
      {"GRNV_abc", false},
      {"x-brmz_1", false},  // any letter case
      {"{id}:_.-/", true},
  };
  for (const Case& c : cases) {
    // A refused text is replaced as a whole; no part of it is kept.
    EXPECT_EQ(safe_text(std::string_view(c.text)), c.kept ? c.text : "[redacted]") << c.text;
  }
  // Anything but a string is refused too, even a number that would pass if written as text.
  EXPECT_EQ(safe_text(Json()), "[redacted]");
  EXPECT_EQ(safe_text(Json(5)), "[redacted]");
}

TEST(SafeFields, KeepsWhitelistedFieldsInSafeFormsAndOrder) {
  Json fields = Json::object();
  fields["status"] = 200;
  // The nearest double to 2.675 lies slightly below it, so it rounds to 2.67. The next two values
  // are exact ties in binary and go to the even digit, 0.12 and 0.38.
  fields["duration_ms"] = 2.675;
  fields["elapsed_ms"] = 0.125;
  fields["interval_ms"] = 0.375;
  // A bad value in a text field leaves [redacted] behind, whereas a number or boolean field with a
  // value of the wrong type is dropped. So count as "3", players as true, retry_seconds as NaN and
  // connected as 1 all vanish.
  fields["module"] = nullptr;
  fields["exception"] = 7;
  fields["count"] = "3";
  fields["players"] = true;
  fields["retry_seconds"] = std::nan("");
  fields["connected"] = 1;
  fields["success"] = false;
  fields["secret_field"] = "x";
  // Unknown names, non-strings and repeats are removed and the rest is sorted. The subsystems
  // value below is a bare string instead of an array and is dropped.
  fields["apps"] = Json::array({"weather", "nonsense", 3, "weather", "casino"});
  fields["subsystems"] = "http";
  EXPECT_EQ(to_json_text(safe_fields(fields)),
            R"({"status": 200, "duration_ms": 2.67, "elapsed_ms": 0.12, "interval_ms": 0.38, )"
            R"("module": "[redacted]", "exception": "[redacted]", "success": false, )"
            R"("apps": ["casino", "weather"]})");
}

TEST(SafeFields, KeepsTheLastTwentyFramesInTheirSafeForm) {
  Json frames = Json::array();
  // The cut to twenty comes before the cleaning: frames 5 to 24 remain, then frame 22 is dropped
  // as no object, which leaves 19. Frame 23 therefore ends up at index 17 and frame 24 at 18.
  for (int i = 0; i < 25; ++i) {
    frames.push_back(
        Json{{"file", "f" + std::to_string(i) + ".cpp"}, {"function", "run"}, {"line", i}});
  }
  frames[24]["line"] = "12";
  frames[23]["function"] = "<module>";
  frames[22] = "not a frame";
  Json clean = safe_fields(Json{{"frames", frames}});
  ASSERT_EQ(clean["frames"].size(), 19u);
  EXPECT_EQ(clean["frames"][0], (Json{{"file", "f5.cpp"}, {"function", "run"}, {"line", 5}}));
  EXPECT_EQ(clean["frames"][17]["function"], "[redacted]");
  // A line that is not a number becomes 0, and the frame itself is kept.
  EXPECT_EQ(clean["frames"][18]["line"], 0);
}

TEST(Attribution, FilesTheRecordUnderItsCallerAndKeepsTheMemberOrder) {
  Json fields = Json::object();
  fields["operation"] = "bet";
  fields["count"] = 2;
  Json record = record_metadata(
      "casino.action_saved", fields,
      {own_frame("casino/casino_client.cpp", "void wendral::casino::CasinoClient::run(int)", 140)});
  // The caller's fields come first in their own order, and the computed members follow.
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"operation", "count", "module", "function",
                                                       "line", "apps", "subsystems", "event_id"}));
  EXPECT_EQ(record["module"], "casino_client");
  EXPECT_EQ(record["function"], "run");
  EXPECT_EQ(record["line"], 140);
  EXPECT_EQ(record["apps"], Json::array({"casino"}));
  // The casino_client module brings http and the casino.action event brings payments; the two are
  // merged.
  EXPECT_EQ(record["subsystems"], Json::array({"http", "payments"}));
  EXPECT_TRUE(passes_text_rule(record["event_id"].get<std::string>()));
  EXPECT_EQ(record["event_id"].get<std::string>().size(), 36u);
}

TEST(Attribution, ModuleGroupsTakeTheFirstMatchingEntry) {
  struct Case {
    std::string file;
    Json apps;
    Json subsystems;
  };
  // The event name and the empty fields contribute nothing here, so the file name alone decides.
  // casino_client and casino_table share an app but differ in subsystem, so the more specific
  // entry has to be matched first.
  const std::vector<Case> cases = {
      {"casino/casino_client.cpp", {"casino"}, {"http"}},
      {"casino/casino_table.cpp", {"casino"}, {"diagnostics"}},
      {"rides/rovik_network.cpp", {"rovik"}, {"mqtt"}},
      {"messaging/phone_mqtt.cpp", {"messaging"}, {"mqtt"}},
      {"phone/phone_apps.cpp", {"phone"}, {"ui"}},
      {"bank/bank_client.cpp", {"coffra"}, {"payments"}},
      {"map/road_router.cpp", {"navigation"}, {"gps"}},
  };
  for (const Case& c : cases) {
    Json record = record_metadata("work.done", Json::object(), {own_frame(c.file, "f", 1)});
    EXPECT_EQ(record["apps"], c.apps) << c.file;
    EXPECT_EQ(record["subsystems"], c.subsystems) << c.file;
  }
}

TEST(Attribution, OnlyTheProgramsOwnModulesQualify) {
  // The diagnostics themselves and test modules never do; a foreign file only by its group.
  for (const char* file : {"core/wendral_diagnostics.cpp", "casino/test_casino.cpp"}) {
    // The first frame is the innermost but does not qualify, so the next one becomes the source of
    // the record.
    Json record = record_metadata(
        "x.y", Json::object(), {own_frame(file, "f", 3), own_frame("bank/bank_app.cpp", "g", 9)});
    EXPECT_EQ(record["module"], "bank_app") << file;
    EXPECT_EQ(record["apps"], Json::array({"coffra"}));
  }
  Json foreign = record_metadata("x.y", Json::object(), {{"/usr/include/c++/12/thread", "h", 1}});
  EXPECT_FALSE(foreign.contains("module"));
  // This path lies outside the program's sources, but the module name belongs to a known group,
  // and that is enough.
  Json grouped = record_metadata("x.y", Json::object(), {{"/elsewhere/weather_feed.cpp", "h", 4}});
  EXPECT_EQ(grouped["module"], "weather_feed");
  EXPECT_EQ(grouped["apps"], Json::array({"weather"}));
}

TEST(Attribution, CollectsCategoriesFromEveryQualifyingFrameButTakesTheInnermostSource) {
  // shared_util supplies the source but no app; coffra and payments come from bank_client and ui
  // from overlay_window. The merged lists are sorted.
  Json record = record_metadata("x.y", Json::object(),
                                {own_frame("core/shared_util.cpp", "helper", 5),
                                 own_frame("bank/bank_client.cpp", "transfer", 50),
                                 own_frame("overlay/overlay_window.cpp", "poll", 7)});
  EXPECT_EQ(record["module"], "shared_util");
  EXPECT_EQ(record["apps"], Json::array({"coffra"}));
  EXPECT_EQ(record["subsystems"], Json::array({"payments", "ui"}));
}

// No frames are given, so the event name must supply the subsystem. The first word is not enough:
// casino.action_run gives payments, casino.request_failed gives ui.
TEST(Attribution, EventNamesAddTheirSubsystem) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"casino.action_run", {"payments"}}, {"casino.request_failed", {"ui"}},
      {"error.thread", {"errors"}},        {"app.started", {"lifecycle"}},
      {"account.resolved", {"auth"}},      {"phone.state", {"ui"}},
      {"sse.connected", {"sse"}},          {"update.checked", {"diagnostics"}},
  };
  for (const auto& [name, subsystems] : cases) {
    EXPECT_EQ(record_metadata(name, Json::object(), {})["subsystems"], subsystems) << name;
  }
}

TEST(Attribution, AppFieldAndEndpointWordsAddApps) {
  EXPECT_EQ(record_metadata("x.y", Json{{"app", "bank"}}, {})["apps"], Json::array({"coffra"}));
  EXPECT_EQ(record_metadata("x.y", Json{{"app", "messages"}}, {})["apps"],
            Json::array({"messaging"}));
  // An app name that is not known still files the record under an app, namely phone.
  EXPECT_EQ(record_metadata("x.y", Json{{"app", "nothing"}}, {})["apps"], Json::array({"phone"}));
  EXPECT_EQ(record_metadata("x.y", Json{{"endpoint", "api/v2/wendral/getbank"}}, {})["apps"],
            Json::array({"coffra"}));
  // An app found elsewhere wins over the endpoint's word.
  EXPECT_EQ(record_metadata("x.y", Json{{"app", "weather"}, {"endpoint", "api/v2/wendral/getbank"}},
                            {})["apps"],
            Json::array({"weather"}));
  // Subsystems add up, whereas an endpoint's app is used only when no other was found: this one
  // request belongs to three.
  Json mqtt =
      record_metadata("http.started", Json{{"endpoint", "api/v2/wendral/mqtt/credentials"}}, {});
  EXPECT_EQ(mqtt["subsystems"], Json::array({"auth", "http", "mqtt"}));
}

TEST(Attribution, CallerValuesOfComputedMembersAreReplacedInPlace) {
  // Computed members overwrite the caller's values but keep their positions, so event_id stays
  // first. The apps list is the exception: the caller's weather is merged with maps, which comes
  // from map_view.
  Json fields = Json::object();
  fields["event_id"] = "mine";
  fields["operation"] = "op";
  fields["apps"] = Json::array({"weather"});
  fields["module"] = "fake";
  Json record = record_metadata("x.y", fields, {own_frame("map/map_view.cpp", "draw", 2)});
  EXPECT_EQ(keys_of(record), (std::vector<std::string>{"event_id", "operation", "apps", "module",
                                                       "function", "line", "subsystems"}));
  EXPECT_NE(record["event_id"], "mine");
  EXPECT_EQ(record["module"], "map_view");
  EXPECT_EQ(record["apps"], Json::array({"maps", "weather"}));
}

TEST(Attribution, EventIdsNeverHoldTenDigitsInARow) {
  // About one random identifier in sixty would; each is drawn again until it passes.
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(passes_text_rule(fresh_event_id()));
}

// Return type, qualifiers, template arguments, parameters and a trailing [with ...] all have to
// go. Template arguments nest and contain commas and spaces, so the name cannot be found by
// splitting at the last space. A lambda loses its angle brackets, which the text rule would
// refuse.
TEST(FunctionNames, TheCompilersSpellingBecomesTheBareName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"void wendral::bank::BankClient::transfer(int, const std::string&)", "transfer"},
      {"int main()", "main"},
      {"wendral::core::Json wendral::x::build() const", "build"},
      {"std::vector<int> ns::make<std::pair<int, int> >(int)", "make"},
      {"wendral::x::run()::<lambda()>", "lambda"},
      {"void f(T) [with T = int]", "f"},
      {"plain", "plain"},
  };
  for (const auto& [spelling, name] : cases) EXPECT_EQ(short_function_name(spelling), name);
}

TEST(CleanRecord, RefusesDamagedOrForeignLines) {
  // A repeated key refuses the line even inside a nested object. The time needs an offset and a
  // real month, and the event needs lower-case words joined by single dots. The entry ending in
  // "a.b" without a brace stands for a line cut off while being written.
  const std::vector<std::string> refused = {
      R"({"time": "2026-12-16T11:52:35+00:00", "event": "a.b", "count": 1, "count": 2})",
      R"({"time": "2026-12-16T11:52:35+00:00", "event": "a.b", "response": {"x": 1, "x": 2}})",
      R"([{"time": "2026-12-16T11:52:35+00:00", "event": "a.b"}])",
      R"({"time": "2026-12-16T11:52:35", "event": "a.b"})",
      R"({"time": "2026-13-16T11:52:35Z", "event": "a.b"})",
      R"({"time": "2026-12-16T11:52:35Z", "event": "A.b"})",
      R"({"time": "2026-12-16T11:52:35Z", "event": "ab"})",
      R"({"time": "2026-12-16T11:52:35Z", "event": "a..b"})",
      R"({"time": "2026-12-16T11:52:35Z", "event": "[redacted]"})",
      R"({"time": "2026-12-16T11:52:35Z", "event": "a.b")",
      R"({"event": "a.b"})",
  };
  for (const std::string& line : refused) EXPECT_FALSE(clean_record(line)) << line;
}

TEST(CleanRecord, ReturnsTheStoredTimeAndEventThenTheSafeFields) {
  // The time keeps its fraction and its offset as stored, without conversion to UTC, and moves
  // ahead of the event. The event id ends in twelve digits in a row, so the text rule replaces it.
  // No subsystem is added for sse.connected, though record_metadata would add one: stored lines
  // are cleaned, not attributed again.
  auto record = clean_record(
      R"({"event": "sse.connected", "time": "2026-12-16T11:52:35.5+05:30", "unknown": 1, )"
      R"("status": 200, "event_id": "0f8fad5b-d9cb-469f-a165-708677289501", "apps": ["zzz", "maps"]})");
  ASSERT_TRUE(record);
  EXPECT_EQ(to_json_text(*record),
            R"({"time": "2026-12-16T11:52:35.5+05:30", "event": "sse.connected", "status": 200, )"
            R"("event_id": "[redacted]", "apps": ["maps"]})");
  // Older lines without categories stay without them.
  auto old = clean_record(R"({"time": "2026-12-16T11:52:35Z", "event": "a.b"})");
  ASSERT_TRUE(old);
  EXPECT_EQ(to_json_text(*old), R"({"time": "2026-12-16T11:52:35Z", "event": "a.b"})");
}

// These paths match the folders used for archive members, such as apps/maps/diagnostics-1.jsonl,
// so a name that is not a known category must not get through.
TEST(FilteredPaths, NameOnlyKnownCategories) {
  EXPECT_EQ(filtered_paths(Json{{"apps", {"maps", "zzz"}}, {"subsystems", {"gps", "nope"}}}),
            (std::vector<std::string>{"apps/maps", "subsystems/gps"}));
  EXPECT_TRUE(filtered_paths(Json::object()).empty());
}

}  // namespace
}  // namespace wendral::core::diagnostics
