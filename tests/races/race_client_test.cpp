/*
 * Exercises the race client from the wire inwards: requests against a scripted server, then the
 * converters for references and times, then the checks on courses, creation forms and best times,
 * which need no server. Most tests are tables of inputs with the exact message a user would see.
 * race_failure() turns a thrown RaceError into a value, so a table row can compare message, status
 * and code. Tests on the fixture script a reply first, call send(), and then look at what the
 * server recorded.
 */
#include "races/race_client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bank/bank_test_support.h"
#include "core/json_values.h"

namespace wendral::races {
namespace {

using core::Json;
using test_support::HttpReply;
using test_support::ReplyFault;

// References are 32 characters long and lower case; the tests below refuse 31 characters and
// upper-case letters.
const std::string RACE = std::string(32, 'a');
const std::string ATTEMPT = std::string(32, 'b');
const std::string RACES_PATH = "/api/v2/wendral/races";
// Sixteen characters, one more than the longest of the too-short keys refused below.
const std::string KEY = "0123456789abcdef";
const std::string UNREACHABLE = "Could not reach races. Retry the saved request if one was sent.";

// The parts of a RaceError that outlive the catch. An empty status means that no HTTP status
// belongs to the failure.
struct Failure {
  std::string message;
  std::optional<int> status;
  std::optional<Json> code;
  bool retryable = true;
};

// No value means the call did not throw, so callers assert on the result before reading it. An
// exception of another type passes through and fails the test.
template <typename Call>
std::optional<Failure> race_failure(Call call) {
  try {
    call();
  } catch (const RaceError& error) {
    return Failure{error.what(), error.status(), error.code(), error.retryable()};
  }
  return std::nullopt;
}

class RaceClientTest : public ::testing::Test {
 protected:
  Json send(std::string_view path, const RaceCall& call = {}) {
    bank::BankAccess access = bank.access();
    // Set to a recognisable server so that the list request can be checked for it in its query.
    access.config["server"] = "server2";
    return request(access, bank::testing::identity(), path, call);
  }
  // The requests the race service got (the account check is the bank's).
  std::vector<test_support::RecordedRequest> race_requests() const {
    // Account checks go to the same server, so the race requests are picked out by the start of
    // their path.
    std::vector<test_support::RecordedRequest> found;
    for (auto& seen : bank.server.requests()) {
      if (seen.path.starts_with(RACES_PATH)) found.push_back(seen);
    }
    return found;
  }

