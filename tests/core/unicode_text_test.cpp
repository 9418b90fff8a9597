#include "core/unicode_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wendral::core {
namespace {

struct CaseRow {
  const char* text;
  const char* title;
  const char* lower;
  const char* upper;
  const char* folded;
};

// title_case, lower, upper and case_fold of each text.
const CaseRow CASE_ROWS[] = {
    {"ak-47s", "Ak-47S", "ak-47s", "AK-47S", "ak-47s"},
    {"42nd_street", "42Nd_Street", "42nd_street", "42ND_STREET", "42nd_street"},
    {"hello world", "Hello World", "hello world", "HELLO WORLD", "hello world"},
    {"they're", "They'Re", "they're", "THEY'RE", "they're"},
    {"HELLO wORLD", "Hello World", "hello world", "HELLO WORLD", "hello world"},
    {"", "", "", "", ""},
    // Final sigma: at a word's end, and not before a case-ignorable mark followed by a letter.
    {"ΟΔΟΣ ΟΔΟΣ.", "Οδος Οδος.", "οδος οδος.", "ΟΔΟΣ ΟΔΟΣ.", "οδοσ οδοσ."},
    {"ΣΑΣ'Α", "Σασ'Α", "σασ'α", "ΣΑΣ'Α", "σασ'α"},
    // Ligatures and sharp s expand; a title-case digraph keeps its own title form.
    {"ﬁsh", "Fish", "ﬁsh", "FISH", "fish"},
    {"ßtraße", "Sstraße", "ßtraße", "SSTRASSE", "sstrasse"},
    {"ǆemal", "ǅemal", "ǆemal", "ǄEMAL", "ǆemal"},
    // Dotted capital I keeps its dot as a combining mark; no Turkish special case.
    {"İstanbul", "İstanbul", "i\u0307stanbul", "İSTANBUL", "i\u0307stanbul"},
    {"ŉ", "ʼN", "ŉ", "ʼN", "ʼn"},
};

TEST(UnicodeCase, FullMappingsTitleLowerUpperFold) {
  for (const CaseRow& row : CASE_ROWS) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(title_case(row.text), row.title);
    EXPECT_EQ(lower(row.text), row.lower);
    EXPECT_EQ(upper(row.text), row.upper);
    EXPECT_EQ(case_fold(row.text), row.folded);
  }
}

TEST(UnicodeCase, FoldingMakesCaselessVariantsEqual) {
  const std::vector<std::pair<std::string, std::string>> same = {
      {"Straße", "STRASSE"}, {"ΌΣΟΣ", "όσος"}, {"ﬁle", "FILE"}, {"ẞ", "ss"}, {"Ǆ", "ǅ"},
  };
  for (const auto& [a, b] : same) EXPECT_EQ(case_fold(a), case_fold(b)) << a << " / " << b;
  // Folding is not ASCII lower-casing: dotted capital I is not plain i.
  EXPECT_NE(case_fold("İ"), case_fold("i"));
  EXPECT_EQ(case_fold("I"), "i");
}

