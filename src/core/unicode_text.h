// Unicode text rules of the program, on ICU. Text is UTF-8 in std::string throughout; a
// "character" is a Unicode code point. Case mappings are the full, locale-independent ones of the
// Unicode Standard (ß upper-cases to "SS"); white space and printable characters are the classes
// defined below; invalid UTF-8 decodes to U+FFFD one maximal ill-formed subpart at a time (the
// Unicode Standard's recommended practice).
//
// Functions that return text return valid UTF-8: invalid input is decoded with replacement first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::core {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// ---- Decoding and encoding ------------------------------------------------------------------

// One step of decoding: the character at a byte position and how many bytes it took. An
// ill-formed sequence gives U+FFFD, valid = false, and the length of its maximal subpart (at
// least 1), so a loop always advances.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the character starting at byte `position` (which must be < text.size()).
Utf8Step decode_utf8_at(std::string_view text, std::size_t position);

bool is_valid_utf8(std::string_view text);
// Each maximal ill-formed subpart becomes one U+FFFD.
std::string decode_utf8_replacing(std::string_view text);

std::u32string to_u32string(std::string_view text);
// Surrogates and values above U+10FFFF, which UTF-8 cannot carry, are written as U+FFFD.
std::string from_u32string(std::u32string_view text);
void append_utf8(std::string& out, char32_t code_point);

// ---- Lengths and cutting --------------------------------------------------------------------

// The number of characters (an invalid sequence counts as the one U+FFFD it decodes to).
std::size_t code_point_length(std::string_view text);
// The number of UTF-16 code units: characters above U+FFFF count twice.
std::size_t utf16_length(std::string_view text);
// The first `count` characters; never splits a character's byte sequence.
std::string cut_code_points(std::string_view text, std::size_t count);

// ---- Case -----------------------------------------------------------------------------------

// Full default case folding (C and F mappings, no Turkic special case): "Straße" and "STRASSE"
// fold to the same text. For caseless comparison and keys.
std::string case_fold(std::string_view text);
// Full lower and upper case mappings, final sigma included.
std::string lower(std::string_view text);
std::string upper(std::string_view text);
// A cased character that follows an uncased one (or starts the text) is title-cased, every other
// character lower-cased: "ak-47s" -> "Ak-47S", "they're" -> "They'Re".
std::string title_case(std::string_view text);
// Whether the character has a case (letters with case, and a few marks and symbols).
bool is_cased(char32_t code_point);

// ---- Character classes ----------------------------------------------------------------------

// White space: Unicode White_Space plus the separators U+001C..U+001F.
bool is_unicode_space(char32_t code_point);
// Not printable: the general categories Cc, Cf, Cs, Co, Cn, Zl, Zp and Zs, except U+0020.
bool is_printable(char32_t code_point);
// Letters: the general categories Lu, Ll, Lt, Lm and Lo.
bool is_alpha(char32_t code_point);
// Decimal digits of any script (general category Nd).
bool is_decimal(char32_t code_point);

// Whole-text forms: true when every character has the class. An empty text is printable but
// neither space nor alpha nor decimal.
bool is_printable(std::string_view text);
bool is_space(std::string_view text);
bool is_alpha(std::string_view text);
bool is_decimal(std::string_view text);

// ---- White space ----------------------------------------------------------------------------

// Remove white space (is_unicode_space) from both ends, the start, or the end.
std::string strip(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// The pieces between runs of white space, with no empty pieces: "  a \u3000 b " -> {"a", "b"}.
std::vector<std::string> split_whitespace(std::string_view text);
// Runs of white space become one blank; none is left at either end.
std::string collapse_whitespace(std::string_view text);

}  // namespace wendral::core
