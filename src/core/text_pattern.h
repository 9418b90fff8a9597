// Regular expressions with Unicode-aware classes (\s, \w, \b) and look-around, on PCRE2 in UTF and
// UCP mode. std::regex has neither. Patterns are compiled once and may be shared between threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::core {

class TextPattern {
 public:
  // Throws ValueError when the pattern does not compile. `caseless` and `dotall` are the (?i) and
  // (?s) flags; inline flags in the pattern work too.
  explicit TextPattern(std::string_view pattern, bool caseless = false, bool dotall = false);
  ~TextPattern();
  TextPattern(TextPattern&&) noexcept;
  TextPattern& operator=(TextPattern&&) noexcept;

  // Whether the pattern matches somewhere in `text` (valid UTF-8).
  bool search(std::string_view text) const;
  // Whether the pattern matches the whole of `text`.
  bool full_match(std::string_view text) const;
  // The groups of the first match (group 0 is the whole match), or nullopt.
  std::optional<std::vector<std::string>> first_match(std::string_view text) const;
  // The groups of a match of the whole of `text` (group 0 is the text), or nullopt. Every group
  // of the pattern is present; one that took no part in the match is empty.
  std::optional<std::vector<std::string>> full_match_groups(std::string_view text) const;
  // Every non-overlapping match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // Every non-overlapping match replaced by the text of its group `group` (empty when unset).
  std::string replace_all_with_group(std::string_view text, int group) const;

 private:
  std::string replace_matches(
      std::string_view text,
      const std::function<std::string(std::string_view, const std::size_t*)>& replacement) const;
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace wendral::core
