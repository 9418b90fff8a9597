// Pictures of what the GUI tests show, saved as PNG files to be looked at after a test run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace wendral::test_support {

// An area of the X screen in root-window coordinates.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The folder the screens go to: <build folder>/screens.
std::filesystem::path screens_dir();

// A file name made from a test's full name ("Suite.Test", "Prefix/Suite.Test/0"): the slashes of
// parameterised tests become '_'.
std::string screen_file_name(std::string_view test_name);

// Writes what the X screen shows inside `area` (cut to the screen) to `file` as PNG. False, and
// nothing written, when there is no display or no part of `area` is on the screen.
bool save_screen_area(const ScreenArea& area, const std::filesystem::path& file);

}  // namespace wendral::test_support
