/*
 * Turns server replies into small JSON descriptions for the diagnostics log, with credentials,
 * addresses and file paths replaced by markers. observe sorts a reply by endpoint, headers and
 * body state, then emits a marker, captures the reply at once, hands back a PendingCapture or does
 * nothing. A capture calls summary, which parses the body through ReplyBuilder or, for error
 * statuses, falls back to an HTML title or plain text. The outcome goes to clean_response, which
 * must collect the texts under credential keys before it makes the bounded copy, because
 * scrub_text needs them while it rewrites the texts that are kept.
 */
#include "core/diagnostic_response.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/split_text.h"
#include "core/text_pattern.h"
#include "core/token_prefixes.h"
#include "core/unicode_text.h"

namespace wendral::core::diagnostic_response {
namespace {

constexpr std::string_view REDACTED = "[redacted]";
constexpr std::string_view OMITTED = "[omitted]";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026
constexpr int NODE_BUDGET = 256;
constexpr long TEXT_BUDGET = 12'288;
constexpr int DEPTH_LIMIT = 6;
// One less than 64, so that an object cut short still has room for its "_truncated" entry.
constexpr std::size_t OBJECT_ENTRIES = 63;
constexpr std::size_t ARRAY_ITEMS = 32;
constexpr long VALUES_WALKED = 32'768;
constexpr std::size_t SECRETS_COLLECTED = 64;

// The prefixes are joined without escaping, so each entry of the list must be valid pattern text.
// The tail may be empty, which means a bare prefix is replaced too.
std::string token_pattern() {
  std::string alternatives;
  for (std::string_view prefix : token_prefixes::ALL) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += prefix;
  }
  return "(?:" + alternatives + ")[A-Za-z0-9_.\\-]*";
}

struct ScrubPatterns {
  TextPattern token{token_pattern(), true};
  TextPattern authorization{R"(\b(?:Bearer|Basic)\s+\S+)", true};
  TextPattern web_token{R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)"};
  TextPattern assignment{
      R"((?ix)\b(?:x-api-key|api_key|authorization|password|secret|token|cookie|set-cookie)\b["'\s:=]+[^\r\n,;}]+)"};
  TextPattern address{R"(https?://[^\s<>"']+)", true};
  TextPattern path{R"((?:[A-Za-z]:[\\/]|/)(?:[^\s<>"',;]+[\\/])*[^\s<>"',;]+)"};
  TextPattern title{R"(<title[^>]*>(.*?)</title>)", true, true};
  TextPattern tag{R"(<[^>]+>)"};
};

// Compiled on the first call and then shared; initialising a local static is thread-safe, so
// captures on several threads may arrive here together.
const ScrubPatterns& patterns() {
  static const ScrubPatterns compiled;
  return compiled;
}

// Every character that is not printable becomes a blank; then runs of white space collapse to one
// blank and the ends are trimmed.
std::string normalise_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Utf8Step step = decode_utf8_at(text, at);
    if (is_printable(step.code_point)) {
      append_utf8(out, step.code_point);
    } else {
      out += ' ';
    }
    at += step.length;
  }
  return collapse_whitespace(out);
}