  bank::testing::BankServer bank;
};

TEST_F(RaceClientTest, RefusedPathsAndKeysSendNothing) {
  // One fault per row: upper-case letters, a trailing slash, a reference one character short, an
  // unknown action and a missing leading slash.
  const std::vector<std::pair<std::string, RaceCall>> refused_paths = {
      {"/" + std::string(32, 'A'), {}},
      {"/" + RACE + "/", {}},
      {"/" + std::string(31, 'a'), {}},
      {"/" + RACE + "/attempts/" + ATTEMPT + "/cancel", {}},
      {"races", {}},
  };
  for (const auto& [path, call] : refused_paths) {
    const auto failure = race_failure([&] { send(path, call); });
    ASSERT_TRUE(failure) << path;
    EXPECT_EQ(failure->message, "Invalid race request path.");
    EXPECT_EQ(failure->status, 400);
    EXPECT_FALSE(failure->retryable);
  }
  // Too short, too long, a forbidden dot and no key at all. The third has 17 characters, so its
  // length is fine and the dot alone is to blame.
  const std::vector<std::optional<std::string>> refused_keys = {
      std::string(15, 'k'), std::string(129, 'k'), "0123456789abcdef.", std::nullopt};
  for (const auto& key : refused_keys) {
    const auto failure =
        race_failure([&] { send("/" + RACE + "/attempts", {Json::object(), key}); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Invalid saved race request reference.");
    EXPECT_EQ(failure->status, 400);
  }
  // Looks at all requests, not just the race ones: a refused call must not even cause an account
  // check.
  EXPECT_TRUE(bank.server.requests().empty());
}

TEST_F(RaceClientTest, ReadsAndSendsTheSavedRequestAsItStands) {
  bank.server.reply("GET", RACES_PATH, HttpReply::json(R"({"races": []})"));
  bank.server.reply("GET", RACES_PATH + "/" + RACE, HttpReply::json(R"({"id": "x"})"));
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts",
                    HttpReply::json(R"({"status": "purchased", "é": 1})", 202));

  EXPECT_TRUE(core::json_equal(send(""), Json::parse(R"({"http": 200, "data": {"races": []}})")));
  // A read ignores even a malformed key.
  send("/" + RACE, {std::nullopt, "bad key", "closed"});
  // The body's keys go in as z, then a, and are sent sorted and escaped to ASCII, so the text does
  // not depend on the order in which the request was built.
  const Json purchase = send("/" + RACE + "/attempts", {Json{{"z", 1}, {"a", "é"}}, KEY});
  // The HTTP status is passed on beside the data, and 202 counts as success for this purchase.
  EXPECT_EQ(purchase["http"], 202);
  EXPECT_EQ(purchase["data"]["status"], "purchased");

  const auto seen = race_requests();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].method, "GET");
  // The call named no status, so the list asks for open races by default.
  EXPECT_EQ(seen[0].query, "server=server2&status=open");
  // This read was given the status "closed" and a key; reading a single race sends neither.
  EXPECT_EQ(seen[1].query, "");
  EXPECT_EQ(seen[1].header("Idempotency-Key"), std::nullopt);
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].body, R"({"a": "\u00e9", "z": 1})");
  EXPECT_EQ(seen[2].header("Idempotency-Key"), KEY);
  EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[2].header("x-api-key"), bank::testing::TOKEN);
}

TEST_F(RaceClientTest, ErrorRepliesBecomeUserMessages) {
  const std::string token = bank::testing::TOKEN;
  struct Case {
    HttpReply reply;
    std::string message;
    std::optional<Json> code;
  };
  const std::string long_text(1500, 'm');
  // The rows fix where the text comes from: the message if it is a string, else the error code,
  // else a sentence with the HTTP status. Missing amounts show as question marks, the account's
  // token is blanked out, and 1500 characters are cut to 1000. A 201, or a 200 whose body is no
  // object, fails as well.
  const std::vector<Case> cases = {
      {HttpReply::json(R"({"message": "Made, not accepted"})", 201), "Made, not accepted", {}},
      {HttpReply::json(R"({"message": "Moved"})", 302), "Moved", {}},
      {HttpReply::text("<html>bad gateway</html>", 502),
       "The race reply could not be read. Keep the saved request.", {}},
      {HttpReply::json(R"([1, 2])", 200), "The race service returned an unreadable result.", {}},
      {HttpReply::json(R"({"error": "insufficient_funds", "message": "Not enough coins",
                           "required_amount": 500, "balance": 20})", 409),
       "Not enough coins Required: 500; balance: 20.", Json("insufficient_funds")},
      {HttpReply::json(R"({"error": "insufficient_funds", "message": "Short"})", 409),
       "Short Required: ?; balance: ?.", Json("insufficient_funds")},
      {HttpReply::json(R"({"message": "token )" + token + R"( leaked"})", 400),
       "token [redacted] leaked", {}},
      {HttpReply::json(R"({"message": ")" + long_text + R"("})", 400), long_text.substr(0, 1000),
       {}},
      {HttpReply::json(R"({"message": 5, "error": "race_closed"})", 410), "race_closed",
       Json("race_closed")},
      {HttpReply::json(R"({})", 500), "Wendral service returned HTTP 500.", {}},
  };
  for (const Case& item : cases) {
    bank.server.reply("GET", RACES_PATH + "/" + RACE, item.reply);
    const auto failure = race_failure([&] { send("/" + RACE); });
    ASSERT_TRUE(failure) << item.message;
    EXPECT_EQ(failure->message, item.message);
    // The status is the reply's own even when that is 200 and the fault lies in the body.
    EXPECT_EQ(failure->status, item.reply.status);
    // Presence is compared first, so a code that is unexpectedly there or missing fails here,
    // before the values are compared.
    EXPECT_EQ(failure->code.has_value(), item.code.has_value()) << item.message;
    if (failure->code && item.code) {
      EXPECT_EQ(*failure->code, *item.code);
    }
  }
  bank.server.reply("GET", RACES_PATH + "/" + RACE, HttpReply::text("", 502));
  // A gateway error with an empty body may be retried, unlike the refused paths above.
  EXPECT_TRUE(race_failure([&] { send("/" + RACE); })->retryable);
}

