#include "core/hex_colour.h"

#include <cctype>
#include <string_view>

#include "core/ascii_case.h"
#include "core/unicode_text.h"

namespace wendral::core {

std::optional<std::string> hex_colour_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string stripped = strip(value.get_ref<const std::string&>());
  std::string_view text = stripped;
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::string out = "#";
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out.push_back(ascii_lower(c));
  }
  return out;
}

}  // namespace wendral::core
