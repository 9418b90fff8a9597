// The host's one door to the diagnostics recorder. Every event and fault of the host goes through
// these two functions, so the recorder is wired in one place.
#pragma once

#include <exception>
#include <string_view>

namespace wendral::app {

void record_event(std::string_view name);
void record_fault(std::string_view name, const std::exception& error);

}  // namespace wendral::app
