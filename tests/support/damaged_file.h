// A store file that is no database at all: bytes of noise, the same on every run.
#pragma once

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>

#include "support/temp_dir.h"

namespace wendral::test_support {

// Writes 4096 bytes of noise to `path` (creating its folder) and returns them, so that a test
// can tell afterwards that the file was left as it was. A fixed seed: the engine's output is
// fixed by the standard, so every run and every system writes the same bytes.
inline std::string write_damaged_file(const std::filesystem::path& path) {
  std::mt19937 noise(20270102);
  std::string bytes(4096, '\0');
  for (char& byte : bytes) byte = static_cast<char>(noise() & 0xff);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  write_text_file(path, bytes);
  return bytes;
}

// A folder below `home` named and nested as a user's account folder is
// (".gvl-wendral/phones/<Steam ID>"), made: a text that names a store file in it is as long as
// the one a user reads.
inline std::filesystem::path account_folder(const std::filesystem::path& home) {
  std::filesystem::path folder = home / ".gvl-wendral" / "phones" / "76561197960265729";
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace wendral::test_support
