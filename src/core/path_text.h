// File names for the C libraries: SQLite and libzip take UTF-8, the C runtime's fopen takes the
// system's narrow encoding (the ANSI code page on Windows, which path::string() also gives).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace wendral::core {

// The path as UTF-8 text.
std::string path_utf8(const std::filesystem::path& path);

// std::fopen for any path: the wide call on Windows, so that every file name opens.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

}  // namespace wendral::core
