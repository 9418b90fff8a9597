/*
 * Answers whether a machine id or spin route is in the fixed catalog, by exact match, and stops
 * the build if the two lists drift apart.
 */
#include "casino/slot_catalog.h"

#include <algorithm>

namespace wendral::casino::slot_catalog {

namespace {

// The routes must follow the machines one for one; checked once at compile time.
constexpr bool routes_follow_machines() {
  for (std::size_t i = 0; i < MACHINES.size(); ++i) {
    const std::string_view route = SPIN_ROUTES[i];
    // Twelve characters belong to the prefix and suffix: "slots/loot/spins" has 16, so the 4 from
    // position 6 must equal "loot".
    if (route.substr(0, 6) != "slots/" || route.substr(route.size() - 6) != "/spins" ||
        route.substr(6, route.size() - 12) != MACHINES[i]) {
      return false;
    }
  }
  return true;
}
static_assert(routes_follow_machines());

}  // namespace

bool is_machine(std::string_view machine) {
  return std::find(MACHINES.begin(), MACHINES.end(), machine) != MACHINES.end();
}

bool is_spin_route(std::string_view route) {
  return std::find(SPIN_ROUTES.begin(), SPIN_ROUTES.end(), route) != SPIN_ROUTES.end();
}

bool bunker(const core::Json& machine) {
  // The type test comes first because get_ref throws on a value that is not a string.
  if (!machine.is_string()) return false;
  const std::string& text = machine.get_ref<const std::string&>();
  return text == "bunker" || text == "bunker_high";
}

}  // namespace wendral::casino::slot_catalog
