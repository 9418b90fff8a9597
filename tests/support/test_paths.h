// Test folders: one per test and test program (tests run side by side in separate programs, so a
// fixture's folder must not be shared by two of its tests, nor by the same test of two builds run
// at once), and their removal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace wendral::test_support {

// The variant of a test a matrix runs (WENDRAL_TEST_VARIANT, as "<test>.<variant>"): ".<variant>",
// or nothing outside a matrix. Folders and saved screens carry it, since the variants of one test
// run side by side.
inline std::string test_variant_suffix() {
  const char* variant = std::getenv("WENDRAL_TEST_VARIANT");
  return variant != nullptr && *variant != '\0' ? std::string(".") + variant : std::string();
}

inline std::filesystem::path per_test_path(std::string_view prefix) {
  // Drawn once per test program.
  static const std::string run = std::to_string(std::random_device{}());
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(prefix) + "-" + test->test_suite_name() + "." + test->name() +
                     test_variant_suffix() + "-" + run;
  std::replace(name.begin(), name.end(), '/', '_');  // parameterised names
  return std::filesystem::temp_directory_path() / name;
}

// Removes a test's folder. Windows removes no file that a thread still reads, and a detached
// worker (the map loader) may still read one when its host is gone: the removal is tried again
// for up to five seconds.
inline void remove_test_folder(const std::filesystem::path& folder) {
  for (int attempt = 0;; ++attempt) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!error) return;
    if (attempt == 100) throw std::filesystem::filesystem_error("cannot remove", folder, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace wendral::test_support
