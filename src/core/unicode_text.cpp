/*
 * Walks UTF-8 text one character at a time to check, measure, cut, split and change it, with ICU
 * supplying the case mappings and character properties. decode_utf8_at() is the base of these
 * walks: its steps are at least one byte long, so the loops end on broken input too, and an
 * ill-formed part reads as U+FFFD. Functions that return slices of their input, or pass it to ICU
 * whole, first go through ValidUtf8, so their output is valid UTF-8. No state is kept between
 * calls.
 */
#include "core/unicode_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>

#include <climits>

#include "core/ascii_case.h"
#include "core/errors.h"

namespace wendral::core {

namespace {

// Capital sigma has two small forms, one of them only for the end of a word, so title_case() has
// to choose by context.
constexpr char32_t CAPITAL_SIGMA = U'\u03A3';
constexpr char32_t SMALL_SIGMA = U'\u03C3';
constexpr char32_t FINAL_SIGMA = U'\u03C2';

// The defaults are the full range of continuation bytes; decode_utf8_at() narrows it for the
// second byte after certain lead bytes.
bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// Holds `text` itself when it is valid UTF-8, else its decoding with replacement, so callers
// that need valid input pay for a copy only when the input is broken.
class ValidUtf8 {
 public:
  // For valid input the view points into the caller's text, which must then outlive this object.
  explicit ValidUtf8(std::string_view text) : view_(text) {
    if (!is_valid_utf8(text)) {
      storage_ = decode_utf8_replacing(text);
      view_ = storage_;
    }
  }
  // A copy's view would still point into the storage of the object it was copied from.
  ValidUtf8(const ValidUtf8&) = delete;
  ValidUtf8& operator=(const ValidUtf8&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::string storage_;
  std::string_view view_;
};

int32_t icu_length(std::string_view text) {
  // ICU takes lengths as signed 32-bit numbers. map_case() checks the repaired text, which can be
  // three times as long as the input, since one bad byte becomes the three bytes of U+FFFD.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) {
    throw ValueError("The text is too long for case mapping");
  }
  return static_cast<int32_t>(text.size());
}

// Runs one of ICU's UTF-8 case mappings over valid input.
template <typename Mapping>
std::string map_case(std::string_view text, Mapping mapping) {
  // Has to live until the mapping is done, because the StringPiece below only points into it.
  const ValidUtf8 valid(text);
  std::string out;
  // The length is a reservation and no limit: the output grows when a mapping is longer than its
  // source.
  icu::StringByteSink<std::string> sink(&out, icu_length(valid.view()));
  UErrorCode error = U_ZERO_ERROR;
  mapping(icu::StringPiece(valid.view().data(), icu_length(valid.view())), sink, error);
  if (U_FAILURE(error)) throw ValueError(std::string("Case mapping failed: ") + u_errorName(error));
  return out;
}

// The full mapping of one character through a fixed-size ICU call (a mapping of one character
// is at most three characters long).
template <typename Mapping>
void append_mapped_character(std::string& out, char32_t code_point, Mapping mapping) {
  std::string source;
  append_utf8(source, code_point);
  // Three characters of at most four bytes take 12 bytes, so the result fits.
  char mapped[32];
  UErrorCode error = U_ZERO_ERROR;
  const int32_t length = mapping(source.data(), static_cast<int32_t>(source.size()), mapped,
                                 static_cast<int32_t>(sizeof mapped), error);
  if (U_FAILURE(error)) {
    out += source;  // cannot happen for a single character; keep it unchanged rather than lose it
    return;
  }
  out.append(mapped, static_cast<std::size_t>(length));
}

void append_lower_character(std::string& out, char32_t code_point) {
  // ASCII maps one byte to one byte, so it needs no ICU call.
  if (code_point < 0x80) {
    out.push_back(ascii_lower(static_cast<char>(code_point)));
    return;
  }
  // ICU sees the character without its neighbours and would give a capital sigma its non-final
  // form, which is why title_case() handles that letter before coming here.
  append_mapped_character(
      out, code_point,
      [](const char* src, int32_t src_length, char* dest, int32_t capacity, UErrorCode& error) {
        return icu::CaseMap::utf8ToLower("", 0, src, src_length, dest, capacity, nullptr, error);
      });
}

// Title case is not always upper case: U+00DF gives "Ss" here, where upper() gives "SS".
void append_title_character(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(ascii_upper(static_cast<char>(code_point)));
    return;
  }
  // The whole one-character string is one segment, so no word break iterator is needed.
  constexpr uint32_t options =
      U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_BREAK_ADJUSTMENT | U_TITLECASE_NO_LOWERCASE;
  append_mapped_character(
      out, code_point,
      [](const char* src, int32_t src_length, char* dest, int32_t capacity, UErrorCode& error) {
        return icu::CaseMap::utf8ToTitle("", options, nullptr, src, src_length, dest, capacity,
                                         nullptr, error);
      });
}

bool is_case_ignorable(char32_t code_point) {
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_CASE_IGNORABLE);
}

