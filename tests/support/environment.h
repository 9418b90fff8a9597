// Environment variables a test sets and clears, the same way on Linux and on Windows (whose C
// library has neither setenv nor unsetenv). Header only: test programs without the support
// library use it too.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace wendral::test_support {

#if defined(_WIN32)

// _putenv_s changes the C library's copy and the process's own, which the system calls read.
// Windows holds no empty variable: an empty value removes it.
inline void set_environment(const std::string& name, const std::string& value) {
  if (::_putenv_s(name.c_str(), value.c_str()) != 0) throw std::runtime_error("cannot set " + name);
}

inline void unset_environment(const std::string& name) { ::_putenv_s(name.c_str(), ""); }

#else

inline void set_environment(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw std::runtime_error("cannot set " + name);
}

inline void unset_environment(const std::string& name) { ::unsetenv(name.c_str()); }

#endif

}  // namespace wendral::test_support
