/*
 * Turns JSON values into text and JSON text back into values. Both to_json_text overloads hand a
 * fresh string to a Writer through write_json; the Writer walks the value recursively and appends
 * as it goes, with its depth counter shared by nested arrays and objects. Strings and keys pass
 * through append_string, which checks UTF-8 while it escapes, and finite floats pass through
 * float_text. A value that cannot be written throws midway, and the partial string is dropped with
 * write_json's local variable.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace wendral::core {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += HEX_DIGITS[(unit >> 12) & 0xF];
  out += HEX_DIGITS[(unit >> 8) & 0xF];
  out += HEX_DIGITS[(unit >> 4) & 0xF];
  out += HEX_DIGITS[unit & 0xF];
}

// Decodes one UTF-8 sequence starting at text[pos]; returns the code point and advances pos.
// Overlong forms, surrogates and values above U+10FFFF are refused, as a strict decoder does.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t minimum = 0;
  // Leads 0x80 to 0xC1 match no branch and throw: they are continuation bytes, or (0xC0, 0xC1)
  // could only begin overlong forms. Leads above 0xF4 would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    minimum = 0x10000;
  } else {
    throw ValueError("JSON text is not valid UTF-8");
  }
  // Must come before the loop, which reads up to text[pos + length - 1]; a sequence cut off by the
  // end of the text throws here.
  if (pos + length > text.size()) throw ValueError("JSON text is not valid UTF-8");
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) throw ValueError("JSON text is not valid UTF-8");
    code = (code << 6) | (next & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below the minimum 0x800; ED A0
  // 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    throw ValueError("JSON text is not valid UTF-8");
  }
  pos += length;
  return code;
}

// The two-character escapes of JSON; nullptr for every other character.
const char* short_escape(std::uint32_t code) {
  switch (code) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

// Every character is decoded even when non-ASCII is kept raw, so invalid UTF-8 throws under either
// setting of ensure_ascii.
void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const std::uint32_t code = next_code_point(text, pos);
    if (const char* escape = short_escape(code)) {
      out += escape;
    } else if (code < 0x20) {
      append_u_escape(out, code);
    } else if (!ensure_ascii || code < 0x7F) {
      // Printable ASCII, or any character kept raw: copy the validated bytes as they stand.
      out.append(text.substr(start, pos - start));
    } else if (code < 0x10000) {
      append_u_escape(out, code);  // DEL and everything beyond ASCII
    } else {
      const std::uint32_t offset = code - 0x10000;
      append_u_escape(out, 0xD800 + (offset >> 10));
      append_u_escape(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  out += '"';
}

// Holds references to the style and the output string, so both must outlive it.
template <typename JsonValue>
class Writer {
 public:
  // With indentation on, a line break follows each item separator, so the blank after the comma is
  // left out to avoid trailing blanks.
  Writer(const JsonStyle& style, std::string& out)
      : style_(style),
        out_(out),
        item_separator_(style.indent >= 0                                   ? ","
                        : style.separators == JsonStyle::Separators::spaced ? ", "
                                                                            : ","),
        key_separator_(style.separators == JsonStyle::Separators::spaced ? ": " : ":") {}

  void write(const JsonValue& value) {
    using Type = nlohmann::detail::value_t;
    switch (value.type()) {
      case Type::null:
        out_ += "null";
        return;
      case Type::boolean:
        out_ += value.template get<bool>() ? "true" : "false";
        return;
      case Type::number_integer:
        out_ += std::to_string(value.template get<std::int64_t>());
        return;
      case Type::number_unsigned:
        out_ += std::to_string(value.template get<std::uint64_t>());
        return;
      case Type::number_float: {
        const double number = value.template get<double>();
        // Only non-finite numbers under allow_nan are written here; without that setting they
        // reach float_text, which throws.
        if (style_.allow_nan && !std::isfinite(number)) {
          out_ += std::isnan(number) ? "NaN" : number > 0 ? "Infinity" : "-Infinity";
        } else {
          out_ += float_text(number);
        }
        return;
      }
      case Type::string:
        append_string(out_, value.template get_ref<const std::string&>(), style_.ensure_ascii);
        return;
      case Type::array:
        write_array(value);
        return;
      case Type::object:
        write_object(value);
        return;
      case Type::binary:
        throw TypeError("binary data cannot be written as JSON");
      case Type::discarded:
        break;
    }
    throw ValueError("a discarded JSON value cannot be written");
  }

 private:
  // A line break and the indentation of `depth` levels, when the style indents.
  void new_line(int depth) {
    // An indent of 0 still breaks lines, just without leading blanks; only a negative indent keeps
    // everything on one line.
    if (style_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(style_.indent * depth), ' ');
  }

  void write_array(const JsonValue& value) {
    out_ += '[';
    // Returns before any line break, which keeps an empty array as "[]" in indented styles too.
    if (value.empty()) {
      out_ += ']';
      return;
    }
    // Raised for the items and lowered again before the closing bracket, so that the bracket lines
    // up with the line that opened the array.
    ++depth_;
    bool first = true;
    for (const auto& item : value) {
      if (!first) out_ += item_separator_;
      first = false;
      new_line(depth_);
      write(item);
    }
    --depth_;
    new_line(depth_);
    out_ += ']';
  }

  void write_object(const JsonValue& value) {
    using Member = std::pair<const std::string*, const JsonValue*>;
    // Pointers to keys and values, so sorting neither copies members nor changes the value; they
    // stay valid because the value is not modified during the walk.
    std::vector<Member> members;
    members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
      members.emplace_back(&it.key(), &it.value());
    }
    if (style_.sort_keys) {
      // Byte order of UTF-8 is code-point order, which is how the keys are meant to be sorted.
      std::stable_sort(members.begin(), members.end(),
                       [](const Member& a, const Member& b) { return *a.first < *b.first; });
    }
    out_ += '{';
    if (members.empty()) {
      out_ += '}';
      return;
    }
    ++depth_;
    bool first = true;
    for (const auto& [key, item] : members) {
      if (!first) out_ += item_separator_;
      first = false;
      new_line(depth_);
      // Keys get the same escaping and UTF-8 check as string values.
      append_string(out_, *key, style_.ensure_ascii);
      out_ += key_separator_;
      write(*item);
    }
    --depth_;
    new_line(depth_);
    out_ += '}';
  }

  const JsonStyle& style_;
  std::string& out_;
  std::string_view item_separator_;
  std::string_view key_separator_;
  int depth_ = 0;
};

// A template because Json and nlohmann::json are distinct types that need the same layout.
template <typename JsonValue>
std::string write_json(const JsonValue& value, const JsonStyle& style) {
  std::string out;
  Writer<JsonValue>(style, out).write(value);
  return out;
}

}  // namespace

// A string comes back without quotes or escapes, so the string "12" and the number 12 give the
// same text.
std::string json_text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Indent and allow_nan keep their defaults: one line, and NaN or an infinity throws.
  static constexpr JsonStyle COMPACT_KEEPING_TEXT{JsonStyle::Separators::compact, false, false};
  return to_json_text(value, COMPACT_KEEPING_TEXT);
}

std::string to_json_text(const Json& value, const JsonStyle& style) {
  return write_json(value, style);
}

// nlohmann::json keeps its members sorted by key, so there is no insertion order to preserve here,
// even with sort_keys off.
std::string to_json_text(const nlohmann::json& value, const JsonStyle& style) {
  return write_json(value, style);
}

std::string float_text(double value) {
  if (!std::isfinite(value)) throw ValueError("Out of range float values are not JSON compliant");
  // The shortest round-trip digits in scientific form ("d.ddde+XX"), then laid out again: plain
  // notation while the decimal exponent lies in [-4, 16), scientific beyond.
  char buffer[64];
  // Without a precision argument, to_chars yields the fewest digits that read back as the same
  // double; 64 bytes exceed the longest such text.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_pos = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e_pos);
  const std::string_view exponent_text = scientific.substr(e_pos + 1);

  std::string sign;
  // The sign is set aside so that the digit counts below cover digits only. Negative zero arrives
  // as "-0e+00" and leaves as "-0.0".
  if (!mantissa.empty() && mantissa.front() == '-') {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const char* exp_begin = exponent_text.data();
  // std::from_chars accepts a leading minus but not a plus, so the plus is skipped.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, exponent_text.data() + exponent_text.size(), exponent);

  // The exponent gets at least two digits: 0.00001 becomes "1e-05", 1.5e300 becomes "1.5e+300".
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  const auto digit_count = static_cast<int>(digits.size());
  // 0.00012 has digits "12" and exponent -4, so three zeros follow the point.
  if (exponent < 0) {
    return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  }
  // All digits lie before the point: 1200 has digits "12" and exponent 3, so two zeros are added.
  // The ".0" keeps the number recognisable as a float when parsed again.
  if (exponent + 1 >= digit_count) {
    return sign + digits + std::string(static_cast<std::size_t>(exponent + 1 - digit_count), '0') +
           ".0";
  }
  // The point falls inside the digits: 123.45 has exponent 2, so three digits precede it.
  const auto point = static_cast<std::size_t>(exponent + 1);
  return sign + digits.substr(0, point) + "." + digits.substr(point);
}

// The handlers run from specific to general, because json::exception is the base of the other two
// and would hide them if it came first. A number such as 1e999 ends in the out_of_range handler.
Json parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw ValueError("Invalid JSON at byte " + std::to_string(error.byte));
  } catch (const nlohmann::json::out_of_range&) {
    throw ValueError("Invalid JSON: a number is out of range");
  } catch (const nlohmann::json::exception&) {
    // Nothing outside this function sees the library's own error types.
    throw ValueError("Invalid JSON");
  }
}

}  // namespace wendral::core
