#include "api/api_json.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "core/unicode_text.h"

namespace wendral::api {
namespace {

// What each null token of the rewritten text stood for, in text order.
enum class NullToken { null, nan, infinity, negative_infinity };

// A text token (key or value) that holds an unpaired UTF-16 surrogate escape, which the JSON
// parser refuses: its position among all text tokens and its raw content between the quotes.
struct LoneSurrogateText {
  std::size_t index;
  std::string raw;
};

struct Rewritten {
  std::string text;
  std::vector<NullToken> nulls;
  std::vector<LoneSurrogateText> lone_texts;  // in text order
};

bool starts_with_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at, word.size()) == word;
}

// The code unit of a "\uXXXX" escape at `at`, or none when there is no such escape.
std::optional<char16_t> unicode_escape_at(std::string_view text, std::size_t at) {
  if (!starts_with_at(text, at, "\\u") || at + 6 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return static_cast<char16_t>(value);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Copies one text token starting after its opening quote; returns the position after its closing
// quote (or the end). An unpaired surrogate escape is written as "\ufffd" so that the parser
// still checks everything else of the token; `lone` tells whether there was one.
std::size_t copy_text_token(std::string_view text, std::size_t i, std::string& out, bool& lone) {
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      out.push_back(c);
      return i + 1;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const std::optional<char16_t> unit = unicode_escape_at(text, i);
    if (unit && (is_high_surrogate(*unit) || is_low_surrogate(*unit))) {
      const std::optional<char16_t> next = unicode_escape_at(text, i + 6);
      if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
        out.append(text.substr(i, 12));
        i += 12;
      } else {
        out += "\\ufffd";
        lone = true;
        i += 6;
      }
      continue;
    }
    out.append(text.substr(i, 2));
    i += 2;
  }
  return i;
}

// Whether a number token is an integer outside both the int64 and the uint64 range. Tokens
// that are not plain JSON integers (fractions, exponents, leading zeros) are left to the parser.
bool is_integer_beyond_64_bits(std::string_view token) {
  std::string_view digits = token;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  if (digits.size() > 1 && digits.front() == '0') return false;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// Replaces the non-finite literals outside strings by null and remembers which null was which,
// writes integers beyond 64 bits as texts of their digits (the parser would round them to a
// double, or refuse them past the double range) and stands in for unpaired surrogate escapes.
// The JSON parser then decides whether the text is well-formed.
Rewritten rewrite_literals(std::string_view text) {
  Rewritten out;
  out.text.reserve(text.size());
  std::size_t text_tokens = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      out.text.push_back(c);
      bool lone = false;
      const std::size_t end = copy_text_token(text, i + 1, out.text, lone);
      if (lone) {
        // Between the quotes; a token cut off by the end of the text fails in the parser anyway.
        const std::size_t raw_end = end > i + 1 && text[end - 1] == '"' ? end - 1 : end;
        out.lone_texts.push_back({text_tokens, std::string(text.substr(i + 1, raw_end - i - 1))});
      }
      ++text_tokens;
      i = end;
      continue;
    }
    if (starts_with_at(text, i, "null")) {
      out.nulls.push_back(NullToken::null);
      out.text += "null";
      i += 4;
      continue;
    } else if (starts_with_at(text, i, "NaN")) {
      out.nulls.push_back(NullToken::nan);
      out.text += "null";
      i += 3;
      continue;
    } else if (starts_with_at(text, i, "Infinity")) {
      out.nulls.push_back(NullToken::infinity);
      out.text += "null";
      i += 8;
      continue;
    } else if (starts_with_at(text, i, "-Infinity")) {
      out.nulls.push_back(NullToken::negative_infinity);
      out.text += "null";
      i += 9;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() &&
             std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
        ++end;
      }
      const std::string_view token = text.substr(i, end - i);
      if (is_integer_beyond_64_bits(token)) {
        out.text += '"';
        out.text += token;
        out.text += '"';
        ++text_tokens;
      } else {
        out.text += token;
      }
      i = end;
      continue;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

// A surrogate code point in the three-byte form UTF-8 would use for it (generalized UTF-8), which
// the program's text helpers report as not valid UTF-8.
void append_generalized_utf8(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

// Decodes the raw content of a text token that the parser has already accepted (with its
// unpaired surrogates stood in for), keeping each unpaired surrogate as its code point.
std::string decode_lone_surrogate_text(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '\\') {
      out.push_back(raw[i]);
      ++i;
      continue;
    }
    const char kind = raw[i + 1];
    if (kind != 'u') {
      switch (kind) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:
          out.push_back(kind);
          break;  // '"', '\\' and '/'
      }
      i += 2;
      continue;
    }
    const char16_t unit = *unicode_escape_at(raw, i);
    const std::optional<char16_t> next = unicode_escape_at(raw, i + 6);
    if (is_high_surrogate(unit) && next && is_low_surrogate(*next)) {
      core::append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                 (static_cast<char32_t>(*next) - 0xDC00));
      i += 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_generalized_utf8(out, unit);
      i += 6;
    } else {
      core::append_utf8(out, unit);
      i += 6;
    }
  }
  return out;
}

// Builds the document like nlohmann's own DOM parser, but turns the nulls that stood for
// non-finite literals back into numbers and puts back the texts with unpaired surrogates.
class ApiSax : public nlohmann::detail::json_sax_dom_parser<core::Json> {
 public:
  ApiSax(core::Json& root, const Rewritten& rewritten, NonFiniteLiterals literals)
      : json_sax_dom_parser(root, true), rewritten_(rewritten), literals_(literals) {}

  bool null() {
    const NullToken token =
        next_null_ < rewritten_.nulls.size() ? rewritten_.nulls[next_null_] : NullToken::null;
    ++next_null_;
    if (literals_ == NonFiniteLiterals::numbers) {
      switch (token) {
        case NullToken::nan:
          return json_sax_dom_parser::number_float(std::numeric_limits<double>::quiet_NaN(), "NaN");
        case NullToken::infinity:
          return json_sax_dom_parser::number_float(std::numeric_limits<double>::infinity(),
                                                   "Infinity");
        case NullToken::negative_infinity:
          return json_sax_dom_parser::number_float(-std::numeric_limits<double>::infinity(),
                                                   "-Infinity");
        case NullToken::null:
          break;
      }
    }
    return json_sax_dom_parser::null();
  }

  bool string(string_t& value) { return json_sax_dom_parser::string(restored(value)); }
  bool key(string_t& value) { return json_sax_dom_parser::key(restored(value)); }

 private:
  // The token's own text when it held an unpaired surrogate, else the parser's.
  string_t& restored(string_t& parsed) {
    const std::size_t index = next_text_++;
    if (next_lone_ < rewritten_.lone_texts.size() &&
        rewritten_.lone_texts[next_lone_].index == index) {
      parsed = decode_lone_surrogate_text(rewritten_.lone_texts[next_lone_++].raw);
    }
    return parsed;
  }

  const Rewritten& rewritten_;
  NonFiniteLiterals literals_;
  std::size_t next_null_ = 0;
  std::size_t next_text_ = 0;
  std::size_t next_lone_ = 0;
};

}  // namespace

core::Json parse_api_json(std::string_view text, NonFiniteLiterals literals) {
  const Rewritten rewritten = rewrite_literals(text);
  try {
    core::Json root;
    ApiSax sax(root, rewritten, literals);
    core::Json::sax_parse(rewritten.text, &sax);
    return root;
  } catch (const nlohmann::json::exception& error) {
    throw core::ValueError(std::string("Invalid JSON: ") + error.what());
  }
}

}  // namespace wendral::api
