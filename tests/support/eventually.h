// Waiting in a test for what another thread does. Header only.
#pragma once

#include <chrono>
#include <thread>

namespace wendral::test_support {

// Whether `done` holds within `timeout`, asked every 5 ms.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wendral::test_support
