// The X server of scripts/ctest-x's pool that CTest handed this test, as "id:<display number>,
// slots:1" in CTEST_RESOURCE_GROUP_0_DISPLAYS. Header only: x_display_slot.cpp takes it as the
// display, and the Tk tests tell by it that they run on a pooled server.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::test_support {

// ":<number>", or nothing outside CTest's pool.
inline std::optional<std::string> pooled_display() {
  const char* slot = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
  if (slot == nullptr) return std::nullopt;
  std::string_view text(slot);
  constexpr std::string_view id_field = "id:";
  const std::size_t start = text.find(id_field);
  if (start == std::string_view::npos) return std::nullopt;
  text.remove_prefix(start + id_field.size());
  const std::string number(text.substr(0, text.find(',')));
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

}  // namespace wendral::test_support
