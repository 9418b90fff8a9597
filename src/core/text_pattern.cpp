/*
 * Runs PCRE2 patterns over text and returns the results as owned strings. The constructor compiles
 * the pattern once, and each matching call creates its own match data, so concurrent calls share
 * only the compiled code. Both group-returning methods go through match_groups(), and both
 * replacements through replace_matches() with a different callback. A negative result from PCRE2
 * counts as no match, whether nothing matched or the matching itself failed.
 */
#include "core/text_pattern.h"

// Must stand before the include, which uses it to choose the 8-bit functions. Offsets are
// therefore counted in bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/errors.h"

namespace wendral::core {
namespace {

// Owns the block that receives the match offsets, sized from the pattern so that each group has
// its pair. Copying is off because two owners would free the block twice.
struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

PCRE2_SPTR subject(std::string_view text) { return reinterpret_cast<PCRE2_SPTR>(text.data()); }

// The groups of one match with `options`, at least `min_groups` of them; unset groups are empty.
std::optional<std::vector<std::string>> match_groups(const pcre2_code* code, std::string_view text,
                                                     uint32_t options, std::size_t min_groups) {
  MatchData match(code);
  const int count = pcre2_match(code, subject(text), text.size(), 0, options, match.data, nullptr);
  if (count < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
  std::vector<std::string> groups;
  // The count is one more than the highest group that was set, so unset groups at the end are
  // missing: (a)|(b) on "a" gives 2, without group 2.
  for (int i = 0; i < count; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) {
      groups.emplace_back();
    } else {
      groups.emplace_back(text.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
  }
  // Adds those missing groups as empty strings. For (a)|(b), full_match_groups() asks for 3;
  // first_match() asks for 0 and leaves the list short.
  if (groups.size() < min_groups) groups.resize(min_groups);
  return groups;
}

}  // namespace

// Also destroyed when the constructor throws; the code is then null, which pcre2_code_free
// ignores.
struct TextPattern::Compiled {
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

TextPattern::TextPattern(std::string_view pattern, bool caseless, bool dotall)
    : compiled_(std::make_unique<Compiled>()) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (caseless) options |= PCRE2_CASELESS;
  if (dotall) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options, &error, &offset, nullptr);
  if (compiled_->code == nullptr) throw ValueError("Invalid text pattern.");
  // The result is not needed: without JIT code pcre2_match interprets the pattern, which is slower
  // but gives the same matches.
  pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
}

TextPattern::~TextPattern() = default;
// A moved-from object has no compiled pattern left, so it may only be destroyed or assigned to.
TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;

bool TextPattern::search(std::string_view text) const {
  MatchData match(compiled_->code);
  return pcre2_match(compiled_->code, subject(text), text.size(), 0, 0, match.data, nullptr) >= 0;
}

// Anchoring both ends inside the match makes PCRE2 try other alternatives until the whole text
// fits: a|ab matches all of "ab", where a plain search settles for "a".
bool TextPattern::full_match(std::string_view text) const {
  MatchData match(compiled_->code);
  return pcre2_match(compiled_->code, subject(text), text.size(), 0,
                     PCRE2_ANCHORED | PCRE2_ENDANCHORED, match.data, nullptr) >= 0;
}

std::optional<std::vector<std::string>> TextPattern::first_match(std::string_view text) const {
  return match_groups(compiled_->code, text, 0, 0);
}

std::optional<std::vector<std::string>> TextPattern::full_match_groups(
    std::string_view text) const {
  uint32_t captures = 0;
  pcre2_pattern_info(compiled_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  // The capture count leaves out group 0, hence the one added.
  return match_groups(compiled_->code, text, PCRE2_ANCHORED | PCRE2_ENDANCHORED, captures + 1);
}

std::string TextPattern::replace_all(std::string_view text, std::string_view replacement) const {
  return replace_matches(text, [replacement](std::string_view, const std::size_t*) {
    return std::string(replacement);
  });
}

// The group number must lie within 0 to 15, the pairs that replace_matches() hands over.
std::string TextPattern::replace_all_with_group(std::string_view text, int group) const {
  return replace_matches(text, [group](std::string_view whole, const std::size_t* ovector) {
    const std::size_t begin = ovector[2 * group];
    if (begin == PCRE2_UNSET) return std::string();
    return std::string(whole.substr(begin, ovector[2 * group + 1] - begin));
  });
}

std::string TextPattern::replace_matches(
    std::string_view text,
    const std::function<std::string(std::string_view, const std::size_t*)>& replacement) const {
  MatchData match(compiled_->code);
  std::string out;
  std::size_t start = 0;
  std::size_t copied = 0;
  // A start equal to the size is allowed, so that a pattern which can be empty also matches at the
  // very end.
  while (start <= text.size()) {
    int rc =
        pcre2_match(compiled_->code, subject(text), text.size(), start, 0, match.data, nullptr);
    if (rc < 0) break;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
    std::size_t begin = ovector[0];
    std::size_t end = ovector[1];
    // The text between the previous match and this one goes over unchanged; copied marks how far
    // the input has been written out.
    out.append(text.substr(copied, begin - copied));
    // Groups past the pattern's last one read as unset.
    const int groups = rc == 0 ? 0 : rc;
    std::vector<std::size_t> offsets(ovector, ovector + 2 * static_cast<std::size_t>(groups));
    offsets.resize(2 * 16, PCRE2_UNSET);
    out.append(replacement(text, offsets.data()));
    copied = end;
    // Replacing x* with "-" turns "ab" into "-a-b-": each empty match writes "-", and the
    // character after it is copied before the search goes on.
    if (end == begin) {
      // An empty match: step over one whole character so the scan moves on.
      if (end >= text.size()) break;
      std::size_t next = end + 1;
      while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
      out.append(text.substr(end, next - end));
      copied = next;
      start = next;
    } else {
      // The next match may be an empty one at this very place, so x* with "-" turns "xa" into
      // "--a-".
      start = end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

}  // namespace wendral::core