// The needle must not be empty: it would be found at the same place again and the loop would never
// end, which is why scrub_text skips empty secrets. Inserted replacements are not searched again
// within one call.
std::string replace_literal(std::string_view text, std::string_view needle,
                            std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

bool matches_key_pattern(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(key[0])) return false;
  return std::all_of(key.begin() + 1, key.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// One budget is passed by reference through the whole recursive copy, so a large early branch
// leaves less for its later siblings.
struct Budget {
  long nodes = NODE_BUDGET;
  long text = TEXT_BUDGET;
};

// Each call pays for one value before it looks at it, the root included. The root has depth 0, so
// values at depths 0 to 5 are copied and anything at depth 6 becomes "[omitted]". The text check
// here also guarantees that the text budget is positive when a string is cut further down.
Json bounded_copy(const Json& value, const Secrets& secrets, int depth, Budget& budget) {
  budget.nodes -= 1;
  if (depth >= DEPTH_LIMIT || budget.nodes < 0 || budget.text <= 0) return OMITTED;
  if (value.is_object()) {
    Json result = Json::object();
    for (const auto& [key, item] : value.items()) {
      // Tested only when another entry is waiting, so an object with exactly 63 usable entries
      // gets no "_truncated" mark, while a 64th entry triggers it.
      if (result.size() >= OBJECT_ENTRIES || budget.nodes <= 0 || budget.text <= 0) {
        result["_truncated"] = true;
        break;
      }
      if (!matches_key_pattern(key)) continue;
      // A key can itself hold a secret or a token. When scrubbing would alter it, the whole entry
      // is left out, since a rewritten key could collide with another one.
      if (scrub_text(key, secrets) != key) continue;
      // The key is charged with 4 extra for its punctuation. This may take the budget to zero or
      // below; the recursive call then returns "[omitted]" for the item.
      budget.text -= static_cast<long>(key.size()) + 4;
      // Redaction by key replaces the item whatever its type, so numbers and nested objects under
      // a credential key disappear as well, and no value is charged for them.
      if (credential_key(key)) {
        result[key] = REDACTED;
      } else {
        result[key] = bounded_copy(item, secrets, depth + 1, budget);
      }
    }
    return result;
  }
  if (value.is_array()) {
    Json result = Json::array();
    std::size_t considered = std::min(value.size(), ARRAY_ITEMS);
    for (std::size_t i = 0; i < considered; ++i) {
      if (budget.nodes <= 0 || budget.text <= 0) break;
      result.push_back(bounded_copy(value[i], secrets, depth + 1, budget));
    }
    // The marker comes on top of the kept items: an array of 40 short numbers yields 32 of them
    // plus "[omitted]", 33 in all. It is also added when the budget ended the loop early.
    if (result.size() < value.size()) result.push_back(OMITTED);
    return result;
  }
  if (value.is_string()) {
    // Scrubbing comes before cutting. The other way round, a secret lying across the cut would
    // lose its end, no longer match, and leave its first part in the log.
    std::string scrubbed = scrub_text(value.get_ref<const std::string&>(), secrets);
    std::string kept = cut_code_points(scrubbed, static_cast<std::size_t>(budget.text));
    budget.text -= static_cast<long>(code_point_length(kept));
    return kept;
  }
  if (value.is_null() || value.is_boolean()) return value;
  if (value.is_number_integer()) return value;
  if (value.is_number_float()) {
    // JSON has no spelling for NaN or the infinities, which ReplyBuilder can produce, so they are
    // written as a text marker.
    return std::isfinite(value.get<double>()) ? value : Json("[nonfinite]");
  }
  return OMITTED;
}

// Reply bodies in UTF-16 or UTF-32 are recognised by their byte pattern, as JSON allows.
std::string body_as_utf8(std::string_view raw) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(raw[i]); };
  const char* encoding = nullptr;
  // UTF-32 has to be tested before UTF-16: the little-endian UTF-32 mark FF FE 00 00 begins with
  // FF FE, the UTF-16 mark.
  if (raw.size() >= 4 && ((byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF) ||
                          (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0))) {
    encoding = "UTF-32";
  } else if (raw.size() >= 2 &&
             ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE))) {
    encoding = "UTF-16";
  } else if (raw.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    return std::string(raw.substr(3));
  } else if (raw.size() >= 4) {
    // Without a byte order mark, the zero bytes around the leading ASCII character of a JSON text
    // show the width and order. An opening brace and a quote are 7B 00 22 00 in UTF-16LE, while a
    // brace alone is 7B 00 00 00 in UTF-32LE.
    if (byte(0) == 0)
      encoding = byte(1) != 0 ? "UTF-16BE" : "UTF-32BE";
    else if (byte(1) == 0)
      encoding = (byte(2) != 0 || byte(3) != 0) ? "UTF-16LE" : "UTF-32LE";
  } else if (raw.size() == 2) {
    if (byte(0) == 0)
      encoding = "UTF-16BE";
    else if (byte(1) == 0)
      encoding = "UTF-16LE";
  }
  if (encoding == nullptr) return std::string(raw);
  // The narrowing to int32_t cannot overflow, because summary turns away bodies above MAX_BODY
  // before they are parsed.
  icu::UnicodeString text(raw.data(), static_cast<int32_t>(raw.size()), encoding);
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

// Sentinels that stand in for the literals NaN, Infinity and -Infinity, which reply bodies may hold
// but the JSON parser refuses; no real body writes a zero with these exponents.
constexpr std::string_view NAN_SENTINEL = "0e+99990";
constexpr std::string_view INFINITY_SENTINEL = "0e+99991";
// 2 to the 256th minus one: the largest integer magnitude a bounded copy keeps.
constexpr std::string_view LARGEST_INTEGER =
    "115792089237316195423570985008687907853269984665640564039457584007913129639935";
constexpr std::size_t PARSER_DEPTH = 1'000;