// The Final_Sigma condition: a cased character before (skipping case-ignorable ones) and none
// after.
bool is_final_sigma(const std::u32string& chars, std::size_t index) {
  // Case-ignorable characters, such as an apostrophe or a combining accent, do not end a word: a
  // sigma followed by an apostrophe and then a letter is not final.
  std::size_t before = index;
  while (before > 0 && is_case_ignorable(chars[before - 1])) --before;
  // A sigma with no cased character before it, such as one standing alone, is not final.
  if (before == 0 || !is_cased(chars[before - 1])) return false;
  std::size_t after = index + 1;
  while (after < chars.size() && is_case_ignorable(chars[after])) ++after;
  return after == chars.size() || !is_cased(chars[after]);
}

int8_t category_of(char32_t code_point) { return u_charType(static_cast<UChar32>(code_point)); }

// True for an empty text, so callers that want false there test for it themselves. Ill-formed
// bytes are tested as U+FFFD, a symbol: broken text can pass as printable, but not as letters,
// digits or white space.
template <typename Predicate>
bool all_characters(std::string_view text, Predicate predicate) {
  for (std::size_t position = 0; position < text.size();) {
    const Utf8Step step = decode_utf8_at(text, position);
    if (!predicate(step.code_point)) return false;
    position += step.length;
  }
  return true;
}

// Byte range [start, end) of `text` without the white space at the ends that are asked for.
std::string strip_ends(std::string_view text, bool leading, bool trailing) {
  const ValidUtf8 valid(text);
  const std::string_view view = valid.view();
  // npos means that no character other than white space has been seen yet. For " a b " with both
  // ends asked for, start becomes 1 and end moves to 2 and then to 4, which leaves "a b".
  std::size_t start = leading ? std::string_view::npos : 0;
  std::size_t end = trailing ? 0 : view.size();
  for (std::size_t position = 0; position < view.size();) {
    const Utf8Step step = decode_utf8_at(view, position);
    if (!is_unicode_space(step.code_point)) {
      if (start == std::string_view::npos) start = position;
      if (trailing) end = position + step.length;
    }
    position += step.length;
  }
  // Happens when the leading end is stripped and the text is empty or all white space; substr
  // would throw on npos.
  if (start == std::string_view::npos) return {};
  return std::string(view.substr(start, end - start));
}

}  // namespace

// The position must lie inside the text. A failed step covers only the bytes that fitted and
// leaves the offending one for the next step: E2 82 41 gives one U+FFFD of length 2, then "A".
Utf8Step decode_utf8_at(std::string_view text, std::size_t position) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {lead, 1, true};

  // The allowed range of the second byte excludes overlong forms, surrogates and values above
  // U+10FFFF, so an ill-formed sequence is found at the first byte that cannot continue it.
  std::size_t needed = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // After E0, a second byte below A0 would spell a value under U+0800, which fits two bytes.
    // After ED, one above 9F would spell a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    // After F0, a second byte below 90 would spell a value under U+10000, which fits three bytes.
    // After F4, one above 8F would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead byte is consumed alone, so the walk picks up
    // again at the next byte.
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    const std::size_t index = position + length;
    if (index >= text.size() || !is_continuation(byte_at(index), low, high)) {
      return {REPLACEMENT_CHARACTER, length, false};
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte_at(index) & 0x3F);
    ++length;
    // The narrowed range holds for the second byte only.
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const Utf8Step step = decode_utf8_at(text, position);
    if (!step.valid) return false;
    position += step.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so the output stays valid
  // whatever number is passed in.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    code_point = REPLACEMENT_CHARACTER;
  }
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    // U+03A3 gives CE from its upper five bits and A3 from its lower six.
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string decode_utf8_replacing(std::string_view text) {
  std::string out;
  // Enough for valid input; broken input can grow beyond it, as U+FFFD takes three bytes.
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const Utf8Step step = decode_utf8_at(text, position);
    if (step.valid) {
      out.append(text.substr(position, step.length));
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
    position += step.length;
  }
  return out;
}

std::u32string to_u32string(std::string_view text) {
  std::u32string out;
  // A text never has more characters than bytes, so this is enough.
  out.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const Utf8Step step = decode_utf8_at(text, position);
    out.push_back(step.code_point);
    position += step.length;
  }
  return out;
}

std::string from_u32string(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t code_point : text) append_utf8(out, code_point);
  return out;
}

std::size_t code_point_length(std::string_view text) {
  std::size_t count = 0;
  // Counts steps, so an ill-formed part counts as one character, just as it would after
  // decode_utf8_replacing().
  for (std::size_t position = 0; position < text.size(); ++count) {
    position += decode_utf8_at(text, position).length;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t position = 0; position < text.size();) {
    const Utf8Step step = decode_utf8_at(text, position);
    // Characters above U+FFFF take a surrogate pair in UTF-16: U+1F600 counts as 2.
    units += step.code_point > 0xFFFF ? 2 : 1;
    position += step.length;
  }
  return units;
}

