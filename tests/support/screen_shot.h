// Saves what a window shows as build/<edition>/screens/<name>.png, so a person can look at the
// screens the GUI tests drive. Needs xwd and ImageMagick's convert; without them it saves nothing
// and the test goes on.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tk/widgets.h"

namespace wendral::testing {

// The test programs live in build/<edition>/tests.
inline std::filesystem::path screens_dir() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::temp_directory_path() / "wendral-screens";
  return exe.parent_path().parent_path() / "screens";
}

// `name` is the test's own file name: letters, digits, '_' and '-' only.
inline bool save_screen(const tk::Widget& widget, std::string_view name) {
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-';
    if (!plain) return false;
  }
  widget.interp().update();
  const std::string id = tk::winfo(widget.interp(), "id", widget.path()).to_string();
  const std::filesystem::path dir = screens_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  const std::filesystem::path file = dir / (std::string(name) + ".png");
  const std::string command =
      "xwd -silent -id " + id + " 2>/dev/null | convert xwd:- '" + file.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace wendral::testing