// The connection closes after the request has been sent, so the client cannot know whether the
// purchase went through. It reports no status and marks the failure retryable, and the message
// points to the saved request.
TEST_F(RaceClientTest, TransportFailuresAskToRetryTheSavedRequest) {
  bank.server.reply("POST", RACES_PATH + "/" + RACE + "/attempts",
                    HttpReply::with_fault(ReplyFault::close_without_reply));
  const auto failure =
      race_failure([&] { send("/" + RACE + "/attempts", {Json::object(), KEY}); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, UNREACHABLE);
  EXPECT_EQ(failure->status, std::nullopt);
  EXPECT_TRUE(failure->retryable);
}

TEST(RaceConverters, ReferencesAndTimeStamps) {
  EXPECT_EQ(row_id(Json{{"id", RACE}}), RACE);
  // The specific field wins over the plain id, and the second argument chooses which specific
  // field that is.
  EXPECT_EQ(row_id(Json{{"race_id", RACE}, {"id", ATTEMPT}}), RACE);
  EXPECT_EQ(row_id(Json{{"attempt_id", ATTEMPT}, {"id", RACE}}, "attempt"), ATTEMPT);
  // The first row matters most: a race_id that is present but null is refused, although a valid id
  // stands beside it. The others are too short, in upper case or absent.
  for (const Json& bad : {Json{{"race_id", nullptr}, {"id", RACE}}, Json{{"id", "ABC"}},
                          Json{{"id", std::string(32, 'A')}}, Json::object()}) {
    const auto failure = race_failure([&] { row_id(bad); });
    ASSERT_TRUE(failure) << bad.dump();
    EXPECT_EQ(failure->message, "The race service returned an invalid reference.");
    EXPECT_EQ(failure->status, std::nullopt);
  }
  EXPECT_EQ(timestamp("2024-05-01T12:00:00Z"), 1714564800.0);
  // A quarter of a second has an exact binary value, so plain equality is enough.
  EXPECT_EQ(timestamp("2024-05-01T12:00:00.250Z"), 1714564800.25);
  // The same instant written with an offset is refused: the time must end in Z. Month 13 below has
  // the right shape but no meaning, hence its different message.
  EXPECT_EQ(race_failure([] { timestamp("2024-05-01T12:00:00+00:00"); })->message,
            "Expected a UTC race timestamp.");
  EXPECT_EQ(race_failure([] { timestamp(Json()); })->message, "Expected a UTC race timestamp.");
  EXPECT_EQ(race_failure([] { timestamp("2024-13-01T12:00:00Z"); })->message,
            "Invalid race timestamp.");
  EXPECT_EQ(utc_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(utc_time(1714564800.5), "2024-05-01T12:00:00.500Z");
  // The time is rounded to microseconds and then cut to milliseconds. 1.9999 becomes 1.999900 and
  // shows .999, while 1.9999996 rounds up to 2.000000 and carries into the next second.
  EXPECT_EQ(utc_time(1.9999), "1970-01-01T00:00:01.999Z");
  EXPECT_EQ(utc_time(1.9999996), "1970-01-01T00:00:02.000Z");
}

// A discarded value leaves its field out altogether, whereas a null is stored as null; the checks
// below need both.
Json gate(Json x, Json y, Json radius) {
  Json point = Json::object();
  if (!x.is_discarded()) point["x"] = x;
  if (!y.is_discarded()) point["y"] = y;
  if (!radius.is_discarded()) point["radius"] = radius;
  return point;
}

// Gates in a straight line along x. With the defaults, neighbours are 1000 apart and their radii
// add up to 50, so they never overlap.
Json course(std::size_t gates, double spacing = 1000.0, double radius = 25.0) {
  Json points = Json::array();
  for (std::size_t i = 0; i < gates; ++i)
    points.push_back(gate(static_cast<double>(i) * spacing, 0.0, radius));
  return points;
}

TEST(RaceCourse, CheckpointMessages) {
  const std::string SHORT = "The course needs at least a start and another checkpoint.";
  const std::string FINITE = "Checkpoint coordinates and radius must be finite numbers.";
  const std::string RANGE = "Invalid checkpoint coordinates or radius.";
  const Json ok = gate(0, 0, 10);
  const Json discarded = Json(Json::value_t::discarded);
  // The first gate in the rows with two is valid, so the message must come from the second. A
  // course has 2 to 200 gates, and 1 and 201 get the same answer. Text, true, null, a missing
  // field and infinity are no finite numbers; a coordinate one past 100,000,000 or a radius of
  // zero is a number out of range.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::object(), SHORT},
      {Json{{"checkpoints", course(1)}}, SHORT},
      {Json{{"checkpoints", course(201)}}, SHORT},
      {Json{{"checkpoints", Json::array({ok, 5})}}, "Invalid checkpoint."},
      {Json{{"checkpoints", Json::array({ok, gate("100", 0, 1)})}}, FINITE},
      {Json{{"checkpoints", Json::array({ok, gate(true, 0, 1)})}}, FINITE},
      {Json{{"checkpoints", Json::array({ok, gate(nullptr, 0, 1)})}}, FINITE},
      {Json{{"checkpoints", Json::array({ok, gate(discarded, 0, 1)})}}, FINITE},
      {Json{{"checkpoints",
             Json::array({ok, gate(std::numeric_limits<double>::infinity(), 0, 1)})}},
       FINITE},
      {Json{{"checkpoints", Json::array({ok, gate(100'000'001, 0, 1)})}}, RANGE},
      {Json{{"checkpoints", Json::array({ok, gate(0, 0, 0)})}}, RANGE},
  };
  for (const auto& [row, message] : cases) {
    const auto failure = race_failure([&] { course_points(row); });
    ASSERT_TRUE(failure) << row.dump();
    EXPECT_EQ(failure->message, message) << row.dump();
    EXPECT_EQ(failure->status, 400);
  }
  // The largest course allowed, one gate below the refused 201.
  EXPECT_EQ(course_points(Json{{"checkpoints", course(200)}}).size(), 200U);
  // A coordinate exactly on the limit passes. The extra name is dropped, and whole numbers stay
  // whole instead of turning into 100.0.
  Json extra = gate(-100'000'000, 100.5, 100);
  extra["name"] = "Gate";
  const Json points = course_points(Json{{"checkpoints", Json::array({extra, ok})}});
  EXPECT_EQ(points[0].dump(), R"({"x":-100000000,"y":100.5,"radius":100})");
  EXPECT_TRUE(points[0]["radius"].is_number_integer());
}

// A form that passes as it stands, so a test can change one field and know that this field caused
// the failure. Values are text, as typed.
FormValues form(std::string type = "checkpoint") {
  return {{"type", std::move(type)}, {"initial_pot", "1000"}, {"buy_in", "50"},
          {"attempt_limit", "3"},    {"laps", "1"},           {"hours", "24"},
          {"name", " Dockside "},    {"info", ""}};
}

TEST(RaceCourse, CreationBodyMessages) {
  const std::string CONVERT = "Enter whole coin amounts, attempts and laps, plus a duration in hours.";
  const std::string DIGITS = "Amounts, attempts and laps must be positive whole numbers.";
  const std::string COINS = "Funding and entry fee must be 1–1,000,000,000 coins.";
  const std::string LIMITS = "Use 1–1,000 attempts and 1–100 laps.";
  const std::string HOURS = "Choose a closing time within the next seven days.";
  const std::string NAME = "Enter a race name (up to 120 characters). Description limit: 4,000.";
  struct Case {
    std::string field;
    std::string value;
    std::string message;
  };
  // The checks run in stages. Text that is no number gets the first message; "+5" and "1_000" can
  // be read as numbers but are not plain digits, so they get the second; then come the ranges. A
  // number beyond 64 bits is still out of range, not unreadable. "inf" and "nan" do parse as hours
  // and fail the limit of seven days, 168 hours.
  const std::vector<Case> cases = {
      {"type", "drag", "Choose a race type."},
      {"initial_pot", "1,000", CONVERT},
      {"initial_pot", "1.5", CONVERT},
      {"initial_pot", "1__0", CONVERT},
      {"hours", "abc", CONVERT},
      {"initial_pot", "+5", DIGITS},
      {"initial_pot", "-5", DIGITS},
      {"buy_in", "1_000", DIGITS},
      {"initial_pot", "0", COINS},
      {"buy_in", "1000000001", COINS},
      {"initial_pot", "99999999999999999999999", COINS},
      {"attempt_limit", "1001", LIMITS},
      {"laps", "0", LIMITS},
      {"laps", "101", LIMITS},
      {"hours", "0", HOURS},
      {"hours", "-1", HOURS},
      {"hours", "168.01", HOURS},
      {"hours", "inf", HOURS},
      {"hours", "nan", HOURS},
      {"name", "   ", NAME},
      {"name", std::string(121, 'n'), NAME},
      {"info", std::string(4001, 'i'), NAME},
  };
  for (const Case& item : cases) {
    FormValues values = form();
    values[item.field] = item.value;
    // Three gates suit the form's checkpoint type, so the course cannot be what fails.
    const auto failure = race_failure([&] { creation_body(values, course(3), "server1", 0); });
    ASSERT_TRUE(failure) << item.field << "=" << item.value;
    EXPECT_EQ(failure->message, item.message) << item.field << "=" << item.value;
  }
  // Gates at (0, 0) and (30, 40) are 50 apart, and two radii of 25 add up to 50: touching already
  // counts as overlapping. In the circuit row the touching pair is the last gate and the first,
  // which are neighbours on a closed course.
  const std::vector<std::tuple<std::string, Json, std::string>> courses = {
      {"point_to_point", course(3), "Point to point needs exactly two markers: start and finish."},
      {"checkpoint", course(2), "Add a start, at least one checkpoint, and a finish."},
      {"checkpoint", Json::array({gate(0, 0, 25), gate(30, 40, 25), gate(500, 0, 5)}),
       "Consecutive checkpoints overlap. Move them apart or reduce their radius."},
      {"circuit", Json::array({gate(0, 0, 25), gate(500, 0, 25), gate(30, 40, 25)}),
       "Consecutive checkpoints overlap. Move them apart or reduce their radius."},
      {"checkpoint", course(1), "The course needs at least a start and another checkpoint."},
  };
  for (const auto& [type, points, message] : courses) {
    const auto failure = race_failure([&] { creation_body(form(type), points, "server1", 0); });
    ASSERT_TRUE(failure) << type;
    EXPECT_EQ(failure->message, message);
  }
  // A form without its other fields is not a user's mistake, so it surfaces as out_of_range and
  // not as a RaceError with a message.
  EXPECT_THROW(creation_body({{"type", "circuit"}}, course(2), "server1", 0), std::out_of_range);
}

TEST(RaceCourse, CreationBodyBuildsTheRequest) {
  FormValues values = form("point_to_point");
  // Laps are still read here, but a point-to-point race has one lap, so the body below says 1 and
  // not 7.
  values["laps"] = " 7 ";
  // The leading character is a wide ideographic space, which must be trimmed like an ordinary one.
  values["initial_pot"] = "\u3000 2500 ";
  values["hours"] = "24";
  // Exactly 120 characters but 121 bytes in UTF-8, so the name limit has to count characters.
  values["name"] = std::string(119, 'n') + "é";
  const double now = 1714564800.0;  // 2024-05-01T12:00:00Z
  const Json body = creation_body(values, course(2), "server2", now);
  // Compares the whole text, so the order of the fields, the number formats and the escaping are
  // fixed too. The closing time is now plus 24 hours.
  EXPECT_EQ(core::to_json_text(body),
            R"({"server": "server2", "name": ")" + std::string(119, 'n') +
                R"(\u00e9", "info": "", "type": "point_to_point", "initial_pot": 2500, )"
                R"("buy_in": 50, "attempt_limit": 3, "laps": 1, "ends_at": )"
                R"("2024-05-02T12:00:00.000Z", "checkpoints": [{"x": 0.0, "y": 0.0, )"
                R"("radius": 25.0}, {"x": 1000.0, "y": 0.0, "radius": 25.0}]})");
  // Laps count only on a circuit; 25 + 24.99 no longer reaches 50; the last gate may touch the
  // first outside a circuit; 0.5 and 168 hours pass.
  values = form("circuit");
  values["laps"] = "7";
  values["hours"] = "168";
  // The gates are 50 apart and the radii add up to 49.99, so they just clear each other, also on
  // the way from the last back to the first.
  const Json circuit =
      creation_body(values, Json::array({gate(0, 0, 25), gate(30, 40, 24.99)}), "server1", now);
  EXPECT_EQ(circuit["laps"], 7);
  values["hours"] = "0.5";
  // The third gate lies 10 from the first but 290 from the second. On a checkpoint course the last
  // and first are not neighbours, so this passes; as a circuit it would overlap.
  const Json loop = Json::array({gate(0, 0, 25), gate(300, 0, 25), gate(10, 0, 25)});
  EXPECT_NO_THROW(creation_body(form("checkpoint"), loop, "server1", now));
  EXPECT_NO_THROW(creation_body(values, course(2), "server1", now));
}

