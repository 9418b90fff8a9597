/*
 * Copies the text through in one pass from left to right. Blanks go over as they are, and a word
 * that holds a separator and measures too wide goes to break_word, which packs its parts greedily
 * into lines.
 */
#include "core/path_breaks.h"

#include <vector>

namespace wendral::core {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The word cut into the longest runs of its separator-ended parts that fit `width`.
std::string break_word(std::string_view word, double width, const TextWidth& measure) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (is_separator(word[i])) {
      parts.push_back(word.substr(from, i + 1 - from));
      from = i + 1;
    }
  }
  if (from < word.size()) parts.push_back(word.substr(from));
  std::string broken;
  std::string line;
  for (std::string_view part : parts) {
    // The part is measured together with the line so far. At one pixel per character and a width
    // of 6, "ab/cd/ef" gives "ab/cd/" and "ef". An empty line takes its part whatever the width,
    // so an oversized name stands alone and no empty line comes before it.
    if (!line.empty() && measure(line + std::string(part)) > width) {
      broken += line + '\n';
      line.clear();
    }
    line += part;
  }
  return broken + line;
}

}  // namespace

std::string break_long_paths(std::string_view text, double width, const TextWidth& measure) {
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      result += text[at++];
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !is_blank(text[end])) ++end;
    const std::string_view word = text.substr(at, end - at);
    const bool has_separator = word.find_first_of("/\\") != std::string_view::npos;
    result += has_separator && measure(word) > width ? break_word(word, width, measure)
                                                     : std::string(word);
    at = end;
  }
  return result;
}

}  // namespace wendral::core
