// A refused system call that the program reports: the system's error code and its description.
#pragma once

#include <string>

#include "core/errors.h"

namespace wendral::platform {

class SystemCallError : public core::OsError {
 public:
  SystemCallError(int code, const std::string& description)
      : core::OsError("[Error " + std::to_string(code) + "] " + description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace wendral::platform
