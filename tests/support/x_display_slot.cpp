// GUI test programs run side by side, each on an X server of its own: keyboard focus and grabs
// belong to a server, so two GUI tests on one server would take them from each other. CTest hands
// a test one server of the pool that scripts/ctest-x starts, as "id:<display number>,slots:1" in
// CTEST_RESOURCE_GROUP_0_DISPLAYS. DISPLAY is set before main, ahead of anything that opens it.
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/environment.h"

namespace {

bool take_display_slot() {
  const char* slot = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
  if (slot == nullptr) return false;
  std::string_view text(slot);
  constexpr std::string_view id_field = "id:";
  const std::size_t start = text.find(id_field);
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start + id_field.size());
  const std::string number(text.substr(0, text.find(',')));
  if (number.empty()) return false;
  wendral::test_support::set_environment("DISPLAY", ":" + number);
  return true;
}

[[maybe_unused]] const bool display_slot_taken = take_display_slot();

}  // namespace
