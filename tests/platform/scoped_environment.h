// Sets or unsets environment variables for one test and puts the old values back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace wendral::platform::testing {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  // A copy would hold the same saved values and put them back a second time, over later changes.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Newest first matters when one name is changed twice: from O to A to B, saved_ holds O, then
    // A, so walking back ends on O.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        test_support::set_environment(it->first, *it->second);
      } else {
        test_support::unset_environment(it->first);
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    test_support::set_environment(name, value);
  }
  void unset(const std::string& name) {
    save(name);
    test_support::unset_environment(name);
  }

 private:
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    // Copied at once, since a later change may invalidate getenv's pointer; nullopt marks a
    // variable that was unset, unlike an empty one.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace wendral::platform::testing
