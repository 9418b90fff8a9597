// The runtime self-check behind `--check-runtime`: loads every component the program needs, one
// line per component, without starting the program. It runs before diagnostics and before any
// window, reads no configuration and writes no file.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendral::app {

// A component could not be loaded or refused to initialise; what() is the loader's message.
class ComponentUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RuntimeComponent {
  std::string name;
  // Loads and initialises the component, then releases it; throws ComponentUnavailable. Gives
  // what the check reports beside "OK" (the web engine's version), mostly nothing.
  std::function<std::string()> load;
};

// The fourteen components in their fixed order.
std::vector<RuntimeComponent> runtime_components();

// Writes the executable line, then "OK <name>" (followed by ": " and what the load gave, when it
// gave something) or "FAIL <name>: <message>" per component, and returns 1 when any failed,
// else 0. Errors other than ComponentUnavailable pass through.
int check_runtime(std::ostream& out, const std::filesystem::path& executable,
                  const std::vector<RuntimeComponent>& components);

// The check of the running program on standard output.
int check_runtime();

// The running executable, links resolved.
std::filesystem::path executable_path();

// True when some argument after the program name is exactly "--check-runtime".
bool wants_runtime_check(int argc, const char* const* argv);

}  // namespace wendral::app
