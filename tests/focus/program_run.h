// The program under test, started as a user starts it: how it runs and what it logs.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/window_manager_desktop.h"

namespace wendral::testing {

// The program (WENDRAL_PROGRAM) in its own folder with `home` as the user's home; its output goes
// to program.log there.
inline test_support::ChildProcess::Options program_run(const std::filesystem::path& home) {
  const std::filesystem::path program = WENDRAL_PROGRAM;
  return {{program.string()}, {{"HOME", home.string()}}, program.parent_path(),
          home / "program.log"};
}

// Every line of the program's diagnostics so far, for a program whose home is `home`.
inline std::string diagnostics_log(const std::filesystem::path& home) {
  const std::filesystem::path folder = home / "AppData" / "Local" / "Tolvreth" / "Wendral" / "logs";
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) text += test_support::read_text_file(entry.path());
  }
  return text;
}

}  // namespace wendral::testing