TEST(RaceRecords, BestTimes) {
  // Only a1 and a2 count, and a2 uses the other names for its id and status. The rest are still
  // active, or have a time that is a fraction type or a boolean, not an integer. The 40000.0 would
  // otherwise have won.
  Json race = Json::parse(R"({"attempts": [
      {"id": "a1", "status": "complete", "elapsed_ms": 61000},
      {"attempt_id": "a2", "state": "complete", "elapsed_ms": 59000},
      {"id": "a3", "status": "active", "elapsed_ms": 50000},
      {"id": "a4", "status": "complete", "elapsed_ms": 40000.0},
      {"id": "a5", "status": "complete", "elapsed_ms": true}]})");
  // The second value is the best of the listed attempts, min(61000, 59000). The first stays empty
  // until the race names a record.
  EXPECT_EQ(best_times(race), (BestTimes{std::nullopt, 59000}));
  // The named attempt is looked up in the list, and its time becomes the global best.
  race["current_fastest_id"] = "a2";
  EXPECT_EQ(best_times(race), (BestTimes{59000, 59000}));
  // A time given by the race itself goes before the one looked up through the attempt.
  race["best_time_ms"] = 58000;
  EXPECT_EQ(best_times(race), (BestTimes{58000, 59000}));
  // Zero is a valid time and must not be mistaken for a missing one.
  race["best_time_ms"] = 0;
  EXPECT_EQ(best_times(race).global, 0);
  // A negative, fractional-type or boolean time is passed over, and the result falls back to the
  // 59000 of attempt a2.
  for (const Json& ignored : {Json(-1), Json(58000.0), Json(false)}) {
    race["best_time_ms"] = ignored;
    EXPECT_EQ(best_times(race).global, 59000) << ignored.dump();
  }
  // a3 is not complete, so its 50000 gives no record. best_time_ms still holds false from the
  // loop, which leaves nothing to report.
  race["current_fastest_id"] = "a3";
  EXPECT_EQ(best_times(race).global, std::nullopt);
  EXPECT_EQ(best_times(Json::object()), BestTimes{});
}

}  // namespace
}  // namespace wendral::races
