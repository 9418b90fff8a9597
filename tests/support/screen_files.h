// Pictures of what the GUI tests show, saved as PNG files to be looked at after a test run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::test_support {

// An area of the X screen in root-window coordinates.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What the screen shows in an area: RGB rows, top first, three bytes a pixel.
struct ScreenPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Red, green and blue of the pixel at column x, row y of the area.
  std::array<std::uint8_t, 3> pixel(int x, int y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)) * 3;
    return {rgb.at(at), rgb.at(at + 1), rgb.at(at + 2)};
  }
};

// The folder the screens go to: <build folder>/screens.
std::filesystem::path screens_dir();

// A file name made from a test's full name ("Suite.Test", "Prefix/Suite.Test/0"): the slashes of
// parameterised tests become '_'.
std::string screen_file_name(std::string_view test_name);

// What to do with a picture of a single colour: nothing to see in it once a test's page is gone.
enum class OneColour { save, skip };

// Writes what the X screen shows inside `area` (cut to the screen) to `file` as PNG. False, and
// nothing written, when there is no display, no part of `area` is on the screen, or the picture
// is one colour and `one_colour` says skip.
bool save_screen_area(const ScreenArea& area, const std::filesystem::path& file,
                      OneColour one_colour = OneColour::save);

// What the X screen shows inside `area` (cut to the screen); empty when there is no display or no
// part of `area` is on the screen.
ScreenPixels read_screen_area(const ScreenArea& area);

#if !defined(_WIN32)
// As save_screen_area, from the X server `display_name` (a server of the test's own).
bool save_display_area(const std::string& display_name, const ScreenArea& area,
                       const std::filesystem::path& file);
#endif

}  // namespace wendral::test_support
