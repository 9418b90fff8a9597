// Cutting text at a separator byte.
#pragma once

#include <string_view>
#include <vector>

namespace wendral::core {

// The pieces between separators, empty ones included: "a//b/" at '/' gives "a", "", "b", "".
// An empty text is one empty piece. The pieces view `text`.
inline std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(from));
      return pieces;
    }
    pieces.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace wendral::core
