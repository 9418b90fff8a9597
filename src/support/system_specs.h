// The full system summary collection for the diagnostics README: the hardware query, then the
// storage and game-install details; never records hardware identifiers.
#pragma once

#include <functional>

#include "core/pc_details.h"
#include "platform/child_process.h"

namespace wendral::support::system_specs {

using WindowsCollector = std::function<core::system_specs::Details()>;

// Runs the hardware query (12 s) and the storage step; throws when the query fails. A failed
// storage step becomes "Storage and RAM details: Unavailable".
core::system_specs::Details collect(const platform::ChildRunner& run = platform::run_child,
                                    const WindowsCollector& windows = {});

// Hands collect() to the summary in src/core; main calls it before diagnostics start.
void install_collector();

}  // namespace wendral::support::system_specs
