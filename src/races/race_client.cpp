/*
 * Guards the traffic with the race service in both directions. request checks the path and key,
 * sends one call, and turns a 200 or 202 into an envelope and a failed exchange into a RaceError.
 * The converters and record readers take references, times, courses and best times out of reply
 * records. creation_body turns form texts into the body of a new race without sending it, and puts
 * its points through the same course_points check.
 */
#include "races/race_client.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/http_session.h"
#include "core/errors.h"
#include "core/iso_time.h"
#include "core/json_values.h"
#include "core/unicode_text.h"

namespace wendral::races {
namespace {

constexpr double CONNECT_TIMEOUT_SECONDS = 5.0;
constexpr double READ_TIMEOUT_SECONDS = 25.0;
constexpr std::size_t MESSAGE_LIMIT = 1000;
// Applies to the absolute values of x, y and radius alike; exactly 100,000,000 still passes.
constexpr double COORDINATE_LIMIT = 100'000'000.0;
constexpr std::size_t MIN_GATES = 2;
constexpr std::size_t MAX_GATES = 200;
constexpr std::int64_t MAX_COINS = 1'000'000'000;

const char* const UNREACHABLE = "Could not reach races. Retry the saved request if one was sent.";
const char* const UNREADABLE_REPLY = "The race reply could not be read. Keep the saved request.";
const char* const UNREADABLE_RESULT = "The race service returned an unreadable result.";
const char* const BAD_REFERENCE = "The race service returned an invalid reference.";
const char* const SHORT_COURSE = "The course needs at least a start and another checkpoint.";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Null for a missing name and also for a value that is not an object, so callers can look into
// unchecked replies. The pointer refers into `object` and must not outlive it.
const core::Json* member(const core::Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// Percent-encodes a query value (RFC 3986 unreserved characters stay).
std::string query_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for negative values, and the shift below needs 0 to 255 to index HEX. A
    // space (0x20) becomes %20; a two-byte UTF-8 character becomes two escapes.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0x0F];
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the needle is not
// replaced again. `needle` must not be empty: find matches the empty text at every position, and
// the loop would not end.
void replace_all(std::string& text, std::string_view needle, std::string_view replacement) {
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + replacement.size())) {
    text.replace(at, needle.size(), replacement);
  }
}

// HTTP header names ignore case, so the comparison does too. The first match wins.
std::optional<std::string> header_value(const core::HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

// The message of an error reply: the server's own text or error_text, the token redacted, cut to
// 1,000 characters, then the funds detail of an "insufficient_funds" reply.
std::string error_message(api::HttpReply& reply, const std::optional<core::Json>& decoded,
                          const std::optional<std::string>& token) {
  std::string message;
  const core::Json* text = decoded ? member(*decoded, "message") : nullptr;
  if (text != nullptr && text->is_string()) {
    message = text->get<std::string>();
  } else {
    message = api::error_text(reply, token.value_or(""));
  }
  // Never search for the empty text: that would "redact" between every character.
  replace_all(message, token && !token->empty() ? std::string_view(*token) : std::string_view("\0", 1),
              "[redacted]");
  // Cut after the redaction: the other order could split a token at the limit and leave a piece
  // that no longer matches it.
  message = core::cut_code_points(message, MESSAGE_LIMIT);
  const core::Json* error = decoded ? member(*decoded, "error") : nullptr;
  // Added after the cut, so a long server message cannot push the amounts out. A missing amount
  // shows as "?".
  if (error != nullptr && *error == "insufficient_funds") {
    auto amount = [&](std::string_view name) {
      const core::Json* value = member(*decoded, name);
      return value == nullptr ? std::string("?") : core::json_text_form(*value);
    };
    message += " Required: " + amount("required_amount") + "; balance: " + amount("balance") + ".";
  }
  return message;
}

// Python-style int(): blanks around, a sign, single underscores between ASCII digits. None when
// it does not convert; values past the int64 range saturate (they fail the range checks).
std::optional<std::int64_t> form_integer(std::string_view raw) {
  const std::string text = core::strip(raw);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A digit at both ends rules out a lone sign, a second sign and an underscore at either end. It
  // also keeps the look-ahead at i + 1 below within the text. "1_000" gives 1000, while "1__0" is
  // refused.
  if (digits.empty() || !is_ascii_digit(digits.front()) || !is_ascii_digit(digits.back()))
    return std::nullopt;
  std::int64_t value = 0;
  bool saturated = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (c == '_') {
      if (!is_ascii_digit(digits[i + 1])) return std::nullopt;  // the last is a digit
      continue;
    }
    if (!is_ascii_digit(c)) return std::nullopt;
    // Tested before multiplying, so the product cannot overflow. The maximum ends in 807: with
    // 922337203685477580 read so far, a further 7 still fits, but for an 8 the bound is
    // 922337203685477579 and the value saturates.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) saturated = true;
    // The loop runs on after saturation, so a bad character further along still makes the text
    // invalid.
    if (!saturated) value = value * 10 + (c - '0');
  }
  if (saturated) value = std::numeric_limits<std::int64_t>::max();
  return negative ? -value : value;
}

// Stricter than form_integer: "+5" and "1_000" convert there but fail here.
bool plain_digits(std::string_view raw) {
  const std::string text = core::strip(raw);
  return !text.empty() && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

double number(const core::Json& value) { return value.get<double>(); }

bool non_negative_integer(const core::Json* value) {
  if (value == nullptr || !value->is_number_integer()) return false;
  return value->is_number_unsigned() || value->get<std::int64_t>() >= 0;
}

// "state" is read only when "status" is absent; a "status" that holds null still counts as
// present.
const core::Json* attempt_status(const core::Json& attempt) {
  const core::Json* status = member(attempt, "status");
  return status != nullptr ? status : member(attempt, "state");
}

}  // namespace

bool is_reference(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// Cuts matched parts off the front: 33 characters for "/" and the race reference, then
// "/attempts", then 34 for the attempt reference between two slashes. What remains must match
// exactly, so a trailing slash or a query string fails.
bool is_request_path(std::string_view path) {
  if (path.empty()) return true;
  if (path.size() < 33 || path.front() != '/' || !is_reference(path.substr(1, 32))) return false;
  path.remove_prefix(33);
  if (path.empty()) return true;
  constexpr std::string_view ATTEMPTS = "/attempts";
  if (!path.starts_with(ATTEMPTS)) return false;
  path.remove_prefix(ATTEMPTS.size());
  if (path.empty()) return true;
  if (path.size() < 34 || path.front() != '/' || !is_reference(path.substr(1, 32)) ||
      path[33] != '/')
    return false;
  path.remove_prefix(34);
  return path == "start" || path == "finish" || path == "abandon";
}

bool is_request_key(std::string_view key) {
  return key.size() >= 16 && key.size() <= 128 &&
         std::all_of(key.begin(), key.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
         });
}

core::Json request(const bank::BankAccess& access, const api::PlayerIdentity& identity,
                   std::string_view path, const RaceCall& call) {
  // Path and key are checked before account_headers is called, so a malformed call stops without
  // touching the account.
  if (!is_request_path(path)) throw RaceError("Invalid race request path.", 400);
  if (call.body && !(call.key && is_request_key(*call.key)))
    throw RaceError("Invalid saved race request reference.", 400);
  // Called outside the try block, so a RequestError from the account check is not reported as
  // races being unreachable.
  core::HttpHeaders auth = bank::account_headers(access, identity);

  api::HttpRequest http;
  http.url = api::BASE + "/races" + std::string(path);
  http.connect_timeout_seconds = CONNECT_TIMEOUT_SECONDS;
  http.read_timeout_seconds = READ_TIMEOUT_SECONDS;
  http.stop = access.stop;
  if (call.body) {
    api::set_header(auth, "Content-Type", "application/json");
    api::set_header(auth, "Idempotency-Key", *call.key);
    http.method = "POST";
    // Sorted keys are also the form in which RaceHistory stores and compares bodies, so a retried
    // body is written in the same member order.
    http.body = core::to_json_text(*call.body, core::JsonStyle{.sort_keys = true});
  } else {
    http.method = "GET";
    if (path.empty()) {
      http.url += "?server=" + query_value(api::server_name(access.config)) +
                  "&status=" + query_value(call.status);
    }
  }
  // Taken before the headers are moved away; error_message needs the token to redact it.
  const std::optional<std::string> token = header_value(auth, "x-api-key");
  http.headers = std::move(auth);

  try {
    api::HttpSession session;
    api::HttpResponse reply = session.send(http);
    std::optional<core::Json> decoded;
    try {
      decoded = reply.json();
    } catch (const std::exception&) {
      // Keeps the HTTP status, which tells an unreadable reply from an unreachable service: the
      // error at the end carries none.
      throw RaceError(UNREADABLE_REPLY, reply.status());
    }
    const int status = reply.status();
    if (status == 200 || status == 202) {
      if (!decoded->is_object()) throw RaceError(UNREADABLE_RESULT, status);
      // The status travels with the data because the two successes differ for the caller:
      // RaceHistory::result settles a request on 200 and leaves it pending on 202.
      return core::Json{{"http", status}, {"data", std::move(*decoded)}};
    }
    std::optional<core::Json> code;
    // member gives null for a reply that is not an object, so an error reply such as a bare string
    // still ends in the RaceError below, without a code.
    if (const core::Json* error = member(*decoded, "error")) code = *error;
    throw RaceError(error_message(reply, decoded, token), status, api::retry_after(reply),
                    std::move(code));
  } catch (const core::RequestError&) {
    throw RaceError(UNREACHABLE);
  }
}

std::string race_id(const core::Json& value) {
  if (!value.is_string() || !is_reference(value.get_ref<const std::string&>()))
    throw RaceError(BAD_REFERENCE);
  return value.get<std::string>();
}

// The kind's own field wins even when its value is malformed: that throws and does not fall back
// to "id".
std::string row_id(const core::Json& row, std::string_view kind) {
  const std::string name = std::string(kind) + "_id";
  const core::Json* value = member(row, name);
  if (value == nullptr) value = member(row, "id");
  if (value == nullptr) throw RaceError(BAD_REFERENCE);
  return race_id(*value);
}

double timestamp(const core::Json& value) {
  if (!value.is_string() || !value.get_ref<const std::string&>().ends_with('Z'))
    throw RaceError("Expected a UTC race timestamp.", 400);
  std::string text = value.get<std::string>();
  // Gives the parser a numeric offset: "2024-05-01T12:00:00Z" becomes "2024-05-01T12:00:00+00:00".
  replace_all(text, "Z", "+00:00");
  const std::optional<core::IsoDateTime> parsed = core::parse_iso_datetime(text);
  if (!parsed) throw RaceError("Invalid race timestamp.", 400);
  return parsed->epoch_seconds();
}

std::string utc_time(double seconds) { return core::iso_utc_millis_z(seconds); }

// Builds a new array in the same order with just x, y and radius, so other members of a gate are
// dropped. One bad gate throws for the whole course; none is skipped.
core::Json course_points(const core::Json& row) {
  const core::Json* checkpoints = member(row, "checkpoints");
  if (checkpoints == nullptr || !checkpoints->is_array() || checkpoints->size() < MIN_GATES ||
      checkpoints->size() > MAX_GATES)
    throw RaceError(SHORT_COURSE, 400);
  core::Json course = core::Json::array();
  for (const core::Json& gate : *checkpoints) {
    if (!gate.is_object()) throw RaceError("Invalid checkpoint.", 400);
    core::Json point = core::Json::object();
    double largest = 0.0;
    for (const char* name : {"x", "y", "radius"}) {
      const core::Json* value = member(gate, name);
      if (value == nullptr || !value->is_number() || !std::isfinite(number(*value)))
        throw RaceError("Checkpoint coordinates and radius must be finite numbers.", 400);
      largest = std::max(largest, std::fabs(number(*value)));
      // Stores the JSON value itself and not the double, so an integer coordinate stays an integer
      // in the body.
      point[name] = *value;
    }
    // One maximum covers the three fields. The radius must also be above zero, so a gate cannot be
    // a mere point.
    if (largest > COORDINATE_LIMIT || number(point["radius"]) <= 0.0)
      throw RaceError("Invalid checkpoint coordinates or radius.", 400);
    course.push_back(std::move(point));
  }
  return course;
}

// The player's own best is the smallest time among completed attempts: 91000 and 88000 give 88000.
// The global best comes from the race's own field or, failing that, from the listed attempt named
// as the fastest. It stays empty when that attempt is not among the completed ones here.
BestTimes best_times(const core::Json& row) {
  // Points into `row`, which outlives this list.
  std::vector<const core::Json*> completed;
  const core::Json* attempts = member(row, "attempts");
  if (attempts != nullptr && attempts->is_array()) {
    for (const core::Json& attempt : *attempts) {
      const core::Json* status = attempt_status(attempt);
      if (status != nullptr && *status == "complete" &&
          non_negative_integer(member(attempt, "elapsed_ms")))
        completed.push_back(&attempt);
    }
  }
  BestTimes times;
  for (const core::Json* attempt : completed) {
    const auto elapsed = (*attempt)["elapsed_ms"].get<std::int64_t>();
    if (!times.own || elapsed < *times.own) times.own = elapsed;
  }
  // A best_time_ms that is present but negative or not an integer is treated as missing and leads
  // to the lookup by reference.
  if (const core::Json* best = member(row, "best_time_ms"); non_negative_integer(best)) {
    times.global = best->get<std::int64_t>();
  } else if (const core::Json* fastest = member(row, "current_fastest_id")) {
    for (const core::Json* attempt : completed) {
      const core::Json* id = member(*attempt, "id");
      if (id == nullptr) id = member(*attempt, "attempt_id");
      if (id != nullptr && core::json_equal(*id, *fastest)) {
        times.global = (*attempt)["elapsed_ms"].get<std::int64_t>();
        break;
      }
    }
  }
  return times;
}

// The checks run in a fixed order and the first that fails decides the message: type, number
// format, ranges, texts, course, then spacing. The body is put together only after all have
// passed.
core::Json creation_body(const FormValues& values, const core::Json& points,
                         std::string_view server, double now) {
  const std::string& type = values.at("type");
  if (type != "point_to_point" && type != "checkpoint" && type != "circuit")
    throw RaceError("Choose a race type.", 400);

  static constexpr std::string_view WHOLE_FIELDS[] = {"initial_pot", "buy_in", "attempt_limit",
                                                      "laps"};
  // Holds just the fields that converted. The check after the loop ensures that all four are
  // present, so the later whole[...] lookups never insert a zero.
  std::map<std::string_view, std::int64_t> whole;
  bool converted = true;
  for (const std::string_view field : WHOLE_FIELDS) {
    const std::optional<std::int64_t> value = form_integer(values.at(std::string(field)));
    if (value) whole[field] = *value;
    converted = converted && value.has_value();
  }
  const std::optional<double> hours = api::parse_real_text(core::strip(values.at("hours")));
  if (!converted || !hours)
    throw RaceError("Enter whole coin amounts, attempts and laps, plus a duration in hours.", 400);
  for (const std::string_view field : WHOLE_FIELDS) {
    // What reaches this point has converted, so this catches the forms with a sign or underscore:
    // "-5" gets this message, "abc" the one above.
    if (!plain_digits(values.at(std::string(field))))
      throw RaceError("Amounts, attempts and laps must be positive whole numbers.", 400);
  }
  auto within = [](std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
  };
  if (!within(whole["initial_pot"], 1, MAX_COINS) || !within(whole["buy_in"], 1, MAX_COINS))
    throw RaceError("Funding and entry fee must be 1–1,000,000,000 coins.", 400);
  if (!within(whole["attempt_limit"], 1, 1000) || !within(whole["laps"], 1, 100))
    throw RaceError("Use 1–1,000 attempts and 1–100 laps.", 400);
  // NaN would pass both comparisons, hence the isfinite test. Exactly 168 hours, seven days, is
  // allowed.
  if (!std::isfinite(*hours) || *hours <= 0.0 || *hours > 168.0)
    throw RaceError("Choose a closing time within the next seven days.", 400);

  const std::string name = core::strip(values.at("name"));
  const std::string info = core::strip(values.at("info"));
  // Counts code points and not bytes, so a letter that takes two bytes in UTF-8 uses up one of the
  // 120.
  const std::size_t name_length = core::code_point_length(name);
  if (name_length < 1 || name_length > 120 || core::code_point_length(info) > 4000)
    throw RaceError("Enter a race name (up to 120 characters). Description limit: 4,000.", 400);

  core::Json course = course_points(core::Json{{"checkpoints", points}});
  if (type == "point_to_point" && course.size() != 2)
    throw RaceError("Point to point needs exactly two markers: start and finish.", 400);
  if (type == "checkpoint" && course.size() < 3)
    throw RaceError("Add a start, at least one checkpoint, and a finish.", 400);
  // Other types always get one lap, though the form's lap field must still have held a valid
  // number.
  const std::int64_t laps = type == "circuit" ? whole["laps"] : 1;

  // A circuit closes on itself, so its last gate is also compared with the first: four gates give
  // four pairs, the modulo turning index 4 into 0. An open course of four gates gives three.
  const std::size_t pairs = type == "circuit" ? course.size() : course.size() - 1;
  for (std::size_t i = 0; i < pairs; ++i) {
    const core::Json& a = course[i];
    const core::Json& b = course[(i + 1) % course.size()];
    const double distance =
        std::hypot(number(a["x"]) - number(b["x"]), number(a["y"]) - number(b["y"]));
    // Touching counts as overlap: centres 10 apart with radii of 5 and 5 are refused.
    if (distance <= number(a["radius"]) + number(b["radius"]))
      throw RaceError("Consecutive checkpoints overlap. Move them apart or reduce their radius.",
                      400);
  }

  core::Json body = core::Json::object();
  body["server"] = std::string(server);
  body["name"] = name;
  body["info"] = info;
  body["type"] = type;
  body["initial_pot"] = whole["initial_pot"];
  body["buy_in"] = whole["buy_in"];
  body["attempt_limit"] = whole["attempt_limit"];
  body["laps"] = laps;
  // Counted from the caller's `now`: 1.5 hours adds 5400 seconds.
  body["ends_at"] = utc_time(now + *hours * 3600.0);
  body["checkpoints"] = std::move(course);
  return body;
}

}  // namespace wendral::races
