// A platform facility that cannot be set up on this system (missing library, refused by the OS).
#pragma once

#include <stdexcept>

namespace wendral::platform {

class PlatformUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace wendral::platform