// The literals NaN, Infinity and -Infinity outside strings replaced by their sentinels.
std::string with_nonfinite_sentinels(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      // An escaped character is copied together with its backslash, so that \" does not end the
      // string early and expose the rest of it to replacement.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (text.substr(i, 3) == "NaN") {
      out += NAN_SENTINEL;
      i += 2;
      continue;
    } else if (text.substr(i, 8) == "Infinity") {
      out += INFINITY_SENTINEL;
      i += 7;
      continue;
    }
    out += c;
  }
  return out;
}

// Tells from the number's text whether an integer exceeds LARGEST_INTEGER. A fraction or exponent
// means it is not an integer. Once the sign and leading zeros are gone, the longer text is the
// larger number, and between two texts of 78 digits the character order equals the numeric order.
bool oversized_integer_text(std::string_view text) {
  if (text.find_first_of(".eE") != std::string_view::npos) return false;
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t first = text.find_first_not_of('0');
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  return text.size() > LARGEST_INTEGER.size() ||
         (text.size() == LARGEST_INTEGER.size() && text > LARGEST_INTEGER);
}

// Builds the reply's value as the parser reads it, taking the sentinels back to NaN and the
// infinities and integers beyond 256 bits to a marker. Gives up past PARSER_DEPTH levels.
class ReplyBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  // The parser also reports integers too wide for 64 bits here, as a rounded double along with
  // their original text. The text is therefore examined first: it identifies the sentinels, whose
  // numeric value is just zero, and the integers that are replaced by a marker.
  bool number_float(number_float_t value, const string_t& text) {
    std::string_view raw = text;
    bool negative = raw.starts_with('-');
    if (negative) raw.remove_prefix(1);
    if (raw == NAN_SENTINEL) return add(std::numeric_limits<double>::quiet_NaN());
    if (raw == INFINITY_SENTINEL) {
      return add(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
    }
    if (oversized_integer_text(text)) return add("[oversized integer]");
    return add(value);
  }
  bool string(string_t& value) { return add(std::move(value)); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& name) {
    key_ = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Moves the tree out, so it is meant to be called once, after a parse that succeeded.
  Json take() { return std::move(root_); }

 private:
  template <class Value>
  Json* insert(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(Json(std::forward<Value>(value)));
      return &container.back();
    }
    Json& slot = container[key_];
    slot = Json(std::forward<Value>(value));
    return &slot;
  }
  template <class Value>
  bool add(Value&& value) {
    insert(std::forward<Value>(value));
    return true;
  }
  bool open(Json container) {
    // Returning false stops the parser, so a body with a 1,001st nested level is handled as if it
    // were not JSON.
    if (open_.size() >= PARSER_DEPTH) return false;
    open_.push_back(insert(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  // The path of containers still open, innermost last, as pointers into root_. They stay valid
  // because only the innermost container grows: an array that reallocates can move just its
  // finished children, whose pointers have already been popped. The builder must not be copied or
  // moved during a parse.
  std::vector<Json*> open_;
  // One key is enough, because a value takes its slot before any nested object can overwrite the
  // name.
  std::string key_;
};

// The reply body as JSON (UTF-8, UTF-16 or UTF-32), or nullopt when it is not JSON.
std::optional<Json> parse_reply(std::string_view raw) {
  std::string text = with_nonfinite_sentinels(body_as_utf8(raw));
  ReplyBuilder builder;
  try {
    if (!Json::sax_parse(text, &builder)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return builder.take();
}

}  // namespace

bool credential_key(std::string_view key) {
  std::string name;
  // Separators and other characters are dropped first, so "X-Api-Key", "x_api_key" and "xApiKey"
  // all compare as "xapikey".
  for (char c : lower(key)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name += c;
  }
  static const std::set<std::string, std::less<>> exact = {
      "mqtt",      "key",    "authorization", "proxyauthorization", "cookie",
      "setcookie", "apikey", "xapikey",       "xapitoken"};
  if (exact.contains(name)) return true;
  static constexpr std::array<std::string_view, 7> parts = {
      "token", "password", "passwd", "secret", "credential", "privatekey", "apikey"};
  for (std::string_view part : parts) {
    if (name.find(part) != std::string::npos) return true;
  }
  // Any other name ending in "key" counts, such as "public_key"; the three exceptions label
  // requests and operations, and their values stay readable in the log. "keyboard" does not end in
  // "key" and is not matched here.
  if (name.ends_with("key")) {
    return name != "idempotencykey" && name != "requestkey" && name != "operationkey";
  }
  return false;
}

// Walks the value with an explicit stack, so deep nesting cannot exhaust the call stack. The
// private mark is inherited downwards: in {"token": {"a": ["x"]}} the text "x" is collected
// although "a" is an ordinary key. The stack holds pointers into `value`, which must not change
// meanwhile.
std::vector<std::string> credential_values(const Json& value) {
  struct Entry {
    const Json* value;
    bool is_private;
  };
  std::vector<Entry> stack{{&value, false}};
  std::vector<std::string> found;
  std::set<std::string, std::less<>> seen;
  long visited = 0;
  while (!stack.empty()) {
    // Copied, since the pop and the pushes below would invalidate a reference into the vector.
    Entry entry = stack.back();
    stack.pop_back();
    ++visited;
    if (visited > VALUES_WALKED || found.size() > SECRETS_COLLECTED) {
      throw ValueError("Credential redaction limits exceeded");
    }
    const Json& current = *entry.value;
    if (current.is_object()) {
      for (const auto& [key, item] : current.items()) {
        stack.push_back({&item, entry.is_private || credential_key(key)});
      }
    } else if (current.is_array()) {
      for (const Json& item : current) stack.push_back({&item, entry.is_private});
    } else if (entry.is_private && current.is_string()) {
      const auto& text = current.get_ref<const std::string&>();
      if (!text.empty() && text != REDACTED && seen.insert(text).second) found.push_back(text);
    }
  }
  // Longest first matters to scrub_text, which replaces in this order. With "abc" ahead of
  // "abc123", the longer secret would turn into "[redacted]123" and leave its tail behind.
  std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    return code_point_length(a) > code_point_length(b);
  });
  return found;
}

std::string scrub(const Json& value, const Secrets& secrets) {
  if (!value.is_string()) return std::string(REDACTED);
  return scrub_text(value.get_ref<const std::string&>(), secrets);
}

std::string scrub_text(std::string_view input, const Secrets& secrets) {
  std::string text = decode_utf8_replacing(input);
  // Checked before any replacement, which bounds the work the patterns can be given.
  if (code_point_length(text) > MAX_BODY) return "[oversized text]";
  for (const std::string& secret : secrets) {
    if (!secret.empty()) text = replace_literal(text, secret, REDACTED);
  }
  const ScrubPatterns& p = patterns();
  // Known secrets are gone by now; the patterns catch credentials nobody announced.
  // "Authorization: Bearer abc" first becomes "Authorization: [redacted]", and the assignment
  // pattern then replaces the name along with it.
  text = p.token.replace_all(text, REDACTED);
  text = p.authorization.replace_all(text, REDACTED);
  text = p.web_token.replace_all(text, REDACTED);
  text = p.assignment.replace_all(text, REDACTED);
  text = p.address.replace_all(text, "[address]");
  text = p.path.replace_all(text, "[path]");
  // White space is collapsed only after the patterns have run, because the assignment pattern
  // stops at a line break; with the breaks already blanks, it would swallow the following lines as
  // well.
  text = normalise_space(text);
  if (code_point_length(text) > MAX_TEXT) {
    return cut_code_points(text, MAX_TEXT) + std::string(ELLIPSIS);
  }
  return text;
}

Json clean_response(const Json& value, const Secrets& secrets) {
  Secrets all = secrets;
  try {
    // Texts found under credential keys are also replaced wherever else they occur: {"token":
    // "q7x9", "msg": "bad q7x9"} gives "bad [redacted]" for msg.
    for (std::string& found : credential_values(value)) all.push_back(std::move(found));
  } catch (const ValueError&) {
    // When the collection is incomplete, the texts cannot be scrubbed reliably, so nothing of the
    // value is copied.
    return Json{{"_truncated", true}, {"error", "[redaction limit]"}};
  }
  Budget budget;
  return bounded_copy(value, all, 0, budget);
}

Secrets known_secrets(const HttpHeaders& request_headers) {
  Secrets secrets;
  for (const HttpHeader& header : request_headers) {
    const std::string name = ascii_lower(header.name);
    if (name == "x-api-key" || name == "authorization" || name == "cookie") {
      secrets.push_back(header.value);
    }
  }
  // A reply may quote the credential without its scheme, so "Bearer abc" adds "abc" after the full
  // header value. A scheme followed by blanks alone adds nothing.
  if (auto authorization = find_header(request_headers, "authorization")) {
    std::string lowered = lower(*authorization);
    if (lowered.starts_with("bearer ") || lowered.starts_with("basic ")) {
      std::size_t blank = authorization->find_first_of(" \t");
      std::size_t credential = authorization->find_first_not_of(" \t\r\n\f\v", blank);
      if (credential != std::string_view::npos) {
        secrets.emplace_back(authorization->substr(credential));
      }
    }
  }
  return secrets;
}

Json summary(std::optional<std::string_view> raw, int status, const Secrets& secrets) {
  if (!raw) return Json{{"response_kind", "unavailable"}};
  if (raw->size() > MAX_BODY) {
    return Json{{"response_kind", "too_large"}, {"response_bytes", raw->size()}};
  }
  std::optional<Json> reply = parse_reply(*raw);
  if (!reply) {
    std::string text = decode_utf8_replacing(*raw);
    const ScrubPatterns& p = patterns();
    std::optional<std::vector<std::string>> title = p.title.first_match(text);
    // Text from a body that is not JSON is kept only for error statuses. A title is preferred, and
    // tags inside it become blanks so that the words around them do not run together.
    if (status >= 400 && title && title->size() > 1) {
      Json error{{"error", p.tag.replace_all((*title)[1], " ")}};
      return Json{{"response_kind", "html"}, {"response", clean_response(error, secrets)}};
    }
    if (status >= 400 && text.find('<') == std::string::npos && !raw->empty()) {
      Json error{{"error", text}};
      return Json{{"response_kind", "text"}, {"response", clean_response(error, secrets)}};
    }
    return Json{{"response_kind", "non_json"}};
  }
  Json parsed = std::move(*reply);
  // Arrays and single values are wrapped in an object, so the response field is an object for
  // every JSON reply.
  Json wrapped = parsed.is_object()  ? std::move(parsed)
                 : parsed.is_array() ? Json{{"items", std::move(parsed)}}
                                     : Json{{"value", std::move(parsed)}};
  Json copy = clean_response(wrapped, secrets);
  // Compares top-level entries only, and has to run before the copy is moved into the result. The
  // copy can be the larger one: a wrapped array that hits the redaction limit has 1 entry against
  // 2, and the -1 is raised to 0 below.
  long omitted = static_cast<long>(wrapped.size()) - static_cast<long>(copy.size());
  return Json{{"response_kind", "json"},
              {"response", std::move(copy)},
              {"response_bytes", raw->size()},
              {"response_omitted_fields", std::max(0L, omitted)}};
}

PendingCapture::PendingCapture(int status, Secrets secrets, Emit emit)
    : status_(status), secrets_(std::move(secrets)), emit_(std::move(emit)) {}

void PendingCapture::capture(const HttpReplyView& reply) {
  {
    // The lock covers just the claim of the single capture. The summary and the callback run
    // outside it, so another thread's capture returns at once instead of waiting. As done_ is set
    // first, a callback that throws is not tried again.
    std::lock_guard lock(guard_);
    if (done_) return;
    done_ = true;
  }
  try {
    emit_(summary(reply.body(), status_, secrets_));
  } catch (...) {
    // The event is lost; the caller's decoding is not affected.
  }
}

std::shared_ptr<PendingCapture> observe(const HttpReplyView& reply, const Secrets& secrets,
                                        std::string_view endpoint, bool stream, const Emit& emit) {
  try {
    // Decided before the reply is touched: for an excluded endpoint neither status, headers nor
    // body are read.
    if (!endpoint.starts_with("api/v2/wendral/")) {
      emit(Json{{"response_kind", "excluded"}});
      return nullptr;
    }
    int status = reply.status();
    const std::vector<std::string_view> pieces = split_at(endpoint, '/');
    // Whole segments are compared, so "stream" must stand alone between slashes; the content type
    // is a second sign, matched by its beginning because parameters may follow it.
    const bool live_stream = std::ranges::find(pieces, "stream") != pieces.end();
    const std::string content_type =
        ascii_lower(find_header(reply.headers(), "content-type").value_or(""));
    if (live_stream || content_type.starts_with("text/event-stream")) {
      emit(Json{{"response_kind", "live_stream"}});
      return nullptr;
    }
    auto pending = std::make_shared<PendingCapture>(status, secrets, emit);
    if (reply.body_complete()) {
      pending->capture(reply);
      return nullptr;
    }
    // The body is still unread here. A streamed reply is left to the caller's later capture; for
    // any other, nothing is emitted.
    if (stream) return pending;
    return nullptr;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace wendral::core::diagnostic_response
