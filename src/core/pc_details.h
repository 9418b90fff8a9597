// The PC details (the unit system_specs) carried in every diagnostics archive's README. The table starts with the
// operating system and the processor architecture and "Hardware details: Not collected yet";
// start() fills it in once per process on a background thread.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace wendral::core::system_specs {

// An ordered table of detail name and value (text or number).
using Details = std::vector<std::pair<std::string, Json>>;

// Gathers the details; throws on failure. The support tools plug in the full collection; until then
// the collection reports the hardware as "Unavailable".
using Collector = std::function<Details()>;
void set_collector(Collector collector);

// Starts the collection at most once per process on the thread "wendral-system-specs" and returns
// without waiting. A failed collection leaves "Hardware details: Unavailable".
void start();

// "\nOS AND PC DETAILS\n", one "key: value" line per detail in table order, and a final "\n".
std::string readme();

// A copy of the table.
Details details();

// What a collection thread gives: the collector's details, or "Hardware details: Unavailable" when
// it fails.
Details collect_or_unavailable(const Collector& collector);

// Merges collected details into the table: "Hardware details" goes, new keys are added at the end,
// existing keys keep their place and take the new value.
void merge_details(Details& table, Details collected);

}  // namespace wendral::core::system_specs