TEST(UnicodeCase, InvalidInputComesBackValid) {
  EXPECT_EQ(lower("A\xff"
                  "B"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(title_case("a\xc3"), "A\uFFFD");
}

TEST(UnicodeSpace, WhiteSpaceSetIsUnicodePlusInformationSeparators) {
  const std::u32string spaces =
      U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000";
  for (char32_t c : spaces) EXPECT_TRUE(is_unicode_space(c)) << std::hex << int(c);
  const std::u32string others = U"a\x00\x1b\x7f\u180e\u200b\u2060\ufeff_";
  for (char32_t c : others) EXPECT_FALSE(is_unicode_space(c)) << std::hex << int(c);
}

TEST(UnicodeSpace, StripAndSplitUseTheUnicodeSet) {
  const std::string text = "\u3000\x1f a \u00a0 b\u2029\t";
  EXPECT_EQ(strip(text), "a \u00a0 b");
  EXPECT_EQ(lstrip(text), "a \u00a0 b\u2029\t");
  EXPECT_EQ(rstrip(text), "\u3000\x1f a \u00a0 b");
  EXPECT_EQ(strip(" \t "), "");
  EXPECT_EQ(rstrip(" \t "), "");
  EXPECT_EQ(strip("x"), "x");
  EXPECT_EQ(split_whitespace(text), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_whitespace(" \n ").empty());
  EXPECT_EQ(collapse_whitespace("  PvP \t No\u2003Build  "), "PvP No Build");
  // Zero-width space is not white space.
  EXPECT_EQ(strip("\u200bx\u200b"), "\u200bx\u200b");
}

TEST(UnicodeLength, CountsCodePointsAndUtf16Units) {
  struct Row {
    std::string text;
    std::size_t code_points;
    std::size_t utf16_units;
  };
  const Row rows[] = {
      {"", 0, 0},
      {"abc", 3, 3},
      {"é", 1, 1},
      {"€", 1, 1},
      {"😀", 1, 2},
      {"a😀b", 3, 4},
      {"\xff\xfe", 2, 2},      // two stray bytes, two replacement characters
      {"\xe2\x82", 1, 1},      // one truncated sequence
      {"\xed\xa0\x80", 3, 3},  // an encoded surrogate is three ill-formed bytes
  };
  for (const Row& row : rows) {
    EXPECT_EQ(code_point_length(row.text), row.code_points) << row.text;
    EXPECT_EQ(utf16_length(row.text), row.utf16_units) << row.text;
  }
}

TEST(UnicodeLength, CuttingNeverSplitsACharacter) {
  const std::string text = "aé€😀z";
  const std::vector<std::string> prefixes = {"", "a", "aé", "aé€", "aé€😀", "aé€😀z", "aé€😀z"};
  for (std::size_t n = 0; n < prefixes.size(); ++n) {
    EXPECT_EQ(cut_code_points(text, n), prefixes[n]) << n;
    EXPECT_TRUE(is_valid_utf8(cut_code_points(text, n)));
  }
}

TEST(Utf8, DecodesLikeReplacingDecoder) {
  struct Row {
    std::string bytes;
    std::string decoded;
    bool valid;
  };
  const Row rows[] = {
      {"plain", "plain", true},
      {"\xc3\xa9\xf0\x9f\x98\x80", "é😀", true},
      {"\xc0\xaf", "\uFFFD\uFFFD", false},  // overlong
      {"\xe2\x82"
       "A",
       "\uFFFD"
       "A",
       false},                                                  // truncated, then ASCII
      {"\xf0\x80\x80", "\uFFFD\uFFFD\uFFFD", false},            // overlong four-byte start
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD", false},                        // truncated at the end
      {"\x80", "\uFFFD", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(decode_utf8_replacing(row.bytes), row.decoded);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
}

TEST(Utf8, RoundTripsThroughCodePoints) {
  const std::string text = "a\u00e9\u20ac\U0001F600\U0010FFFF";
  EXPECT_EQ(to_u32string(text), U"a\u00e9\u20ac\U0001F600\U0010FFFF");
  EXPECT_EQ(from_u32string(to_u32string(text)), text);
  EXPECT_EQ(from_u32string(std::u32string{0xD800, U'x', 0x110000}), "\uFFFDx\uFFFD");
}

TEST(UnicodeClasses, PrintableFollowsGeneralCategories) {
  for (char32_t c : std::u32string(U" a~é€😀\u0301")) EXPECT_TRUE(is_printable(c)) << int(c);
  // Cc, Cf, Cs, Co, Cn, Zl, Zp, and Zs other than the ASCII space.
  for (char32_t c : std::u32string(U"\t\n\x7f\u200b\u200e\ufeff\ue000\u2028\u2029\u00a0\u3000")) {
    EXPECT_FALSE(is_printable(c)) << std::hex << int(c);
  }
  EXPECT_FALSE(is_printable(char32_t{0xD800}));
  EXPECT_FALSE(is_printable(char32_t{0x0378}));  // unassigned
  EXPECT_TRUE(is_printable(""));
  EXPECT_TRUE(is_printable("Hello, world!"));
  EXPECT_FALSE(is_printable("tab\there"));
}

TEST(UnicodeClasses, LettersDigitsAndSpaceTexts) {
  EXPECT_TRUE(is_alpha("Straße"));
  EXPECT_FALSE(is_alpha("R2D2"));
  EXPECT_FALSE(is_alpha(""));
  EXPECT_TRUE(is_decimal("0123\u0663"));  // Arabic-Indic three is a decimal digit
  EXPECT_FALSE(is_decimal("\u00b2"));     // superscript two is not
  EXPECT_FALSE(is_decimal(""));
  EXPECT_TRUE(is_space(" \u3000\t"));
  EXPECT_FALSE(is_space(""));
  EXPECT_FALSE(is_space(" x "));
}

}  // namespace
}  // namespace wendral::core