// Counts code points, not what a reader sees as one character, so the cut can part a letter from
// its combining accent. A shorter text comes back whole.
std::string cut_code_points(std::string_view text, std::size_t count) {
  const ValidUtf8 valid(text);
  const std::string_view view = valid.view();
  std::size_t position = 0;
  for (std::size_t taken = 0; taken < count && position < view.size(); ++taken) {
    position += decode_utf8_at(view, position).length;
  }
  return std::string(view.substr(0, position));
}

// For comparing texts without regard to case rather than for display: U+00DF folds to "ss", so it
// equals a folded "SS".
std::string case_fold(std::string_view text) {
  return map_case(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& error) {
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, source, sink, nullptr, error);
  });
}

// ICU gets the whole text at once and so picks the final form of sigma by itself.
std::string lower(std::string_view text) {
  return map_case(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& error) {
    icu::CaseMap::utf8ToLower("", 0, source, sink, nullptr, error);
  });
}

std::string upper(std::string_view text) {
  return map_case(text, [](icu::StringPiece source, icu::ByteSink& sink, UErrorCode& error) {
    icu::CaseMap::utf8ToUpper("", 0, source, sink, nullptr, error);
  });
}

// A character takes its title form when the one before it is not cased, and its lower form
// otherwise. Any uncased character thus starts a new word: "it's" becomes "It'S".
std::string title_case(std::string_view text) {
  const std::u32string chars = to_u32string(text);
  std::string out;
  out.reserve(text.size());
  bool previous_cased = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t code_point = chars[i];
    if (!previous_cased) {
      append_title_character(out, code_point);
    } else if (code_point == CAPITAL_SIGMA) {
      // The neighbours are looked up in the source characters, not in the output written so far.
      append_utf8(out, is_final_sigma(chars, i) ? FINAL_SIGMA : SMALL_SIGMA);
    } else {
      append_lower_character(out, code_point);
    }
    previous_cased = is_cased(code_point);
  }
  return out;
}

bool is_cased(char32_t code_point) {
  if (code_point < 0x80) {
    return (code_point >= 'a' && code_point <= 'z') || (code_point >= 'A' && code_point <= 'Z');
  }
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_CASED);
}

// U+001C to U+001F lack Unicode's White_Space property but count as white space here, and so in
// strip() and split_whitespace() too.
bool is_unicode_space(char32_t code_point) {
  if (code_point >= 0x1C && code_point <= 0x1F) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_WHITE_SPACE);
}

bool is_printable(char32_t code_point) {
  // The plain space is the one separator that counts as printable; a no-break space falls under
  // U_SPACE_SEPARATOR below.
  if (code_point == U' ') return true;
  switch (category_of(code_point)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Only the letter categories count, so combining marks and Roman numeral characters such as U+2160
// do not.
bool is_alpha(char32_t code_point) {
  switch (category_of(code_point)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

// Digits of other scripts count, such as U+0663, but superscripts and fractions do not.
bool is_decimal(char32_t code_point) { return category_of(code_point) == U_DECIMAL_DIGIT_NUMBER; }

// An empty text is printable, unlike in the three tests below, which are false for it.
bool is_printable(std::string_view text) {
  return all_characters(text, [](char32_t c) { return is_printable(c); });
}

bool is_space(std::string_view text) {
  return !text.empty() && all_characters(text, [](char32_t c) { return is_unicode_space(c); });
}

bool is_alpha(std::string_view text) {
  return !text.empty() && all_characters(text, [](char32_t c) { return is_alpha(c); });
}

bool is_decimal(std::string_view text) {
  return !text.empty() && all_characters(text, [](char32_t c) { return is_decimal(c); });
}

std::string strip(std::string_view text) { return strip_ends(text, true, true); }
std::string lstrip(std::string_view text) { return strip_ends(text, true, false); }
std::string rstrip(std::string_view text) { return strip_ends(text, false, true); }

std::vector<std::string> split_whitespace(std::string_view text) {
  const ValidUtf8 valid(text);
  const std::string_view view = valid.view();
  std::vector<std::string> pieces;
  // npos means that the walk is between pieces. A run of white space therefore closes one piece at
  // most and gives no empty ones: "  a  b " gives "a" and "b".
  std::size_t piece_start = std::string_view::npos;
  for (std::size_t position = 0; position < view.size();) {
    const Utf8Step step = decode_utf8_at(view, position);
    if (is_unicode_space(step.code_point)) {
      if (piece_start != std::string_view::npos) {
        pieces.emplace_back(view.substr(piece_start, position - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = position;
    }
    position += step.length;
  }
  // A piece that runs to the end of the text has no white space after it to close it.
  if (piece_start != std::string_view::npos) pieces.emplace_back(view.substr(piece_start));
  return pieces;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const std::string& piece : split_whitespace(text)) {
    // The blank goes in before each piece but the first, so none is left at either end: " a \n b "
    // gives "a b".
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

}  // namespace wendral::core
