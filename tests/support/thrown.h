// The text of the error a call throws, for tests that compare refusals by their message. Header
// only.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace wendral::test_support {

// What `call` threw as `Error` (any standard error by default); empty when it threw nothing.
// Errors of other kinds pass.
template <typename Error = std::exception, typename Call>
std::string thrown(Call&& call) {
  try {
    std::forward<Call>(call)();
  } catch (const Error& error) {
    return error.what();
  }
  return {};
}

}  // namespace wendral::test_support
