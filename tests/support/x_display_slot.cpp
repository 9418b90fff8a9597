// GUI test programs run side by side, each on an X server of its own: keyboard focus and grabs
// belong to a server, so two GUI tests on one server would take them from each other. CTest hands
// a test one server of the pool that scripts/ctest-x starts (support/display_slot.h). DISPLAY is
// set before main, ahead of anything that opens it.
#include "support/display_slot.h"
#include "support/environment.h"

namespace {

bool take_display_slot() {
  const std::optional<std::string> display = wendral::test_support::pooled_display();
  if (!display) return false;
  wendral::test_support::set_environment("DISPLAY", *display);
  return true;
}

[[maybe_unused]] const bool display_slot_taken = take_display_slot();

}  // namespace
