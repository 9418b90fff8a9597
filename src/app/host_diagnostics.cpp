#include "app/host_diagnostics.h"

#include <cstdio>
#include <string>

namespace wendral::app {

// Until the diagnostics recorder is part of the build, records go to the error stream.
void record_event(std::string_view name) {
  std::fprintf(stderr, "wendral: %.*s\n", static_cast<int>(name.size()), name.data());
}

void record_fault(std::string_view name, const std::exception& error) {
  std::fprintf(stderr, "wendral: %.*s: %s\n", static_cast<int>(name.size()), name.data(),
               error.what());
}

}  // namespace wendral::app
